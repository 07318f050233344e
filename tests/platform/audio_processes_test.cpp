#include "platform/audio_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "pulse/pulse_server.h"

extern char** environ;

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(AudioProcesses, BundleIdentifier) {
  const struct {
    std::map<std::string, std::string> properties;
    std::string id;
  } cases[] = {
      {{{"pipewire.access.portal.app_id", "us.zoom.Zoom"}, {"application.id", "other"}}, "us.zoom.Zoom"},
      {{{"application.id", "com.slack.Slack"}, {"application.process.binary", "slack"}}, "com.slack.Slack"},
      {{{"application.process.binary", "zoom"}}, "us.zoom.Zoom"},
      {{{"application.process.binary", "firefox-esr"}}, "org.mozilla.firefox"},
      // Packages spell a binary's name in either case.
      {{{"application.process.binary", "Webex"}}, "com.cisco.Webex"},
      {{{"application.process.binary", "ZoomWebviewHost"}}, "us.zoom.Zoom"},
      {{{"application.process.binary", "Discord"}}, "com.discordapp.Discord"},
      {{{"application.process.binary", "Paplay"}}, "Paplay"},
      {{{"application.process.binary", "paplay"}}, "paplay"},
      {{{"application.id", ""}, {"application.process.binary", "zoom"}}, "us.zoom.Zoom"},
      {{{"application.name", "No binary"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AudioProcesses::bundleIdentifier(c.properties), c.id);
}

// Runs a program with extra environment entries; killed and reaped on
// destruction.
struct Child {
  pid_t pid = -1;
  Child(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> env = extraEnvironment;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

template <class Condition>
bool waitFor(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(AudioProcesses, FollowsTheServersClients) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  ASSERT_TRUE(pulse.addSpeechSource("mic"));
  ASSERT_TRUE(pulse.setDefaultSource("mic"));
  ASSERT_TRUE(waitFor([] { return AudioProcesses::isReady(); }));
  EXPECT_TRUE(waitFor([] { return !AudioProcesses::microphoneInUse(); }));
  EXPECT_TRUE(AudioProcesses::ownObject().has_value());

  const auto find = [](const std::string& id) -> std::optional<AudioProcesses::Process> {
    for (const auto& p : AudioProcesses::all())
      if (p.bundleID == id) return p;
    return std::nullopt;
  };
  // parecord is pacat under another name; the speech source's feeder is
  // another pacat, playing.
  const auto recording = [] {
    const auto list = AudioProcesses::all();
    return std::any_of(list.begin(), list.end(), [](const auto& p) { return p.bundleID == "pacat" && p.isRunningInput; });
  };
  {
    Child zoom({"paplay", "--raw", "/dev/zero"}, {"PULSE_PROP_OVERRIDE=application.id=us.zoom.Zoom"});
    ASSERT_GT(zoom.pid, 0);
    ASSERT_TRUE(waitFor([&] { return find("us.zoom.Zoom") && find("us.zoom.Zoom")->isRunningOutput; }));
    EXPECT_EQ(find("us.zoom.Zoom")->pid, zoom.pid);
    EXPECT_FALSE(find("us.zoom.Zoom")->isRunningInput);

    Child recorder({"parecord", "--raw", "/dev/null"}, {});
    ASSERT_GT(recorder.pid, 0);
    EXPECT_TRUE(waitFor([&] { return recording(); })) << [] {
      std::string listed;
      for (const auto& p : AudioProcesses::all())
        listed += p.bundleID + (p.isRunningInput ? " in" : "") + (p.isRunningOutput ? " out" : "") + "\n";
      return listed;
    }();
    EXPECT_TRUE(waitFor([] { return AudioProcesses::microphoneInUse(); }));
  }
  EXPECT_TRUE(waitFor([&] { return !find("us.zoom.Zoom") && !recording(); }));
  EXPECT_TRUE(waitFor([] { return !AudioProcesses::microphoneInUse(); }));
}

// A sound server that restarts (an update, a crash, a switch of servers)
// takes every connection with it: the list follows the new server.
TEST(AudioProcesses, FollowsTheServerAfterItRestarts) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  const auto has = [](const std::string& id) {
    const auto list = AudioProcesses::all();
    return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.bundleID == id && p.isRunningOutput; });
  };
  {
    auto zoom = pulse.play("/dev/zero", {"--format=s16le", "--rate=16000", "--channels=1"},
                           {"application.id=us.zoom.Zoom"});
    ASSERT_TRUE(zoom);
    ASSERT_TRUE(waitFor([&] { return has("us.zoom.Zoom"); }));
  }
  ASSERT_TRUE(pulse.restart()) << pulse.log();
  auto skype = pulse.play("/dev/zero", {"--format=s16le", "--rate=16000", "--channels=1"},
                          {"application.id=com.skype.Client"});
  ASSERT_TRUE(skype);
  EXPECT_TRUE(waitFor([&] { return has("com.skype.Client"); }));
  EXPECT_FALSE(has("us.zoom.Zoom")) << "the old server's clients are gone";
  EXPECT_TRUE(AudioProcesses::isReady());
}

// Without a sound server a new connection is tried once a second, no more:
// a try that fails at once must leave one retry behind, not two.
TEST(AudioProcesses, WithoutAServerTriesOnceASecond) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PULSE_SERVER", "unix:/nonexistent/velmo-no-pulse", 1);
        AudioProcesses::all();
        if (!waitFor([] { return AudioProcesses::connectionTries() >= 2; })) std::exit(2);
        const auto second = std::chrono::steady_clock::now();
        if (!waitFor([] { return AudioProcesses::connectionTries() >= 4; })) std::exit(3);
        // Two more tries take two seconds; tries that doubled would have
        // taken one.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - second;
        if (took < std::chrono::milliseconds(1500)) std::exit(4);
        std::exit(AudioProcesses::all().empty() && !AudioProcesses::isReady() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

// The watcher's thread answers the sound server until the process is gone,
// also while exit() destroys the process's objects: the app's own streams
// leaving the server at quit start a look at every client. Whatever it
// reads then must outlive exit(). A quit while clients come and go ends
// cleanly.
TEST(AudioProcesses, AQuitWhileClientsComeAndGoEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Memory freed is overwritten at once (none is kept aside untouched), so
  // that a read of an object already destroyed fails every time rather
  // than by chance.
  setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165", 1);
  EXPECT_EXIT(
      {
        // Made before the watcher's first look, as the app's own objects
        // are, so ended after whatever that look made: a client comes and
        // goes meanwhile, and the watcher must see it.
        struct Quitting {
          std::unique_ptr<test::PulseServer> pulse = std::make_unique<test::PulseServer>();
          std::unique_ptr<test::PulseServer::Playback> player;  // a client named by its binary
          static bool listed(const std::unique_ptr<test::PulseServer::Playback>& playback) {
            const auto list = AudioProcesses::all();
            return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.pid == playback->pid(); });
          }
          ~Quitting() {
            auto late = pulse->play("/dev/zero", {"--format=s16le", "--rate=16000", "--channels=1"});
            if (!late || !waitFor([&] { return listed(late) && listed(player); })) _exit(4);
            const pid_t gone = late->pid();
            late.reset();
            if (!waitFor([&] {
                  const auto list = AudioProcesses::all();
                  return std::none_of(list.begin(), list.end(), [&](const auto& p) { return p.pid == gone; });
                }))
              _exit(5);
          }
        };
        static Quitting quitting;
        if (!quitting.pulse->isRunning()) std::exit(2);
        quitting.pulse->exportEnvironment();
        quitting.player = quitting.pulse->play("/dev/zero", {"--format=s16le", "--rate=16000", "--channels=1"});
        const bool listed = quitting.player && waitFor([] { return Quitting::listed(quitting.player); });
        std::exit(listed ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("GLIBC_TUNABLES");
}

}  // namespace
}  // namespace velmo
