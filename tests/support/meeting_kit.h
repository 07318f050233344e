// Test kit for the meeting views and call detection: a notes controller
// whose state the test sets and whose calls it records, and meetings made
// to order. Header only.
#pragma once

#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/meetings/meeting_notes_port.h"

namespace velmo::test {

class FakeNotes : public MeetingNotesPort {
 public:
  Phase phase_ = Phase::idle;
  std::optional<Meeting> live_;
  std::map<Meeting::Speaker, std::string> volatile_;
  Meetings meetings_;
  std::set<std::string> summarizing_;
  std::optional<std::string> lastError_;
  std::optional<std::string> hearing_;
  double audioLeft_ = 0;
  std::optional<std::string> callBundlePrefix_;
  std::optional<BootClock::Duration> planned_;
  std::map<std::string, std::string> unsaved_;

  // What was asked, in order: "start Zoom us.zoom", "stop", "rename ID T", ...
  std::vector<std::string> calls;
  // The calls followCalls was given, in order.
  std::vector<std::set<std::string>> followed;
  // Why each call's notes were ended, in order.
  std::vector<std::string> endNotes;
  // addReminders answers when the test calls answerReminders().
  std::vector<std::function<void(RemindersResult)>> pendingReminders;

  bool loading_ = false;

  Phase phase() const override { return phase_; }
  const Meeting* liveMeeting() const override { return live_ ? &*live_ : nullptr; }
  bool isLoading() const override { return loading_; }
  std::string volatileText(Meeting::Speaker speaker) const override {
    auto it = volatile_.find(speaker);
    return it == volatile_.end() ? std::string() : it->second;
  }
  std::shared_ptr<const Meetings> meetings() const override { return std::make_shared<const Meetings>(meetings_); }
  std::set<std::string> summarizing() const override { return summarizing_; }
  std::optional<std::string> lastError() const override { return lastError_; }
  std::optional<std::string> hearingProblem() const override { return hearing_; }
  double audioLeft() const override { return audioLeft_; }
  std::map<std::string, std::string> unsaved() const override { return unsaved_; }
  std::optional<std::string> callBundlePrefix() const override { return callBundlePrefix_; }
  std::optional<BootClock::Duration> startWhenCallBegins() const override { return planned_; }
  void setStartWhenCallBegins(std::optional<BootClock::Duration> moment) override { planned_ = moment; }
  void start(const std::optional<std::string>& app, const std::optional<std::string>& prefix) override {
    calls.push_back("start " + app.value_or("-") + " " + prefix.value_or("-"));
  }
  void stop() override { calls.push_back("stop"); }
  void endCall(const std::string& why) override {
    calls.push_back("stop");
    endNotes.push_back(why);
  }
  void followCalls(const std::set<std::string>& prefixes) override { followed.push_back(prefixes); }
  void rename(const std::string& id, const std::string& title) override { calls.push_back("rename " + id + " " + title); }
  void remove(const std::string& id) override {
    calls.push_back("remove " + id);
    std::erase_if(meetings_, [&](const Meeting& m) { return m.id == id; });
    emit meetingsChanged();
  }
  void summarize(const std::string& id) override { calls.push_back("summarize " + id); }
  void addReminders(const std::string& id, std::function<void(RemindersResult)> done) override {
    calls.push_back("addReminders " + id);
    pendingReminders.push_back(std::move(done));
  }

  void setPhase(Phase phase) {
    phase_ = phase;
    emit phaseChanged();
  }
  void setLive(std::optional<Meeting> live) {
    live_ = std::move(live);
    emit liveChanged();
    emit volatileChanged();
  }
  // What a side is saying now, as a tentative result sets it.
  void setVolatile(Meeting::Speaker speaker, std::string text) {
    volatile_[speaker] = std::move(text);
    emit volatileChanged();
  }
  void setHearing(std::optional<std::string> problem) {
    hearing_ = std::move(problem);
    emit hearingChanged();
  }
  void setAudioLeft(double seconds) {
    audioLeft_ = seconds;
    emit audioLeftChanged();
  }
  void setUnsaved(std::map<std::string, std::string> unsaved) {
    unsaved_ = std::move(unsaved);
    emit unsavedChanged();
  }
  void setMeetings(Meetings meetings) {
    meetings_ = std::move(meetings);
    emit meetingsChanged();
  }
};

inline Meeting::Segment segment(std::string id, Meeting::Speaker speaker, double start, std::string text) {
  return {std::move(id), speaker, start, std::move(text)};
}

inline Meeting meeting(std::string id, std::string title, dates::TimePoint startedAt,
                       std::optional<double> seconds = 1800) {
  Meeting m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.startedAt = startedAt;
  if (seconds) m.endedAt = startedAt + std::chrono::seconds(std::int64_t(*seconds));
  return m;
}

}  // namespace velmo::test
