// Typed triggers in the headless X session: a trigger typed with XTest into
// the Qt fixture is deleted and reported; in a password field, under another
// client's grab and from the app's own keys, nothing happens.
#include <gtest/gtest.h>

#include "app/shell/trigger_monitor.h"
#include "desktop_helpers.h"
#include "platform/accessibility_reader.h"
#include "platform/key_sender.h"
#include "typed_keys_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// The accessibility focus events are followed before any fixture app starts:
// an app that is starting while the listener registers may miss it and
// never send its focus events.
class DesktopTrigger : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); })); }
};

QtFixture::Options lineFixture(const std::string& title) {
  QtFixture::Options options;
  options.title = title;
  options.text = "";
  options.focus = "line";
  return options;
}

// The monitor with the desktop's own services, counting its reports.
struct Monitor {
  TriggerMonitor monitor;
  int opened = 0;
  std::vector<std::string> snippets;

  Monitor() {
    monitor.onTrigger = [this] { ++opened; };
    monitor.onSnippet = [this](const std::string& trigger, std::function<void(TriggerMonitor::Expanded)> expanded) {
      snippets.push_back(trigger);
      expanded(TriggerMonitor::Expanded::nothing);
    };
  }
};

std::string lineOf(QtFixture& fixture) { return fixture.state().stringOr("line"); }

// Waits until the fixture's line field shows `text`.
bool lineShows(QtFixture& fixture, const std::string& text) {
  return waitUntil([&] { return lineOf(fixture) == text; }, 10s);
}

TEST_F(DesktopTrigger, TypedTriggerIsDeletedAndOpens) {
  QtFixture fixture(lineFixture("Trigger"));
  Monitor m;
  m.monitor.snippetTriggers = {";sig"};
  ASSERT_TRUE(m.monitor.start());
  EXPECT_TRUE(m.monitor.isRunning());

  xdotool({"type", "--delay", "20", "a**"});
  ASSERT_TRUE(waitUntil([&] { return m.opened == 1; }));
  EXPECT_TRUE(lineShows(fixture, "a")) << lineOf(fixture);

  xdotool({"type", "--delay", "20", " b;sig"});
  ASSERT_TRUE(waitUntil([&] { return m.snippets.size() == 1; }));
  EXPECT_EQ(m.snippets.front(), ";sig");
  EXPECT_TRUE(lineShows(fixture, "a b")) << lineOf(fixture);
  EXPECT_EQ(m.opened, 1);
}

TEST_F(DesktopTrigger, FastTypingWithANearMiss) {
  QtFixture fixture(lineFixture("Fast Trigger"));
  Monitor m;
  ASSERT_TRUE(m.monitor.start());
  // "*x*" is no trigger; the asterisks at the very end are.
  xdotool({"type", "--delay", "1", "go*x*y**"});
  ASSERT_TRUE(waitUntil([&] { return m.opened == 1; }));
  EXPECT_TRUE(lineShows(fixture, "go*x*y")) << lineOf(fixture);
  // A trigger interrupted by an arrow key is none either; the next one is.
  xdotool({"type", "--delay", "1", "*"});
  xdotool({"key", "Left", "End"});
  xdotool({"type", "--delay", "1", "*z**"});
  ASSERT_TRUE(waitUntil([&] { return m.opened == 2; }));
  EXPECT_TRUE(lineShows(fixture, "go*x*y**z")) << lineOf(fixture);
}

