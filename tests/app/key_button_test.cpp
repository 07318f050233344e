#include "app/look/key_button.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <QApplication>
#include <functional>

#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "qt/pictures.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The widget alone on a clear background.
QImage render(QWidget& w) {
  w.resize(w.size().isValid() && !w.size().isEmpty() ? w.size() : w.sizeHint());
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

QRgb opaque(const QColor& c) { return c.rgb(); }

class KeyButtonTest : public ::testing::Test {
 protected:
  void SetUp() override { Motion::setReduced(true); }
  void TearDown() override { Motion::setReduced(false); }
};

TEST_F(KeyButtonTest, SizeIsTheLabelWithPaddingOnAFaceOfAtLeast27AndALedgeOf3) {
  KeyButton key(QStringLiteral("Cancel"));
  const QSize hint = key.sizeHint();
  EXPECT_EQ(hint.height(), KeyButton::kMinimumFaceHeight + 3);
  const int text = int(std::ceil(QFontMetricsF(Fonts::system(13, QFont::Medium)).horizontalAdvance("Cancel")));
  EXPECT_EQ(hint.width(), text + 24);
  key.setProminent(true);
  EXPECT_EQ(key.sizeHint().width(),
            int(std::ceil(QFontMetricsF(Fonts::system(13, QFont::DemiBold)).horizontalAdvance("Cancel"))) + 24);
}

struct Look {
  bool prominent;
  Appearance appearance;
};

TEST_F(KeyButtonTest, FaceBorderLedgeAndRadiusAsDrawn) {
  for (const Look look : {Look{false, Appearance::light}, Look{false, Appearance::dark}, Look{true, Appearance::light},
                          Look{true, Appearance::dark}}) {
    SCOPED_TRACE(::testing::Message() << "prominent " << look.prominent << " dark " << (look.appearance == Appearance::dark));
    KeyButton key(QStringLiteral("Key"), look.prominent);
    Theme::setAppearance(&key, look.appearance);
    key.resize(80, 30);
    const QImage img = render(key);
    const int cx = 40;
    // A 1.5-point border inside the face: the top row is all edge.
    EXPECT_EQ(img.pixel(cx, 0), opaque(Theme::edge.resolved(look.appearance)));
    // The face fill between border and label.
    const QColor face = look.prominent ? Theme::ink.resolved(look.appearance) : Theme::paper.resolved(look.appearance);
    EXPECT_EQ(img.pixel(5, 13), opaque(face));
    // The ledge shows for 3 points below the face.
    const QColor ledge =
        look.prominent ? Theme::keyLedge.resolved(look.appearance) : Theme::edge.resolved(look.appearance);
    EXPECT_EQ(img.pixel(cx, 28), opaque(ledge));
    EXPECT_EQ(img.pixel(cx, 29), opaque(ledge));
    // Rounded corners of radius 8: the corner pixel is clear, the straight
    // edge 8 points in is not.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(img.pixel(9, 0)), 255);
    EXPECT_EQ(qAlpha(img.pixel(0, 13)), 255);
  }
}

TEST_F(KeyButtonTest, PressedFaceSinksTwoPointsOntoItsLedge) {
  KeyButton key(QStringLiteral("Key"));
  Theme::setAppearance(&key, Appearance::light);
  key.resize(80, 30);
  EXPECT_EQ(key.faceRect().top(), 0);
  key.setDown(true);
  emit key.pressed();
  EXPECT_EQ(key.faceRect().top(), KeyButton::kPressedOffset);
  const QImage img = render(key);
  EXPECT_EQ(qAlpha(img.pixel(40, 0)), 0);
  EXPECT_EQ(qAlpha(img.pixel(40, 1)), 0);
  EXPECT_EQ(img.pixel(40, 2), opaque(Theme::edge.light));
  key.setDown(false);
  emit key.released();
  EXPECT_EQ(key.faceRect().top(), 0);
}

TEST_F(KeyButtonTest, ADisabledKeyIsFadedAndNeverSinks) {
  KeyButton key(QStringLiteral("Key"));
  Theme::setAppearance(&key, Appearance::light);
  key.resize(80, 30);
  key.setEnabled(false);
  key.setDown(true);
  emit key.pressed();
  EXPECT_EQ(key.faceRect().top(), 0);
  const QImage img = render(key);
  EXPECT_NEAR(qAlpha(img.pixel(5, 13)), 0.4 * 255, 1);
  QSignalSpy clicks(&key, &QAbstractButton::clicked);
  QTest::mouseClick(&key, Qt::LeftButton, {}, QPoint(40, 12));
  EXPECT_EQ(clicks.count(), 0);
}

TEST_F(KeyButtonTest, HoverChangesOnlyAPaperKeysFace) {
  KeyButton ordinary(QStringLiteral("Key"));
  KeyButton prominent(QStringLiteral("Key"), true);
  for (KeyButton* key : {&ordinary, &prominent}) {
    Theme::setAppearance(key, Appearance::light);
    key->resize(80, 30);
    key->setHovering(true);
  }
  EXPECT_EQ(render(ordinary).pixel(5, 13), opaque(Theme::well.light));
  EXPECT_EQ(render(prominent).pixel(5, 13), opaque(Theme::ink.light));
}

// A key that deletes or forgets draws its label in the signal colour, on
// the same paper face; an ordinary one in ink.
TEST_F(KeyButtonTest, ADestructiveKeysLabelIsInTheSignalColour) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const auto labelHas = [&](bool destructive, const QColor& colour) {
      KeyButton key(QStringLiteral("Delete Routine"));
      key.setDestructive(destructive);
      Theme::setAppearance(&key, appearance);
      const QImage image = render(key);
      const QRect label = key.faceRect().toRect().adjusted(KeyButton::kHorizontalPadding, 4, -KeyButton::kHorizontalPadding, -4);
      int n = 0;
      for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x) n += image.pixel(x, y) == opaque(colour);
      return n;
    };
    const QColor signal = Theme::signal.resolved(appearance);
    const QColor ink = Theme::ink.resolved(appearance);
    EXPECT_GT(labelHas(true, signal), 10);
    EXPECT_EQ(labelHas(true, ink), 0);
    EXPECT_EQ(labelHas(false, signal), 0);
    EXPECT_GT(labelHas(false, ink), 10);
  }
}

