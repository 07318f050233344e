#include "app/meetings/meeting_detector.h"

#include <QUuid>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/actions/calendar_bridge.h"
#include "app/foundation/app_settings.h"
#include "app/meetings/meeting_prompt.h"

namespace velmo {

namespace {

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
  timer_.setInterval(env_.pollInterval);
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
    noted_.reset();
    heardWhenAway_.reset();
    return;
  }
  if (timer_.isActive()) {
    // Notes that just began for a call hear the other calls going on with
    // it too.
    track();
    join({active_.begin(), active_.end()});
    return;
  }
  isFirstCheck_ = true;
  timer_.start();
  check();
}

void MeetingDetector::track() {
  MeetingNotesPort& notes = *env_.notes;
  const std::optional<std::string> prefix = notes.callBundlePrefix();
  if (!notes.isRecording() || !prefix) {
    noted_.reset();
    return;
  }
  const Meeting* live = notes.liveMeeting();
  const std::string id = live ? live->id : std::string();
  if (noted_ && noted_->meeting == id) return;
  // The calls going on as the notes begin are the notes' call.
  noted_ = Noted{id, {*prefix}, std::nullopt};
  for (const std::string& call : active_)
    if (call != *prefix) noted_->calls.push_back(call);
}

void MeetingDetector::join(const std::vector<std::string>& calls) {
  if (!noted_) return;
  const auto heard = [&](const std::string& call) {
    return std::find(noted_->calls.begin(), noted_->calls.end(), call) != noted_->calls.end();
  };
  if (std::none_of(calls.begin(), calls.end(), heard)) return;
  noted_->allLeftAt.reset();
  for (const std::string& call : calls)
    if (!heard(call)) noted_->calls.push_back(call);
  env_.notes->followCalls({noted_->calls.begin(), noted_->calls.end()});
}

// "Zoom", "Zoom and Webex", "Zoom, Slack and Webex".
std::string MeetingDetector::names(const std::vector<std::string>& prefixes) const {
  std::vector<std::string> list;
  for (const std::string& prefix : prefixes) {
    const auto row = std::find_if(knownApps().begin(), knownApps().end(),
                                  [&](const CallApp& app) { return app.bundlePrefix == prefix; });
    const std::string name = row == knownApps().end() ? prefix : row->name;
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  }
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i)
    text += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + list[i];
  return text;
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
  // it no new one. The rejoin grace starts over once the server is back.
  if (env_.soundServerKnown && !env_.soundServerKnown()) {
    track();
    if (!heardWhenAway_) heardWhenAway_ = noted_ ? noted_->calls : std::vector<std::string>{};
    if (noted_) noted_->allLeftAt.reset();
    checkCalendar();
    return;
  }
  track();
  if (heardWhenAway_) {
    // Notes that ended while nothing was known of their call (the server
    // stayed away too long): the call that still goes on begins anew.
    if (!noted_)
      for (const std::string& call : *heardWhenAway_) active_.erase(call);
    heardWhenAway_.reset();
  }
  const std::vector<std::string> ordered = env_.microphoneInUse()
                                               ? MeetingDetector::calls(env_.processes(), env_.ownPid)
                                               : std::vector<std::string>{};
  const std::set<std::string> calls(ordered.begin(), ordered.end());

  join(ordered);
  // A call that begins once the noted call has ended is a call of its own.
  std::optional<std::string> next;
  if (noted_ && notes.phase() == MeetingNotesPort::Phase::recording &&
      std::none_of(noted_->calls.begin(), noted_->calls.end(),
                   [&](const std::string& call) { return calls.contains(call); })) {
    for (const std::string& call : ordered) {
      if (std::find(noted_->calls.begin(), noted_->calls.end(), call) == noted_->calls.end()) {
        next = call;
        break;
      }
    }
    const BootClock::Duration moment = clock().now();
    if (next) {
      notes.endCall("Notes stopped: " + names(noted_->calls) + " left the call, and a new call began in " +
                    names({*next}) + ".");
      noted_.reset();
    } else if (!noted_->allLeftAt) {
      noted_->allLeftAt = moment;
    } else if (moment - *noted_->allLeftAt >=
               std::chrono::duration_cast<BootClock::Duration>(std::chrono::duration<double>(env_.rejoinGrace))) {
      const long seconds = std::lround(env_.rejoinGrace);
      notes.endCall("Notes stopped: " + names(noted_->calls) + " left the call and didn't rejoin within " +
                    std::to_string(seconds) + (seconds == 1 ? " second." : " seconds."));
      noted_.reset();
    }
  }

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

  const auto rowOf = [](const std::string& prefix) {
    return std::find_if(knownApps().begin(), knownApps().end(),
                        [&](const CallApp& app) { return app.bundlePrefix == prefix; });
  };
  if (next) {
    // Notes were on for the last call: the next one is noted too, as its
    // own meeting, from its first poll.
    if (const auto row = rowOf(*next); row != knownApps().end()) {
      if (const auto planned = notes.startWhenCallBegins(); planned && *planned > clock().now())
        notes.setStartWhenCallBegins(std::nullopt);
      notes.start(row->name, row->bundlePrefix);
    }
    return;
  }
  // Idle, or the last notes still finishing: a call that begins is offered.
  if (notes.isRecording() || fresh.empty()) return;
  const auto row = rowOf(fresh.front());
  if (row == knownApps().end()) return;

  if (const auto planned = notes.startWhenCallBegins(); planned && *planned > clock().now()) {
    notes.setStartWhenCallBegins(std::nullopt);
    notes.start(row->name, row->bundlePrefix);
    return;
  }
  if (env_.detection()) env_.showPrompt(*row);
}

void MeetingDetector::checkCalendar() {
  if (!env_.briefs() || !env_.useCalendar()) return;
  const BootClock::Duration now = clock().now();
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
