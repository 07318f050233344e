#include "app/quick/region_selector.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImageReader>
#include <QPainter>

#include "app/quick/screen_region.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// A desktop picture: a ground and a few dark bars, as windows with text.
QImage desktop(QSize size, QColor ground, QColor ink) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(ground);
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  for (int y = 40; y < size.height() - 20; y += 30) p.drawRect(30, y, size.width() / 2, 8);
  return image;
}

// Beside the test executable, in a folder of its own.
QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/region_overlay");
  QDir().mkpath(dir);
  return dir + "/" + name;
}

struct ConversionCase {
  const char* name;
  QRect primary;         // root coordinates
  QRect screen;          // the screen dragged on (root)
  QPointF from, to;      // drag in the view's coordinates
  QRectF placement;      // expected result (origin bottom-left of the primary)
  QRectF capture;        // expected capture rectangle (origin top-left of the primary)
};

TEST(RegionConversion, Table) {
  const QRect primary(0, 0, 1280, 800);
  const ConversionCase cases[] = {
      {"primary", primary, primary, {100, 50}, {420, 230}, {100, 570, 320, 180}, {100, 50, 320, 180}},
      {"reversed drag", primary, primary, {420, 230}, {100, 50}, {100, 570, 320, 180}, {100, 50, 320, 180}},
      {"second screen right of the primary", primary, {1280, 0, 1024, 768}, {10, 20}, {110, 70},
       {1290, 730, 100, 50}, {1290, 20, 100, 50}},
      // A screen above the primary one: the primary starts lower in root
      // coordinates and the capture's y is negative.
      {"screen above the primary", {0, 768, 1280, 800}, {0, 0, 1024, 768}, {10, 100}, {210, 200},
       {10, 1368, 200, 100}, {10, -668, 200, 100}},
  };
  for (const auto& c : cases) {
    const QRectF frame = QRectF(c.screen.x() - c.primary.x(),
                                c.primary.y() + c.primary.height() - (c.screen.y() + c.screen.height()),
                                c.screen.width(), c.screen.height());
    const QRectF selection = RegionSelectionView::selectionFrom(c.from, c.to);
    const QRectF placement = RegionSelectionView::placementFrom(selection, frame);
    EXPECT_EQ(placement, c.placement) << c.name;
    EXPECT_EQ(ScreenRegion::captureCoordinates(placement, c.primary), c.capture) << c.name;
  }
}

TEST(RegionConversion, SmallRectanglesGiveNothing) {
  const std::pair<QRectF, bool> cases[] = {
      {{0, 0, 5, 5}, true},     {{0, 0, 4, 100}, false}, {{0, 0, 100, 4}, false},
      {{0, 0, 4.5, 4.5}, true}, {{0, 0, 0, 0}, false},
  };
  for (const auto& [rect, kept] : cases) EXPECT_EQ(RegionSelector::accepted(rect).has_value(), kept) << rect.width();
  EXPECT_FALSE(RegionSelector::accepted(std::nullopt));
}

TEST(RegionConversion, SizeLabelTextAndPlace) {
  EXPECT_EQ(RegionSelectionView::sizeText({10, 10, 320.9, 180.2}), QStringLiteral("320 × 180"));
  // Above the selection; at the top of the screen inside it, at y 0.
  const std::pair<QRectF, QPointF> cases[] = {
      {{40, 100, 50, 50}, {40, 74}},
      {{40, 26, 50, 50}, {40, 0}},
      {{40, 5, 50, 50}, {40, 0}},
      {{40, 0, 50, 50}, {40, 0}},
  };
  for (const auto& [selection, topLeft] : cases)
    EXPECT_EQ(RegionSelectionView::labelTopLeft(selection), topLeft) << selection.y();
}

