#include "app/orb/views/chart_view.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "app/orb/views/view_styles.h"

namespace velmo {

namespace {

QFont titleFont() { return Fonts::system(ChartCard::kTitleSize, QFont::DemiBold); }
QFont axisFont() { return Fonts::system(ChartCard::kAxisTextSize); }
QFont legendFont() { return Fonts::system(ChartCard::kLegendTextSize); }

std::string kindWord(ChartSpec::Kind kind) { return chart_kind::rawValue(kind); }

std::size_t pieCount(const ChartSpec& chart) {
  if (chart.series.empty()) return 0;
  return std::min(chart.labels.size(), chart.series.front().values.size());
}

// A point at an angle measured clockwise from twelve o'clock.
QPointF polar(const QPointF& center, qreal radius, qreal radians) {
  return center + QPointF(radius * std::sin(radians), -radius * std::cos(radians));
}

}  // namespace

ChartCard::ChartCard(ChartSpec chart, QWidget* parent) : QWidget(parent), chart_(std::move(chart)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(accessibleLabel(chart_));
}

// --- Numbers and colours ------------------------------------------------------------

std::string ChartCard::format(double value) {
  // Halves round away from zero, as in the whole-number test of the chart's
  // own numbers; beyond the 64-bit range there is no integer form.
  const double rounded = std::round(value);
  if (rounded == value && std::fabs(value) < 9.2e18) return std::to_string(static_cast<long long>(value));
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return "nan";
  return std::string(buffer, result.ptr);
}

double ChartCard::shadeOpacity(const ChartSpec& chart, std::string_view series) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    if (chart.series[i].name == series) {
      k = i;
      break;
    }
  }
  return std::max(0.2, 0.85 - 0.22 * static_cast<double>(k));
}

QColor ChartCard::shade(const ChartSpec& chart, std::string_view series, const QWidget* widget) {
  return Theme::ink.in(widget, shadeOpacity(chart, series));
}

double ChartCard::sliceOpacity(std::size_t index, std::size_t labelCount) {
  const double d = labelCount < 3 ? 1.0 : static_cast<double>(labelCount - 1);
  return std::max(0.15, 0.9 - static_cast<double>(index) * 0.7 / d);
}

std::vector<ChartCard::Point> ChartCard::points(const ChartSpec& chart) {
  std::vector<Point> out;
  for (const auto& series : chart.series) {
    const std::size_t n = std::min(series.values.size(), chart.labels.size());
    for (std::size_t i = 0; i < n; ++i) out.push_back(Point{chart.labels[i], series.name, series.values[i]});
  }
  return out;
}

std::string ChartCard::legendValue(double value, const std::optional<std::string>& unit) {
  std::string text = format(value);
  if (!unit) return text;
  if (*unit == "%") return text + "%";
  return text + " " + *unit;
}

std::vector<ChartCard::LegendEntry> ChartCard::legendEntries(const ChartSpec& chart) {
  std::vector<LegendEntry> out;
  if (chart.kind == ChartSpec::Kind::pie) {
    const std::size_t n = pieCount(chart);
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back({chart.labels[i] + " " + legendValue(chart.series.front().values[i], chart.unit),
                     sliceOpacity(i, chart.labels.size())});
    }
  } else {
    for (const auto& series : chart.series) out.push_back({series.name, shadeOpacity(chart, series.name)});
  }
  return out;
}

bool ChartCard::showsLegend(const ChartSpec& chart) {
  return chart.series.size() > 1 || chart.kind == ChartSpec::Kind::pie;
}

QString ChartCard::accessibleLabel(const ChartSpec& chart) {
  return QString::fromStdString(kindWord(chart.kind) + " chart: " + chart.title);
}

// --- Layout ----------------------------------------------------------------------------

int ChartCard::chartHeight() const { return chart_.kind == ChartSpec::Kind::pie ? kPieHeight : kPlotHeight; }

