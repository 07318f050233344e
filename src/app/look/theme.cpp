#include "app/look/theme.h"

#include <QHash>
#include <QPalette>
#include <QWidget>

namespace velmo {

namespace {

// The widgets given an appearance of their own. Every colour a widget
// resolves walks its ancestors through this: a hash probe each, where a
// property lookup compared the name with every property of each class.
// GUI thread only.
QHash<const QWidget*, Appearance>& forcedAppearances() {
  static QHash<const QWidget*, Appearance> forced;
  return forced;
}

Appearance gAppAppearance = Appearance::light;

ThemeColor dynamic(double lr, double lg, double lb, double dr, double dg, double db) {
  return {QColor::fromRgbF(float(lr), float(lg), float(lb), 1.0f), QColor::fromRgbF(float(dr), float(dg), float(db), 1.0f)};
}

}  // namespace

const ThemeColor Theme::ink = dynamic(0.11, 0.11, 0.115, 0.93, 0.925, 0.91);
const ThemeColor Theme::paper = dynamic(0.965, 0.96, 0.948, 0.115, 0.115, 0.12);
const ThemeColor& Theme::onInk = Theme::paper;
const ThemeColor Theme::signal = dynamic(0.89, 0.36, 0.13, 0.97, 0.47, 0.21);
const ThemeColor Theme::edge = dynamic(0.11, 0.11, 0.115, 0.52, 0.52, 0.53);
const ThemeColor Theme::well = dynamic(0.918, 0.91, 0.882, 0.075, 0.075, 0.08);
const ThemeColor Theme::screen = dynamic(0.11, 0.11, 0.115, 0.04, 0.04, 0.045);
const ThemeColor Theme::onScreen = dynamic(0.965, 0.96, 0.948, 0.965, 0.96, 0.948);
const ThemeColor Theme::drop = dynamic(0.11, 0.11, 0.115, 0, 0, 0);
const ThemeColor Theme::keyLedge = dynamic(0, 0, 0, 0.58, 0.575, 0.565);

QColor ThemeColor::in(const QWidget* widget) const { return resolved(Theme::appearanceOf(widget)); }

QColor ThemeColor::in(const QWidget* widget, qreal opacity) const {
  QColor c = in(widget);
  c.setAlphaF(float(opacity));
  return c;
}

QColor Theme::lightPaper() { return paper.light; }

QColor Theme::secondary(const QWidget* widget) { return ink.in(widget, 0.55); }

Appearance Theme::appAppearance() { return gAppAppearance; }

void Theme::setAppAppearance(Appearance appearance) { gAppAppearance = appearance; }

Appearance Theme::appearanceOf(const QWidget* widget) {
  const auto& forced = forcedAppearances();
  if (forced.isEmpty()) return gAppAppearance;
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const auto at = forced.constFind(w);
    if (at != forced.constEnd()) return *at;
  }
  return gAppAppearance;
}

void Theme::setAppearance(QWidget* widget, std::optional<Appearance> appearance) {
  if (!widget) return;
  auto& forced = forcedAppearances();
  if (!appearance) {
    forced.remove(widget);
  } else {
    if (!forced.contains(widget))
      QObject::connect(widget, &QObject::destroyed, [widget] { forcedAppearances().remove(widget); });
    forced.insert(widget, *appearance);
  }
  widget->setPalette(palette(appearance ? *appearance : appearanceOf(widget->parentWidget())));
  widget->update();
}

QPalette Theme::palette(Appearance appearance) {
  const QColor inkColor = ink.resolved(appearance);
  const QColor paperColor = paper.resolved(appearance);
  QColor muted = inkColor;
  muted.setAlphaF(0.45f);
  QPalette p;
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, paperColor);
    p.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? muted : inkColor);
    p.setColor(group, QPalette::Base, paperColor);
    p.setColor(group, QPalette::AlternateBase, well.resolved(appearance));
    p.setColor(group, QPalette::Text, group == QPalette::Disabled ? muted : inkColor);
    p.setColor(group, QPalette::Button, paperColor);
    p.setColor(group, QPalette::ButtonText, group == QPalette::Disabled ? muted : inkColor);
    p.setColor(group, QPalette::BrightText, signal.resolved(appearance));
    p.setColor(group, QPalette::Highlight, signal.resolved(appearance));
    p.setColor(group, QPalette::HighlightedText, onInk.resolved(Appearance::light));
    p.setColor(group, QPalette::ToolTipBase, ink.resolved(appearance));
    p.setColor(group, QPalette::ToolTipText, paperColor);
    p.setColor(group, QPalette::PlaceholderText, muted);
    p.setColor(group, QPalette::Link, signal.resolved(appearance));
    p.setColor(group, QPalette::Light, paperColor.lighter(110));
    p.setColor(group, QPalette::Midlight, well.resolved(appearance));
    p.setColor(group, QPalette::Mid, edge.resolved(appearance));
    p.setColor(group, QPalette::Dark, edge.resolved(appearance));
    p.setColor(group, QPalette::Shadow, drop.resolved(appearance));
  }
  return p;
}

}  // namespace velmo
