#include "app/look/flow_layout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace velmo {

FlowLayout::FlowLayout(double spacing, std::optional<double> lineSpacing, bool balanced, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing), balanced_(balanced) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

std::vector<FlowLayout::Row> FlowLayout::fill(const std::vector<QSizeF>& sizes, double width, double spacing) {
  std::vector<Row> rows;
  if (sizes.empty()) return rows;
  Row row;
  double x = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double w = std::min(sizes[i].width(), width);
    if (!row.indices.empty() && x + spacing + w > width) {
      row.width = x;
      rows.push_back(std::move(row));
      row = Row{};
      x = 0;
    }
    x += w + (row.indices.empty() ? 0 : spacing);
    row.indices.push_back(i);
    row.height = std::max(row.height, sizes[i].height());
  }
  row.width = x;
  rows.push_back(std::move(row));
  return rows;
}

std::vector<FlowLayout::Row> FlowLayout::arrange(const std::vector<QSizeF>& sizes, double width) const {
  std::vector<Row> rows = fill(sizes, width, spacing_);
  if (!balanced_ || !std::isfinite(width) || rows.size() < 2) return rows;
  double lo = 0;
  for (const QSizeF& size : sizes) lo = std::max(lo, size.width());
  double hi = width;
  while (hi - lo > 1) {
    const double mid = (lo + hi) / 2;
    if (fill(sizes, mid, spacing_).size() == rows.size()) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return fill(sizes, hi, spacing_);
}

std::vector<QSizeF> FlowLayout::measure() const {
  std::vector<QSizeF> sizes;
  sizes.reserve(static_cast<std::size_t>(items_.size()));
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    sizes.push_back(QSizeF(item->sizeHint()));
  }
  return sizes;
}

QSizeF FlowLayout::sizeThatFits(std::optional<double> width) const {
  const std::vector<Row> rows = arrange(measure(), width.value_or(kUnbounded));
  if (rows.empty()) return {0, 0};
  double w = 0;
  double h = 0;
  for (const Row& row : rows) {
    w = std::max(w, row.width);
    h += row.height;
  }
  if (width) w = std::min(w, *width);
  h += double(rows.size() - 1) * rowSpacing();
  return {w, h};
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

int FlowLayout::count() const { return int(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

int FlowLayout::heightForWidth(int width) const {
  const QMargins m = margins();
  const QSizeF size = sizeThatFits(double(width - m.left() - m.right()));
  return int(std::ceil(size.height())) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
  const QMargins m = margins();
  const QSizeF size = sizeThatFits(std::nullopt);
  return {int(std::ceil(size.width())) + m.left() + m.right(), int(std::ceil(size.height())) + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const {
  // As narrow as the widest child; as tall as that width needs.
  const QMargins m = margins();
  double widest = 0;
  for (const QSizeF& size : measure()) widest = std::max(widest, size.width());
  const int w = int(std::ceil(widest));
  return {w + m.left() + m.right(), heightForWidth(w + m.left() + m.right())};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRectF r = QRectF(rect).marginsRemoved(QMarginsF(margins()));
  std::vector<QLayoutItem*> shown;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) shown.push_back(item);
  std::vector<QSizeF> sizes;
  for (QLayoutItem* item : shown) sizes.push_back(QSizeF(item->sizeHint()));
  const std::vector<Row> rows = arrange(sizes, r.width());
  double y = r.top();
  for (const Row& row : rows) {
    double x = r.left();
    for (std::size_t index : row.indices) {
      QLayoutItem* item = shown[index];
      const QSizeF s = QSizeF(item->sizeHint());
      const double w = std::min(s.width(), r.width());
      item->setGeometry(QRect(int(std::lround(x)), int(std::lround(y + (row.height - s.height()) / 2)),
                              int(std::lround(w)), int(std::lround(s.height()))));
      x += w + spacing_;
    }
    y += row.height + rowSpacing();
  }
}

}  // namespace velmo