TEST_F(KeyButtonTest, ClicksOnTheFaceActivate) {
  KeyButton key(QStringLiteral("Key"));
  key.resize(80, 30);
  QSignalSpy clicks(&key, &QAbstractButton::clicked);
  QTest::mouseClick(&key, Qt::LeftButton, {}, QPoint(40, 12));
  EXPECT_EQ(clicks.count(), 1);
  // The rounded corner is outside the key.
  QTest::mouseClick(&key, Qt::LeftButton, {}, QPoint(1, 0));
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(KeyButtonTest, IconKeyMovesOnlyWhileActiveAndPressed) {
  IconKeyButton key(QStringLiteral("mic.fill"), 28);
  Theme::setAppearance(&key, Appearance::light);
  EXPECT_EQ(key.sizeHint(), QSize(28, 31));
  key.resize(key.sizeHint());
  key.setDown(true);
  emit key.pressed();
  EXPECT_EQ(key.faceRect().top(), 0);
  QImage img = render(key);
  // Off: paper face, a faint ink border and ledge.
  EXPECT_EQ(img.pixel(4, 14), opaque(Theme::paper.light));
  EXPECT_NEAR(qAlpha(img.pixel(14, 30)), 0.25 * 255, 1);
  key.setActive(true);
  EXPECT_EQ(key.faceRect().top(), IconKeyButton::kPressedOffset);
  img = render(key);
  EXPECT_EQ(img.pixel(4, 16), opaque(Theme::ink.light));
  EXPECT_EQ(img.pixel(14, 30), opaque(Theme::keyLedge.light));
  EXPECT_EQ(img.pixel(14, 2), opaque(Theme::edge.light));
}

TEST_F(KeyButtonTest, PressableShrinksAndDimsWhilePressed) {
  PressableButton button(nullptr, 0.94);
  button.setText(QStringLiteral("Open"));
  EXPECT_EQ(button.currentScale(), 1.0);
  button.setDown(true);
  emit button.pressed();
  EXPECT_DOUBLE_EQ(button.currentScale(), 0.94);
  EXPECT_DOUBLE_EQ(button.currentOpacity(), 0.85);
  button.setDown(false);
  emit button.released();
  EXPECT_EQ(button.currentScale(), 1.0);
}

// --- The kept picture of a key's cap -----------------------------------------------

// The largest difference of one channel between two pictures, and where.
struct Difference {
  int most = 0;
  QPoint at;
  int pixels = 0;
};
Difference difference(const QImage& a, const QImage& b) {
  Difference d;
  if (a.size() != b.size()) return {256, {}, 0};
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const int most = testing::apart(a.pixel(x, y), b.pixel(x, y));
      d.pixels += most > 0;
      if (most > d.most) d.most = most, d.at = {x, y};
    }
  return d;
}