int ChartCard::titleHeight(int innerWidth) const {
  if (chart_.title.empty()) return 0;
  const QFontMetricsF metrics(titleFont());
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(1, innerWidth), 10000),
                                             Qt::TextWordWrap | Qt::AlignLeft, QString::fromStdString(chart_.title));
  return int(std::ceil(bounds.height()));
}

std::vector<QRectF> ChartCard::layoutLegend(qreal left, qreal top, qreal width) const {
  std::vector<QRectF> out;
  if (!showsLegend(chart_)) return out;
  const QFontMetricsF metrics(legendFont());
  const qreal lineHeight = std::max<qreal>(kSwatch, metrics.height());
  qreal x = 0;
  qreal y = 0;
  for (const auto& entry : legendEntries(chart_)) {
    const qreal textWidth = metrics.horizontalAdvance(QString::fromStdString(entry.text));
    const qreal entryWidth = std::min(width, kSwatch + kSwatchGap + std::ceil(textWidth));
    if (x > 0 && x + entryWidth > width) {
      x = 0;
      y += lineHeight + kLegendSpacing;
    }
    out.emplace_back(left + x, top + y, entryWidth, lineHeight);
    x += entryWidth + kLegendSpacing;
  }
  return out;
}

int ChartCard::legendHeight(int innerWidth) const {
  const auto rects = layoutLegend(0, 0, innerWidth);
  if (rects.empty()) return 0;
  return int(std::ceil(rects.back().bottom()));
}

int ChartCard::heightForWidth(int width) const {
  const int inner = std::max(1, width - 2 * kPadding);
  int height = kPadding;
  if (const int title = titleHeight(inner); title > 0) height += title + kSpacing;
  height += chartHeight();
  if (showsLegend(chart_)) height += kSpacing + legendHeight(inner);
  return height + kPadding;
}

QSize ChartCard::sizeHint() const { return {360, heightForWidth(360)}; }

// Layouts size the card by its height for their width; the minimum must not
// be the taller card of a narrow width.
QSize ChartCard::minimumSizeHint() const { return {160, 2 * kPadding + chartHeight()}; }

QRectF ChartCard::chartRect() const {
  const int inner = std::max(1, width() - 2 * kPadding);
  qreal top = kPadding;
  if (const int title = titleHeight(inner); title > 0) top += title + kSpacing;
  return QRectF(kPadding, top, inner, chartHeight());
}

std::vector<QRectF> ChartCard::legendRects() const {
  const QRectF chart = chartRect();
  return layoutLegend(chart.left(), chart.bottom() + kSpacing, chart.width());
}

// --- Axes -------------------------------------------------------------------------------

ChartCard::Axis ChartCard::yAxis() const {
  double low = 0;
  double high = 0;
  for (const auto& point : points(chart_)) {
    if (!std::isfinite(point.value)) continue;
    low = std::min(low, point.value);
    high = std::max(high, point.value);
  }
  if (high - low <= 0) high = low + 1;
  // About five steps of 1, 2 or 5 times a power of ten.
  const double rough = (high - low) / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double error = rough / power;
  const double factor = error >= std::sqrt(50.0) ? 10 : error >= std::sqrt(10.0) ? 5 : error >= std::sqrt(2.0) ? 2 : 1;
  Axis axis;
  axis.step = factor * power;
  axis.low = std::floor(low / axis.step) * axis.step;
  axis.high = std::ceil(high / axis.step) * axis.step;
  if (axis.high <= axis.low) axis.high = axis.low + axis.step;
  return axis;
}

std::vector<double> ChartCard::yTicks() const {
  std::vector<double> out;
  if (chart_.kind == ChartSpec::Kind::pie) return out;
  const Axis axis = yAxis();
  const int steps = int(std::llround((axis.high - axis.low) / axis.step));
  for (int i = 0; i <= steps && i <= 100; ++i) {
    double value = axis.low + i * axis.step;
    if (std::fabs(value) < axis.step * 1e-9) value = 0;
    out.push_back(value);
  }
  return out;
}

