#include "app/look/symbol_icon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app/look/fonts.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The code points the icon font package lists by name.
std::map<std::string, char16_t> packageCodePoints() {
  std::ifstream in("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
  std::map<std::string, char16_t> points;
  std::string line;
  const std::regex entry(R"re(^\s*"([a-z0-9_]+)": ([0-9a-f]+),?\s*$)re");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, entry)) points.emplace(m[1].str(), char16_t(std::stoul(m[2].str(), nullptr, 16)));
  }
  return points;
}

TEST(SymbolIcon, TableIsSortedAndEveryNameResolves) {
  ASSERT_TRUE(Fonts::hasSymbolFont()) << "the Material Icons font is not installed";
  const auto& table = SymbolIcon::table();
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
  for (const auto& entry : table) {
    EXPECT_TRUE(SymbolIcon::resolves(entry.name)) << entry.name;
    ASSERT_TRUE(SymbolIcon::find(entry.name).has_value());
  }
}

TEST(SymbolIcon, GlyphsAreTheFontsOwnByName) {
  const auto points = packageCodePoints();
  ASSERT_FALSE(points.empty()) << "no code point list from the font package";
  for (const auto& entry : SymbolIcon::table()) {
    if (entry.material.empty()) continue;  // one of our own shapes
    const auto it = points.find(std::string(entry.material));
    ASSERT_NE(it, points.end()) << entry.name << " -> " << entry.material;
    EXPECT_EQ(it->second, entry.codePoint) << entry.name << " -> " << entry.material;
  }
}

TEST(SymbolIcon, TheAppsSymbolsAreAllThere) {
  // Names the windows, menus and toasts ask for.
  for (const char* name : {"asterisk", "waveform.circle.fill", "mic", "mic.fill", "questionmark.circle", "checkmark",
                           "xmark", "sparkle", "sparkles", "doc.on.clipboard", "exclamationmark.circle",
                           "character.bubble", "gearshape", "magnifyingglass", "stop.circle", "waveform.badge.mic",
                           "command", "lightbulb", "wand.and.stars", "text.append", "globe", "checkmark.circle"}) {
    EXPECT_TRUE(SymbolIcon::find(name).has_value()) << name;
  }
}

// Keys are drawn as this keyboard has them: the palette's "command" symbol
// is Ctrl, and no symbol shows a Mac-only key.
TEST(SymbolIcon, NoMacOnlyKeyGlyphs) {
  ASSERT_TRUE(SymbolIcon::find("command").has_value());
  EXPECT_EQ(SymbolIcon::find("command")->material, "keyboard_control_key");
  for (const auto& entry : SymbolIcon::table()) {
    EXPECT_NE(entry.material, "keyboard_command_key") << entry.name;
    EXPECT_NE(entry.material, "keyboard_option_key") << entry.name;
  }
}

// Runs `paint` with stderr captured; gives what was written.
template <class F>
std::string captureStderr(F&& paint) {
  std::fflush(stderr);
  char path[] = "/tmp/velmo-stderr-XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(2);
  dup2(fd, 2);
  paint();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::remove(path);
  return s.str();
}

int inkedPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  return n;
}

TEST(SymbolIcon, AnUnknownNameDrawsAPlaceholderAndLogsOnce) {
  EXPECT_FALSE(SymbolIcon::resolves("no.such.symbol"));
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const std::string log = captureStderr([&] {
    QPainter p(&image);
    SymbolIcon::paint(p, QRectF(0, 0, 40, 40), "no.such.symbol", 24, Qt::black);
    SymbolIcon::paint(p, QRectF(0, 0, 40, 40), "no.such.symbol", 24, Qt::black);
  });
  EXPECT_GT(inkedPixels(image), 20);
  EXPECT_NE(log.find("Velmo: no symbol named \"no.such.symbol\""), std::string::npos) << log;
  EXPECT_EQ(log.find("no.such.symbol", log.find("no.such.symbol") + 20), std::string::npos) << "logged twice: " << log;
}

