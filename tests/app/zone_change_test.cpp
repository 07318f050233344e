// The system's time zone changed while the app runs, as timedatectl or an
// automatic time zone change it: /etc/localtime is pointed at another zone.
// Every part that shows or reckons local time follows from its next use on.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/actions/action_dates.h"
#include "app/meetings/meeting_texts.h"
#include "app/orb/orb_instructions.h"
#include "core/dates.h"
#include "core/process.h"
#include "core/spaces.h"
#include "core/text.h"
#include "process_probe.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

constexpr const char* kZoneChild = "VELMO_ZONE_CHANGE_CHILD";

// Points the private /etc's localtime link and timezone file at a zone, as
// timedatectl does (a new link in place of the old one).
void setZone(const std::string& etc, const std::string& zone) {
  fs::remove(etc + "/localtime");
  fs::create_symlink("/usr/share/zoneinfo/" + zone, etc + "/localtime");
  std::ofstream(etc + "/timezone", std::ios::trunc) << zone << "\n";
}

// Run by the test below alone, in a mount namespace of its own, over an /etc
// of its own: Berlin first, then Tokyo.
TEST(ZoneChange, DISABLED_ChildFollowsTheSystemZone) {
  if (std::getenv(kZoneChild) == nullptr) GTEST_SKIP() << "run by EveryPartFollowsAChangeOfTheSystemZone";
  ::unsetenv("TZ");
  const std::string etc = testing::testHome() + "/etc-" + std::to_string(::getpid());
  fs::create_directories(etc);
  setZone(etc, "Europe/Berlin");
  if (::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
    std::fprintf(stderr, "mount --bind %s /etc: %s\n", etc.c_str(), std::strerror(errno));
    std::_Exit(77);
  }

  // 2026-03-10 00:59 UTC, a Tuesday: 01:59 in Berlin, 09:59 in Tokyo.
  const dates::TimePoint t = *dates::parseISO8601("2026-03-10T00:59:00Z");
  Routine routine;
  routine.hour = 9;
  routine.weekdays = {3};
  struct Part {
    const char* name;
    std::function<std::string()> shows;
    std::string inBerlin;
    std::string inTokyo;
  };
  const std::vector<Part> parts = {
      {"the orb's instructions", [&] { return OrbInstructions::nowLine(t, "en_US", ""); },
       "1:59\u202FAM (Europe/Berlin).", "9:59\u202FAM (Asia/Tokyo)."},
      {"a meeting's time", [&] { return MeetingTexts::shortTime(t); }, "1:59", "9:59"},
      {"a meeting's date and time", [&] { return MeetingTexts::longDateShortTime(t); }, "1:59", "9:59"},
      {"the calendar tools' times", [&] { return action_dates::time(t); }, "1:59", "9:59"},
      {"the calendar tools' zone", [] { return dates::Calendar::current().timeZoneID(); }, "Europe/Berlin",
       "Asia/Tokyo"},
      {"a routine at 9:00 on Tuesdays", [&] { return std::string(routine.isDue(t) ? "due" : "not due"); },
       "not due", "due"},
  };
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    EXPECT_NE(part.shows().find(part.inBerlin), std::string::npos) << part.shows();
  }
  setZone("/etc", "Asia/Tokyo");
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    EXPECT_NE(part.shows().find(part.inTokyo), std::string::npos) << part.shows();
  }
  ::umount2("/etc", MNT_DETACH);
  fs::remove_all(etc);
}

TEST(ZoneChange, EveryPartFollowsAChangeOfTheSystemZone) {
  std::vector<std::string> wrapper;
  std::string refusals;
  for (const std::vector<std::string>& candidate :
       {std::vector<std::string>{"unshare", "-m"}, std::vector<std::string>{"unshare", "-rm"}}) {
    process::Options options{candidate.front(), {candidate.begin() + 1, candidate.end()}, "", std::nullopt, {}};
    options.arguments.push_back("/bin/true");
    const process::RunResult tried = process::run(options);
    if (tried.status == 0) {
      wrapper = candidate;
      break;
    }
    refusals += " " + text::trim(tried.output.head() + tried.startError);
  }
  if (wrapper.empty()) GTEST_SKIP() << "No mount namespace of the test's own can be made here:" << refusals;
  const int status = test::runOwnTestAsChild("ZoneChange.DISABLED_ChildFollowsTheSystemZone", kZoneChild, wrapper);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "A bind mount is refused here even in a mount namespace of its own.";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmo
