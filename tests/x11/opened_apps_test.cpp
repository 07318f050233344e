// What the user opens through Velmo stays open. Under openbox, which has no
// opener of its own, xdg-open runs the app itself and stays until it ends;
// neither it nor the app may be Velmo's child to wait for and stop. The
// desktop's default apps here are a fixture of the test's own XDG folders:
// a viewer that notes its process and stays open for a minute.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/actions/mac_actions.h"
#include "process_probe.h"
#include "x11/x11_session.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class OpenedApps : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = environment("HOME");
    ASSERT_FALSE(home_.empty());
    record_ = home_ + "/viewer-opened";
    fs::remove(record_);
    viewer_ = home_ + "/viewer.sh";
    std::ofstream(viewer_) << "#!/bin/sh\nprintf '%s %s' \"$$\" \"$1\" > '" << record_ << ".new'\nmv '" << record_
                           << ".new' '" << record_ << "'\nexec sleep 60\n";
    fs::permissions(viewer_, fs::perms::owner_all);
    const std::string data = environment("XDG_DATA_HOME"), config = environment("XDG_CONFIG_HOME");
    ASSERT_FALSE(data.empty() || config.empty());
    fs::create_directories(data + "/applications");
    std::ofstream(data + "/applications/velmo-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" << viewer_
        << " %u\nMimeType=text/plain;x-scheme-handler/mailto;\n";
    std::ofstream(config + "/mimeapps.list")
        << "[Default Applications]\ntext/plain=velmo-viewer.desktop\nx-scheme-handler/mailto=velmo-viewer.desktop\n";
    // A session without a desktop's own opener: xdg-open falls back on
    // running the app itself.
    setenv("XDG_CURRENT_DESKTOP", "openbox", 1);
    unsetenv("BROWSER");
  }

  void TearDown() override {
    if (viewerPid_ > 0) {
      // xdg-open waits for the viewer it runs, and runs it again when it
      // fails: it goes first.
      const pid_t parent = test::parentOf(viewerPid_);
      if (parent > 1 && read("/proc/" + std::to_string(parent) + "/comm") == "xdg-open\n") ::kill(parent, SIGKILL);
      ::kill(viewerPid_, SIGKILL);
    }
    unsetenv("BROWSER");
  }

  // Runs a tool on a worker thread, as the agent does, while this thread
  // serves the event loop the workspace answers through. Its text, marked
  // when it is an error.
  std::string run(const std::string& name, const JSON& args) {
    std::shared_ptr<const AgentTool> tool;
    for (auto& t : MacActions::all())
      if (t->name() == name) tool = t;
    auto result = std::async(std::launch::async, [&] { return tool->run(args, ToolContext{home_}); });
    EXPECT_TRUE(test::x11::waitUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 90s));
    const ToolResult got = result.get();
    return got.isError ? "error: " + got.text : got.text;
  }

  // The viewer the tool started: its process and what it was given.
  std::pair<pid_t, std::string> viewer() {
    EXPECT_TRUE(test::x11::waitUntil([&] { return fs::exists(record_); }, 30s));
    const std::string noted = read(record_);
    const auto space = noted.find(' ');
    if (space == std::string::npos) return {0, {}};
    viewerPid_ = static_cast<pid_t>(std::stol(noted.substr(0, space)));
    return {viewerPid_, noted.substr(space + 1)};
  }

  // The viewer is open, not this process's child (nor below one), and in a
  // session of its own; nothing this process started is left waiting on it.
  void expectOnItsOwn(pid_t pid) {
    EXPECT_TRUE(test::isRunning(pid));
    const auto ours = test::descendants(::getpid());
    EXPECT_EQ(std::find(ours.begin(), ours.end(), pid), ours.end()) << "the app is below this process";
    EXPECT_NE(::getsid(pid), ::getsid(0)) << "the app is in this process's session";
    for (const pid_t child : ours)
      EXPECT_EQ(read("/proc/" + std::to_string(child) + "/comm").find("xdg-open"), std::string::npos)
          << "xdg-open is still this process's";
  }

  std::string home_, record_, viewer_;
  pid_t viewerPid_ = 0;
};

TEST_F(OpenedApps, AFileStaysOpenInItsApp) {
  std::ofstream(home_ + "/notes.txt") << "hello\n";
  EXPECT_EQ(run("open", JSON::object({{"target", "notes.txt"}})), "Opened.");
  const auto [pid, argument] = viewer();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(argument, home_ + "/notes.txt");
  expectOnItsOwn(pid);
}

TEST_F(OpenedApps, AMailDraftStaysOpenInTheMailApp) {
  EXPECT_EQ(run("draft_email", JSON::object({{"to", "ann@example.org"}, {"subject", "Hi"}, {"body", "B"}})),
            "The draft is open in the user's mail app. They review and send it.");
  const auto [pid, argument] = viewer();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(argument, "mailto:ann@example.org?subject=Hi&body=B");
  expectOnItsOwn(pid);
}

TEST_F(OpenedApps, WhatOnlyXdgOpenKnowsStaysOpenToo) {
  // No app is registered for web links; xdg-open's last resort, $BROWSER,
  // is the viewer, which it runs and stays with.
  setenv("BROWSER", viewer_.c_str(), 1);
  EXPECT_EQ(run("open", JSON::object({{"target", "https://example.invalid/page"}})), "Opened.");
  const auto [pid, argument] = viewer();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(argument, "https://example.invalid/page");
  expectOnItsOwn(pid);
}

}  // namespace
}  // namespace velmo
