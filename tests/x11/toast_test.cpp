// The toast in a real X session: it shows over the app the user works in
// without taking the focus from it, at the bottom of the screen under the
// pointer, and its button works without activating Velmo.
#include "app/foundation/toast.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

std::string hex(unsigned long window) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%lx", window);
  return buffer;
}

TEST(Toast, ShowsOverTheFocusedAppWithoutTakingTheFocus) {
  QtFixture fixture;
  ASSERT_EQ(activeWindow(), fixture.window());
  ASSERT_EQ(run({"xdotool", "mousemove", "300", "200"}).status, 0);

  int runs = 0;
  Toast& toast = Toast::shared();
  toast.show(QStringLiteral("Copied. Press Ctrl+V to paste"), QStringLiteral("doc.on.clipboard"), false,
             std::nullopt, Toast::Action{QStringLiteral("Undo"), [&] { ++runs; }});
  QWidget* panel = toast.panel();
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->windowHandle()->isExposed(); }));

  // The window manager leaves it alone (override-redirect), and the app the
  // user works in keeps the focus, here and in its own field.
  const auto info = run({"xwininfo", "-id", hex(panel->winId())});
  EXPECT_NE(info.output.bytes().find("Override Redirect State: yes"), std::string::npos) << info.output.bytes();
  EXPECT_EQ(activeWindow(), fixture.window());
  EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
  EXPECT_EQ(fixture.state().stringOr("focus"), "text");

  // Centred at the bottom of the screen under the pointer, 22 above its edge.
  QScreen* screen = QGuiApplication::screenAt(QPoint(300, 200));
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  EXPECT_EQ(panel->geometry().center().x(), area.center().x());
  EXPECT_EQ(panel->geometry().bottom(), area.bottom() - 22);

  // A click on its button runs the action and fades the toast, and still the
  // fixture keeps the focus.
  auto* button = panel->findChild<QAbstractButton*>(QStringLiteral("velmoToastAction"));
  ASSERT_NE(button, nullptr);
  const QPoint target = button->mapToGlobal(button->rect().center());
  ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(target.x()), std::to_string(target.y()), "click", "1"})
                .status,
            0);
  ASSERT_TRUE(waitUntil([&] { return runs == 1 && !panel->isVisible(); }));
  EXPECT_EQ(activeWindow(), fixture.window());
  EXPECT_EQ(fixture.state().stringOr("focus"), "text");
}

TEST(Toast, AReplacementStaysUpAndAHideWithoutPanelIsHarmless) {
  QtFixture fixture;
  Toast& toast = Toast::shared();
  toast.hide();
  toast.show(QStringLiteral("First"), QStringLiteral("checkmark"), false, 0.2);
  toast.show(QStringLiteral("Second"), QStringLiteral("mic"));
  QWidget* panel = toast.panel();
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
  // Longer than the first toast's timer: the second one stays.
  EXPECT_FALSE(waitUntil([&] { return !panel->isVisible(); }, 800ms));
  EXPECT_EQ(activeWindow(), fixture.window());
  toast.hide();
  ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
}

}  // namespace
}  // namespace velmo::test::x11
