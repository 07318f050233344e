// The accessibility permission in the headless X session: "trusted" is the
// AT-SPI bus's switch, and granting it turns the switch on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop_helpers.h"
#include "platform/accessibility_reader.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

TEST(DesktopAccessibility, TrustFollowsTheBusSwitchAndGrantingTurnsItOn) {
  AccessibilityReader& reader = AccessibilityReader::shared();
  EXPECT_TRUE(waitUntil([&] { return reader.isTrusted(); }));

  ASSERT_TRUE(setAccessibilityEnabled(false));
  EXPECT_TRUE(waitUntil([&] { return !reader.isTrusted(); }, 5s));
  // Without trust a capture names the app and nothing more.
  QtFixture::Options options;
  options.title = "Started While Off";
  options.selectStart = 0;
  options.selectLength = 3;
  QtFixture startedWhileOff(options);
  const CapturedContext untrusted = captureNow(false);
  ASSERT_TRUE(untrusted.app);
  EXPECT_EQ(untrusted.app->processIdentifier, startedWhileOff.pid());
  EXPECT_FALSE(untrusted.windowTitle);
  EXPECT_FALSE(untrusted.focusedElement);

  std::optional<std::pair<bool, std::string>> granted;
  reader.requestTrust([&](bool ok, std::string message) { granted.emplace(ok, std::move(message)); });
  ASSERT_TRUE(waitUntil([&] { return granted.has_value(); }, 10s));
  EXPECT_TRUE(granted->first);
  EXPECT_EQ(granted->second, AccessibilityReader::restartNote);
  EXPECT_TRUE(waitUntil([&] { return reader.isTrusted(); }, 5s));

  // As the note says: the Qt app that was already open shows nothing until
  // it is started again.
  EXPECT_EQ(reader.application(startedWhileOff.pid()), nullptr);
  EXPECT_FALSE(captureNow(false).selectedText);
  options.title = "Started Again";
  QtFixture restarted(options);
  EXPECT_TRUE(waitUntil([&] { return reader.application(restarted.pid()) != nullptr; }, 10s));
  EXPECT_EQ(captureFocused(false).selectedText, "The");
}

// Each opening of the orb makes new widgets, whose focus events reach our
// own listener: they say the focus left the other app, but nothing of our
// own elements is kept from one to the next, while another app's focus is
// still followed.
TEST(DesktopAccessibility, OurOwnFocusEventsLeaveNoElementsOfOursBehind) {
  AccessibilityReader& reader = AccessibilityReader::shared();
  ASSERT_TRUE(waitUntil([&] { return reader.isTrusted(); }));

  QtFixture::Options options;
  options.title = "Another App";
  options.focus = "password";
  QtFixture other(options);
  const auto activate = [](Window window) {
    run({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    return waitUntil([&] { return activeWindow() == window; }, 10s);
  };
  ASSERT_TRUE(activate(other.window()));
  ASSERT_TRUE(waitUntil([&] { return reader.isSecureInputActive(); }, 10s)) << "another app's password field";

  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Ours %1").arg(round));
    auto* layout = new QVBoxLayout(window.get());
    auto* edit = new QLineEdit;
    layout->addWidget(edit);
    layout->addWidget(new QLineEdit);
    window->show();
    ASSERT_TRUE(activate(static_cast<Window>(window->winId()))) << round;
    edit->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !reader.isSecureInputActive(); }, 10s)) << "our focus event, round " << round;
    // The other app has noticed it lost the keyboard (a toolkit that gets it
    // back at once tells no one it was ever gone).
    ASSERT_TRUE(waitUntil([&] { return reader.focusedElement(other.pid()) == nullptr; }, 10s)) << round;
    window.reset();
    ASSERT_TRUE(activate(other.window())) << round;
    ASSERT_TRUE(waitUntil([&] { return reader.isSecureInputActive(); }, 10s)) << "the other app's, round " << round;
  }
  // What is being handled as this runs at most, never one per round.
  EXPECT_LT(reader.ownElementsKept(), std::size_t(kRounds / 3)) << "our elements kept";
}

// Our own elements are answered for by the thread that hears their focus
// events: a password field of ours is known as one without asking the bus
// (which would wait for this very thread), and the focus moving on to a
// plain field of ours is followed too.
TEST(DesktopAccessibility, OurOwnPasswordFieldIsKnownWithoutAskingOurselves) {
  AccessibilityReader& reader = AccessibilityReader::shared();
  ASSERT_TRUE(waitUntil([&] { return reader.isTrusted(); }));

  QWidget window;
  window.setWindowTitle(QStringLiteral("Our Sign-in"));
  auto* layout = new QVBoxLayout(&window);
  auto* key = new QLineEdit;
  key->setEchoMode(QLineEdit::Password);
  auto* name = new QLineEdit;
  layout->addWidget(name);
  layout->addWidget(key);
  window.show();
  run({"xdotool", "windowactivate", "--sync", std::to_string(window.winId())});
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == static_cast<Window>(window.winId()); }, 10s));

  for (int round = 0; round < 3; ++round) {
    key->setFocus();
    ASSERT_TRUE(waitUntil([&] { return reader.isSecureInputActive(); }, 10s)) << "our password field, round " << round;
    name->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !reader.isSecureInputActive(); }, 10s)) << "our plain field, round " << round;
  }
}

}  // namespace
}  // namespace velmo::test::x11
