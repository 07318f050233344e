#include "app/look/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "core/log.h"

namespace velmo::Fonts {

namespace {

// The first family of the files that loaded; nothing when none did (`complete`
// then turns false).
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

// Each family is loaded when it is first used: the tray icon needs the
// symbols alone, and reading the other eight files before it would hold it
// up.
struct Family {
  QString name;
  bool complete = true;
};

const Family& systemFonts() {
  static const Family family = [] {
    Family f;
    const QString inter = QStringLiteral("/usr/share/fonts/opentype/inter/Inter-");
    f.name = load({inter + "Regular.otf", inter + "Medium.otf", inter + "SemiBold.otf", inter + "Bold.otf"}, f.complete);
    return f;
  }();
  return family;
}

const Family& monospacedFonts() {
  static const Family family = [] {
    Family f;
    const QString mono = QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-");
    f.name = load({mono + "Regular.ttf", mono + "Medium.ttf", mono + "SemiBold.ttf", mono + "Bold.ttf"}, f.complete);
    return f;
  }();
  return family;
}

const Family& symbolFonts() {
  static const Family family = [] {
    Family f;
    f.name = load({QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")},
                  f.complete);
    return f;
  }();
  return family;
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

bool ensureLoaded() {
  // Every family, not only the first to fail.
  const bool system = systemFonts().complete;
  const bool monospaced = monospacedFonts().complete;
  return symbolFonts().complete && system && monospaced;
}

QString systemFamily() { return systemFonts().name; }
QString monospacedFamily() { return monospacedFonts().name; }
QString symbolFamily() { return symbolFonts().name; }
bool hasSymbolFont() { return !symbolFonts().name.isEmpty(); }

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
