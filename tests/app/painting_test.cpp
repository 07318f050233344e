#include "app/look/painting.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainterPath>
#include <QPicture>
#include <QPainter>
#include <QPen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "qt/pictures.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// Pixels of two pictures further apart than a step of rounding where an
// edge pixel is composed.
int differing(const QImage& a, const QImage& b) { return testing::differing(a, b, 2); }

// The shapes as the rasteriser draws their paths.
void fillByPath(QPainter& p, const QRectF& rect, qreal radius, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(Paint::roundedRect(rect, radius));
  p.restore();
}

void strokeByPath(QPainter& p, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const qreal h = width / 2;
  p.drawPath(Paint::roundedRect(rect.adjusted(h, h, -h, -h), std::max<qreal>(0, radius - h)));
  p.restore();
}

// A key's face and border, by their paths or as the app draws them.
void drawFace(QPainter& p, const QRectF& face, bool byPath) {
  if (byPath) {
    fillByPath(p, face, 6, QColor(28, 28, 30));
    strokeByPath(p, face, 6, QColor(200, 60, 40), 1.5);
  } else {
    Paint::fillRounded(p, face, 6, QColor(28, 28, 30));
    Paint::strokeInside(p, face, 6, QColor(200, 60, 40), 1.5);
  }
}

QImage canvas() {
  QImage image(96, 64, QImage::Format_ARGB32_Premultiplied);
  // A pattern below, so that what the shapes let through shows.
  image.fill(QColor(40, 160, 90));
  QPainter p(&image);
  for (int x = 0; x < image.width(); x += 6) p.fillRect(QRect(x, 0, 3, image.height()), QColor(230, 230, 250));
  return image;
}

// Rounded shapes drawn again and again (keys, fields, switches) show what
// their paths show, however the painter stands: moved by whole or part
// pixels, faded, clipped, turned or scaled, the same shape drawn twice
// and after others.
TEST(Painting, RoundedShapesShowWhatTheirPathsShowWhereverTheyAreDrawn) {
  struct Shape {
    const char* what;
    QRectF rect;
    qreal radius;
    QColor color;
    qreal border;  // 0: filled
  };
  const Shape shapes[] = {
      {"a key's face", QRectF(2, 2, 60, 26), 6, QColor(28, 28, 30), 0},
      {"a key's border", QRectF(2, 2, 60, 26), 6, QColor(28, 28, 30), 1.5},
      {"half a pixel in", QRectF(2.5, 3.5, 40.25, 20.75), 7.5, QColor(250, 249, 246), 0},
      {"a border half a pixel in", QRectF(2.5, 3.5, 40.25, 20.75), 7.5, QColor(10, 10, 12), 1},
      {"a see-through fill", QRectF(4, 4, 38, 22), 11, QColor(0, 0, 0, 46), 0},
      {"a see-through border", QRectF(4, 4, 38, 22), 11, QColor(255, 255, 255, 41), 1.5},
      {"a radius past half the height", QRectF(1, 1, 50, 16), 30, QColor(200, 60, 40), 0},
      {"no radius", QRectF(1, 1, 50, 16), 0, QColor(200, 60, 40), 2},
      {"a knob", QRectF(3.5, 3.5, 15, 15), 3, QColor(Qt::white), 0},
  };
  struct Stand {
    const char* what;
    std::function<void(QPainter&)> set;
  };
  const Stand stands[] = {
      {"as made", [](QPainter&) {}},
      {"moved whole pixels", [](QPainter& p) { p.translate(17, 9); }},
      {"moved part of a pixel", [](QPainter& p) { p.translate(10.3, 7.75); }},
      {"faded", [](QPainter& p) { p.setOpacity(0.45); }},
      {"clipped", [](QPainter& p) { p.setClipRect(QRect(10, 6, 30, 12)); }},
      {"clipped by a round path", [](QPainter& p) {
         QPainterPath round;
         round.addEllipse(QRectF(5.5, 2.25, 40, 25));
         p.setClipPath(round);
       }},
      {"moved before the origin", [](QPainter& p) { p.translate(-7.4, -3.6); }},
      {"partly past the far edge", [](QPainter& p) { p.translate(70.5, 50.25); }},
      {"turned", [](QPainter& p) {
         p.translate(40, 30);
         p.rotate(20);
         p.translate(-30, -15);
       }},
      {"scaled", [](QPainter& p) { p.scale(1.5, 1.5); }},
      {"drawn over another way", [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); }},
  };
  for (const Shape& shape : shapes) {
    for (const Stand& stand : stands) {
      SCOPED_TRACE(std::string(shape.what) + ", " + stand.what);
      // Twice: the second time from what the first kept.
      for (int time = 0; time < 2; ++time) {
        QImage byPath = canvas();
        QImage ours = canvas();
        {
          QPainter p(&byPath);
          stand.set(p);
          if (shape.border > 0)
            strokeByPath(p, shape.rect, shape.radius, shape.color, shape.border);
          else
            fillByPath(p, shape.rect, shape.radius, shape.color);
        }
        {
          QPainter p(&ours);
          stand.set(p);
          if (shape.border > 0)
            Paint::strokeInside(p, shape.rect, shape.radius, shape.color, shape.border);
          else
            Paint::fillRounded(p, shape.rect, shape.radius, shape.color);
        }
        EXPECT_EQ(differing(ours, byPath), 0) << "time " << time;
      }
    }
  }
}

