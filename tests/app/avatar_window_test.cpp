#include "app/avatar/avatar_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QMouseEvent>
#include <QUrl>
#include <filesystem>

#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_stage.h"
#include "app/foundation/app_settings.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

struct Rig {
  Rig()
      : settings(UserDefaults(fresh()), testing::testHome()),
        stage(&settings),
        model(&settings, &stage),
        window(&model, {.clock = [] { return dates::fromSecondsSinceReferenceDate(1000); },
                        .pointer = [] { return std::nullopt; },
                        .dark = [] { return false; },
                        .reduceMotion = [] { return false; }}) {
    window.onClick = [this] { ++clicks; };
    window.onDragged = [this] { ++drags; };
    window.onMenu = [this](QPoint) { ++menus; };
    window.move(200, 300);
  }
  static std::string fresh() {
    const std::string path = testing::testHome() + "/avatar-window.json";
    std::filesystem::remove(path);
    return path;
  }
  void send(QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF global = local + QPointF(window.pos());
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
  }
  AppSettings settings;
  AvatarStage stage;
  AvatarModel model;
  AvatarWindow window;
  int clicks = 0, drags = 0, menus = 0;
};

TEST(AvatarWindow, AClickUnlessThePressMovedMoreThanThreePoints) {
  struct Case {
    double moved;
    bool click;
  };
  const Case cases[] = {{0, true}, {3, true}, {3.5, false}, {4, false}, {40, false}};
  for (const auto& c : cases) {
    Rig rig;
    const QPointF start(75, 75);
    rig.send(QEvent::MouseButtonPress, start);
    rig.send(QEvent::MouseMove, start + QPointF(c.moved, 0));
    rig.send(QEvent::MouseButtonRelease, start + QPointF(c.moved, 0));
    EXPECT_EQ(rig.clicks, c.click ? 1 : 0) << c.moved;
    EXPECT_EQ(rig.drags, c.click ? 0 : 1) << c.moved;
    // A drag moves the window with the pointer.
    EXPECT_EQ(rig.window.pos(), c.click ? QPoint(200, 300) : QPoint(200 + qRound(c.moved), 300))
        << c.moved;
  }
}

TEST(AvatarWindow, OnlyTheCircleAroundTheCentreTakesThePointer) {
  const std::pair<QPointF, bool> cases[] = {
      {{75, 75}, true}, {{75 + 32, 75}, true}, {{75 + 33, 75}, false}, {{75, 75 - 33}, false}, {{5, 5}, false}};
  for (const auto& [point, taken] : cases) {
    EXPECT_EQ(AvatarWindow::inCircle(point), taken) << point.x() << "," << point.y();
    Rig rig;
    rig.send(QEvent::MouseButtonPress, point);
    rig.send(QEvent::MouseButtonRelease, point);
    EXPECT_EQ(rig.clicks, taken ? 1 : 0);
  }
}

TEST(AvatarWindow, ARightClickAsksForTheMenu) {
  Rig rig;
  rig.send(QEvent::MouseButtonPress, {75, 75}, Qt::RightButton);
  rig.send(QEvent::MouseButtonRelease, {75, 75}, Qt::RightButton);
  EXPECT_EQ(rig.menus, 1);
  EXPECT_EQ(rig.clicks, 0);
  rig.window.onMenu = nullptr;
  rig.send(QEvent::MouseButtonPress, {75, 75}, Qt::RightButton);  // no provider: nothing
}

TEST(AvatarWindow, DropsBecomeOneText) {
  struct Case {
    const char* what;
    QList<QUrl> urls;
    std::optional<QString> text;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"two files", {QUrl::fromLocalFile("/tmp/P1"), QUrl::fromLocalFile("/tmp/a b/P2")}, std::nullopt,
       "Files:\n/tmp/P1\n/tmp/a b/P2"},
      {"a file with text", {QUrl::fromLocalFile("/tmp/P1")}, QStringLiteral("hello"), "Files:\n/tmp/P1"},
      {"text", {}, QStringLiteral("hello\nthere"), "hello\nthere"},
      {"empty text", {}, QString(), std::nullopt},
      {"a web link gives its address", {QUrl("https://example.org/x")}, std::nullopt, "https://example.org/x"},
      {"nothing", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    QMimeData data;
    if (!c.urls.isEmpty()) data.setUrls(c.urls);
    if (c.text) data.setText(*c.text);
    EXPECT_EQ(AvatarWindow::dropText(data), c.result) << c.what;
  }
}

TEST(AvatarWindow, ItNeverTakesTheKeyboard) {
  Rig rig;
  const Qt::WindowFlags flags = rig.window.windowFlags();
  for (const Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                    Qt::WindowDoesNotAcceptFocus})
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  EXPECT_TRUE(rig.window.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(rig.window.size(), QSize(150, 150));
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace VELMO_UNITY_ID {

// The offscreen test platform has no compositor, as a bare X desktop.
TEST(AvatarWindowShape, WithoutACompositorTheWindowIsCutToItsShownPixels) {
  Rig rig;
  AvatarWindow& window = rig.window;
  // A lit glow: a soft edge of every opacity around the character.
  rig.settings.setAvatarHalo(AvatarHalo::status);
  rig.model.setHovering(true);
  window.show();
  window.view()->advance();
  ASSERT_FALSE(window.isComposited());
  ASSERT_TRUE(window.view()->isFullStrength());
  const QRegion shape = window.mask();
  ASSERT_FALSE(shape.isEmpty());
  EXPECT_FALSE(shape.contains(QPoint(2, 2))) << "the clear corner is cut away";
  EXPECT_TRUE(shape.intersects(QRect(55, 55, 40, 40))) << "the character stays";
  QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    window.view()->paintFrame(painter);
  }
  // What the shape shows is drawn solid, and nothing outside it is drawn:
  // a half-clear pixel would show as a darkened solid one.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      ASSERT_EQ(qAlpha(image.pixel(x, y)), shape.contains(QPoint(x, y)) ? 255 : 0) << x << "," << y;
  EXPECT_TRUE(shape.contains(QPoint(75 - 24, 75))) << "the lit glow shows at full strength";

  // Hidden for the morph (the shape of no rectangles is set through X,
  // which the desktop tests read back), then the avatar again.
  window.setCutAway(true);
  window.setCutAway(false);
  EXPECT_EQ(window.mask(), shape);

  // With a compositor the window is whole and drawn soft again.
  window.setComposited(true);
  EXPECT_TRUE(window.mask().isEmpty());
  EXPECT_FALSE(window.view()->isFullStrength());
}

}  // namespace
}  // namespace velmo
