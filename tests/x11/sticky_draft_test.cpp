// What the user types into "Write a note" in the running app outlives the
// app: a draft typed with real keys is there again when the notes open after
// a quit (SIGTERM, and SIGHUP as a logout sends), and steady typing that
// never pauses is kept but for its last moments when the app is killed
// (SIGKILL) while it goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "app/shell/single_instance.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/sticky_notes.h"
#include "desktop_helpers.h"
#include "hand_keys.h"
#include "hand_typing.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string configFolder() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Velmo"; }

class StickyDraft : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(configFolder());
    // A provider that counts as set up (nothing asks it anything), so that
    // no settings window opens at the start and takes the keyboard.
    std::ofstream(configFolder() + "/defaults.json")
        << R"({"onboardingCompleted": true, "guideSeen": true, "provider": "local",)"
        << R"( "localServerURL": "http://127.0.0.1:9/v1", "localModel": "model"})";
  }
  void TearDown() override {
    if (app_) app_->terminate(process::Seconds(10.0));
  }

  void start() {
    process::Options start;
    start.executable = VELMO_EXECUTABLE;
    app_ = process::Child::start(start);
    SingleInstance probe;
    ASSERT_TRUE(waitUntil([&] { return fs::exists(probe.socketPath()); }, 60s)) << app_->errorTail();
  }
  // Opens the notes by their link and waits until the keyboard is in the
  // composer; gives the composer's text as a screen reader reads it.
  std::string openNotes() {
    const auto opened = runServing({VELMO_EXECUTABLE, "velmo://notes"});
    EXPECT_EQ(opened.status, 0) << opened.errors.bytes();

    std::string text;
    EXPECT_TRUE(waitUntil([&] {
      const Window front = activeWindow();
      if (windowPid(front) != app_->pid()) return false;
      const CapturedContext context = captureNow(false);
      if (!context.focusedElement || context.focusedElement->role() != AccessibleRole::textArea) return false;
      // A read that ran out of time on a loaded machine is asked again,
      // not taken for an empty note.
      const std::optional<std::string> read = context.focusedElement->text();
      if (!read) return false;
      text = *read;
      return true;
    }, 30s)) << "in front: " << windowTitle(activeWindow());
    return text;
  }
  // Ends the app with the signal and waits for its end.
  void end(int signal) {
    ASSERT_EQ(::kill(app_->pid(), signal), 0);
    app_->wait();
    app_.reset();
    // A killed app leaves its socket behind: without it gone, the next
    // start() would take the old socket for the new app listening.
    if (signal == SIGKILL) fs::remove(SingleInstance().socketPath());
  }

  std::unique_ptr<process::Child> app_;
};

// A quit and a logout keep the draft, and the next opening shows it.
TEST_F(StickyDraft, ADraftIsThereAgainAfterAQuitOrALogout) {
  struct Case {
    const char* name;
    int signal;
    std::string typed;
  };
  const Case cases[] = {
      {"a quit (SIGTERM)", SIGTERM, "kept across a quit 5c1e"},
      {"a logout (SIGHUP)", SIGHUP, " and a logout 5c1e"},
  };
  std::string draft;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(openNotes(), draft);
    ASSERT_EQ(run({"xdotool", "key", "ctrl+End"}).status, 0);
    ASSERT_EQ(run({"xdotool", "type", "--delay", "40", c.typed}).status, 0);
    draft += c.typed;
    ASSERT_TRUE(waitUntil([&] {
      const CapturedContext context = captureNow(false);
      return context.focusedElement && context.focusedElement->text() == draft;
    }, 10s));
    ASSERT_NO_FATAL_FAILURE(end(c.signal));
  }
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(openNotes(), draft);
}

// Typing that never pauses for half a second is written all the same, at
// least every 2 s: killed at once after six seconds of it, the app keeps
// nearly all of it.
TEST_F(StickyDraft, SteadyTypingIsKeptWhenTheAppIsKilled) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(openNotes(), "");
  // 48 keys 125 ms apart: 8 a second, for 6 s.
  const std::string typed = "steady typing that never stops for a breath 8a1f";
  ASSERT_EQ(run({"xdotool", "type", "--delay", "125", typed}, 30s).status, 0);
  ASSERT_NO_FATAL_FAILURE(end(SIGKILL));
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string kept = openNotes();
  EXPECT_TRUE(typed.starts_with(kept)) << kept;
  // At most the last 2 s (16 keys) and a little more are lost; the old
  // store kept nothing of it.
  EXPECT_GE(kept.size(), typed.size() / 2) << kept;
}

// Typing into an open note without a pause, by hand, when a quit (SIGTERM)
// comes: everything the note showed at the quit is in the file after it,
// and nothing that was not typed.
TEST_F(StickyDraft, TypingInAnOpenNoteIsKeptUpToAQuit) {
  const std::string file = std::string(std::getenv("XDG_DATA_HOME")) + "/Velmo/StickyNotes.json";
  fs::remove(file);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(openNotes(), "");
  ASSERT_EQ(pressLikeHands(keysOf("Steady note")), 0);
  ASSERT_EQ(pressLikeHands({"ctrl+Return"}), 0);
  // Shift+Tab to the close key, and on round to the card; Return opens it.
  ASSERT_EQ(pressLikeHands({"shift+Tab", "shift+Tab", "Return"}), 0);
  const auto shownText = [] {
    const CapturedContext context = captureNow(false);
    if (!context.focusedElement || context.focusedElement->role() != AccessibleRole::textArea) return std::string();
    return context.focusedElement->text().value_or(std::string());
  };
  ASSERT_TRUE(waitUntil([&] { return shownText() == "Steady note"; }, 20s)) << shownText();
  const std::string typed = " and on it goes without a pause, word after word, until the app is told to quit now";
  std::string shown;
  {
    HandTyping hand(typed);
    // Some way into the typing, and while it goes on, the app is told to
    // quit at once after the note was read.
    ASSERT_TRUE(waitUntil([&] {
      shown = shownText();
      return shown.size() >= std::string("Steady note").size() + 30;
    }, 30s)) << shown;
    ASSERT_FALSE(hand.isFinished()) << "the typing ended before the quit";
    ASSERT_NO_FATAL_FAILURE(end(SIGTERM));
  }
  std::vector<StickyNote> notes;
  ASSERT_NO_THROW(notes = StickyNote::listFromJSON(JSON::parse(file_io::readFile(file))));
  ASSERT_EQ(notes.size(), 1u);
  const std::string kept = notes[0].text;
  EXPECT_TRUE(kept.starts_with(shown)) << "kept \"" << kept << "\", shown at the quit \"" << shown << "\"";
  EXPECT_TRUE(("Steady note" + typed).starts_with(kept)) << kept;
}

}  // namespace
}  // namespace velmo::test::x11
