#include "app/meetings/meeting_notes_port.h"

namespace velmo {

namespace {

// A notes controller's port.
class NotesPort final : public MeetingNotesPort {
 public:
  explicit NotesPort(MeetingNotes& notes) : notes_(notes) {
    connect(&notes_, &MeetingNotes::phaseChanged, this, [this] { emit phaseChanged(); });
    connect(&notes_, &MeetingNotes::liveChanged, this, [this] { emit liveChanged(); });
    connect(&notes_, &MeetingNotes::volatileChanged, this, [this] { emit volatileChanged(); });
    connect(&notes_, &MeetingNotes::meetingsChanged, this, [this] { emit meetingsChanged(); });
    connect(&notes_, &MeetingNotes::summarizingChanged, this, [this] { emit summarizingChanged(); });
    connect(&notes_, &MeetingNotes::lastErrorChanged, this, [this] { emit lastErrorChanged(); });
    connect(&notes_, &MeetingNotes::hearingChanged, this, [this] { emit hearingChanged(); });
    connect(&notes_, &MeetingNotes::audioLeftChanged, this, [this] { emit audioLeftChanged(); });
    connect(&notes_, &MeetingNotes::unsavedChanged, this, [this] { emit unsavedChanged(); });
  }

  Phase phase() const override { return notes_.phase(); }
  const Meeting* liveMeeting() const override { return notes_.live() ? &*notes_.live() : nullptr; }
  bool isLoading() const override { return notes_.isLoading(); }
  std::string volatileText(Meeting::Speaker speaker) const override {
    const auto& texts = notes_.volatileText();
    const auto it = texts.find(speaker);
    return it == texts.end() ? std::string() : it->second;
  }
  std::shared_ptr<const Meetings> meetings() const override { return notes_.meetings(); }
  std::set<std::string> summarizing() const override { return notes_.summarizing(); }
  std::optional<std::string> lastError() const override { return notes_.lastError(); }
  std::optional<std::string> hearingProblem() const override { return notes_.hearingProblem(); }
  double audioLeft() const override { return notes_.audioLeft(); }
  std::map<std::string, std::string> unsaved() const override { return notes_.unsaved(); }
  std::optional<std::string> callBundlePrefix() const override { return notes_.callBundlePrefix(); }
  std::optional<BootClock::Duration> startWhenCallBegins() const override { return notes_.startWhenCallBegins(); }
  dates::TimePoint liveMoment() const override { return notes_.liveMoment(); }
  void setStartWhenCallBegins(std::optional<BootClock::Duration> moment) override {
    notes_.setStartWhenCallBegins(moment);
  }
  void start(const std::optional<std::string>& app, const std::optional<std::string>& bundlePrefix) override {
    notes_.start(app, bundlePrefix);
  }
  void stop() override { notes_.stop(); }
  void endCall(const std::string& why) override { notes_.stop(why); }
  void followCalls(const std::set<std::string>& bundlePrefixes) override { notes_.followCalls(bundlePrefixes); }
  void rename(const std::string& id, const std::string& title) override { notes_.rename(id, title); }
  void remove(const std::string& id) override { notes_.remove(id); }
  void summarize(const std::string& id) override { notes_.summarize(id); }
  void addReminders(const std::string& id, std::function<void(RemindersResult)> done) override {
    notes_.addReminders(id, [done = std::move(done)](MeetingNotes::RemindersResult result) {
      if (result.error) {
        done({std::nullopt, *result.error});
      } else {
        done({result.count, {}});
      }
    });
  }

 private:
  MeetingNotes& notes_;
};

}  // namespace

MeetingNotesPort& MeetingNotesPort::shared() {
  static NotesPort* port = new NotesPort(MeetingNotes::shared());
  return *port;
}

std::unique_ptr<MeetingNotesPort> MeetingNotesPort::over(MeetingNotes& notes) {
  return std::make_unique<NotesPort>(notes);
}

std::optional<Meeting> MeetingNotesPort::live() const {
  if (const Meeting* meeting = liveMeeting()) return *meeting;
  return std::nullopt;
}

std::optional<Meeting> MeetingNotesPort::meeting(const std::string& id) const {
  const auto list = meetings();
  if (!list) return std::nullopt;
  for (const Meeting& m : *list)
    if (m.id == id) return m;
  return std::nullopt;
}

}  // namespace velmo
