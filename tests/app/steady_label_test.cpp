// A steady label draws what a QLabel of the same text, font, size and
// alignment draws, pixel for pixel, also after its text, font or size
// changed since it was last drawn.
#include "app/look/steady_label.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <functional>

#include "app/look/fonts.h"

namespace velmo {
namespace VELMO_UNITY_ID {

QImage picture(QLabel& label) {
  QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  label.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

// Gives a QLabel and a SteadyLabel set up alike by `setUp`.
template <typename SetUp>
void expectAlike(const char* name, SetUp&& setUp) {
  QLabel plain;
  plain.setTextFormat(Qt::PlainText);
  SteadyLabel steady;
  setUp(plain);
  setUp(steady);
  EXPECT_TRUE(steady.drawsItself() || steady.text().isEmpty()) << name << ": drawn by QLabel";
  const QImage want = picture(plain), got = picture(steady);
  int inked = 0;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x) inked += want.pixel(x, y) != qRgb(255, 255, 255);
  EXPECT_TRUE(inked > 0 || plain.text().trimmed().isEmpty()) << name << ": nothing drawn";
  EXPECT_EQ(want, got) << name;
}

const QString kLong = QStringLiteral(
    "Tool servers connect the AI to GitHub, Notion, Linear, Slack, databases and more. Most are a command like "
    "“npx -y @modelcontextprotocol/server-github”.");

TEST(SteadyLabel, DrawsAsAQLabelDoes) {
  struct Case {
    const char* name;
    QString text;
    QSize size;
    Qt::Alignment alignment;
    bool wrap;
    int margin;
    QFont font;
  };
  const QFont body = Fonts::system(13), caption = Fonts::system(12), heading = Fonts::system(24, QFont::Light);
  const Case cases[] = {
      {"one line", QStringLiteral("Projects"), {300, 30}, Qt::AlignLeft | Qt::AlignVCenter, false, 0, heading},
      {"wrapped", kLong, {320, 80}, Qt::AlignLeft | Qt::AlignVCenter, true, 0, caption},
      {"wrapped at the top", kLong, {320, 120}, Qt::AlignLeading | Qt::AlignTop, true, 3, body},
      {"wrapped, centred", kLong, {260, 120}, Qt::AlignCenter, true, 0, body},
      {"wrapped, right", kLong, {260, 120}, Qt::AlignRight | Qt::AlignBottom, true, 0, body},
      {"too long for its height", kLong, {200, 30}, Qt::AlignLeft | Qt::AlignVCenter, true, 0, body},
      {"too wide, not wrapped", kLong, {200, 30}, Qt::AlignHCenter | Qt::AlignVCenter, false, 0, body},
      {"line breaks, tabs, returns", QStringLiteral("First\tline\r\nsecond line\n\nfourth"), {300, 100},
       Qt::AlignLeft | Qt::AlignTop, false, 0, body},
      {"tabs, wrapped at the left", QStringLiteral("Name\tValue\tNote that wraps onto a second line"), {180, 60},
       Qt::AlignLeft | Qt::AlignTop, true, 0, body},
      {"tabs, centred", QStringLiteral("Name\tValue"), {300, 30}, Qt::AlignCenter, false, 0, body},
      {"tabs, right", QStringLiteral("Name\tValue"), {300, 30}, Qt::AlignRight | Qt::AlignVCenter, false, 0, caption},
      {"ampersand", QStringLiteral("Privacy & Legal && more"), {300, 30}, Qt::AlignLeft | Qt::AlignVCenter, false, 0,
       body},
      {"spaces at the end", QStringLiteral("Leave   "), {120, 30}, Qt::AlignRight | Qt::AlignVCenter, false, 0, body},
      {"empty", QString(), {120, 30}, Qt::AlignLeft | Qt::AlignVCenter, false, 0, body},
  };
  for (const Case& c : cases) {
    expectAlike(c.name, [&](QLabel& label) {
      label.setFont(c.font);
      label.setText(c.text);
      label.setAlignment(c.alignment);
      label.setWordWrap(c.wrap);
      label.setMargin(c.margin);
      label.resize(c.size);
    });
  }
}

// Text that QLabel draws differently (selectable, framed, indented, with a
// shortcut) is left to it; the flags a QLabel starts with are not such.
TEST(SteadyLabel, LeavesToQLabelOnlyWhatItDrawsDifferently) {
  QLabel buddy;
  struct Case {
    const char* name;
    std::function<void(SteadyLabel&)> setUp;
    bool drawsItself;
  };
  const Case cases[] = {
      {"as made", [](SteadyLabel&) {}, true},
      {"links reachable by mouse and keyboard",
       [](SteadyLabel& l) { l.setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard); },
       true},
      {"no interaction", [](SteadyLabel& l) { l.setTextInteractionFlags(Qt::NoTextInteraction); }, true},
      {"selectable by mouse", [](SteadyLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }, false},
      {"selectable by keyboard", [](SteadyLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByKeyboard); },
       false},
      {"rich text", [](SteadyLabel& l) { l.setTextFormat(Qt::RichText); }, false},
      {"a frame", [](SteadyLabel& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); }, false},
      {"an indent", [](SteadyLabel& l) { l.setIndent(8); }, false},
      {"a buddy", [&](SteadyLabel& l) { l.setBuddy(&buddy); }, false},
      {"right to left", [](SteadyLabel& l) { l.setText(QStringLiteral("שלום עולם")); }, false},
  };
  for (const Case& c : cases) {
    SteadyLabel label(QStringLiteral("Tool servers & more"));
    c.setUp(label);
    EXPECT_EQ(label.drawsItself(), c.drawsItself) << c.name;
  }
}

