#include "app/meetings/meeting_notes.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>

#include "core/log.h"

namespace velmo {

MeetingNotes& MeetingNotes::shared() {
  static MeetingNotes* notes = [] {
    auto* made = new MeetingNotes(MeetingStore::directory());
    if (QCoreApplication::instance() && made->thread() != QCoreApplication::instance()->thread())
      made->moveToThread(QCoreApplication::instance()->thread());
    return made;
  }();
  return *notes;
}

MeetingNotes::MeetingNotes(std::string folder, QObject* parent)
    : QObject(parent), folder_(folder), meetings_(std::make_shared<const Meetings>()) {
  // The reader is joined before the QObject part goes away, and a queued
  // call to a deleted object is dropped, so `this` is safe to use here.
  reader_ = std::jthread([this, folder = std::move(folder)](std::stop_token stop) {
    auto loaded = std::make_shared<const Meetings>(MeetingStore::load(folder));
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(
        this,
        [this, loaded] {
          meetings_ = loaded;
          loading_ = false;
          emit meetingsChanged();
        },
        Qt::QueuedConnection);
  });
}

MeetingNotes::~MeetingNotes() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->open = false;
  }
  writer_.flush();
}

void MeetingNotes::publish(Meetings meetings) {
  meetings_ = std::make_shared<const Meetings>(std::move(meetings));
  emit meetingsChanged();
}

void MeetingNotes::failedToSave(const std::string& reason) {
  lastError_ = "Couldn't save the meeting notes: " + reason;
  emit lastErrorChanged();
}

void MeetingNotes::save(const Meeting& meeting) {
  const std::string path = MeetingStore::path(folder_, meeting.id);
  writer_.submit(
      [this, shared = shared_, folder = folder_, meeting] {
        {
          std::lock_guard lock(shared->mutex);
          if (shared->deleted.contains(meeting.id)) return;
        }
        try {
          MeetingStore::save(folder, meeting);
        } catch (const MeetingStoreError& error) {
          const std::string reason = error.what();
          logLine("couldn't save the meeting " + meeting.id + ": " + reason);
          std::lock_guard lock(shared->mutex);
          if (!shared->open) return;
          QMetaObject::invokeMethod(this, [this, reason] { failedToSave(reason); }, Qt::QueuedConnection);
        }
      },
      path);
}

void MeetingNotes::rename(const std::string& id, const std::string& title) {
  Meetings meetings = *meetings_;
  auto it = std::find_if(meetings.begin(), meetings.end(), [&](const Meeting& m) { return m.id == id; });
  if (it == meetings.end()) return;
  it->title = title;
  save(*it);
  publish(std::move(meetings));
}

void MeetingNotes::remove(const std::string& id) {
  Meetings meetings = *meetings_;
  auto it = std::find_if(meetings.begin(), meetings.end(), [&](const Meeting& m) { return m.id == id; });
  if (it == meetings.end()) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->deleted.insert(id);
  }
  // Keyed like the meeting's writes: a write still waiting is dropped.
  writer_.submit([folder = folder_, id] { MeetingStore::remove(folder, id); }, MeetingStore::path(folder_, id));
  meetings.erase(it);
  publish(std::move(meetings));
}

void MeetingNotes::flush() { writer_.flush(); }

void MeetingNotes::start(const std::optional<std::string>&, const std::optional<std::string>&) {
  if (phase_ != Phase::idle) return;
  logLine("taking meeting notes isn't built yet");
}

void MeetingNotes::stop() {}

void MeetingNotes::saveForQuit() { writer_.flush(); }

}  // namespace velmo