// A widget's painter stands where the window's store puts the widget: a
// shape drawn in a widget inside others lands where its path would.
TEST(Painting, AShapeInAWidgetLandsWhereItsPathWould) {
  class Shaped : public QWidget {
   public:
    explicit Shaped(bool byPath, QWidget* parent) : QWidget(parent), byPath_(byPath) {}

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.translate(0.5, 1.25);
      drawFace(p, QRectF(3, 2, 40, 18), byPath_);
    }

   private:
    bool byPath_;
  };
  const auto picture = [](bool byPath) {
    QWidget outer;
    outer.resize(120, 80);
    QWidget middle(&outer);
    middle.setGeometry(13, 7, 90, 60);
    Shaped shaped(byPath, &middle);
    shaped.setGeometry(9, 11, 60, 30);
    QImage image(outer.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(230, 230, 250));
    outer.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  const QImage byPath = picture(true);
  EXPECT_EQ(differing(picture(false), byPath), 0);
  // And something was drawn where the shape stands.
  EXPECT_NE(byPath.pixel(13 + 9 + 20, 7 + 11 + 10), QColor(230, 230, 250).rgb());
}


// The pictures kept for rounded shapes take no more than the 4 MB a
// thread may keep (and a little for keeping them), however many shapes it
// draws: each is counted by the kilobytes it takes, a part of one counted
// whole.
TEST(Painting, KeptShapesStayWithinTheirMemory) {
  const auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
  };
  qint64 grown = 0;
  // On a thread of its own: its pictures are its own, and go with it.
  std::thread drawing([&] {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    // One shape drawn first, so that what the painter and the cache set up
    // once is not counted.
    Paint::fillRounded(p, QRectF(2, 2, 19, 19), 6, QColor(0, 0, 0));
    const qint64 before = inUse();
    // A picture of 21 by 21 pixels, 1.7 kB, for every colour: 6000 shapes,
    // 10 MB if all were kept.
    for (int i = 1; i <= 6000; ++i) Paint::fillRounded(p, QRectF(2, 2, 19, 19), 6, QColor::fromRgb(QRgb(i)));
    grown = inUse() - before;
  });
  drawing.join();
  EXPECT_LE(grown, qint64(5 * 1024 * 1024)) << "kept " << grown / 1024 << " kB";
  EXPECT_GE(grown, qint64(2 * 1024 * 1024)) << "the pictures were kept at all";

  // A widget's kept picture (a key's, one for each of a list's keys) takes
  // about what its pixels take.
  std::vector<Paint::KeptPicture<int>> keys(300);
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  const QSize size(40, 24);
  const auto face = [](QPainter& on) { on.fillRect(QRect(2, 2, 30, 18), Qt::black); };
  keys[0].draw(p, size, 0, face);
  const qint64 before = inUse();
  for (std::size_t i = 1; i < keys.size(); ++i) keys[i].draw(p, size, int(i), face);
  const qint64 perKey = (inUse() - before) / qint64(keys.size() - 1);
  EXPECT_LE(perKey, 40 * 24 * 4 + 512) << "bytes a key";
}


// On a device that records what is drawn (a picture played back later,
// perhaps scaled), a rounded shape is recorded as its path, not as a copy
// of pixels that would blur when the recording is played back larger.
TEST(Painting, ARecordedShapeIsItsPath) {
  const QRectF face(2.5, 2.25, 40, 18);
  const auto played = [&](bool byPath) {
    QPicture recorded;
    {
      QPainter p(&recorded);
      drawFace(p, face, byPath);
    }
    QImage image(150, 75, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(230, 230, 250));
    QPainter p(&image);
    p.scale(3, 3);
    p.drawPicture(0, 0, recorded);
    return image;
  };
  EXPECT_EQ(differing(played(false), played(true)), 0);
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
