#include "app/meetings/meeting_notes.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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
    : QObject(parent), meetings_(std::make_shared<const Meetings>()) {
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

MeetingNotes::~MeetingNotes() = default;

void MeetingNotes::start(const std::optional<std::string>&, const std::optional<std::string>&) {
  if (phase_ != Phase::idle) return;
  logLine("taking meeting notes isn't built yet");
}

void MeetingNotes::stop() {}

void MeetingNotes::saveForQuit() {}

}  // namespace velmo
