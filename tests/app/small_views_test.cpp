#include "app/look/small_views.h"

#include <gtest/gtest.h>

#include <QImage>

#include "app/look/fonts.h"
#include "app/look/theme.h"

namespace velmo {
namespace VELMO_UNITY_ID {

QImage render(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(SmallViews, DottedRuleDotsEverySixPoints) {
  struct Case {
    int width;
    std::vector<int> dots;
  };
  for (const Case& c : {Case{13, {0, 6, 12}}, Case{12, {0, 6}}, Case{1, {0}}, Case{0, {}}, Case{-4, {}}}) {
    EXPECT_EQ(DottedRule::dotPositions(c.width), c.dots) << c.width;
  }
  DottedRule rule(QColor(Qt::black));
  rule.resize(13, 2);
  const QImage img = render(rule);
  for (int x = 0; x < 13; ++x) {
    const bool dot = x % 6 < 2;
    EXPECT_EQ(qAlpha(img.pixel(x, 0)), dot ? 255 : 0) << x;
    EXPECT_EQ(qAlpha(img.pixel(x, 1)), dot ? 255 : 0) << x;
  }
}

TEST(SmallViews, SignalLightIsASquare) {
  SignalLight light(QColor(255, 0, 0), 8);
  light.resize(light.sizeHint());
  EXPECT_EQ(light.size(), QSize(8, 8));
  const QImage img = render(light);
  // The corners are lit: a square, not a dot.
  for (const QPoint p : {QPoint(0, 0), QPoint(7, 0), QPoint(0, 7), QPoint(7, 7)}) {
    EXPECT_EQ(img.pixel(p), QColor(255, 0, 0).rgb());
  }
  SignalLight themed;
  Theme::setAppearance(&themed, Appearance::dark);
  EXPECT_EQ(themed.color(), Theme::signal.dark);
}

TEST(SmallViews, LegendIsUpperCaseMonospacedCaption) {
  Legend legend(QStringLiteral("Sound <b>cues</b>"));
  const QFont font = Legend::legendFont();
  EXPECT_EQ(font.family(), Fonts::monospacedFamily());
  EXPECT_EQ(font.weight(), QFont::Medium);
  EXPECT_NEAR(font.letterSpacing(), 0.6, 1.0 / 64);  // kept in 26.6 fixed point
  EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
  // Plain text: the markup is measured as characters.
  EXPECT_EQ(legend.sizeHint().width(),
            int(std::ceil(QFontMetricsF(font).horizontalAdvance(QStringLiteral("SOUND <B>CUES</B>")))));
}

}  // namespace
}  // namespace velmo