// A QLabel and a SteadyLabel of the long text, wrapped, in one font; each
// change is made to both.
struct WrappedPair {
  QLabel plain;
  SteadyLabel steady;
  explicit WrappedPair(const QFont& font) {
    plain.setTextFormat(Qt::PlainText);
    change([&](QLabel& l) {
      l.setWordWrap(true);
      l.setFont(font);
      l.setText(kLong);
    });
  }
  void change(const std::function<void(QLabel&)>& c) {
    c(plain);
    c(steady);
  }
};

// The layout kept from the last paint is never what a changed label draws.
TEST(SteadyLabel, DrawsItsTextAnewOnceItChanged) {
  WrappedPair pair(Fonts::system(13));
  pair.change([](QLabel& l) { l.resize(320, 120); });
  QLabel& plain = pair.plain;
  SteadyLabel& steady = pair.steady;
  ASSERT_EQ(picture(plain), picture(steady));
  const std::function<void(QLabel&)> changes[] = {
      [](QLabel& l) { l.setText(QStringLiteral("Another text, shorter")); },
      [](QLabel& l) { l.setFont(Fonts::system(17, QFont::DemiBold)); },
      [](QLabel& l) { l.resize(180, 160); },
      [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignBottom); },
      [](QLabel& l) { l.setWordWrap(false); },
      [](QLabel& l) {
        QPalette p = l.palette();
        p.setColor(QPalette::WindowText, QColor(200, 20, 20));
        l.setPalette(p);
      },
      [](QLabel& l) { l.setEnabled(false); },
  };
  int step = 0;
  for (const auto& change : changes) {
    pair.change(change);
    EXPECT_EQ(picture(plain), picture(steady)) << "after change " << step;
    ++step;
  }
}

// The height kept for a width is never what a changed label measures: each
// change, asked at the widths asked before it, gives what a QLabel gives.
TEST(SteadyLabel, KeepsItsHeightsOnlyUntilItChanges) {
  WrappedPair pair(Fonts::system(12));
  QLabel& plain = pair.plain;
  SteadyLabel& steady = pair.steady;
  // -1: the height a label asks for with no width given.
  const int widths[] = {-1, 90, 180, 181, 320, 640};
  const auto expectSame = [&](const char* after) {
    for (int width : widths) EXPECT_EQ(steady.heightForWidth(width), plain.heightForWidth(width)) << after << " at " << width;
  };
  expectSame("as made");
  QPixmap dot(12, 40);
  dot.fill(Qt::black);
  QLabel buddy;
  struct Change {
    const char* name;
    std::function<void(QLabel&)> change;
  };
  const Change changes[] = {
      {"a shorter text", [](QLabel& l) { l.setText(QStringLiteral("Another text, shorter")); }},
      {"the long text again", [](QLabel& l) { l.setText(kLong); }},
      {"a larger font", [](QLabel& l) { l.setFont(Fonts::system(17, QFont::DemiBold)); }},
      {"a margin", [](QLabel& l) { l.setMargin(6); }},
      {"contents margins", [](QLabel& l) { l.setContentsMargins(2, 5, 30, 1); }},
      {"line breaks", [](QLabel& l) { l.setText(kLong + QStringLiteral("\n\nand a last line")); }},
      {"not wrapped", [](QLabel& l) { l.setWordWrap(false); }},
      {"wrapped again", [](QLabel& l) { l.setWordWrap(true); }},
      {"an indent", [](QLabel& l) { l.setIndent(40); }},
      {"rich text", [](QLabel& l) { l.setTextFormat(Qt::RichText); l.setText(QStringLiteral("<h1>Big</h1> ") + kLong); }},
      {"plain text again", [](QLabel& l) { l.setTextFormat(Qt::PlainText); l.setIndent(-1); l.setText(kLong); }},
      {"a mnemonic for a buddy", [&](QLabel& l) {
         l.setText(QStringLiteral("&&Notes && the &Name of a record, long enough to wrap"));
         l.setBuddy(&buddy);
       }},
      {"no buddy", [](QLabel& l) { l.setBuddy(nullptr); }},
      {"a picture", [&](QLabel& l) { l.setPixmap(dot); }},
      {"text after the picture", [](QLabel& l) { l.setText(QStringLiteral("Back to words that wrap at a narrow width")); }},
      {"selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }},
      {"not selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::NoTextInteraction); }},
      {"a minimum width", [](QLabel& l) { l.setMinimumWidth(250); }},
      {"a minimum height", [](QLabel& l) { l.setMinimumHeight(300); }},
      {"no minimum", [](QLabel& l) { l.setMinimumSize(0, 0); }},
      {"a frame", [](QLabel& l) { l.setText(kLong); l.setFrameStyle(QFrame::Box | QFrame::Plain); }},
      {"a frame and no indent", [](QLabel& l) { l.setIndent(0); }},
      {"a maximum width", [](QLabel& l) { l.setMaximumWidth(150); }},
      // Each "&&" shows as one "&" once a buddy makes them marks.
      {"marks", [](QLabel& l) { l.setText(QStringLiteral("&&&&&&&& &&&&&&&& &&&&&&&& &&&&&&&& &&&&&&&& &&&&&&&&")); }},
      {"a buddy", [&](QLabel& l) { l.setBuddy(&buddy); }},
  };
  for (const Change& c : changes) {
    pair.change(c.change);
    expectSame(c.name);
  }
}

}  // namespace
}  // namespace velmo
