// draft_email and open hand their links, files and apps to the desktop's
// default apps: here handlers registered in the test's own XDG folders, a
// desktop entry that records the argument it was started with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/actions/mac_actions.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OpenActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::testHome();
    record_ = home_ + "/opened-with";
    fs::remove(record_);
    const std::string script = home_ + "/recorder.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_ << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    script_ = script;
    // No browser to fall back on: a link without a handler fails. xdg-open
    // asks the desktop's handlers only when a display is named; none is
    // opened here.
    setenv("BROWSER", "/bin/false", 1);
    setenv("DISPLAY", ":velmo-none", 1);
  }

  void TearDown() override {
    unsetenv("DISPLAY");
    unsetenv("BROWSER");
  }

  // The recorder is the desktop's app for these types (";"-separated), and
  // for no others.
  void handle(const std::string& types) {
    fs::create_directories(home_ + "/data/applications");
    std::ofstream(home_ + "/data/applications/velmo-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script_ << " %u\nMimeType=" << types
        << ";\n";
    fs::create_directories(home_ + "/config");
    std::ofstream out(home_ + "/config/mimeapps.list");
    out << "[Default Applications]\n";
    std::size_t at = 0;
    while (at < types.size()) {
      const auto end = std::min(types.find(';', at), types.size());
      out << types.substr(at, end - at) << "=velmo-recorder.desktop\n";
      at = end + 1;
    }
  }

  // Runs a tool on a worker thread, as the agent does, while this thread
  // serves the event loop the answers come back through.
  ToolResult run(const std::string& name, const JSON& args) {
    std::shared_ptr<const AgentTool> tool;
    for (auto& t : MacActions::all())
      if (t->name() == name) tool = t;
    auto result = std::async(std::launch::async, [&] { return tool->run(args, ToolContext{home_}); });
    EXPECT_TRUE(testing::waitUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(60)));
    return result.get();
  }

  std::string home_;
  std::string record_;
  std::string script_;
};

TEST_F(OpenActionsTest, TheDraftGoesToTheMailHandler) {
  handle("x-scheme-handler/mailto");
  const auto result = run("draft_email", JSON::object({{"to", JSON::array({"ann@example.org"})},
                                                       {"subject", "Hi&bcc=x@example.org"},
                                                       {"body", "a+b"}}));
  EXPECT_EQ(result, ToolResult::ok("The draft is open in the user's mail app. They review and send it."));
  ASSERT_TRUE(testing::waitUntil([&] { return !read(record_).empty(); }));
  EXPECT_EQ(read(record_), "mailto:ann@example.org?subject=Hi%26bcc%3Dx%40example.org&body=a%2Bb");
}

TEST_F(OpenActionsTest, WithoutAMailAppTheDraftFails) {
  handle("text/plain");
  EXPECT_EQ(run("draft_email", JSON::object({{"to", "ann@example.org"}, {"subject", "S"}, {"body", "B"}})),
            ToolResult::error("No mail app could open the draft."));
}

TEST_F(OpenActionsTest, FilesOpenInTheirAppAndAppsStartByName) {
  handle("text/plain");
  std::ofstream(home_ + "/notes.txt") << "hello\n";
  EXPECT_EQ(run("open", JSON::object({{"target", "notes.txt"}})), ToolResult::ok("Opened."));
  ASSERT_TRUE(testing::waitUntil([&] { return !read(record_).empty(); }));
  EXPECT_EQ(read(record_), home_ + "/notes.txt");

  fs::remove(record_);
  EXPECT_EQ(run("open", JSON::object({{"target", "recorder.app"}})), ToolResult::ok("Opened recorder.app."));
  EXPECT_TRUE(testing::waitUntil([&] { return fs::exists(record_); }));
  try {
    run("open", JSON::object({{"target", "NoSuchApp"}}));
    ADD_FAILURE() << "opened something";
  } catch (const ToolFailure& e) {
    EXPECT_EQ(e.message(), "Couldn't find “NoSuchApp”.");
  }
}

}  // namespace
}  // namespace velmo