TEST(RegionCapture, CutsTheFrozenFrameOfTheScreenUnderTheRectangle) {
  const QRect primary(0, 0, 400, 300);
  QImage left(400, 300, QImage::Format_RGB32);
  left.fill(Qt::red);
  // The second screen counts two device pixels per logical one.
  QImage right(400, 300, QImage::Format_RGB32);
  right.fill(Qt::blue);
  QPainter(&right).fillRect(QRect(40, 60, 20, 10), Qt::green);
  RegionSelector::Result result{{}, {{primary, 1, left}, {{400, 0, 200, 150}, 2, right}}};
  // Logical (20, 30) 10 × 5 on the second screen, in placement coordinates.
  result.rect = QRectF(420, 300 - 35, 10, 5);
  const QImage cut = ScreenRegion::capture(result, primary);
  EXPECT_EQ(cut.size(), QSize(20, 10));
  EXPECT_EQ(cut.pixelColor(0, 0), QColor(Qt::green));
  EXPECT_EQ(cut.pixelColor(19, 9), QColor(Qt::green));

  result.rect = QRectF(5000, 5000, 10, 10);
  EXPECT_THROW(ScreenRegion::capture(result, primary), ScreenRegion::CaptureError);
}

TEST(RegionCapture, JpegIsScaledToAtMost1600) {
  const std::pair<QSize, QSize> cases[] = {
      {{3200, 1000}, {1600, 500}},
      {{1600, 900}, {1600, 900}},
      {{800, 2400}, {533, 1600}},
  };
  for (const auto& [in, out] : cases) {
    QImage image(in, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const auto data = ScreenRegion::jpeg(image);
    ASSERT_TRUE(data) << in.width();
    QByteArray bytes = QByteArray::fromStdString(*data);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "jpeg");
    EXPECT_EQ(reader.size(), out) << in.width();
  }
  EXPECT_FALSE(ScreenRegion::jpeg(QImage()));
}

// The overlay as drawn: the frozen desktop dimmed, the selection clear with
// a white border, the size label above it (at y 0 when the selection touches
// the top) or the hint without a selection. The pictures are written for a
// look; the checks are on their pixels.
TEST(RegionOverlay, DrawsFrozenFrameDimmingBorderLabelAndHint) {
  const QSize size(800, 500);
  struct Look {
    const char* name;
    QColor ground, ink;
  } looks[] = {{"light", QColor(246, 245, 242), QColor(28, 28, 29)}, {"dark", QColor(29, 29, 31), QColor(237, 236, 232)}};
  for (const auto& look : looks) {
    const QImage frame = desktop(size, look.ground, look.ink);
    RegionSelectionView view({QRect(QPoint(0, 0), size), 1, frame}, QRectF(0, 0, 800, 500));
    view.resize(size);

    const QImage empty = view.grab().toImage();
    ASSERT_TRUE(empty.save(outputPath(QString("%1-hint.png").arg(look.name))));
    const QRectF hint = view.hintRect();
    EXPECT_NEAR(hint.center().x(), 400, 1);
    EXPECT_NEAR(hint.center().y(), 250, 1);
    // Outside the hint: the desktop at 72 %.
    const QColor dimmed = empty.pixelColor(5, 5);
    EXPECT_NEAR(dimmed.red(), look.ground.red() * (1 - RegionSelectionView::kDimming), 2);
    // Inside the hint's capsule, away from its text: black at 55 % over the
    // dimmed desktop.
    const QPoint inCapsule(int(hint.left()) + 6, int(hint.center().y()));
    EXPECT_NEAR(empty.pixelColor(inCapsule).red(),
                frame.pixelColor(inCapsule).red() * (1 - RegionSelectionView::kDimming) * 0.45, 3);

    // A selection touching the top edge.
    view.dragTo({300, 0});
    view.dragTo({520, 140});
    const QImage selected = view.grab().toImage();
    ASSERT_TRUE(selected.save(outputPath(QString("%1-top-edge.png").arg(look.name))));
    EXPECT_EQ(view.labelRect().top(), 0);
    EXPECT_EQ(view.labelRect().left(), 300);
    // Border: white, one pixel inside the selection's edge.
    EXPECT_EQ(selected.pixelColor(300, 70), QColor(Qt::white));
    EXPECT_EQ(selected.pixelColor(519, 70), QColor(Qt::white));
    // Inside: the desktop undimmed; outside: dimmed.
    EXPECT_EQ(selected.pixelColor(450, 120), frame.pixelColor(450, 120));
    EXPECT_NE(selected.pixelColor(600, 120), frame.pixelColor(600, 120));
    EXPECT_EQ(view.endDrag(), QRectF(300, 360, 220, 140));
  }
}

}  // namespace
}  // namespace velmo
