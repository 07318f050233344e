#include "app/look/small_views.h"

#include <gtest/gtest.h>

#include <QImage>

#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "qt/pictures.h"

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

QImage shownDirectly(QWidget& w, qreal scale, const QColor& ground) {
  Paint::setPicturesKept(false);
  QImage image = testing::shown(w, scale, ground);
  Paint::setPicturesKept(true);
  return image;
}

// The dots copied from the kept strip are the dots filled one by one, to
// the bit: the strip holds each dot's colour as filling it would blend it.
TEST(SmallViews, DottedRuleFromItsStripLooksAsFilledDotByDot) {
  struct Case {
    const char* what;
    std::optional<QColor> colour;
    Appearance appearance;
    int width;
  };
  for (const Case& c : {Case{"ink light", std::nullopt, Appearance::light, 301},
                        Case{"ink dark", std::nullopt, Appearance::dark, 300},
                        Case{"own colour, half clear", QColor(200, 40, 10, 128), Appearance::light, 17},
                        Case{"one dot", std::nullopt, Appearance::light, 1}}) {
    for (qreal scale : {1.0, 2.0}) {
      for (const QColor& ground : {Theme::paper.resolved(c.appearance), QColor(Qt::transparent)}) {
        SCOPED_TRACE(::testing::Message() << c.what << " scale " << scale << " ground alpha " << ground.alpha());
        DottedRule rule(c.colour);
        Theme::setAppearance(&rule, c.appearance);
        rule.resize(c.width, DottedRule::kDot);
        const QImage kept = testing::shown(rule, scale, ground);
        EXPECT_EQ(kept, shownDirectly(rule, scale, ground));
      }
    }
  }
}

// Changed in width, colour or appearance, a rule paints what a rule made so
// paints.
TEST(SmallViews, AChangedDottedRulePaintsWhatAFreshOnePaints) {
  struct Look {
    std::optional<QColor> colour;
    Appearance appearance = Appearance::light;
    int width = 40;
  };
  struct Case {
    const char* what;
    Look before;
    Look after;
  };
  for (const Case& c : {Case{"wider", {}, {std::nullopt, Appearance::light, 70}},
                        Case{"narrower", {}, {std::nullopt, Appearance::light, 13}},
                        Case{"own colour", {}, {QColor(Qt::red), Appearance::light, 40}},
                        Case{"own colour dropped", {QColor(Qt::red)}, {}},
                        Case{"switched to dark", {}, {std::nullopt, Appearance::dark, 40}}}) {
    SCOPED_TRACE(c.what);
    const auto apply = [](DottedRule& rule, const Look& look) {
      rule.setColor(look.colour);
      Theme::setAppearance(&rule, look.appearance);
      rule.resize(look.width, DottedRule::kDot);
    };
    const QColor ground = Theme::paper.resolved(c.after.appearance);
    DottedRule changed;
    apply(changed, c.before);
    const QImage before = testing::shown(changed, 1, ground);
    apply(changed, c.after);
    DottedRule fresh;
    apply(fresh, c.after);
    const QImage expected = testing::shown(fresh, 1, ground);
    ASSERT_NE(before, expected) << "the change does not show";
    EXPECT_EQ(testing::shown(changed, 1, ground), expected);
    // Painted again unchanged, it copies the strip it kept.
    const quint64 made = Paint::picturesMade();
    EXPECT_EQ(testing::shown(changed, 1, ground), expected);
    EXPECT_EQ(Paint::picturesMade(), made);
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
