// ChartCard: one chart the agent drew with its chart tool, under the answer:
// a bar, line or ring chart in shades of the ink colour, with its title and,
// for several series or a ring, a legend. Painted by hand; it keeps no state
// but the chart.
//
//   auto* card = new ChartCard(turn.charts[0]);
//   layout->addWidget(card);   // height for width: title, chart, legend
//
// The chart tool only makes charts with at least one label and one series,
// one value per label in every series, at most 60 labels and exactly one
// series for a ring. The card still copes with anything a stored chat holds:
// values without a label are not drawn, and a ring without a series is empty.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chart_tool.h"

namespace velmo {

class ChartCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 12;
  static constexpr qreal kCornerRadius = 12;
  static constexpr qreal kFillOpacity = 0.04;
  static constexpr int kSpacing = 8;
  static constexpr qreal kTitleSize = 13;
  static constexpr int kPieHeight = 180;
  static constexpr int kPlotHeight = 170;
  static constexpr qreal kBarRadius = 3;
  static constexpr qreal kLineWidth = 2;
  static constexpr qreal kPointSymbolSize = 18;  // the dot's area in square points
  static constexpr qreal kGridOpacity = 0.08;
  static constexpr qreal kAxisTextSize = 10;
  static constexpr qreal kInnerRadiusRatio = 0.55;
  static constexpr qreal kAngularInset = 1.5;
  static constexpr qreal kSectorRadius = 3;
  static constexpr qreal kLegendTextSize = 11;
  static constexpr qreal kSwatch = 9;
  static constexpr qreal kSwatchRadius = 2;
  static constexpr qreal kSwatchGap = 5;
  static constexpr qreal kLegendSpacing = 10;

  explicit ChartCard(ChartSpec chart, QWidget* parent = nullptr);

  const ChartSpec& chart() const { return chart_; }

  // --- The chart's numbers and colours -------------------------------------------
  // A whole value as an integer ("12", "-3"), any other with two decimals
  // ("2.50", "0.33"); never the user's decimal comma.
  static std::string format(double value);
  // The ink opacity of a series: max(0.2, 0.85 − 0.22 × k), k the position of
  // the first series of that name (0 for a name not in the chart).
  static double shadeOpacity(const ChartSpec& chart, std::string_view series);
  static QColor shade(const ChartSpec& chart, std::string_view series, const QWidget* widget);
  // The ink opacity of ring slice `index`: max(0.15, 0.9 − index × 0.7 ÷ d),
  // d the number of labels minus one, but 1 under three labels.
  static double sliceOpacity(std::size_t index, std::size_t labelCount);

  // One drawn value: series by series, value by value.
  struct Point {
    std::string label;
    std::string series;
    double value = 0;
  };
  static std::vector<Point> points(const ChartSpec& chart);

  struct LegendEntry {
    std::string text;
    double opacity = 0;
  };
  // Bars and lines: one per series (its name and shade); a ring: one per
  // labelled value ("Rent 40%", "Food 12.50 EUR").
  static std::vector<LegendEntry> legendEntries(const ChartSpec& chart);
  static bool showsLegend(const ChartSpec& chart);
  // A ring's value with its unit: "40%", "40 kg", "40".
  static std::string legendValue(double value, const std::optional<std::string>& unit);
  // "bar chart: Sales by quarter".
  static QString accessibleLabel(const ChartSpec& chart);

  // --- Where things are drawn (widget coordinates) -------------------------------
  QRectF chartRect() const;
  QRectF plotRect() const;  // bars and lines: inside the axes
  struct Bar {
    QRectF rect;
    double opacity = 0;
  };
  std::vector<Bar> bars() const;
  // Line charts: each series' points, in label order.
  std::vector<std::vector<QPointF>> linePoints() const;
  struct Sector {
    double startDegrees = 0;  // clockwise from twelve o'clock
    double spanDegrees = 0;
    double opacity = 0;
  };
  std::vector<Sector> sectors() const;
  // The values the y axis marks with a grid line and a label.
  std::vector<double> yTicks() const;
  // The positions of the labels the x axis writes (others are left out where
  // they would collide).
  std::vector<std::size_t> shownLabels() const;
  // The legend's entries as laid out for the current width.
  std::vector<QRectF> legendRects() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Axis {
    double low = 0;
    double high = 1;
    double step = 1;
  };
  Axis yAxis() const;
  int titleHeight(int innerWidth) const;
  int legendHeight(int innerWidth) const;
  std::vector<QRectF> layoutLegend(qreal left, qreal top, qreal width) const;
  qreal yLabelWidth() const;
  QString tickLabel(double value) const;
  double yPosition(double value, const QRectF& plot, const Axis& axis) const;
  int chartHeight() const;

  void paintAxes(QPainter& p, const QRectF& plot, const Axis& axis);
  void paintBars(QPainter& p);
  void paintLines(QPainter& p);
  void paintRing(QPainter& p);
  void paintLegend(QPainter& p);

  ChartSpec chart_;
};

}  // namespace velmo
