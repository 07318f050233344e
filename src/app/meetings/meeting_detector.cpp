#include "app/meetings/meeting_detector.h"

#include <QUuid>
#include <unistd.h>

#include <algorithm>

#include "app/actions/calendar_bridge.h"
#include "app/foundation/app_settings.h"
#include "app/meetings/meeting_prompt.h"

namespace velmo {

namespace {

constexpr int kIntervalMs = 2000;
// Polls in a row without the call's app on the microphone before its notes
// stop: about ten seconds, so a moment of mute or a device switch is no end.
constexpr int kQuietChecksBeforeStop = 4;
constexpr auto kCalendarInterval = std::chrono::seconds(30);
constexpr double kBriefMinutes = 2.5;

}  // namespace

const std::vector<MeetingDetector::CallApp>& MeetingDetector::knownApps() {
  static const std::vector<CallApp> apps = {
      {"Zoom", "us.zoom"},
      {"Microsoft Teams", "com.microsoft.teams"},
      {"Webex", "com.cisco.webex"},
      {"Webex", "Cisco-Systems.Spark"},
      {"FaceTime", "com.apple.FaceTime"},
      {"FaceTime", "com.apple.avconferenced"},
      {"Slack", "com.tinyspeck.slackmacgap"},
      {"Discord", "com.hnc.Discord"},
      {"WhatsApp", "net.whatsapp.WhatsApp"},
      {"Skype", "com.skype"},
      {"Google Chrome", "com.google.Chrome"},
      {"Safari", "com.apple.WebKit.GPU"},
      {"Arc", "company.thebrowser"},
      {"Microsoft Edge", "com.microsoft.edgemac"},
      {"Brave", "com.brave.Browser"},
      {"Firefox", "org.mozilla.firefox"},
      // The same apps as Linux installs them (their Flatpak ids, which the
      // sound server's clients carry or are given by their binaries).
      {"Microsoft Teams", "com.github.IsmaelMartinez.teams_for_linux"},
      {"Slack", "com.slack.Slack"},
      {"Discord", "com.discordapp.Discord"},
      {"Microsoft Edge", "com.microsoft.Edge"},
      {"Chromium", "org.chromium.Chromium"},
  };
  return apps;
}

MeetingDetector& MeetingDetector::shared() {
  static MeetingDetector* detector = [] {
    Environment env;
    env.microphoneInUse = [] { return AudioProcesses::microphoneInUse(); };
    env.soundServerKnown = [] { return AudioProcesses::isReady(); };
    env.processes = [] { return AudioProcesses::all(); };
    env.ownPid = int(::getpid());
    env.now = [] { return dates::now(); };
    env.detection = [] { return AppSettings::shared().meetingDetection(); };
    env.briefs = [] { return AppSettings::shared().meetingBriefs(); };
    env.useCalendar = [] { return AppSettings::shared().useCalendar(); };
    env.upcomingCalls = [](double minutes) { return CalendarBridge::upcomingCalls(minutes); };
    env.notes = &MeetingNotesPort::shared();
    env.showPrompt = [](const CallApp& app) { MeetingPrompt::shared().show(app); };
    env.showBrief = [](const CalendarEvent& event, const std::optional<Meeting>& previous) {
      MeetingPrompt::shared().showBrief(event, previous);
    };
    return new MeetingDetector(std::move(env));
  }();
  return *detector;
}

MeetingDetector::MeetingDetector(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  timer_.setInterval(kIntervalMs);
  // Coarse: the system may gather the wake-ups (the poll allows half a second).
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &MeetingDetector::check);
}

bool MeetingDetector::needed() const {
  return env_.detection() || env_.notes->isRecording() || (env_.briefs() && env_.useCalendar());
}

void MeetingDetector::update() {
  if (!needed()) {
    if (!timer_.isActive()) return;
    timer_.stop();
    active_.clear();
    return;
  }
  if (timer_.isActive()) {
    // Notes that just began for a call hear the other calls going on too.
    if (env_.notes->isRecording() && !active_.empty()) env_.notes->followCalls(active_);
    return;
  }
  isFirstCheck_ = true;
  timer_.start();
  check();
}

std::vector<std::string> MeetingDetector::calls(const std::vector<AudioProcesses::Process>& processes, int ownPid) {
  std::vector<std::pair<std::uint32_t, std::string>> began;  // oldest recording stream, prefix
  for (const AudioProcesses::Process& process : processes) {
    if (!process.isRunningInput || process.pid == ownPid) continue;
    const auto row = std::find_if(knownApps().begin(), knownApps().end(), [&](const CallApp& app) {
      return AudioProcesses::belongsTo(process.bundleID, app.bundlePrefix);
    });
    if (row == knownApps().end()) continue;
    const auto seen = std::find_if(began.begin(), began.end(), [&](const auto& b) { return b.second == row->bundlePrefix; });
    if (seen == began.end()) {
      began.emplace_back(process.firstInput, row->bundlePrefix);
    } else {
      seen->first = std::min(seen->first, process.firstInput);
    }
  }
  std::stable_sort(began.begin(), began.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ordered;
  for (auto& [stream, prefix] : began) ordered.push_back(std::move(prefix));
  return ordered;
}

std::set<std::string> MeetingDetector::callSet(const std::vector<AudioProcesses::Process>& processes, int ownPid) {
  const std::vector<std::string> ordered = calls(processes, ownPid);
  return {ordered.begin(), ordered.end()};
}

void MeetingDetector::check() {
  MeetingNotesPort& notes = *env_.notes;
  // Without the sound server its clients are unknown, not gone: a call's
  // app that went with it is no ended call, and one that comes back with
  // it no new one. Its quiet polls start over once the server is back.
  if (env_.soundServerKnown && !env_.soundServerKnown()) {
    quietChecks_ = 0;
    checkCalendar();
    return;
  }
  const std::vector<std::string> ordered = env_.microphoneInUse()
                                               ? MeetingDetector::calls(env_.processes(), env_.ownPid)
                                               : std::vector<std::string>{};
  const std::set<std::string> calls(ordered.begin(), ordered.end());

  if (notes.phase() == MeetingNotesPort::Phase::recording) {
    if (const auto prefix = notes.callBundlePrefix()) {
      if (calls.contains(*prefix)) {
        quietChecks_ = 0;
      } else if (++quietChecks_ > kQuietChecksBeforeStop) {
        quietChecks_ = 0;
        notes.stop();
      }
    }
  }
  if (notes.isRecording() && !calls.empty()) notes.followCalls(calls);

  // In the order they began: of two calls that began since the last poll,
  // the first one's card.
  std::vector<std::string> fresh;
  if (!isFirstCheck_) {
    for (const std::string& call : ordered)
      if (!active_.contains(call)) fresh.push_back(call);
  }
  active_ = calls;
  isFirstCheck_ = false;

  checkCalendar();

  if (notes.phase() != MeetingNotesPort::Phase::idle || fresh.empty()) return;
  const auto row = std::find_if(knownApps().begin(), knownApps().end(),
                                [&](const CallApp& app) { return app.bundlePrefix == fresh.front(); });
  if (row == knownApps().end()) return;

  if (const auto planned = notes.startWhenCallBegins(); planned && *planned > env_.now()) {
    notes.setStartWhenCallBegins(std::nullopt);
    notes.start(row->name, row->bundlePrefix);
    return;
  }
  if (env_.detection()) env_.showPrompt(*row);
}

void MeetingDetector::checkCalendar() {
  if (!env_.briefs() || !env_.useCalendar()) return;
  const dates::TimePoint now = env_.now();
  if (lastCalendarCheck_ && now - *lastCalendarCheck_ <= kCalendarInterval) return;
  lastCalendarCheck_ = now;
  MeetingNotesPort& notes = *env_.notes;
  if (notes.phase() != MeetingNotesPort::Phase::idle) return;

  for (const CalendarEvent& event : env_.upcomingCalls(kBriefMinutes)) {
    // The occurrence's id: each week's meeting of a series is its own.
    if (briefed_.contains(event.id)) continue;
    briefed_.insert(event.id.empty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()
                                     : event.id);
    std::optional<Meeting> previous;
    if (!event.title.empty()) {
      if (const auto list = notes.meetings()) {
        for (const Meeting& meeting : *list) {
          if (meeting.title == event.title && meeting.summary) {
            previous = meeting;
            break;
          }
        }
      }
    }
    env_.showBrief(event, previous);
    return;
  }
}

}  // namespace velmo
