#include "app/look/theme.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace velmo {
namespace VELMO_UNITY_ID {

struct Triple {
  double r, g, b;
};

struct ColorCase {
  const char* name;
  const ThemeColor* color;
  Triple light;
  Triple dark;
};

void expectColor(const QColor& c, Triple t, const char* what) {
  // QColor keeps 16 bits a component.
  EXPECT_NEAR(c.redF(), t.r, 1.0 / 65535) << what;
  EXPECT_NEAR(c.greenF(), t.g, 1.0 / 65535) << what;
  EXPECT_NEAR(c.blueF(), t.b, 1.0 / 65535) << what;
  EXPECT_EQ(c.alphaF(), 1.0) << what;
  EXPECT_EQ(c.spec(), QColor::Rgb) << what;
}

TEST(Theme, ColoursAreExactPerAppearance) {
  const ColorCase cases[] = {
      {"ink", &Theme::ink, {0.11, 0.11, 0.115}, {0.93, 0.925, 0.91}},
      {"paper", &Theme::paper, {0.965, 0.96, 0.948}, {0.115, 0.115, 0.12}},
      {"onInk", &Theme::onInk, {0.965, 0.96, 0.948}, {0.115, 0.115, 0.12}},
      {"signal", &Theme::signal, {0.89, 0.36, 0.13}, {0.97, 0.47, 0.21}},
      {"edge", &Theme::edge, {0.11, 0.11, 0.115}, {0.52, 0.52, 0.53}},
      {"well", &Theme::well, {0.918, 0.91, 0.882}, {0.075, 0.075, 0.08}},
      {"screen", &Theme::screen, {0.11, 0.11, 0.115}, {0.04, 0.04, 0.045}},
      {"onScreen", &Theme::onScreen, {0.965, 0.96, 0.948}, {0.965, 0.96, 0.948}},
      {"drop", &Theme::drop, {0.11, 0.11, 0.115}, {0, 0, 0}},
      {"keyLedge", &Theme::keyLedge, {0, 0, 0}, {0.58, 0.575, 0.565}},
  };
  for (const auto& c : cases) {
    expectColor(c.color->resolved(Appearance::light), c.light, c.name);
    expectColor(c.color->resolved(Appearance::dark), c.dark, c.name);
  }
}

TEST(Theme, OnInkIsPaperAndOnScreenIsFixed) {
  EXPECT_EQ(&Theme::onInk, &Theme::paper);
  EXPECT_TRUE(Theme::onScreen.isFixed());
  EXPECT_FALSE(Theme::paper.isFixed());
  EXPECT_EQ(Theme::lightPaper(), Theme::paper.light);
}

TEST(Theme, WidgetsFollowTheNearestForcedAppearanceElseTheApps) {
  QWidget root;
  auto* middle = new QWidget(&root);
  auto* leaf = new QWidget(middle);
  Theme::setAppAppearance(Appearance::light);
  EXPECT_EQ(Theme::ink.in(leaf), Theme::ink.light);

  Theme::setAppearance(&root, Appearance::dark);
  EXPECT_EQ(Theme::appearanceOf(leaf), Appearance::dark);
  EXPECT_EQ(Theme::ink.in(leaf), Theme::ink.dark);

  Theme::setAppearance(middle, Appearance::light);
  EXPECT_EQ(Theme::ink.in(leaf), Theme::ink.light);
  EXPECT_EQ(Theme::ink.in(&root), Theme::ink.dark);

  // Dropping the forced appearances falls back to the app's, at every read.
  Theme::setAppearance(middle, std::nullopt);
  Theme::setAppearance(&root, std::nullopt);
  Theme::setAppAppearance(Appearance::dark);
  EXPECT_EQ(Theme::paper.in(leaf), Theme::paper.dark);
  Theme::setAppAppearance(Appearance::light);
  EXPECT_EQ(Theme::paper.in(leaf), Theme::paper.light);
  EXPECT_EQ(Theme::appearanceOf(nullptr), Appearance::light);
}

TEST(Theme, TintsKeepTheColourAndSetOpacity) {
  QWidget w;
  Theme::setAppearance(&w, Appearance::dark);
  const QColor faint = Theme::ink.in(&w, 0.25);
  EXPECT_EQ(faint.rgb(), Theme::ink.dark.rgb());
  EXPECT_NEAR(faint.alphaF(), 0.25, 1.0 / 255);
  EXPECT_NEAR(Theme::secondary(&w).alphaF(), 0.55, 1.0 / 255);
}

TEST(Theme, PaletteCarriesTheAppearancesColours) {
  for (const auto appearance : {Appearance::light, Appearance::dark}) {
    const QPalette p = Theme::palette(appearance);
    EXPECT_EQ(p.color(QPalette::Window), Theme::paper.resolved(appearance));
    EXPECT_EQ(p.color(QPalette::WindowText), Theme::ink.resolved(appearance));
    EXPECT_EQ(p.color(QPalette::Text), Theme::ink.resolved(appearance));
    EXPECT_EQ(p.color(QPalette::Highlight), Theme::signal.resolved(appearance));
  }
}

}  // namespace
}  // namespace velmo