QString ChartCard::tickLabel(double value) const {
  const double step = yAxis().step;
  const int decimals = step >= 1 ? 0 : std::min(10, int(std::ceil(-std::log10(step) - 1e-9)));
  return QLocale().toString(value, 'f', decimals);
}

qreal ChartCard::yLabelWidth() const {
  const QFontMetricsF metrics(axisFont());
  qreal widest = 0;
  for (double tick : yTicks()) widest = std::max(widest, metrics.horizontalAdvance(tickLabel(tick)));
  return std::ceil(widest);
}

QRectF ChartCard::plotRect() const {
  const QRectF chart = chartRect();
  const QFontMetricsF metrics(axisFont());
  const qreal labelGap = 5;
  const qreal top = std::ceil(metrics.height() / 2);
  const qreal bottom = std::ceil(metrics.height()) + labelGap;
  return QRectF(chart.left(), chart.top() + top, std::max<qreal>(1, chart.width() - yLabelWidth() - labelGap),
                std::max<qreal>(1, chart.height() - top - bottom));
}

double ChartCard::yPosition(double value, const QRectF& plot, const Axis& axis) const {
  const double fraction = (value - axis.low) / (axis.high - axis.low);
  return plot.bottom() - fraction * plot.height();
}

std::vector<std::size_t> ChartCard::shownLabels() const {
  std::vector<std::size_t> out;
  if (chart_.kind == ChartSpec::Kind::pie || chart_.labels.empty()) return out;
  const QRectF plot = plotRect();
  const double band = plot.width() / double(chart_.labels.size());
  const QFontMetricsF metrics(axisFont());
  qreal widest = 0;
  for (const auto& label : chart_.labels)
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(label)));
  // A label is cut rather than wider than a sixth of the plot.
  widest = std::min(widest, std::max<qreal>(24, plot.width() / 6));
  const auto stride = static_cast<std::size_t>(std::max(1.0, std::ceil((widest + 6) / band)));
  for (std::size_t i = 0; i < chart_.labels.size(); i += stride) out.push_back(i);
  return out;
}

// --- Marks --------------------------------------------------------------------------------

std::vector<ChartCard::Bar> ChartCard::bars() const {
  std::vector<Bar> out;
  if (chart_.kind != ChartSpec::Kind::bar || chart_.labels.empty() || chart_.series.empty()) return out;
  const QRectF plot = plotRect();
  const Axis axis = yAxis();
  const double band = plot.width() / double(chart_.labels.size());
  const double group = band * 0.8;
  const double barWidth = group / double(chart_.series.size());
  const double zero = yPosition(std::clamp(0.0, axis.low, axis.high), plot, axis);
  for (std::size_t s = 0; s < chart_.series.size(); ++s) {
    const auto& series = chart_.series[s];
    const std::size_t n = std::min(series.values.size(), chart_.labels.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(series.values[i])) continue;
      const double x = plot.left() + band * double(i) + (band - group) / 2 + barWidth * double(s);
      const double y = yPosition(series.values[i], plot, axis);
      out.push_back(Bar{QRectF(QPointF(x, std::min(y, zero)), QPointF(x + barWidth, std::max(y, zero))),
                        shadeOpacity(chart_, series.name)});
    }
  }
  return out;
}

std::vector<std::vector<QPointF>> ChartCard::linePoints() const {
  std::vector<std::vector<QPointF>> out;
  if (chart_.kind != ChartSpec::Kind::line || chart_.labels.empty()) return out;
  const QRectF plot = plotRect();
  const Axis axis = yAxis();
  const double band = plot.width() / double(chart_.labels.size());
  for (const auto& series : chart_.series) {
    std::vector<QPointF> line;
    const std::size_t n = std::min(series.values.size(), chart_.labels.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(series.values[i])) continue;
      line.emplace_back(plot.left() + band * (double(i) + 0.5), yPosition(series.values[i], plot, axis));
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<ChartCard::Sector> ChartCard::sectors() const {
  std::vector<Sector> out;
  if (chart_.kind != ChartSpec::Kind::pie) return out;
  const std::size_t n = pieCount(chart_);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = chart_.series.front().values[i];
    if (std::isfinite(v) && v > 0) total += v;
  }
  if (total <= 0) return out;
  double start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = chart_.series.front().values[i];
    if (!std::isfinite(v) || v <= 0) continue;
    const double span = v / total * 360.0;
    out.push_back(Sector{start, span, sliceOpacity(i, chart_.labels.size())});
    start += span;
  }
  return out;
}

