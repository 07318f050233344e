#include "app/look/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "core/log.h"

namespace velmo::Fonts {

namespace {

struct Loaded {
  QString system;
  QString monospaced;
  QString symbols;
  bool complete = true;
};

// The first family of the files that loaded; nothing when none did.
QString load(const QStringList& files, bool& complete) {
  QString family;
  bool any = false;
  for (const QString& file : files) {
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0) continue;
    any = true;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (family.isEmpty() && !families.isEmpty()) family = families.constFirst();
  }
  if (!any) {
    complete = false;
    logLine("couldn't load the font " + files.constFirst().toStdString() + "; the default font stands in");
  }
  return family;
}

const Loaded& loaded() {
  static const Loaded fonts = [] {
    Loaded f;
    const QString inter = QStringLiteral("/usr/share/fonts/opentype/inter/Inter-");
    f.system = load({inter + "Regular.otf", inter + "Medium.otf", inter + "SemiBold.otf", inter + "Bold.otf"},
                    f.complete);
    const QString mono = QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-");
    f.monospaced = load({mono + "Regular.ttf", mono + "Medium.ttf", mono + "SemiBold.ttf", mono + "Bold.ttf"},
                        f.complete);
    f.symbols = load({QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")},
                     f.complete);
    return f;
  }();
  return fonts;
}

QFont make(const QString& family, QFont::StyleHint hint, qreal size, QFont::Weight weight) {
  QFont font;
  if (!family.isEmpty()) font.setFamilies({family});
  font.setStyleHint(hint);
  font.setWeight(weight);
  // Crisp shapes at small sizes, the same on every screen.
  font.setHintingPreference(QFont::PreferNoHinting);
  setSize(font, size);
  return font;
}

}  // namespace

bool ensureLoaded() { return loaded().complete; }

QString systemFamily() { return loaded().system; }
QString monospacedFamily() { return loaded().monospaced; }
QString symbolFamily() { return loaded().symbols; }
bool hasSymbolFont() { return !loaded().symbols.isEmpty(); }

void setSize(QFont& font, qreal size) {
  // Points are taken as pixels: a point size would grow by the screen's
  // dpi/72. Fonts get whole pixels (a fractional size is rounded by the font
  // engine anyway); a half rounds down, since Inter and JetBrains Mono draw
  // a little larger than the fonts the sizes were chosen for.
  font.setPixelSize(std::max(1, int(std::ceil(size - 0.5))));
}

QFont system(qreal size, QFont::Weight weight) { return make(systemFamily(), QFont::SansSerif, size, weight); }

QFont monospaced(qreal size, QFont::Weight weight) {
  QFont font = make(monospacedFamily(), QFont::Monospace, size, weight);
  font.setFixedPitch(true);
  return font;
}

QFont symbols(qreal pixelSize) {
  QFont font = make(symbolFamily(), QFont::AnyStyle, pixelSize, QFont::Normal);
  font.setKerning(false);
  return font;
}

void installAppFont() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::setFont(system(13));
}

}  // namespace velmo::Fonts
