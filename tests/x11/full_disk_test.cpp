// The running app on a disk that fills up or is read-only: a copy, a note
// stuck from another app and a remembered fact made while the data folder's
// disk is full are told on screen as not saved (nothing says "Stuck a
// note"), and are on disk once there is room and Velmo quits, or, quit while
// the disk is still full, kept in another folder and put back by the next
// start; with the settings and data folders read-only, the start says that
// nothing can be saved. Pipes and folders at the stores' paths and at the
// lock's hold neither the start, nor `remember`, nor the quit; the data
// folder removed with its lock while Velmo runs stays held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell/single_instance.h"
#include "desktop_helpers.h"
#include "process_setup.h"
#include "small_disk.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(ownMounts) { test::enterOwnMountNamespace(); }

namespace fs = std::filesystem;

// A regular file's text (a pipe would hold the test's own read).
std::string contents(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return {};
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string dataFolder() { return std::string(std::getenv("XDG_DATA_HOME")) + "/Velmo"; }
std::string stateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  return state != nullptr ? std::string(state) : std::string(std::getenv("HOME")) + "/.local/state";
}

// Whether a file in the folder (or below) holds the text.
bool folderHolds(const std::string& folder, const std::string& text) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && contents(it->path().string()).find(text) != std::string::npos) return true;
  }
  return false;
}
std::string configFolder() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Velmo"; }

class FullDisk : public ::testing::Test {
 protected:
  void TearDown() override {
    copiers_.clear();
    if (app_) app_->terminate(process::Seconds(10.0));
  }

  void writeSettings() {
    fs::create_directories(configFolder());
    std::ofstream(configFolder() + "/defaults.json")
        << R"({"clipboardHistory": true, "onboardingCompleted": true, "guideSeen": true})";
  }
  void start() {
    process::Options start;
    start.executable = VELMO_EXECUTABLE;
    app_ = process::Child::start(start);
    SingleInstance probe;
    ASSERT_TRUE(waitUntil([&] { return fs::exists(probe.socketPath()); }, 60s)) << app_->errorTail();
  }
  // The messages the app's toast showed, as a screen reader heard them.
  std::vector<std::string> toasts(const AccessibleEvents& events) const {
    std::vector<std::string> shown;
    for (const auto& event : events.received()) {
      if (event.object.role == "notification" && !event.object.name.empty() &&
          (shown.empty() || shown.back() != event.object.name))
        shown.push_back(event.object.name);
    }
    return shown;
  }
  bool toldOf(const AccessibleEvents& events, const std::string& beginning) const {
    for (const std::string& text : toasts(events))
      if (text.starts_with(beginning)) return true;
    return false;
  }
  // Whether the toast shows it now (also one shown before the events were
  // listened to).
  bool showing(const std::string& beginning) const {
    for (const AccessibleNode& node : accessibleTree(app_->pid()))
      if (node.role == "notification" && node.name.starts_with(beginning)) return true;
    return false;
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
    ASSERT_TRUE(waitUntil([&] {
      const Window front = activeWindow();
      return windowPid(front) == app_->pid() && windowTitle(front) == "Velmo";
    }, 30s)) << "in front: " << windowTitle(activeWindow());
    // In front is not yet typing there: Return goes in once the question's
    // field has the keyboard, as a hand's would after seeing the caret.
    ASSERT_TRUE(waitUntil([&] {
      for (const AccessibleNode& node : accessibleTree(app_->pid()))
        if (node.role == "text" && node.name == "Ask Velmo" && node.has("focused")) return true;
      return false;
    }, 30s)) << "the question's field never had the keyboard";
    ASSERT_EQ(run({"xdotool", "key", "Return"}).status, 0);
  }
  // The app takes keys in their order: with the orb closed by Escape, the
  // Return before it has been handled, and what it asked for done. (A quit
  // sent before the app read the key is a quit before the user asked.)
  void waitForTheOrbToClose() {
    ASSERT_TRUE(waitUntil([&] {
      const Window front = activeWindow();
      return !(windowPid(front) == app_->pid() && windowTitle(front) == "Velmo");
    }, 30s)) << "the orb stayed open";
  }
  bool fileHolds(const std::string& name, const std::string& text) {
    return contents(dataFolder() + "/" + name).find(text) != std::string::npos;
  }

  std::unique_ptr<process::Child> app_;
  std::vector<std::unique_ptr<process::Child>> copiers_;
};

