#include "app/look/painting.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "qt/pictures.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// Pixels of two pictures further apart than a step of rounding where an
// edge pixel is composed.
int differing(const QImage& a, const QImage& b) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) count += testing::apart(a.pixel(x, y), b.pixel(x, y)) > 2 ? 1 : 0;
  return count;
}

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
      const QRectF face(3, 2, 40, 18);
      if (byPath_) {
        fillByPath(p, face, 6, QColor(28, 28, 30));
        strokeByPath(p, face, 6, QColor(200, 60, 40), 1.5);
      } else {
        Paint::fillRounded(p, face, 6, QColor(28, 28, 30));
        Paint::strokeInside(p, face, 6, QColor(200, 60, 40), 1.5);
      }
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

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
