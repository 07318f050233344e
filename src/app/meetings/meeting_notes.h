// MeetingNotes: the saved meetings as the app shows them, newest first. The
// list is read from the meetings folder once, off the GUI thread, when the
// notes are made, and published on the GUI thread. Renaming and deleting
// change the list at once; the files are written and removed in order on a
// writer thread of their own, and a write that fails is shown as lastError.
//
// Taking notes (the phase, start, stop) is not built yet: the phase stays
// idle and start() says so in the log.
#pragma once

#include <QObject>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/meetings/meeting_store.h"
#include "core/background_writer.h"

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
  // Writes the running meeting and every write still queued before it
  // returns (at quit, once the GUI is gone).
  void saveForQuit();

  // The last problem to show in the window; cleared when notes start.
  const std::optional<std::string>& lastError() const { return lastError_; }

  // The first saved meeting with that id gets the title unchanged (an empty
  // one too) and is written; an unknown id does nothing.
  void rename(const std::string& id, const std::string& title);
  // Removes the first saved meeting with that id from the list and its file;
  // a write of it still queued never brings it back.
  void remove(const std::string& id);
  // Writes a meeting's file off the GUI thread; a failure sets lastError.
  void save(const Meeting& meeting);

  // Blocks until every queued write and removal has run. For tests and the
  // end of the app.
  void flush();

 signals:
  void meetingsChanged();
  void phaseChanged(velmo::MeetingNotes::Phase phase);
  void lastErrorChanged();

 private:
  void publish(Meetings meetings);
  void failedToSave(const std::string& reason);

  // What the writer's jobs share with the GUI thread: whether the notes
  // still take reports, and the ids deleted so far.
  struct Shared {
    std::mutex mutex;
    bool open = true;
    std::set<std::string> deleted;
  };

  std::string folder_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::optional<std::string> lastError_;
  std::shared_ptr<const Meetings> meetings_;
  bool loading_ = true;
  Phase phase_ = Phase::idle;
  std::jthread reader_;
  // Last, so that it is the first to go: its jobs finish while the rest is
  // still whole.
  BackgroundWriter writer_;
};

}  // namespace velmo
