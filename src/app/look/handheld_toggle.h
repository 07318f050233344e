// HandheldToggle: a full-width row with a label at the leading end and a
// switch at the trailing end; a click anywhere on the row flips it.
//
//   auto* row = new HandheldToggle(tr("Play sounds"));
//   bindToggle(row, settings, &AppSettings::soundsEnabled, &AppSettings::setSoundsEnabled,
//              &AppSettings::soundsEnabledChanged);
//
// Switch 38 × 22: a track of radius 6 (Theme::ink on, Theme::well off) with a
// 1.5-point Theme::edge border, and a 15 × 15 knob of radius 3 inset 2.5 that
// slides from left (off) to right (on). Disabled rows are drawn at 45 % and
// ignore clicks. For assistive technology the row is one check box named by
// its label with the value "On" or "Off".
#pragma once

#include <QAbstractButton>
#include <QPainter>

#include "app/look/motion.h"

namespace velmo {

class HandheldToggle : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSwitchWidth = 38;
  static constexpr int kSwitchHeight = 22;
  static constexpr qreal kTrackRadius = 6;
  static constexpr qreal kKnob = 15;
  static constexpr qreal kKnobRadius = 3;
  static constexpr qreal kKnobInset = 2.5;
  static constexpr qreal kBorder = 1.5;
  static constexpr int kSpacing = 12;
  static constexpr qreal kDisabledOpacity = 0.45;

  explicit HandheldToggle(const QString& label = {}, QWidget* parent = nullptr);

  // The switch's rectangle and the knob's, where they are drawn now.
  QRectF switchRect() const;
  QRectF knobRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  // The knob slides to the new state, and assistive technology hears of it.
  void followState();
  void paintRow(QPainter& p);

  AnimatedValue knob_{this, 0};
};

// Keeps a switch and a boolean setting of `settings` (any QObject with a
// getter, a setter and a change signal carrying the new value) in step both
// ways. Each side is written only when it differs, so neither echoes the
// other back.
template <class Settings, class Getter, class Setter, class Signal>
void bindToggle(HandheldToggle* toggle, Settings& settings, Getter getter, Setter setter, Signal changed) {
  toggle->setChecked((settings.*getter)());
  QObject::connect(toggle, &QAbstractButton::toggled, &settings, [&settings, getter, setter](bool on) {
    if ((settings.*getter)() != on) (settings.*setter)(on);
  });
  QObject::connect(&settings, changed, toggle, [toggle](bool on) {
    if (toggle->isChecked() != on) toggle->setChecked(on);
  });
}

}  // namespace velmo
