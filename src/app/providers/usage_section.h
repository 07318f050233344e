// The "Usage" section of the General settings: a period (today, 7 or 30
// days), one row per provider with its requests, tokens and reported cost,
// a bar chart of tokens per day over the last 30 days, and "Reset", which
// forgets every count at once. It follows the usage store as it changes.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "app/look/handheld_form.h"

namespace velmo {

class KeyButton;
class SegmentedPicker;
class UsageStore;

// Tokens per day as bars, oldest first, today's darker.
class UsageBars : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 36;
  static constexpr qreal kGap = 2;

  explicit UsageBars(QWidget* parent = nullptr);
  void setValues(std::vector<std::int64_t> values);
  const std::vector<std::int64_t>& values() const { return values_; }

  // Where each bar stands in a rectangle of `size`.
  static std::vector<QRectF> bars(const std::vector<std::int64_t>& values, QSizeF size);

  QSize sizeHint() const override { return {300, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<std::int64_t> values_;
};

class UsageSection : public HandheldFormSection {
  Q_OBJECT

 public:
  static inline const QString emptyText = QStringLiteral("Nothing yet. Usage appears here after your first question.");

  // On the app's usage store unless given another.
  explicit UsageSection(UsageStore* store = nullptr, QWidget* parent = nullptr);

  // "999 tokens", "12.3k tokens", "2.50M tokens".
  static QString tokens(std::int64_t count);
  // "1 request", "2 requests".
  static QString requests(std::int64_t count);
  // The cost in US dollars with 2 to 4 fraction digits, for a locale (ICU's
  // name, such as "en_US"; empty: the user's).
  static QString cost(double dollars, const std::string& locale = {});

  // The period in days: 1, 7 or 30.
  int range() const { return range_; }
  void setRange(int days);

  SegmentedPicker* periodPicker() const { return picker_; }
  UsageBars* bars() const { return bars_; }
  KeyButton* resetButton() const { return reset_; }
  // The rows between the period and the chart: one per provider, or the
  // empty-state text.
  const std::vector<QWidget*>& providerRows() const { return providerRows_; }

 private:
  void refresh();

  UsageStore& store_;
  int range_ = 7;
  SegmentedPicker* picker_;
  UsageBars* bars_;
  KeyButton* reset_;
  std::vector<QWidget*> providerRows_;
};

}  // namespace velmo