TEST(SymbolIcon, SymbolsTakeThePaintersColour) {
  for (const char* name : {"mic", "asterisk", "sparkle", "equal"}) {
    const QPixmap pm = SymbolIcon::pixmap(name, 20, QColor(200, 10, 10));
    const QImage image = pm.toImage();
    EXPECT_EQ(pm.width(), int(SymbolIcon::boxSide(20)));
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 255) {
          EXPECT_EQ(c.rgb(), QColor(200, 10, 10).rgb()) << name;
          ++tinted;
        }
      }
    EXPECT_GT(tinted, 5) << name;
  }
}


// A symbol drawn where it stands unscaled is copied from a picture made once;
// it must look as the symbol drawn afresh (as under a scaled painter) does:
// at any fraction of a pixel, at any pixel ratio, in each colour and weight
// asked for, however often the same symbol was drawn before in another.
TEST(SymbolIcon, ACopiedSymbolLooksAsOneDrawnAfresh) {
  struct Case {
    const char* name;
    QColor color;
    QFont::Weight weight;
    qreal ratio;
    QPointF at;
  };
  const Case cases[] = {
      {"gearshape", QColor(20, 20, 20), QFont::Medium, 1, {3, 4}},
      {"gearshape", QColor(240, 240, 240), QFont::Medium, 1, {3, 4}},
      {"gearshape", QColor(20, 20, 20), QFont::Bold, 1, {3, 4}},
      {"folder", QColor(200, 10, 10), QFont::Normal, 1, {2.5, 3.25}},
      {"folder", QColor(200, 10, 10), QFont::Normal, 1, {2.75, 3.9}},
      {"hammer", QColor(10, 10, 200, 128), QFont::DemiBold, 2, {1.3, 2.6}},
      {"waveform", QColor(20, 120, 20), QFont::Medium, 1.5, {4, 1}},
  };
  for (const Case& c : cases) {
    const QString label = QStringLiteral("%1 at (%2, %3) ×%4").arg(c.name).arg(c.at.x()).arg(c.at.y()).arg(c.ratio);
    const int side = 40;
    // Copied: a painter without a transform on a device of the ratio.
    QImage copied(int(side * c.ratio), int(side * c.ratio), QImage::Format_ARGB32_Premultiplied);
    copied.setDevicePixelRatio(c.ratio);
    // Afresh: the same device pixels, reached through the painter's scale.
    QImage fresh(copied.size(), QImage::Format_ARGB32_Premultiplied);
    for (int round = 0; round < 2; ++round) {
      copied.fill(Qt::transparent);
      fresh.fill(Qt::transparent);
      {
        QPainter p(&copied);
        SymbolIcon::paint(p, QRectF(c.at, QSizeF(20, 20)), c.name, 16, c.color, c.weight);
      }
      {
        QPainter p(&fresh);
        p.scale(c.ratio, c.ratio);
        SymbolIcon::paint(p, QRectF(c.at, QSizeF(20, 20)), c.name, 16, c.color, c.weight);
      }
      int inked = 0, apart = 0;
      for (int y = 0; y < fresh.height(); ++y)
        for (int x = 0; x < fresh.width(); ++x) {
          const QRgb a = copied.pixel(x, y), b = fresh.pixel(x, y);
          inked += qAlpha(b) > 0;
          // Within a quarter pixel of the place, edges may differ a little.
          const int d = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
          apart += d > 96;
          if (qAlpha(b) == qAlpha(c.color.rgba()) && qAlpha(b) > 0) {
            EXPECT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)),
                      12)
                << qPrintable(label) << " at pixel " << x << "," << y;
          }
        }
      EXPECT_GT(inked, 20) << qPrintable(label);
      EXPECT_LE(apart, inked / 20) << qPrintable(label) << ": " << apart << " of " << inked << " pixels differ";
    }
  }
}

}  // namespace
}  // namespace velmo