// Paints directly, the way every paint went before pictures were kept.
struct PaintingDirectly {
  PaintingDirectly() { Paint::setPicturesKept(false); }
  ~PaintingDirectly() { Paint::setPicturesKept(true); }
};

// Everything a key shows, set on a key whatever it showed before.
struct KeyState {
  QString text = QStringLiteral("Save");
  bool prominent = false;
  bool destructive = false;
  QString symbol;
  bool hover = false;
  bool pressed = false;
  bool ring = false;
  bool enabled = true;
  Appearance appearance = Appearance::light;
  QSize size{80, 30};
};

// A window for keys: the keyboard's ring needs a focused key in an active
// window whose last focus change came from the keyboard.
class KeyPicturesTest : public KeyButtonTest {
 protected:
  void SetUp() override {
    KeyButtonTest::SetUp();
    host_.resize(200, 80);
    host_.show();
    QApplication::setActiveWindow(&host_);
  }

  void apply(KeyButton& key, const KeyState& s) {
    key.setText(s.text);
    key.setProminent(s.prominent);
    key.setDestructive(s.destructive);
    key.setSymbol(s.symbol);
    key.setHovering(s.hover);
    key.setEnabled(s.enabled);
    Theme::setAppearance(&key, s.appearance);
    key.resize(s.size);
    if (key.isDown() != s.pressed) {
      key.setDown(s.pressed);
      if (s.pressed) emit key.pressed();
      else emit key.released();
    }
    key.show();
    if (s.ring) {
      host_.setAttribute(Qt::WA_KeyboardFocusChange);
      key.setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(key.hasFocus());
    } else {
      key.clearFocus();
    }
  }

  QWidget host_;
};

KeyState with(std::function<void(KeyState&)> change) {
  KeyState s;
  change(s);
  return s;
}

const std::vector<std::pair<const char*, KeyState>>& keyStates() {
  static const std::vector<std::pair<const char*, KeyState>> states = {
      {"resting", {}},
      {"hovered", with([](KeyState& s) { s.hover = true; })},
      {"pressed", with([](KeyState& s) { s.pressed = true; })},
      {"keyboard ring", with([](KeyState& s) { s.ring = true; })},
      {"prominent", with([](KeyState& s) { s.prominent = true; })},
      {"prominent with ring", with([](KeyState& s) { s.prominent = s.ring = true; })},
      {"destructive with symbol", with([](KeyState& s) {
         s.destructive = true;
         s.symbol = QStringLiteral("trash");
       })},
      {"disabled", with([](KeyState& s) { s.enabled = false; })},
      {"disabled prominent", with([](KeyState& s) { s.enabled = false, s.prominent = true; })},
      {"odd size", with([](KeyState& s) { s.size = {61, 35}; })},
  };
  return states;
}

