// Steady text draws what QPainter::drawText draws for the same rectangle,
// flags, text, font and pen, pixel for pixel, also once any of them changed
// since it last drew, and leaves the painter as it found it.
#include "app/look/steady_text.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <functional>

#include "app/look/fonts.h"

namespace velmo {
namespace VELMO_UNITY_ID {

const QString kSentence = QStringLiteral(
    "Tool servers connect the AI to GitHub, Notion, Linear, Slack, databases and more. Most are a command like "
    "“npx -y @modelcontextprotocol/server-github”.");

struct Drawing {
  QRectF rect;
  int flags;
  QString text;
  QFont font;
  Qt::LayoutDirection direction = Qt::LeftToRight;
};

// The picture of `drawing`, drawn by `paint`, then a square over the whole
// image, which shows a clip left behind.
QImage picture(const Drawing& drawing, const std::function<void(QPainter&)>& paint) {
  QImage image(320, 160, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setFont(drawing.font);
  p.setPen(QColor(30, 30, 40));
  p.setLayoutDirection(drawing.direction);
  paint(p);
  p.fillRect(QRectF(300, 0, 20, 160), QColor(200, 10, 10));
  return image;
}

void expectAlike(const char* name, SteadyText& steady, const Drawing& d) {
  const QImage want = picture(d, [&](QPainter& p) { p.drawText(d.rect, d.flags, d.text); });
  const QImage got = picture(d, [&](QPainter& p) { steady.draw(p, d.rect, d.flags, d.text); });
  EXPECT_EQ(want, got) << name;
}

TEST(SteadyText, DrawsAsDrawTextDoes) {
  const QFont body = Fonts::system(13), caption = Fonts::system(12), heading = Fonts::system(24, QFont::Light);
  QFont spaced = Fonts::monospaced(10.5, QFont::Medium);
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  QFont underlined = body;
  underlined.setUnderline(true);
  // Each drawn by SteadyText itself, or (the last ones) handed to drawText.
  struct Case {
    const char* name;
    Drawing drawing;
    bool drawnByItself = true;
  };
  const Case cases[] = {
      {"a key's title", {{38.5, 4, 140.25, 30}, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Connections"), body}},
      {"centred", {{10, 10, 200, 40}, Qt::AlignCenter, QStringLiteral("Add Server…"), heading}},
      {"right, at the bottom", {{10, 10, 280, 100}, Qt::AlignRight | Qt::AlignBottom, kSentence, caption}},
      {"wrapped", {{10, 10, 260, 140}, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, kSentence, body}},
      {"wrapped anywhere", {{10, 10, 200, 140}, Qt::AlignLeft | Qt::TextWrapAnywhere, kSentence, caption}},
      {"wrapped, justified", {{10, 10, 240, 140}, Qt::AlignJustify | Qt::TextWordWrap, kSentence, body}},
      {"cut at its bottom", {{10, 10, 200, 30}, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, kSentence, body}},
      {"too wide, not cut", {{10, 10, 120, 30}, Qt::AlignLeft | Qt::TextDontClip, kSentence, body}},
      {"letter-spaced", {{4, 4, 300, 20}, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TOOL SERVERS"), spaced}},
      {"letter-spaced, wrapped",
       {{4, 4, 90, 60}, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QStringLiteral("VELMO IN OTHER AI APPS"),
        spaced}},
      {"no alignment", {{0, 0, 300, 40}, 0, QStringLiteral("Import"), body}},
      {"leading in a right-to-left painter",
       {{0, 0, 300, 40}, Qt::AlignLeading | Qt::AlignVCenter, QStringLiteral("Copy"), body, Qt::RightToLeft}, false},
      {"forced left to right in a right-to-left painter",
       {{0, 0, 300, 40}, Qt::AlignLeading | Qt::TextForceLeftToRight, QStringLiteral("Copy"), body, Qt::RightToLeft}},
      {"line breaks", {{0, 0, 300, 100}, Qt::AlignLeft, QStringLiteral("First\r\nsecond\n\nfourth"), body}},
      {"line breaks, single line", {{0, 0, 300, 40}, Qt::TextSingleLine, QStringLiteral("First\nsecond"), body}},
      {"tabs expanded", {{0, 0, 300, 40}, Qt::AlignLeft | Qt::TextExpandTabs, QStringLiteral("A\tB\tC"), body}},
      {"tabs, centred", {{0, 0, 300, 40}, Qt::AlignHCenter | Qt::TextExpandTabs, QStringLiteral("A\tB"), body}},
      {"tabs not expanded", {{0, 0, 300, 40}, Qt::AlignLeft, QStringLiteral("A\tB\tC"), body}},
      {"mnemonic",
       {{0, 0, 300, 40}, Qt::AlignLeft | Qt::TextShowMnemonic, QStringLiteral("&Save && quit"), body},
       false},
      {"mnemonic hidden", {{0, 0, 300, 40}, Qt::TextHideMnemonic, QStringLiteral("&Save"), body}, false},
      {"right to left text", {{0, 0, 300, 40}, Qt::AlignRight, QStringLiteral("שלום עולם"), body}, false},
      {"underlined", {{0, 0, 300, 40}, Qt::AlignLeft, QStringLiteral("Show Values"), underlined}, false},
      {"length variants",
       {{0, 0, 60, 40}, Qt::AlignLeft, QStringLiteral("Writing tools") + QChar(0x9c) + "Writ", body},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SteadyText::drawsItself(c.drawing.flags, c.drawing.text, c.drawing.font, c.drawing.direction),
              c.drawnByItself)
        << c.name;
    SteadyText steady;
    expectAlike(c.name, steady, c.drawing);
    // Drawn again from what it kept.
    expectAlike(c.name, steady, c.drawing);
  }
}

// What it kept from the last call is never what a changed call draws.
TEST(SteadyText, DrawsAnewOnceAnythingChanged) {
  Drawing d{{12, 8, 260, 120}, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, kSentence, Fonts::system(13)};
  SteadyText steady;
  expectAlike("first", steady, d);
  const std::function<void(Drawing&)> changes[] = {
      [](Drawing& d) { d.text = QStringLiteral("Another text, shorter"); },
      [](Drawing& d) { d.font = Fonts::system(17, QFont::DemiBold); },
      [](Drawing& d) { d.rect = QRectF(12, 8, 150, 120); },
      [](Drawing& d) { d.rect = QRectF(12, 8, 150, 30); },
      [](Drawing& d) { d.rect.translate(30.5, 20.25); },
      [](Drawing& d) { d.flags = Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap; },
      [](Drawing& d) { d.flags = Qt::AlignRight | Qt::AlignBottom; },
  };
  int step = 0;
  for (const auto& change : changes) {
    change(d);
    expectAlike(("after change " + std::to_string(step++)).c_str(), steady, d);
  }
}

TEST(SteadyText, ElidesAndMeasuresAsTheFontsMetricsDo) {
  SteadyText steady;
  struct Case {
    QString text;
    QFont font;
    Qt::TextElideMode mode;
    qreal width;
  };
  const Case cases[] = {
      {QStringLiteral("Connections"), Fonts::system(13), Qt::ElideRight, 300},
      {QStringLiteral("Connections"), Fonts::system(13), Qt::ElideRight, 40.5},
      {QStringLiteral("Connections"), Fonts::system(13, QFont::DemiBold), Qt::ElideRight, 40.5},
      {QStringLiteral("Connections"), Fonts::system(13, QFont::DemiBold), Qt::ElideLeft, 40.5},
      {QStringLiteral("Add Server…"), Fonts::system(13), Qt::ElideMiddle, 52},
      {QStringLiteral("Add Server…"), Fonts::system(13), Qt::ElideMiddle, 0},
      {QString(), Fonts::system(13), Qt::ElideRight, 10},
  };
  for (const Case& c : cases) {
    const QFontMetricsF metrics(c.font);
    const QString want = metrics.elidedText(c.text, c.mode, c.width);
    for (int twice = 0; twice < 2; ++twice) {
      const SteadyText::Elided& got = steady.elided(c.text, c.font, c.mode, c.width);
      EXPECT_EQ(got.text, want) << c.text.toStdString() << " in " << c.width;
      EXPECT_EQ(got.advance, metrics.horizontalAdvance(want)) << c.text.toStdString() << " in " << c.width;
      EXPECT_EQ(steady.advance(c.text, c.font), metrics.horizontalAdvance(c.text)) << c.text.toStdString();
    }
  }
}

}  // namespace
}  // namespace velmo