// --- Painting --------------------------------------------------------------------------------

void ChartCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  Paint::fillRounded(p, QRectF(rect()), kCornerRadius, Theme::ink.in(this, kFillOpacity));

  const int inner = std::max(1, width() - 2 * kPadding);
  if (const int title = titleHeight(inner); title > 0) {
    p.setFont(titleFont());
    p.setPen(ViewStyle::primary(this));
    p.drawText(QRectF(kPadding, kPadding, inner, title), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               QString::fromStdString(chart_.title));
  }
  switch (chart_.kind) {
    case ChartSpec::Kind::bar:
      paintAxes(p, plotRect(), yAxis());
      paintBars(p);
      break;
    case ChartSpec::Kind::line:
      paintAxes(p, plotRect(), yAxis());
      paintLines(p);
      break;
    case ChartSpec::Kind::pie:
      paintRing(p);
      break;
  }
  paintLegend(p);
}

void ChartCard::paintAxes(QPainter& p, const QRectF& plot, const Axis& axis) {
  const QFontMetricsF metrics(axisFont());
  p.setFont(axisFont());
  const qreal labelLeft = plot.right() + 5;
  for (double tick : yTicks()) {
    const qreal y = std::round(yPosition(tick, plot, axis)) + 0.5;
    p.setPen(QPen(Theme::ink.in(this, kGridOpacity), 1));
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    p.setPen(ViewStyle::secondary(this));
    p.drawText(QRectF(labelLeft, y - metrics.height() / 2, width() - labelLeft, metrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, tickLabel(tick));
  }
  // Category labels under the plot.
  const auto shown = shownLabels();
  if (shown.empty()) return;
  const double band = plot.width() / double(chart_.labels.size());
  const double stride = shown.size() > 1 ? double(shown[1] - shown[0]) : double(chart_.labels.size());
  const qreal room = std::max<qreal>(8, band * stride - 6);
  p.setPen(ViewStyle::secondary(this));
  for (std::size_t i : shown) {
    const qreal center = plot.left() + band * (double(i) + 0.5);
    const QString text = metrics.elidedText(QString::fromStdString(chart_.labels[i]), Qt::ElideRight, room);
    const qreal w = metrics.horizontalAdvance(text);
    // The first and last labels stay inside the card's padding.
    const qreal left = std::clamp(center - w / 2, qreal(kPadding), std::max<qreal>(kPadding, width() - kPadding - w));
    p.drawText(QRectF(left, plot.bottom() + 5, w + 1, metrics.height()), Qt::AlignLeft | Qt::AlignTop, text);
  }
}

void ChartCard::paintBars(QPainter& p) {
  p.setPen(Qt::NoPen);
  for (const Bar& bar : bars()) {
    if (bar.rect.height() <= 0 || bar.rect.width() <= 0) continue;
    const qreal radius = std::min({kBarRadius, bar.rect.width() / 2, bar.rect.height() / 2});
    Paint::fillRounded(p, bar.rect, radius, Theme::ink.in(this, bar.opacity));
  }
}

void ChartCard::paintLines(QPainter& p) {
  const auto lines = linePoints();
  const qreal dot = std::sqrt(kPointSymbolSize / std::numbers::pi);
  for (std::size_t s = 0; s < lines.size(); ++s) {
    const QColor color = Theme::ink.in(this, shadeOpacity(chart_, chart_.series[s].name));
    const auto& line = lines[s];
    if (line.size() > 1) {
      QPainterPath path(line.front());
      for (std::size_t i = 1; i < line.size(); ++i) path.lineTo(line[i]);
      p.setPen(QPen(color, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const QPointF& point : line) p.drawEllipse(point, dot, dot);
  }
}

void ChartCard::paintRing(QPainter& p) {
  const auto all = sectors();
  if (all.empty()) return;
  const QRectF frame = chartRect();
  const QPointF center = frame.center();
  const qreal outer = std::min(frame.width(), frame.height()) / 2;
  const qreal inner = outer * kInnerRadiusRatio;
  p.setPen(Qt::NoPen);

  if (all.size() == 1) {
    // One slice is the whole ring: no edges to inset or round.
    QPainterPath ring;
    ring.addEllipse(center, outer, outer);
    ring.addEllipse(center, inner, inner);
    ring.setFillRule(Qt::OddEvenFill);
    p.fillPath(ring, Theme::ink.in(this, all.front().opacity));
    return;
  }
  // Each slice is drawn shrunk by its corner radius (and half the gap at its
  // straight edges), then grown back by the same radius with round joins,
  // which rounds its four corners.
  const qreal c = kSectorRadius;
  const qreal edge = kAngularInset / 2 + c;
  const qreal ro = outer - c;
  const qreal ri = inner + c;
  if (ro <= ri) return;
  for (const Sector& sector : all) {
    const qreal a0 = sector.startDegrees * std::numbers::pi / 180;
    const qreal a1 = (sector.startDegrees + sector.spanDegrees) * std::numbers::pi / 180;
    const qreal outerStart = a0 + std::asin(std::min<qreal>(1, edge / ro));
    const qreal outerEnd = a1 - std::asin(std::min<qreal>(1, edge / ro));
    const qreal innerStart = a0 + std::asin(std::min<qreal>(1, edge / ri));
    const qreal innerEnd = a1 - std::asin(std::min<qreal>(1, edge / ri));
    QPainterPath core;
    const int steps = std::max(2, int(std::ceil((a1 - a0) / (std::numbers::pi / 90))));
    if (outerEnd > outerStart) {
      for (int i = 0; i <= steps; ++i) {
        const QPointF point = polar(center, ro, outerStart + (outerEnd - outerStart) * i / steps);
        if (i == 0) core.moveTo(point); else core.lineTo(point);
      }
    } else {
      core.moveTo(polar(center, ro, (a0 + a1) / 2));
    }
    if (innerEnd > innerStart) {
      for (int i = steps; i >= 0; --i) core.lineTo(polar(center, ri, innerStart + (innerEnd - innerStart) * i / steps));
    } else {
      core.lineTo(polar(center, ri, (a0 + a1) / 2));
    }
    core.closeSubpath();
    QPainterPathStroker stroker;
    stroker.setWidth(2 * c);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath rounded = core.united(stroker.createStroke(core));
    p.fillPath(rounded, Theme::ink.in(this, sector.opacity));
  }
}

void ChartCard::paintLegend(QPainter& p) {
  const auto rects = legendRects();
  if (rects.empty()) return;
  const auto entries = legendEntries(chart_);
  const QFontMetricsF metrics(legendFont());
  p.setFont(legendFont());
  for (std::size_t i = 0; i < rects.size() && i < entries.size(); ++i) {
    const QRectF& r = rects[i];
    const QRectF swatch(r.left(), r.center().y() - kSwatch / 2, kSwatch, kSwatch);
    p.setPen(Qt::NoPen);
    Paint::fillRounded(p, swatch, kSwatchRadius, Theme::ink.in(this, entries[i].opacity));
    p.setPen(ViewStyle::secondary(this));
    const QRectF text(swatch.right() + kSwatchGap, r.top(), r.right() - swatch.right() - kSwatchGap + 1, r.height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(QString::fromStdString(entries[i].text), Qt::ElideRight, text.width()));
  }
}

}  // namespace velmo
