#include "app/look/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "app/look/theme.h"

namespace velmo {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, bool secondary, QWidget* parent)
    : QLabel(parent), mode_(mode), secondary_(secondary) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

QString ElidedLabel::flatText() const {
  // Every kind of line break: a line separator or a CR left in would be
  // measured as nothing, the text not cut where it runs past the label,
  // and drawn as a second line in the room of one.
  QString flat = text();
  flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (const char16_t breaking : {u'\n', u'\r', char16_t(QChar::LineSeparator), char16_t(QChar::ParagraphSeparator)})
    flat.replace(QChar(breaking), QLatin1Char(' '));
  return flat;
}

QString ElidedLabel::shownText() const {
  const int width = contentsRect().width();
  if (shown_.width != width || shown_.text != text()) {
    shown_ = {text(), width, fontMetrics().elidedText(flatText(), mode_, width)};
  }
  return shown_.value;
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  const QFontMetricsF metrics(font());
  if (natural_.width < 0 || natural_.text != text()) {
    natural_ = {text(), int(std::ceil(metrics.horizontalAdvance(flatText()))), {}};
  }
  return {natural_.width + m.left() + m.right(), int(std::ceil(metrics.height())) + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize natural = sizeHint();
  const QMargins m = contentsMargins();
  const int few = fontMetrics().horizontalAdvance(QStringLiteral("Mmm…")) + m.left() + m.right();
  return {std::min(natural.width(), few), natural.height()};
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ScreenChangeInternal ||
      event->type() == QEvent::StyleChange) {
    shown_ = {};
    natural_ = {};
  }
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (isElided()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(secondary_ ? Theme::secondary(this) : palette().color(foregroundRole()));
  drawn_.draw(p, contentsRect(), int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, shownText());
}

}  // namespace velmo
