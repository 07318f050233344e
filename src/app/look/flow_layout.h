// FlowLayout: lays its children out in rows that wrap, left-aligned, each
// child centred vertically in its row; optionally with balanced rows (as
// many rows as the width needs, but as even as the children allow: two rows
// of four chips rather than seven and one). Used for the context chips, the
// cited sources of an answer and chart legends.
//
//   auto* chips = new FlowLayout(6, std::nullopt, /*balanced=*/true);
//   chips->addWidget(new ContextChip(...));
//
// Children are measured at their size hints. The layout keeps nothing between
// passes: every sizing and placement computes the rows afresh.
#pragma once

#include <QLayout>
#include <QList>
#include <QSizeF>
#include <limits>
#include <optional>
#include <vector>

namespace velmo {

class FlowLayout : public QLayout {
  Q_OBJECT

 public:
  struct Row {
    std::vector<std::size_t> indices;  // the row's children, in order
    double width = 0;                  // with the gaps
    double height = 0;                 // of the tallest child
    friend bool operator==(const Row&, const Row&) = default;
  };

  static constexpr double kUnbounded = std::numeric_limits<double>::infinity();

  FlowLayout(double spacing, std::optional<double> lineSpacing = std::nullopt, bool balanced = false,
             QWidget* parent = nullptr);
  ~FlowLayout() override;

  double flowSpacing() const { return spacing_; }
  double rowSpacing() const { return lineSpacing_.value_or(spacing_); }
  bool balanced() const { return balanced_; }

  // The greedy rows for child sizes in a width: a child joins the row while
  // it fits (a child wider than the width counts as that wide); the first
  // child of a row never wraps.
  static std::vector<Row> fill(const std::vector<QSizeF>& sizes, double width, double spacing);
  // The rows for a width, balanced when asked (a finite width and at least
  // two rows): the narrowest width that still gives as many rows.
  std::vector<Row> arrange(const std::vector<QSizeF>& sizes, double width) const;
  // The size for a proposed width (none: unbounded).
  QSizeF sizeThatFits(std::optional<double> width) const;

  // QLayout
  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSizeF> measure() const;
  QMargins margins() const { return contentsMargins(); }

  QList<QLayoutItem*> items_;
  double spacing_;
  std::optional<double> lineSpacing_;
  bool balanced_;
};

}  // namespace velmo