// The kept picture shows what painting directly shows, in every state, both
// appearances, at scales 1 and 2, over paper and over nothing. Over paper a
// few pixels of the corners' antialiased rim may be 1/255 apart in a
// channel: a partly covered pixel is rounded once into the picture and once
// more onto the ground, where painting directly rounds it once.
TEST_F(KeyPicturesTest, AKeyFromItsKeptPictureLooksAsPaintedDirectly) {
  for (const auto& [what, state] : keyStates()) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
      KeyState s = state;
      s.appearance = appearance;
      for (qreal scale : {1.0, 2.0}) {
        for (const QColor& ground : {Theme::paper.resolved(appearance), QColor(Qt::transparent)}) {
          SCOPED_TRACE(::testing::Message() << what << (appearance == Appearance::dark ? " dark" : " light")
                                            << " scale " << scale << " ground " << qAlpha(ground.rgba()));
          KeyButton key(QString(), false, &host_);
          apply(key, s);
          key.show();
          const QImage kept = testing::shown(key, scale, ground);
          QImage direct;
          {
            PaintingDirectly directly;
            direct = testing::shown(key, scale, ground);
          }
          const Difference d = difference(kept, direct);
          EXPECT_LE(d.most, qAlpha(ground.rgba()) == 0 ? 0 : 1)
              << d.pixels << " pixels apart, the most at " << d.at.x() << "," << d.at.y();
        }
      }
    }
  }
}

// A key shown, then changed in one thing it shows, paints what a key made
// in the new state paints: its kept picture never outlives what it shows.
TEST_F(KeyPicturesTest, AChangedKeyPaintsWhatAFreshKeyInItsStatePaints) {
  struct Case {
    const char* what;
    KeyState before;
    KeyState after;
    qreal scaleBefore = 1;
    qreal scaleAfter = 1;
  };
  const KeyState resting;
  const KeyState prominent = with([](KeyState& s) { s.prominent = true; });
  const std::vector<Case> cases = {
      {"text changed", resting, with([](KeyState& s) { s.text = QStringLiteral("Saved"); })},
      {"hover on", resting, with([](KeyState& s) { s.hover = true; })},
      {"hover off", with([](KeyState& s) { s.hover = true; }), resting},
      {"pressed", resting, with([](KeyState& s) { s.pressed = true; })},
      {"released", with([](KeyState& s) { s.pressed = true; }), resting},
      {"keyboard ring on", resting, with([](KeyState& s) { s.ring = true; })},
      {"keyboard ring off", with([](KeyState& s) { s.ring = true; }), resting},
      {"made prominent", resting, prominent},
      {"made destructive", resting, with([](KeyState& s) { s.destructive = true; })},
      {"symbol added", resting, with([](KeyState& s) { s.symbol = QStringLiteral("plus"); })},
      {"switched to dark", resting, with([](KeyState& s) { s.appearance = Appearance::dark; })},
      {"prominent switched to dark", prominent, with([](KeyState& s) {
         s.prominent = true;
         s.appearance = Appearance::dark;
       })},
      {"resized", resting, with([](KeyState& s) { s.size = {120, 34}; })},
      {"disabled", with([](KeyState& s) { s.hover = true; }), with([](KeyState& s) {
         s.hover = true;
         s.enabled = false;
       })},
      {"enabled again", with([](KeyState& s) { s.enabled = false; }), resting},
      {"on a finer screen", resting, resting, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QColor ground = Theme::paper.resolved(c.after.appearance);
    KeyButton changed(QString(), false, &host_);
    apply(changed, c.before);
    changed.show();
    const QImage before = testing::shown(changed, c.scaleBefore, ground);
    apply(changed, c.after);
    const QImage after = testing::shown(changed, c.scaleAfter, ground);
    // Painted again unchanged, it copies the picture it kept.
    const quint64 made = Paint::picturesMade();
    EXPECT_EQ(testing::shown(changed, c.scaleAfter, ground), after);
    EXPECT_EQ(Paint::picturesMade(), made);
    // (The fresh key takes the keyboard from it, if it had it.)
    KeyButton fresh(QString(), false, &host_);
    apply(fresh, c.after);
    fresh.show();
    const QImage expected = testing::shown(fresh, c.scaleAfter, ground);
    ASSERT_NE(before, expected) << "the change does not show";
    const Difference d = difference(after, expected);
    EXPECT_EQ(d.most, 0) << d.pixels << " pixels apart, the most at " << d.at.x() << "," << d.at.y();
  }
}

}  // namespace
}  // namespace velmo
