#include "app/meetings/meeting_notes_port.h"

#include <QTimer>

namespace velmo {

namespace {

// The controller as it stands: the saved meetings, the phase, start and
// stop, renaming and removing. The running meeting, its tentative text,
// summaries and reminders come from the controller once it offers them.
class SharedNotesPort final : public MeetingNotesPort {
 public:
  SharedNotesPort() : notes_(MeetingNotes::shared()) {
    connect(&notes_, &MeetingNotes::phaseChanged, this, [this] { emit phaseChanged(); });
    connect(&notes_, &MeetingNotes::meetingsChanged, this, [this] { emit meetingsChanged(); });
    connect(&notes_, &MeetingNotes::lastErrorChanged, this, [this] { emit lastErrorChanged(); });
  }

  Phase phase() const override { return notes_.phase(); }
  std::optional<Meeting> live() const override { return std::nullopt; }
  std::string volatileText(Meeting::Speaker) const override { return {}; }
  std::shared_ptr<const Meetings> meetings() const override { return notes_.meetings(); }
  std::set<std::string> summarizing() const override { return {}; }
  std::optional<std::string> lastError() const override { return notes_.lastError(); }
  std::optional<std::string> callBundlePrefix() const override { return std::nullopt; }
  std::optional<dates::TimePoint> startWhenCallBegins() const override { return planned_; }
  void setStartWhenCallBegins(std::optional<dates::TimePoint> moment) override { planned_ = moment; }
  void start(const std::optional<std::string>& app, const std::optional<std::string>& bundlePrefix) override {
    notes_.start(app, bundlePrefix);
  }
  void stop() override { notes_.stop(); }
  void rename(const std::string& id, const std::string& title) override { notes_.rename(id, title); }
  void remove(const std::string& id) override { notes_.remove(id); }
  void summarize(const std::string&) override {}
  void addReminders(const std::string&, std::function<void(RemindersResult)> done) override {
    QTimer::singleShot(0, this, [done = std::move(done)] {
      done({std::nullopt, "Reminders can't be added from these notes yet."});
    });
  }

 private:
  MeetingNotes& notes_;
  std::optional<dates::TimePoint> planned_;
};

}  // namespace

MeetingNotesPort& MeetingNotesPort::shared() {
  static SharedNotesPort* port = new SharedNotesPort;
  return *port;
}

std::optional<Meeting> MeetingNotesPort::meeting(const std::string& id) const {
  const auto list = meetings();
  if (!list) return std::nullopt;
  for (const Meeting& m : *list)
    if (m.id == id) return m;
  return std::nullopt;
}

}  // namespace velmo
