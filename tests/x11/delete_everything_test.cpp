// "Remove the folder to delete everything", in the running app: the user
// copies, sticks a note and has a fact remembered, removes the data folder
// while Velmo runs, then does each once more. The folder made again holds the
// new texts and none of the old ones, also after the app has quit.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell/single_instance.h"
#include "desktop_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string dataFolder() { return std::string(std::getenv("XDG_DATA_HOME")) + "/Velmo"; }

// The files under the folder that hold the text, by their path in it.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && contents(it->path().string()).find(text) != std::string::npos)
      found.push_back(fs::relative(it->path(), folder).string());
  }
  return found;
}

class DeleteEverything : public ::testing::Test {
 protected:
  void TearDown() override {
    copiers_.clear();
    if (app_) app_->terminate(process::Seconds(10.0));
  }

  // xclip owns the clipboard with the text until the next copy.
  void copy(const std::string& text) {
    process::Options options;
    options.executable = "xclip";
    options.arguments = {"-quiet", "-selection", "clipboard", "-i"};
    auto child = process::Child::start(options);
    child->write(text);
    child->closeInput();
    copiers_.push_back(std::move(child));
  }
  // The note command with the text selected, as a desktop shortcut runs it.
  void stickNote(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Selection);
    const auto noted = runServing({VELMO_EXECUTABLE, "--service", "note"});
    EXPECT_EQ(noted.status, 0) << noted.errors.bytes();
  }
  // "/remember <fact>" typed into the orb that a link opened.
  void remember(const std::string& fact) {
    const auto asked = runServing({VELMO_EXECUTABLE, "velmo://ask?q=%2Fremember%20" + fact});
    EXPECT_EQ(asked.status, 0) << asked.errors.bytes();
    // The orb, not the settings window a start without a provider opens.
    ASSERT_TRUE(waitUntil([&] {
      const Window front = activeWindow();
      return windowPid(front) == app_->pid() && windowTitle(front) == "Velmo";
    }, 30s)) << "in front: " << windowTitle(activeWindow());
    ASSERT_EQ(run({"xdotool", "key", "Return"}).status, 0);
  }
  bool fileHolds(const std::string& name, const std::string& text) {
    return contents(dataFolder() + "/" + name).find(text) != std::string::npos;
  }

  std::unique_ptr<process::Child> app_;
  std::vector<std::unique_ptr<process::Child>> copiers_;
};

TEST_F(DeleteEverything, RemovingTheDataFolderWhileVelmoRunsDeletesWhatItHeld) {
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Velmo";
  fs::create_directories(config);
  std::ofstream(config + "/defaults.json")
      << R"({"clipboardHistory": true, "onboardingCompleted": true, "guideSeen": true})";
  process::Options start;
  start.executable = VELMO_EXECUTABLE;
  app_ = process::Child::start(start);
  SingleInstance probe;
  ASSERT_TRUE(waitUntil([&] { return fs::exists(probe.socketPath()); }, 60s)) << app_->errorTail();

  copy("old-copy-4e1b");
  ASSERT_TRUE(waitUntil([&] { return fileHolds("Clipboard.json", "old-copy-4e1b"); }, 30s)) << app_->errorTail();
  stickNote("old-note-4e1b");
  ASSERT_TRUE(waitUntil([&] { return fileHolds("StickyNotes.json", "old-note-4e1b"); }, 30s)) << app_->errorTail();
  ASSERT_NO_FATAL_FAILURE(remember("old-fact-4e1b"));
  ASSERT_TRUE(waitUntil([&] { return fileHolds("Memory.json", "old-fact-4e1b"); }, 30s)) << app_->errorTail();
  ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);

  fs::remove_all(dataFolder());

  copy("new-copy-9c2d");
  ASSERT_TRUE(waitUntil([&] { return fileHolds("Clipboard.json", "new-copy-9c2d"); }, 30s)) << app_->errorTail();
  stickNote("new-note-9c2d");
  ASSERT_TRUE(waitUntil([&] { return fileHolds("StickyNotes.json", "new-note-9c2d"); }, 30s)) << app_->errorTail();
  ASSERT_NO_FATAL_FAILURE(remember("new-fact-9c2d"));
  ASSERT_TRUE(waitUntil([&] { return fileHolds("Memory.json", "new-fact-9c2d"); }, 30s)) << app_->errorTail();
  ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);

  EXPECT_EQ(filesHolding(dataFolder(), "4e1b"), std::vector<std::string>{});
  // Nor does the quit, which writes what is still pending, bring any back.
  app_->terminate(process::Seconds(10.0));
  EXPECT_EQ(app_->exitStatus(), 0) << app_->errorTail();
  app_.reset();
  EXPECT_EQ(filesHolding(dataFolder(), "4e1b"), std::vector<std::string>{});
  EXPECT_FALSE(filesHolding(dataFolder(), "new-note-9c2d").empty());
}

}  // namespace
}  // namespace velmo::test::x11
