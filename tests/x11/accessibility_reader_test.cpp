// The accessibility permission in the headless X session: "trusted" is the
// AT-SPI bus's switch, and granting it turns the switch on.
#include <gtest/gtest.h>

#include "desktop_helpers.h"
#include "platform/accessibility_reader.h"

namespace velmo::test::x11 {
namespace {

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

}  // namespace
}  // namespace velmo::test::x11