TEST_F(DesktopTrigger, PasswordFieldsKeepNoTrace) {
  QtFixture fixture(lineFixture("Password Trigger"));
  Monitor m;
  ASSERT_TRUE(m.monitor.start());
  KeyLog log;
  ASSERT_TRUE(focusPasswordField(fixture));

  xdotool({"type", "--delay", "20", "pw**"});
  ASSERT_TRUE(log.awaitPresses(4 + 2));  // four keys and the Shift for each asterisk
  EXPECT_EQ(m.monitor.bufferedCharacters(), 0u) << "nothing typed there is kept";
  // Our key log may see the keys before the fixture has them all; the field's
  // text is checked again at the end, once the trigger elsewhere has fired.
  EXPECT_TRUE(waitUntil([&] { return fixture.state().stringOr("password") == "pw**"; }))
      << fixture.state().stringOr("password");

  // Back in the line field a trigger works, and it is the only report.
  fixture.command("focus line");
  ASSERT_TRUE(waitUntil([] { return !AccessibilityReader::shared().isSecureInputActive(); }, 20s));
  xdotool({"type", "--delay", "20", "**"});
  ASSERT_TRUE(waitUntil([&] { return m.opened >= 1; }));
  EXPECT_TRUE(lineShows(fixture, ""));
  EXPECT_EQ(m.opened, 1);
  EXPECT_EQ(fixture.state().stringOr("password"), "pw**");
}

TEST_F(DesktopTrigger, OurOwnKeysAreNotMatched) {
  QtFixture fixture(lineFixture("Own Trigger"));
  Monitor m;
  ASSERT_TRUE(m.monitor.start());
  KeyLog log;
  SentKeyLog::shared().clear();
  // Two asterisks (Shift+8) sent by this process, then by the user.
  ASSERT_TRUE(KeySender::press(28, KeySender::maskShift));
  ASSERT_TRUE(KeySender::press(28, KeySender::maskShift));
  ASSERT_TRUE(log.awaitPresses(4));
  EXPECT_TRUE(lineShows(fixture, "**"));
  EXPECT_EQ(m.monitor.bufferedCharacters(), 0u) << "the app's own keys are not the user's typing";

  xdotool({"type", "--delay", "20", "**"});
  ASSERT_TRUE(waitUntil([&] { return m.opened >= 1; }));
  EXPECT_TRUE(lineShows(fixture, "**"));
  EXPECT_EQ(m.opened, 1);
}

TEST_F(DesktopTrigger, KeysUnderAnotherClientsGrabAreNotRead) {
  QtFixture fixture(lineFixture("Grab Trigger"));
  Monitor m;
  ASSERT_TRUE(m.monitor.start());
  KeyLog log;
  {
    KeyboardGrab grab(KeyboardGrab::On::ownWindow);
    ASSERT_TRUE(grab.grabbed());
    ASSERT_TRUE(waitUntil([] { return TypedKeys::shared().isKeyboardGrabbed(); }, 10s));
    xdotool({"type", "--delay", "20", "a**"});
    ASSERT_TRUE(log.awaitPresses(3 + 2));
    EXPECT_EQ(m.monitor.bufferedCharacters(), 0u);
  }
  ASSERT_TRUE(waitUntil([] { return !TypedKeys::shared().isKeyboardGrabbed(); }, 10s));
  xdotool({"type", "--delay", "20", "b**"});
  ASSERT_TRUE(waitUntil([&] { return m.opened >= 1; }));
  EXPECT_TRUE(lineShows(fixture, "b")) << "the grabbed keys never reached the field";
  EXPECT_EQ(m.opened, 1);
}

TEST_F(DesktopTrigger, StopEndsListening) {
  QtFixture fixture(lineFixture("Stopped Trigger"));
  Monitor m;
  ASSERT_TRUE(m.monitor.start());
  ASSERT_TRUE(m.monitor.start()) << "starting twice is harmless";
  m.monitor.stop();
  EXPECT_FALSE(m.monitor.isRunning());
  EXPECT_FALSE(TypedKeys::shared().isListening());
  KeyLog log;
  xdotool({"type", "--delay", "20", "**"});
  ASSERT_TRUE(log.awaitPresses(4));
  EXPECT_TRUE(lineShows(fixture, "**"));
  EXPECT_EQ(m.monitor.bufferedCharacters(), 0u);
  EXPECT_EQ(m.opened, 0);
}

}  // namespace
}  // namespace velmo::test::x11
