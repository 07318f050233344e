// MeetingNotes: the saved meetings as the app shows them, newest first. So
// far only the list: it is read from the meetings folder once, off the GUI
// thread, when the notes are made, and published on the GUI thread.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/meetings/meeting_store.h"

namespace velmo {

class MeetingNotes : public QObject {
  Q_OBJECT

 public:
  using Meetings = std::vector<Meeting>;

  // The app's notes on MeetingStore::directory(); made on the GUI thread.
  static MeetingNotes& shared();
  explicit MeetingNotes(std::string folder, QObject* parent = nullptr);
  ~MeetingNotes() override;

  // The saved meetings, newest first; a list once published never changes
  // (a change publishes a new one), so it may be handed to other threads.
  std::shared_ptr<const Meetings> meetings() const { return meetings_; }
  // True until the first read was published.
  bool isLoading() const { return loading_; }

 signals:
  void meetingsChanged();

 private:
  std::shared_ptr<const Meetings> meetings_;
  bool loading_ = true;
  std::jthread reader_;
};

}  // namespace velmo