TEST_F(FullDisk, WhatIsMadeWhileTheDiskIsFullIsOnDiskOnceThereIsRoomAndVelmoQuits) {
  writeSettings();
  SmallDisk disk(dataFolder(), 2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  ASSERT_NO_FATAL_FAILURE(start());
  AccessibleEvents events(app_->pid());
  disk.fill();

  copy("copy-on-a-full-disk-7f3a");
  stickNote("note-on-a-full-disk-7f3a");
  ASSERT_NO_FATAL_FAILURE(remember("fact-on-a-full-disk-7f3a"));
  ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(waitForTheOrbToClose());
  const std::string told = "Not saved yet: the disk that holds " + dataFolder() +
                           " is full. Velmo tries again when there's room, and as it quits.";
  EXPECT_TRUE(waitUntil([&] { return toldOf(events, told); }, 30s)) << ::testing::PrintToString(toasts(events));
  EXPECT_FALSE(toldOf(events, "Stuck a note")) << ::testing::PrintToString(toasts(events));
  EXPECT_FALSE(toldOf(events, "Remembered")) << ::testing::PrintToString(toasts(events));
  for (const char* name : {"Clipboard.json", "StickyNotes.json", "Memory.json"})
    EXPECT_FALSE(fileHolds(name, "7f3a")) << name;

  // Room again; Velmo quits as usual.
  disk.free();
  app_->terminate(process::Seconds(20.0));
  EXPECT_EQ(app_->exitStatus(), 0) << app_->errorTail();
  app_.reset();
  EXPECT_TRUE(fileHolds("Clipboard.json", "copy-on-a-full-disk-7f3a"));
  EXPECT_TRUE(fileHolds("StickyNotes.json", "note-on-a-full-disk-7f3a"));
  EXPECT_TRUE(fileHolds("Memory.json", "fact-on-a-full-disk-7f3a"));
}

// Quit (as a logout's SIGTERM does) while the disk is still full: what was
// made meanwhile is kept in another folder of the user's, and the next
// start, with room again, puts it in place and says so.
TEST_F(FullDisk, WhatIsMadeOnAFullDiskSurvivesAQuitWhileTheDiskIsStillFull) {
  writeSettings();
  SmallDisk disk(dataFolder(), 2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const std::string kept = stateFolder() + "/Velmo/Unsaved";
  fs::remove_all(kept);
  ASSERT_NO_FATAL_FAILURE(start());
  {
    AccessibleEvents events(app_->pid());
    disk.fill();
    copy("copy-kept-9c1d");
    stickNote("note-kept-9c1d");
    ASSERT_NO_FATAL_FAILURE(remember("fact-kept-9c1d"));
    ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(waitForTheOrbToClose());
    ASSERT_TRUE(waitUntil([&] { return toldOf(events, "Not saved yet: "); }, 30s))
        << ::testing::PrintToString(toasts(events));
  }
  app_->terminate(process::Seconds(20.0));
  EXPECT_EQ(app_->exitStatus(), 0) << app_->errorTail();
  app_.reset();
  for (const char* marker : {"copy-kept-9c1d", "note-kept-9c1d", "fact-kept-9c1d"}) {
    EXPECT_FALSE(folderHolds(dataFolder(), marker)) << marker;
    EXPECT_TRUE(folderHolds(kept, marker)) << marker;
  }

  disk.free();
  ASSERT_NO_FATAL_FAILURE(start());
  AccessibleEvents events(app_->pid());
  EXPECT_TRUE(fileHolds("Clipboard.json", "copy-kept-9c1d"));
  EXPECT_TRUE(fileHolds("StickyNotes.json", "note-kept-9c1d"));
  EXPECT_TRUE(fileHolds("Memory.json", "fact-kept-9c1d"));
  EXPECT_FALSE(fs::exists(kept)) << "nothing left behind";
  EXPECT_TRUE(waitUntil([&] { return toldOf(events, "What Velmo couldn't save as it last quit is saved now."); }, 30s))
      << ::testing::PrintToString(toasts(events));
}

// A FIFO at every store's path and a folder at the lock's: the app starts,
// says what is wrong with the lock and how to mend it, a remembered fact is
// written (the pipe kept aside), and the quit ends the app at once. (A FIFO
// at the settings' path makes a start as new, which the settings' own test
// covers.)
TEST_F(FullDisk, PipesAtTheStoresPathsHoldNeitherTheStartNorTheQuit) {
  writeSettings();
  fs::create_directories(dataFolder() + "/History");
  fs::create_directories(dataFolder() + "/Meetings");
  for (const char* name : {"Memory.json", "StickyNotes.json", "StickyNoteDraft.json", "Clipboard.json", "Usage.json",
                           "History/00000000-0000-4000-8000-000000000001.json",
                           "Meetings/00000000-0000-4000-8000-000000000002.json"})
    ASSERT_EQ(::mkfifo((dataFolder() + "/" + name).c_str(), 0600), 0) << name;
  fs::create_directories(dataFolder() + ".lock");

  ASSERT_NO_FATAL_FAILURE(start());
  AccessibleEvents events(app_->pid());
  EXPECT_TRUE(waitUntil(
      [&] { return showing("Velmo can't use its lock file ") || toldOf(events, "Velmo can't use its lock file "); },
      30s))
      << ::testing::PrintToString(toasts(events));
  ASSERT_NO_FATAL_FAILURE(remember("fact-beside-a-pipe-5e2a"));
  EXPECT_TRUE(waitUntil([&] { return fileHolds("Memory.json", "fact-beside-a-pipe-5e2a"); }, 30s));
  ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
  app_->terminate(process::Seconds(20.0));
  EXPECT_EQ(app_->exitStatus(), 0) << app_->errorTail();
  app_.reset();
  fs::remove_all(dataFolder() + ".lock");
}

// The data folder and its lock's file removed while Velmo runs, as
// `rm -rf ~/.local/share/Velmo*` does: the running app holds the folder
// again at once, and a later start from another runtime folder (a shell
// without the desktop's) hands its link over instead of running beside it.
TEST_F(FullDisk, TheDataFolderRemovedWithItsLockStaysHeld) {
  writeSettings();
  ASSERT_NO_FATAL_FAILURE(start());
  // Once the stores are up (they look at the folder as they start).
  stickNote("note-before-the-removal-4d8b");
  ASSERT_TRUE(waitUntil([&] { return fileHolds("StickyNotes.json", "note-before-the-removal-4d8b"); }, 30s));
  std::error_code error;
  fs::remove_all(dataFolder(), error);
  fs::remove(dataFolder() + ".lock", error);
  EXPECT_TRUE(waitUntil([&] { return fs::exists(dataFolder() + ".lock"); }, 30s)) << "the lock is not taken again";

  const std::string otherRuntime = std::string(std::getenv("HOME")) + "/other-runtime";
  fs::create_directories(otherRuntime);
  fs::permissions(otherRuntime, fs::perms::owner_all, fs::perm_options::replace);
  process::Options later;
  later.executable = VELMO_EXECUTABLE;
  later.arguments = {"velmo://notes"};
  later.environment = std::vector<std::string>{};
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) later.environment->push_back(*entry);
  later.environment->push_back("XDG_RUNTIME_DIR=" + otherRuntime);
  auto second = process::Child::start(later);
  EXPECT_TRUE(waitUntil([&] { return second->exitStatus().has_value(); }, 30s))
      << "a second Velmo runs beside the first";
  if (!second->exitStatus()) second->terminate(process::Seconds(10.0));
  EXPECT_EQ(second->exitStatus(), 0) << second->errorTail();
  EXPECT_TRUE(app_->exitStatus() == std::nullopt) << app_->errorTail();
}

TEST_F(FullDisk, ReadOnlySettingsAndDataAreToldOnScreenAsTheAppStarts) {
  writeSettings();
  SmallDisk data(dataFolder());
  if (!data.mounted()) GTEST_SKIP() << data.whyNot();
  const std::string settings = contents(configFolder() + "/defaults.json");
  SmallDisk config(configFolder());
  ASSERT_TRUE(config.mounted()) << config.whyNot();
  std::ofstream(configFolder() + "/defaults.json") << settings;
  config.setReadOnly(true);
  data.setReadOnly(true);

  ASSERT_NO_FATAL_FAILURE(start());
  AccessibleEvents events(app_->pid());
  // The start writes its settings: that fails, and says so without being
  // asked; a note stuck meanwhile says so too.
  stickNote("note-on-a-read-only-disk-2b9e");
  ASSERT_TRUE(waitUntil([&] { return toldOf(events, "Nothing can be saved: "); }, 30s))
      << ::testing::PrintToString(toasts(events));
  bool named = false;
  for (const std::string& text : toasts(events))
    named = named || (text.find(configFolder()) != std::string::npos && text.find("read-only") != std::string::npos);
  EXPECT_TRUE(named) << ::testing::PrintToString(toasts(events));
  EXPECT_FALSE(toldOf(events, "Stuck a note")) << ::testing::PrintToString(toasts(events));
}

}  // namespace
}  // namespace velmo::test::x11
