// A resting steady scroll bar draws what a QScrollBar of the same range,
// position and size draws, also after any of them changed since its last
// paint.
#include "app/look/steady_scroll_bar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QScrollBar>
#include <functional>

namespace velmo {
namespace VELMO_UNITY_ID {

QImage picture(QScrollBar& bar) {
  QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  bar.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

TEST(SteadyScrollBar, DrawsAsAQScrollBarDoesAfterEachChange) {
  for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
    QScrollBar plain(orientation);
    SteadyScrollBar steady(orientation);
    const QSize size = orientation == Qt::Horizontal ? QSize(300, 14) : QSize(14, 300);
    for (QScrollBar* bar : {&plain, static_cast<QScrollBar*>(&steady)}) {
      bar->resize(size);
      bar->setRange(0, 100);
      bar->setPageStep(40);
    }
    ASSERT_EQ(picture(plain), picture(steady));
    const std::function<void(QScrollBar&)> changes[] = {
        [](QScrollBar& b) { b.setValue(60); },
        [](QScrollBar& b) { b.setRange(0, 400); },
        [](QScrollBar& b) { b.setPageStep(200); },
        [size](QScrollBar& b) { b.resize(size * 2 / 3); },
        [](QScrollBar& b) { b.setEnabled(false); },
        [](QScrollBar& b) {
          QPalette p = b.palette();
          p.setColor(QPalette::Button, QColor(200, 20, 20));
          p.setColor(QPalette::Window, QColor(20, 20, 200));
          b.setPalette(p);
        },
    };
    int step = 0;
    for (const auto& change : changes) {
      change(plain);
      change(steady);
      EXPECT_EQ(picture(plain), picture(steady)) << "after change " << step;
      ++step;
    }
  }
}

}  // namespace
}  // namespace velmo
