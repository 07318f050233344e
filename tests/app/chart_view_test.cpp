// Charts under an answer: their numbers, colours and legends, and the cards
// rendered offscreen.
#include "app/orb/views/chart_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "app/look/theme.h"

namespace velmo {
namespace VELMO_UNITY_ID {

ChartSpec spec(ChartSpec::Kind kind, std::string title, std::vector<std::string> labels,
               std::vector<ChartSpec::Series> series, std::optional<std::string> unit = std::nullopt) {
  ChartSpec chart;
  chart.kind = kind;
  chart.title = std::move(title);
  chart.labels = std::move(labels);
  chart.series = std::move(series);
  chart.unit = std::move(unit);
  return chart;
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

// Lays the card out at a width and shows it, so that geometry is real.
void place(ChartCard& card, int width = 420) {
  card.resize(width, card.heightForWidth(width));
  card.show();
}

TEST(ChartCard, FormatWritesWholeValuesAsIntegersAndOthersWithTwoDecimals) {
  struct Case {
    double value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {12, "12"},         {-3, "-3"},        {3.0, "3"},       {0, "0"},          {-0.0, "0"},
      {2.5, "2.50"},      {1.0 / 3, "0.33"}, {-1, "-1"},       {0.005, "0.01"},   {-2.675, "-2.67"},
      {1e15, "1000000000000000"},            {1234567.891, "1234567.89"},          {99.999, "100.00"},
      // No integer form beyond 64 bits: the decimals then.
      {1e19, "10000000000000000000.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChartCard::format(c.value), c.expected) << c.value;
  EXPECT_EQ(ChartCard::format(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(ChartCard, SeriesShadesFadeByPositionOfTheFirstSeriesOfThatName) {
  const ChartSpec chart = spec(ChartSpec::Kind::line, "", {"a"},
                               {{"North", {1}}, {"South", {2}}, {"East", {3}}, {"West", {4}}, {"North", {5}},
                                {"Far", {6}}});
  struct Case {
    std::string series;
    double opacity;
  };
  const std::vector<Case> cases = {
      {"North", 0.85}, {"South", 0.63}, {"East", 0.41}, {"West", 0.2}, {"Far", 0.2}, {"Unknown", 0.85},
  };
  for (const Case& c : cases) EXPECT_NEAR(ChartCard::shadeOpacity(chart, c.series), c.opacity, 1e-9) << c.series;
  // The colour is the ink of the widget's appearance at that opacity.
  QWidget dark;
  Theme::setAppearance(&dark, Appearance::dark);
  const QColor south = ChartCard::shade(chart, "South", &dark);
  EXPECT_EQ(south.rgb(), Theme::ink.dark.rgb());
  EXPECT_NEAR(south.alphaF(), 0.63, 0.002);
}

TEST(ChartCard, SlicesFadeEvenlyFromFirstToLast) {
  struct Case {
    std::size_t labels;
    std::vector<double> opacities;
  };
  const std::vector<Case> cases = {
      {1, {0.9}},
      {2, {0.9, 0.2}},
      {3, {0.9, 0.55, 0.2}},
      {5, {0.9, 0.725, 0.55, 0.375, 0.2}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < c.opacities.size(); ++i)
      EXPECT_NEAR(ChartCard::sliceOpacity(i, c.labels), c.opacities[i], 1e-9) << c.labels << " / " << i;
  }
  // Never below 0.15, whatever the index.
  EXPECT_NEAR(ChartCard::sliceOpacity(9, 3), 0.15, 1e-9);
}

TEST(ChartCard, LegendsNameSeriesOrRingValuesWithTheirUnit) {
  EXPECT_EQ(ChartCard::legendValue(40, "%"), "40%");
  EXPECT_EQ(ChartCard::legendValue(40, "kg"), "40 kg");
  EXPECT_EQ(ChartCard::legendValue(2.5, std::nullopt), "2.50");
  EXPECT_EQ(ChartCard::legendValue(-1, "°C"), "-1 °C");

  const ChartSpec ring = spec(ChartSpec::Kind::pie, "Budget", {"Rent", "Food", "Fun"}, {{"Share", {40, 12.5, 3}}}, "%");
  const auto entries = ChartCard::legendEntries(ring);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text, "Rent 40%");
  EXPECT_EQ(entries[1].text, "Food 12.50%");
  EXPECT_EQ(entries[2].text, "Fun 3%");
  EXPECT_NEAR(entries[1].opacity, 0.55, 1e-9);

  struct Case {
    ChartSpec chart;
    bool legend;
  };
  const std::vector<Case> cases = {
      {spec(ChartSpec::Kind::bar, "", {"a"}, {{"One", {1}}}), false},
      {spec(ChartSpec::Kind::line, "", {"a"}, {{"One", {1}}}), false},
      {spec(ChartSpec::Kind::bar, "", {"a"}, {{"One", {1}}, {"Two", {2}}}), true},
      {spec(ChartSpec::Kind::pie, "", {"a"}, {{"One", {1}}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(ChartCard::showsLegend(c.chart), c.legend);
  const auto series = ChartCard::legendEntries(spec(ChartSpec::Kind::line, "", {"a"}, {{"A", {1}}, {"B", {1}}, {"C", {1}}}));
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[2].text, "C");
  EXPECT_NEAR(series[2].opacity, 0.41, 1e-9);
}

TEST(ChartCard, PointsGoSeriesBySeriesAndOnlyWhereThereIsALabel) {
  const ChartSpec chart = spec(ChartSpec::Kind::bar, "", {"Q1", "Q2"}, {{"2024", {1, 2, 99}}, {"2025", {3}}});
  const auto points = ChartCard::points(chart);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].label, "Q1");
  EXPECT_EQ(points[1].series, "2024");
  EXPECT_EQ(points[1].value, 2);
  EXPECT_EQ(points[2].series, "2025");
  EXPECT_EQ(points[2].label, "Q1");
}

TEST(ChartCard, TheCardsRowsFollowTheChart) {
  ChartCard titled(spec(ChartSpec::Kind::bar, "Sales by quarter", {"Q1", "Q2"}, {{"Sales", {12, 7.5}}}));
  ChartCard untitled(spec(ChartSpec::Kind::bar, "", {"Q1", "Q2"}, {{"Sales", {12, 7.5}}}));
  ChartCard ring(spec(ChartSpec::Kind::pie, "", {"A", "B"}, {{"S", {1, 2}}}));
  place(titled);
  place(untitled);
  place(ring);
  // No title row without a title: the chart starts right under the padding.
  EXPECT_EQ(untitled.chartRect().top(), ChartCard::kPadding);
  EXPECT_GT(titled.chartRect().top(), ChartCard::kPadding + ChartCard::kSpacing);
  EXPECT_EQ(untitled.chartRect().height(), 170);
  EXPECT_EQ(ring.chartRect().height(), 180);
  EXPECT_EQ(untitled.height(), 12 + 170 + 12);
  EXPECT_TRUE(untitled.legendRects().empty());
  ASSERT_EQ(ring.legendRects().size(), 2u);
  EXPECT_EQ(ring.height(), 12 + 180 + 8 + int(std::ceil(ring.legendRects()[0].height())) + 12);
  EXPECT_EQ(titled.accessibleName(), QStringLiteral("bar chart: Sales by quarter"));
  EXPECT_EQ(ring.accessibleName(), QStringLiteral("pie chart: "));
}

TEST(ChartCard, SixtyLabelsOfBarsKeepTheirOrderAndOnlySomeLabelsAreWritten) {
  std::vector<std::string> labels;
  std::vector<double> values;
  for (int i = 0; i < 60; ++i) {
    labels.push_back("Day " + std::to_string(i + 1));
    values.push_back(std::sin(i / 6.0) * 40 + 50);
  }
  ChartCard card(spec(ChartSpec::Kind::bar, "Sixty days", labels, {{"Visits", values}}));
  place(card);
  const auto bars = card.bars();
  ASSERT_EQ(bars.size(), 60u);
  for (std::size_t i = 1; i < bars.size(); ++i) EXPECT_GT(bars[i].rect.left(), bars[i - 1].rect.left());
  EXPECT_GE(bars.front().rect.left(), card.plotRect().left());
  EXPECT_LE(bars.back().rect.right(), card.plotRect().right() + 0.01);
  // The tallest bar reaches the highest value; every bar stands on zero.
  const double zero = card.plotRect().bottom();
  for (const auto& bar : bars) EXPECT_NEAR(bar.rect.bottom(), zero, 0.01);
  const auto shown = card.shownLabels();
  EXPECT_GT(shown.size(), 2u);
  EXPECT_LT(shown.size(), 60u);
  EXPECT_EQ(shown.front(), 0u);
  // The axis marks cover the values with round steps from zero.
  const auto ticks = card.yTicks();
  ASSERT_GE(ticks.size(), 3u);
  EXPECT_EQ(ticks.front(), 0);
  EXPECT_GE(ticks.back(), 90);
  EXPECT_EQ(ticks[1] - ticks[0], 20);
}

TEST(ChartCard, GroupsBarsSideBySideAndDrawsNegativeValuesDown) {
  ChartCard card(spec(ChartSpec::Kind::bar, "", {"A", "B"}, {{"2024", {10, -5}}, {"2025", {4, 6}}}));
  place(card);
  const auto bars = card.bars();
  ASSERT_EQ(bars.size(), 4u);
  // Series 2024 then 2025; within label A, 2024 left of 2025, touching.
  EXPECT_NEAR(bars[0].rect.right(), bars[2].rect.left(), 0.01);
  EXPECT_NEAR(bars[0].opacity, 0.85, 1e-9);
  EXPECT_NEAR(bars[2].opacity, 0.63, 1e-9);
  // -5 hangs below the zero line, 10 stands on it.
  EXPECT_NEAR(bars[1].rect.top(), bars[0].rect.bottom(), 0.01);
  EXPECT_GT(bars[1].rect.bottom(), bars[0].rect.bottom());
  EXPECT_LT(card.yTicks().front(), 0);
}

TEST(ChartCard, ARingOfOneSeriesSharesTheCircleByValue) {
  ChartCard card(spec(ChartSpec::Kind::pie, "Where the time went",
                      {"Meetings", "Focus", "E-mail", "Breaks", "Other", "No value"},
                      {{"Hours", {12, 18, 6, 3, 1}}}, "h"));
  place(card);
  const auto sectors = card.sectors();
  ASSERT_EQ(sectors.size(), 5u);
  EXPECT_NEAR(sectors[0].startDegrees, 0, 1e-9);
  EXPECT_NEAR(sectors[0].spanDegrees, 12.0 / 40 * 360, 1e-9);
  EXPECT_NEAR(sectors[1].startDegrees, sectors[0].spanDegrees, 1e-9);
  EXPECT_NEAR(sectors[4].startDegrees + sectors[4].spanDegrees, 360, 1e-9);
  // Six labels: the slices fade over six steps, though five are drawn.
  EXPECT_NEAR(sectors[4].opacity, ChartCard::sliceOpacity(4, 6), 1e-9);
  EXPECT_EQ(ChartCard::legendEntries(card.chart()).size(), 5u);
  EXPECT_TRUE(card.yTicks().empty());

  // A ring without a series draws nothing and lists nothing.
  ChartCard empty(spec(ChartSpec::Kind::pie, "", {"A"}, {}));
  place(empty);
  EXPECT_TRUE(empty.sectors().empty());
  EXPECT_TRUE(ChartCard::legendEntries(empty.chart()).empty());
  empty.grab();
}

TEST(ChartCard, RendersEveryKindLightAndDark) {
  std::vector<std::string> days;
  std::vector<double> visits;
  for (int i = 0; i < 60; ++i) {
    days.push_back(std::to_string(i + 1) + " Mar");
    visits.push_back(std::round(std::sin(i / 6.0) * 40 + 50));
  }
  const std::vector<ChartSpec> charts = {
      spec(ChartSpec::Kind::bar, "Revenue by quarter", {"Q1", "Q2", "Q3", "Q4"},
           {{"2024", {12, 18.5, 9, 21}}, {"2025", {14, 20, 16, 25}}}, "MEUR"),
      spec(ChartSpec::Kind::bar, "Visits over sixty days", days, {{"Visits", visits}}),
      spec(ChartSpec::Kind::line, "Temperature", {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
           {{"Stockholm", {3, 5, 4, 7, 9, 8, 6}}, {"Oslo", {1, 2, 4, 3, 6, 5, 4}}, {"Helsinki", {-2, 0, 1, 1, 3, 2, 0}}},
           "°C"),
      spec(ChartSpec::Kind::pie, "Where the time went", {"Meetings", "Focus", "E-mail", "Breaks", "Other"},
           {{"Hours", {12, 18, 6, 3, 1}}}, "h"),
      spec(ChartSpec::Kind::pie, "", {"Everything"}, {{"Share", {100}}}, "%"),
  };
  for (const bool dark : {false, true}) {
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    QWidget surface;
    Theme::setAppearance(&surface, appearance);
    surface.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&surface);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    std::vector<ChartCard*> cards;
    for (const ChartSpec& chart : charts) {
      cards.push_back(new ChartCard(chart, &surface));
      layout->addWidget(cards.back());
    }
    surface.resize(480, layout->totalHeightForWidth(480));
    surface.show();
    const QImage image = surface.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(dark ? "charts-dark.png" : "charts-light.png")));

    const auto at = [&](ChartCard* card, QPointF point) { return image.pixelColor(card->mapTo(&surface, point.toPoint())); };
    const QColor paper = Theme::paper.resolved(appearance);
    // The card's own tint: ink at 4 % over the paper.
    const QColor tint = at(cards[0], QPointF(4, 30));
    EXPECT_NE(tint.rgb(), paper.rgb());
    EXPECT_LT(std::abs(tint.lightness() - paper.lightness()), 20);
    // A bar's middle is darker (light) or lighter (dark) than the card.
    const auto bar = cards[0]->bars()[3].rect.center();
    const QColor barColor = at(cards[0], bar);
    if (dark) EXPECT_GT(barColor.lightness(), tint.lightness() + 60); else EXPECT_LT(barColor.lightness(), tint.lightness() - 60);
    // The ring's hole shows the card.
    ChartCard* ring = cards[3];
    EXPECT_EQ(at(ring, ring->chartRect().center()).rgb(), tint.rgb());
    // The one-slice ring is closed all round: its top is ink.
    ChartCard* whole = cards[4];
    const QPointF top(whole->chartRect().center().x(), whole->chartRect().top() + 10);
    EXPECT_NE(at(whole, top).rgb(), tint.rgb());
  }
}

}  // namespace
}  // namespace velmo
