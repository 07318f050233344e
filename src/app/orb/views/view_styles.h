// The text styles and tints the orb's views share: the system text sizes
// (callout 12, caption 10 points) and the foreground levels (primary ink,
// secondary ink at 55 %, tertiary ink at 30 %).
#pragma once

#include <QColor>
#include <QFont>

#include "app/look/fonts.h"
#include "app/look/theme.h"

namespace velmo::ViewStyle {

inline constexpr qreal kCalloutSize = 12;
inline constexpr qreal kCaptionSize = 10;
inline constexpr qreal kTertiaryOpacity = 0.3;

inline QFont callout(QFont::Weight weight = QFont::Normal) { return Fonts::system(kCalloutSize, weight); }
inline QFont caption(QFont::Weight weight = QFont::Normal) { return Fonts::system(kCaptionSize, weight); }

inline QColor primary(const QWidget* widget) { return Theme::ink.in(widget); }
inline QColor secondary(const QWidget* widget) { return Theme::secondary(widget); }
inline QColor tertiary(const QWidget* widget) { return Theme::ink.in(widget, kTertiaryOpacity); }

}  // namespace velmo::ViewStyle
