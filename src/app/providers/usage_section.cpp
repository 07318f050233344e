#include "app/providers/usage_section.h"

#include <unicode/currunit.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>
#include <charconv>
#include <chrono>

#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "app/providers/usage_store.h"

namespace velmo {

namespace {

// "%.<digits>f" without the locale: always a point.
std::string fixed(double value, int digits) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return std::string(buffer, result.ptr);
}

const std::vector<std::pair<int, QString>>& periods() {
  static const std::vector<std::pair<int, QString>> list = {
      {1, QStringLiteral("Today")}, {7, QStringLiteral("7 days")}, {30, QStringLiteral("30 days")}};
  return list;
}

}  // namespace

// --- UsageBars ----------------------------------------------------------------------

UsageBars::UsageBars(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Tokens per day for the last 30 days"));
}

void UsageBars::setValues(std::vector<std::int64_t> values) {
  if (values == values_) return;
  values_ = std::move(values);
  update();
}

std::vector<QRectF> UsageBars::bars(const std::vector<std::int64_t>& values, QSizeF size) {
  std::vector<QRectF> rects;
  const std::int64_t largest = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  const double peak = largest < 2 ? 1.0 : double(largest);
  const std::size_t count = values.empty() ? 1 : values.size();
  const qreal width = std::max<qreal>(1, (size.width() - qreal(count - 1) * kGap) / qreal(count));
  qreal x = 0;
  for (const std::int64_t value : values) {
    qreal height = qreal(double(value) / peak) * size.height();
    height = std::max<qreal>(height, value > 0 ? 2 : 1);
    rects.emplace_back(x, size.height() - height, width, height);
    x += width + kGap;
  }
  return rects;
}

void UsageBars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto rects = bars(values_, QSizeF(size()));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const bool today = i + 1 == rects.size();
    Paint::fillRounded(p, rects[i], 1.5, Theme::ink.in(this, today ? 0.75 : 0.28));
  }
}

// --- UsageSection -------------------------------------------------------------------

UsageSection::UsageSection(UsageStore* store, QWidget* parent)
    : HandheldFormSection(QStringLiteral("Usage"),
                          QStringLiteral("Counted on this computer from what each provider reports. Cost shows where "
                                         "the provider reports it (OpenRouter); check your provider's dashboard for "
                                         "billing."),
                          parent),
      store_(store ? *store : UsageStore::shared()) {
  QStringList titles;
  for (const auto& [days, title] : periods()) titles << title;
  picker_ = new SegmentedPicker(titles);
  picker_->setAccessibleName(QStringLiteral("Period"));
  picker_->setCurrentIndex(1);
  connect(picker_, &SegmentedPicker::activated, this,
          [this](int index) { setRange(periods()[std::size_t(index)].first); });
  addRow(picker_);

  bars_ = new UsageBars;
  addRow(bars_);

  reset_ = new KeyButton(QStringLiteral("Reset"));
  connect(reset_, &QAbstractButton::clicked, this, [this] { store_.clear(); });
  addRow(hbox({nullptr, reset_}));

  connect(&store_, &UsageStore::daysChanged, this, &UsageSection::refresh);
  refresh();
}

QString UsageSection::tokens(std::int64_t count) {
  // From 999,950 on, thousands would round up to "1000.0k".
  if (count >= 999'950) return QString::fromStdString(fixed(double(count) / 1'000'000, 2) + "M tokens");
  if (count > 999) return QString::fromStdString(fixed(double(count) / 1'000, 1) + "k tokens");
  return QString::number(count) + QStringLiteral(" tokens");
}

QString UsageSection::requests(std::int64_t count) {
  return QString::number(count) + (count == 1 ? QStringLiteral(" request") : QStringLiteral(" requests"));
}

QString UsageSection::cost(double dollars, const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  const icu::CurrencyUnit usd(u"USD", status);
  if (U_FAILURE(status)) return QStringLiteral("$") + QString::fromStdString(fixed(dollars, 2));
  const auto formatter =
      icu::number::NumberFormatter::withLocale(where).unit(usd).precision(icu::number::Precision::minMaxFraction(2, 4));
  const icu::UnicodeString text = formatter.formatDouble(dollars, status).toString(status);
  if (U_FAILURE(status)) return QStringLiteral("$") + QString::fromStdString(fixed(dollars, 2));
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

void UsageSection::setRange(int days) {
  if (days == range_) return;
  range_ = days;
  for (std::size_t i = 0; i < periods().size(); ++i) {
    if (periods()[i].first == days) picker_->setCurrentIndex(int(i));
  }
  refresh();
}

void UsageSection::refresh() {
  for (QWidget* row : providerRows_) removeRow(row);
  providerRows_.clear();
  const auto now = dates::now();
  const auto totals = store_.totals(range_, now);
  if (totals.empty()) {
    auto* empty = secondaryText(emptyText);
    empty->setWordWrap(true);
    providerRows_.push_back(empty);
  }
  for (const auto& [provider, tally] : totals) {
    auto* value = new QWidget;
    auto* layout = new QHBoxLayout(value);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(secondaryText(requests(tally.requests)));
    layout->addWidget(secondaryText(tokens(tally.tokens())));
    if (tally.cost > 0) layout->addWidget(secondaryText(cost(tally.cost)));
    auto* row = new HandheldLabeledRow(QString::fromStdString(provider::label(provider)), value);
    row->setObjectName(QString::fromStdString(provider::rawValue(provider)));
    providerRows_.push_back(row);
  }
  for (std::size_t i = 0; i < providerRows_.size(); ++i) insertRow(int(1 + i), providerRows_[i]);
  bars_->setValues(store_.daily(30, now));
}

}  // namespace velmo
