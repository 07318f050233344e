// SymbolIcon: the symbols the app's windows name ("mic", "checkmark",
// "waveform.circle.fill", …), drawn from the Material Icons font or, where
// that font has nothing that fits, from a small shape of our own. Symbols are
// tinted like text: they take the colour they are painted in.
//
//   SymbolIcon::paint(p, rect, "mic.fill", 13, Theme::ink.in(this), QFont::DemiBold);
//   button->setIcon(SymbolIcon::icon("gearshape", 13, Theme::ink.in(button)));
//
// `size` is the text size the symbol sits beside (points = pixels); the symbol
// fills a square of boxSide(size). An unknown name draws a visible
// placeholder (a dashed square with a question mark) and logs one line per
// name, so a missing table entry shows up instead of crashing or vanishing.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <optional>
#include <string_view>
#include <vector>

class QPainter;

namespace velmo {

class SymbolIcon {
 public:
  // How a symbol is drawn: a Material Icons glyph (by its name in the font
  // and its code point) or one of our own shapes (`material` empty).
  struct Entry {
    std::string_view name;
    std::string_view material;
    char16_t codePoint = 0;
  };

  SymbolIcon() = delete;

  // Every symbol name the app uses, in name order.
  static const std::vector<Entry>& table();
  static std::optional<Entry> find(std::string_view name);
  // True when the name is in the table and its glyph is in the loaded font
  // (or it is one of our shapes).
  static bool resolves(std::string_view name);

  // The side of the square a symbol takes beside text of `size`.
  static qreal boxSide(qreal size);
  static void paint(QPainter& painter, const QRectF& rect, std::string_view name, qreal size, const QColor& color,
                    QFont::Weight weight = QFont::Normal);
  static QPixmap pixmap(std::string_view name, qreal size, const QColor& color, QFont::Weight weight = QFont::Normal,
                        qreal devicePixelRatio = 1.0);
  static QIcon icon(std::string_view name, qreal size, const QColor& color, QFont::Weight weight = QFont::Normal);
};

}  // namespace velmo
