// SteadyScrollBar: a scroll bar that keeps the style's picture of it while it
// rests (no pointer over it, nothing pressed) and copies that picture at each
// paint for as long as nothing it shows has changed: its size, range,
// position, step, palette and state. The style draws a bar with gradients and
// arrows, which costs a page showing one much of its first paint.
//
//   area->setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal));
#pragma once

#include <QImage>
#include <QScrollBar>
#include <QStyle>

namespace velmo {

class SteadyScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit SteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What the picture shows.
  struct Look {
    QSize size;
    qreal ratio = 0;
    QStyle::State state;
    int minimum = 0, maximum = 0, position = 0, pageStep = 0;
    qint64 palette = 0;
    const QStyle* style = nullptr;
    bool operator==(const Look&) const = default;
  };

  QImage picture_;
  Look look_;
};

}  // namespace velmo
