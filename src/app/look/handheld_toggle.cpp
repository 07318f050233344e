#include "app/look/handheld_toggle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// The row as one check box: its label as name, "On"/"Off" as value, and a
// toggle action that, like a click, does nothing while the row is disabled.
class ToggleAccessible : public QAccessibleWidget {
 public:
  explicit ToggleAccessible(HandheldToggle* toggle) : QAccessibleWidget(toggle, QAccessible::CheckBox) {}

  HandheldToggle* toggle() const { return static_cast<HandheldToggle*>(widget()); }

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return toggle()->accessibleName().isEmpty() ? toggle()->text() : toggle()->accessibleName();
      case QAccessible::Value:
        return toggle()->isChecked() ? QStringLiteral("On") : QStringLiteral("Off");
      default:
        return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = toggle()->isChecked();
    return s;
  }

  QStringList actionNames() const override {
    return {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()};
  }

  void doAction(const QString& name) override {
    if (!toggle()->isEnabled()) return;
    if (name == QAccessibleActionInterface::toggleAction() || name == QAccessibleActionInterface::pressAction()) {
      toggle()->click();
    }
  }
};

QAccessibleInterface* toggleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("velmo::HandheldToggle") && object && object->isWidgetType()) {
    return new ToggleAccessible(static_cast<HandheldToggle*>(object));
  }
  return nullptr;
}

QFont labelFont() { return Fonts::system(13); }

}  // namespace

HandheldToggle::HandheldToggle(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(toggleFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setCheckable(true);
  setText(label);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // toggled() comes for a click as well as for setChecked(); Qt leaves
  // checkStateSet() out for a click.
  connect(this, &QAbstractButton::toggled, this, &HandheldToggle::followState);
}

QSize HandheldToggle::sizeHint() const {
  const QFontMetricsF fm(labelFont());
  const int textWidth = int(std::ceil(fm.horizontalAdvance(text())));
  return {textWidth + kSpacing + kSwitchWidth, std::max(kSwitchHeight, int(std::ceil(fm.height())))};
}

QSize HandheldToggle::minimumSizeHint() const {
  return {kSwitchWidth + kSpacing + 40, sizeHint().height()};
}

QRectF HandheldToggle::switchRect() const {
  return QRectF(width() - kSwitchWidth, (height() - kSwitchHeight) / 2.0, kSwitchWidth, kSwitchHeight);
}

QRectF HandheldToggle::knobRect() const {
  const QRectF s = switchRect();
  const qreal travel = s.width() - kKnob - 2 * kKnobInset;
  return QRectF(s.left() + kKnobInset + travel * knob_.value(), s.top() + kKnobInset, kKnob, kKnob);
}

bool HandheldToggle::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void HandheldToggle::followState() {
  knob_.animateTo(isChecked() ? 1 : 0, 120, QEasingCurve::OutCubic);
  QAccessibleValueChangeEvent event(this, isChecked() ? QStringLiteral("On") : QStringLiteral("Off"));
  QAccessible::updateAccessibility(&event);
}

void HandheldToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Paint::withOpacity(painter, size(), isEnabled() ? 1.0 : kDisabledOpacity, [this](QPainter& p) { paintRow(p); });
}

void HandheldToggle::paintRow(QPainter& p) {
  const QRectF sw = switchRect();
  // The label fills the row up to the switch.
  p.setFont(labelFont());
  p.setPen(Theme::ink.in(this));
  const QRectF labelRect(0, 0, std::max<qreal>(0, sw.left() - kSpacing), height());
  const QFontMetricsF fm(p.font());
  p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text(), Qt::ElideRight, labelRect.width()));

  const bool on = isChecked();
  Paint::fillRounded(p, sw, kTrackRadius, on ? Theme::ink.in(this) : Theme::well.in(this));
  const QRectF knob = knobRect();
  Paint::fillRounded(p, knob, kKnobRadius, on ? Theme::paper.in(this) : QColor(Qt::white));
  if (!on) Paint::strokeInside(p, knob, kKnobRadius, Theme::edge.in(this), kBorder);
  Paint::strokeInside(p, sw, kTrackRadius, Theme::edge.in(this), kBorder);
}

}  // namespace velmo
