// Fonts: the app's typefaces, loaded from the Debian font packages' installed
// files (not from whatever the desktop's default happens to be): Inter as the
// system font, JetBrains Mono as its monospaced design and Material Icons for
// symbols. Sizes are design points, drawn as the same number of pixels.
//
//   label->setFont(Fonts::system(13, QFont::DemiBold));
//   p.setFont(Fonts::monospaced(10.5, QFont::Medium));
//
// A missing font file is logged once and the desktop's default stands in.
#pragma once

#include <QFont>
#include <QString>

namespace velmo::Fonts {

// Loads every font file now (each family is otherwise loaded by its first
// use below). Returns false when one of them could not be loaded.
bool ensureLoaded();

QString systemFamily();      // "Inter" when installed
QString monospacedFamily();  // "JetBrains Mono" when installed
QString symbolFamily();      // "Material Icons" when installed
bool hasSymbolFont();

// The font at a size in points (= pixels; a half rounds down) and a weight.
QFont system(qreal size, QFont::Weight weight = QFont::Normal);
QFont monospaced(qreal size, QFont::Weight weight = QFont::Normal);
QFont symbols(qreal pixelSize);

// Sets `size` points as pixels on `font`.
void setSize(QFont& font, qreal size);

// Makes Inter at 13 points the app's default font.
void installAppFont();

}  // namespace velmo::Fonts
