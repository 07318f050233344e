// The headless X session itself: the window manager, the accessibility bus
// and both fixture apps are there for the desktop tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

TEST(Session, RunsOnAPrivateDisplayWithAccessibilityOn) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  ASSERT_NE(std::getenv("VELMO_X11_SESSION_DIR"), nullptr);
  const auto status = run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                           "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
  EXPECT_EQ(status.output.bytes(), "(<true>,)\n");
}

TEST(Session, QtFixtureIsActiveAndAnswers) {
  QtFixture::Options options;
  options.title = "Fixture One";
  options.text = "hello there";
  options.selectStart = 0;
  options.selectLength = 5;
  QtFixture fixture(options);
  EXPECT_EQ(activeWindow(), fixture.window());
  EXPECT_EQ(windowTitle(fixture.window()), "Fixture One");
  EXPECT_EQ(windowPid(fixture.window()), fixture.pid());
  JSON state = fixture.state();
  EXPECT_EQ(state.stringOr("text"), "hello there");
  EXPECT_EQ(state.stringOr("focus"), "text");
  EXPECT_EQ(state["selection"]["length"].intValue().value_or(-1), 5);
  fixture.command("set line typed here");
  fixture.command("focus line");
  state = fixture.state();
  EXPECT_EQ(state.stringOr("line"), "typed here");
  EXPECT_EQ(state.stringOr("focus"), "line");
}

TEST(Session, ZenityEntryGivesBackItsText) {
  ZenityEntry entry("some words");
  EXPECT_EQ(activeWindow(), entry.window());
  EXPECT_EQ(entry.submit(), "some words");
}

}  // namespace
}  // namespace velmo::test::x11
