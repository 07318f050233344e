// A settings switch clicked with the real pointer in the X session: its knob
// slides to the other end, as the screen shows it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "app/look/handheld_toggle.h"
#include "app/look/theme.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// The colour the screen shows at a point of the widget.
QRgb onScreen(QWidget& widget, QPointF point) {
  const QPoint global = widget.mapToGlobal(point.toPoint());
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
  return shot.pixel(0, 0) | 0xff000000u;
}

std::string name(QRgb colour) { return QColor(colour).name().toStdString(); }

void click(QWidget& widget, QPoint point) {
  const QPoint global = widget.mapToGlobal(point);
  ASSERT_EQ(
      run({"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"}).status, 0);
}

TEST(DesktopHandheldToggle, AClickSlidesTheKnobBothWays) {
  QWidget window;
  window.setWindowTitle("Switch");
  Theme::setAppearance(&window, Appearance::light);
  auto* layout = new QVBoxLayout(&window);
  auto* toggle = new HandheldToggle(QStringLiteral("Play sounds"));
  layout->addWidget(toggle);
  window.resize(260, 60);
  window.show();
  const auto id = static_cast<Window>(window.winId());
  ASSERT_TRUE(waitUntil([&] { return findWindow("Switch") == id; }, 20s));
  ASSERT_TRUE(waitUntil([&] { return activate(id); }, 30s));

  // Where the knob's middle is at either end of the switch.
  const QRectF track = toggle->switchRect();
  const qreal inset = HandheldToggle::kKnobInset + HandheldToggle::kKnob / 2;
  const QPointF leftEnd(track.left() + inset, track.center().y());
  const QPointF rightEnd(track.right() - inset, track.center().y());
  const QRgb paper = Theme::paper.light.rgb();
  const QRgb white = QColor(Qt::white).rgb();
  ASSERT_TRUE(waitUntil([&] { return onScreen(*toggle, leftEnd) == white; }));

  // On: the paper knob at the right end; the track is ink where it was.
  click(*toggle, QPoint(20, toggle->height() / 2));
  ASSERT_TRUE(waitUntil([&] { return toggle->isChecked(); }));
  EXPECT_TRUE(waitUntil([&] { return onScreen(*toggle, rightEnd) == paper; }))
      << name(onScreen(*toggle, rightEnd));
  EXPECT_TRUE(waitUntil([&] { return onScreen(*toggle, leftEnd) == Theme::ink.light.rgb(); }));

  // Off again: the white knob back at the left end.
  click(*toggle, track.center().toPoint());
  ASSERT_TRUE(waitUntil([&] { return !toggle->isChecked(); }));
  EXPECT_TRUE(waitUntil([&] { return onScreen(*toggle, leftEnd) == white; }))
      << name(onScreen(*toggle, leftEnd));
  EXPECT_TRUE(waitUntil([&] { return onScreen(*toggle, rightEnd) == Theme::well.light.rgb(); }));
}

}  // namespace
}  // namespace velmo::test::x11
