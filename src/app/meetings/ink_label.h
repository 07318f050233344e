// InkLabel: plain text in a theme colour at an opacity, resolved when it
// is drawn, so that it follows the appearance of the window it ends up in
// (a label is often made before it has a window) and later changes of it.
#pragma once

#include <QLabel>

#include "app/look/theme.h"

namespace velmo {

class InkLabel : public QLabel {
  Q_OBJECT

 public:
  // No colour: the secondary foreground.
  InkLabel(const QString& text, const QFont& font, const ThemeColor* color = &Theme::ink, qreal opacity = 1,
              QWidget* parent = nullptr);
  void setColor(const ThemeColor* color, qreal opacity = 1);
  QColor currentColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ThemeColor* color_;
  qreal opacity_;
};

}  // namespace velmo
