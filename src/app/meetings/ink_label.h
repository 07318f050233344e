// InkLabel: plain text in a theme colour at an opacity, resolved when it
// is drawn, so that it follows the appearance of the window it ends up in
// (a label is often made before it has a window) and later changes of it.
#pragma once

#include <QLabel>
#include <QStringList>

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

// Wrapping text shown in at most `maxLines` lines; when it needs more, the
// last one ends in "…" where it is cut, rather than a line cut through.
class ClampedLabel : public InkLabel {
  Q_OBJECT

 public:
  ClampedLabel(const QString& text, const QFont& font, int maxLines, const ThemeColor* color = &Theme::ink,
               qreal opacity = 1, QWidget* parent = nullptr);
  // The lines drawn at a width (the label's own without one).
  QStringList shownLines(int width = -1) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int maxLines_;
};

}  // namespace velmo
