// MeetingNotes: the saved meetings as the app shows them, newest first. So
// far only the list: it is read from the meetings folder once, off the GUI
// thread, when the notes are made, and published on the GUI thread.
//
// Taking notes (the phase, start, stop, saving at quit) is not built yet:
// the phase stays idle and start() says so in the log.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/meetings/meeting_store.h"

namespace velmo {

class MeetingNotes : public QObject {
  Q_OBJECT

 public:
  using Meetings = std::vector<Meeting>;
  // Where a notes session is: idle, starting, recording or finishing.
  enum class Phase { idle, starting, recording, finishing };

  // The app's notes on MeetingStore::directory(); made on the GUI thread.
  static MeetingNotes& shared();
  explicit MeetingNotes(std::string folder, QObject* parent = nullptr);
  ~MeetingNotes() override;

  // The saved meetings, newest first; a list once published never changes
  // (a change publishes a new one), so it may be handed to other threads.
  std::shared_ptr<const Meetings> meetings() const { return meetings_; }
  // True until the first read was published.
  bool isLoading() const { return loading_; }

  Phase phase() const { return phase_; }
  // Starting or recording.
  bool isRecording() const { return phase_ == Phase::starting || phase_ == Phase::recording; }
  // Starts a notes session when idle; `app` and `bundlePrefix` name the
  // call app when a detected call started it (none from the menu).
  void start(const std::optional<std::string>& app = std::nullopt,
             const std::optional<std::string>& bundlePrefix = std::nullopt);
  // Ends a session that is starting or recording.
  void stop();
  // Writes the running meeting now (at quit).
  void saveForQuit();

 signals:
  void meetingsChanged();
  void phaseChanged(velmo::MeetingNotes::Phase phase);

 private:
  std::shared_ptr<const Meetings> meetings_;
  bool loading_ = true;
  Phase phase_ = Phase::idle;
  std::jthread reader_;
};

}  // namespace velmo
