#include "app/look/key_button.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/theme.h"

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

}  // namespace
}  // namespace velmo
