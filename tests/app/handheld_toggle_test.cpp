#include "app/look/handheld_toggle.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "app/look/motion.h"
#include "app/look/theme.h"

namespace velmo {
namespace VELMO_UNITY_ID {

QImage render(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

class HandheldToggleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    Theme::setAppearance(&toggle, Appearance::light);
    toggle.resize(200, 22);
  }
  void TearDown() override { Motion::setReduced(false); }
  HandheldToggle toggle{QStringLiteral("Play sounds")};
};

TEST_F(HandheldToggleTest, SwitchAndKnobGeometryFollowTheState) {
  EXPECT_EQ(toggle.switchRect(), QRectF(162, 0, 38, 22));
  EXPECT_EQ(toggle.knobRect(), QRectF(164.5, 2.5, 15, 15).translated(0, 0));
  QImage img = render(toggle);
  // Off: a well track, a white knob with an edge border at the leading end.
  EXPECT_EQ(img.pixel(192, 11), Theme::well.light.rgb());
  EXPECT_EQ(img.pixel(172, 10), QColor(Qt::white).rgb());
  EXPECT_EQ(img.pixel(172, 3), Theme::edge.light.rgb());
  // The track's border: 1.5 points of edge inside the switch.
  EXPECT_EQ(img.pixel(181, 0), Theme::edge.light.rgb());
  toggle.setChecked(true);
  EXPECT_EQ(toggle.knobRect().left(), 162 + 38 - 2.5 - 15);
  img = render(toggle);
  EXPECT_EQ(img.pixel(168, 11), Theme::ink.light.rgb());
  EXPECT_EQ(img.pixel(190, 10), Theme::paper.light.rgb());
  // No knob border when on.
  EXPECT_EQ(img.pixel(190, 4), Theme::paper.light.rgb());
}

TEST_F(HandheldToggleTest, TheWholeRowFlipsItUnlessDisabled) {
  QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(10, 11));
  EXPECT_TRUE(toggle.isChecked());
  // The knob went with the click to the right end, and back with the next.
  EXPECT_EQ(toggle.knobRect().left(), 162 + 38 - 2.5 - 15);
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(10, 11));
  EXPECT_EQ(toggle.knobRect().left(), 162 + 2.5);
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(10, 11));
  toggle.setEnabled(false);
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(180, 11));
  EXPECT_TRUE(toggle.isChecked());
  EXPECT_EQ(toggled.count(), 3);
  // Faded as one layer: the track is 45 % opaque, not more where parts overlap.
  toggle.setChecked(false);
  EXPECT_NEAR(qAlpha(render(toggle).pixel(172, 10)), 0.45 * 255, 1);
}

TEST_F(HandheldToggleTest, IsOneCheckBoxForAssistiveTechnology) {
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&toggle);
  ASSERT_NE(a11y, nullptr);
  EXPECT_EQ(a11y->role(), QAccessible::CheckBox);
  EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Play sounds"));
  EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("Off"));
  QAccessibleActionInterface* actions = a11y->actionInterface();
  ASSERT_NE(actions, nullptr);
  actions->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(toggle.isChecked());
  EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("On"));
  EXPECT_TRUE(a11y->state().checked);
  // A disabled switch stays as it is, for a click and for assistive
  // technology alike.
  toggle.setEnabled(false);
  actions->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(toggle.isChecked());
}

}  // namespace
}  // namespace velmo
