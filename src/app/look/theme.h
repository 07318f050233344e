// Theme: Velmo's ten named colours, each resolved for the light and the dark
// appearance, and the appearance a widget is drawn in.
//
// Painting code asks for a colour at paint time, for the widget it paints:
//
//   p.fillRect(r, Theme::paper.in(this));          // follows the widget's appearance
//   p.setPen(Theme::ink.resolved(Appearance::dark)); // a fixed appearance
//
// A widget is drawn in the appearance forced on it or on its nearest ancestor
// (Theme::setAppearance), else in the app's effective appearance
// (AppearanceCenter, appearance.h). Nothing is cached per appearance, so a
// change of appearance only needs an update() of the widgets.
#pragma once

#include <QColor>
#include <QPalette>
#include <optional>

class QWidget;

namespace velmo {

enum class Appearance { light, dark };

// One named colour with its two sRGB values (alpha 1).
struct ThemeColor {
  QColor light;
  QColor dark;

  QColor resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
  // The colour in the appearance `widget` is drawn in.
  QColor in(const QWidget* widget) const;
  // The same at an opacity from 0 to 1, for tints such as ink at 25 %.
  QColor in(const QWidget* widget, qreal opacity) const;
  // True when the colour is the same in both appearances.
  bool isFixed() const { return light == dark; }
};

class Theme {
 public:
  Theme() = delete;

  static const ThemeColor ink;       // text and glyphs; prominent keys; the switch's track when on
  static const ThemeColor paper;     // window and card surfaces; ordinary keys
  static const ThemeColor& onInk;    // text drawn on ink: the very same colour as paper
  static const ThemeColor signal;    // the orange highlight
  static const ThemeColor edge;      // outlines; the ledge under ordinary keys
  static const ThemeColor well;      // inset areas; a hovered key; the switch's track when off
  static const ThemeColor screen;    // the dark screen-like surface of code blocks
  static const ThemeColor onScreen;  // text on screen, the same in both appearances
  static const ThemeColor drop;      // the solid drop shadow under cards and panels
  static const ThemeColor keyLedge;  // the ledge under prominent and active keys

  // The fixed light paper, used where a surface is dark in both appearances
  // (the toast's text and button).
  static QColor lightPaper();
  // The secondary foreground: ink at 55 %, for captions, footers and values.
  static QColor secondary(const QWidget* widget);

  // The appearance `widget` is drawn in: the one forced on it or its nearest
  // ancestor, else the app's effective appearance.
  static Appearance appearanceOf(const QWidget* widget);
  // The app's effective appearance, which widgets without a forced one use;
  // AppearanceCenter keeps it current. Light until set.
  static Appearance appAppearance();
  static void setAppAppearance(Appearance appearance);
  // Forces an appearance on a widget and its children (nothing: follow the
  // parent again), sets a matching palette on it so that stock Qt widgets
  // inside follow too, and repaints it.
  static void setAppearance(QWidget* widget, std::optional<Appearance> appearance);
  // The palette of an appearance, for stock widgets: window and base paper,
  // text ink, alternate base well, highlight signal.
  static QPalette palette(Appearance appearance);
};

}  // namespace velmo
