#include "app/providers/usage_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <limits>

#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/providers/usage_store.h"
#include "core/file_io.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(UsageSection, TokenTexts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 tokens"},
      {1, "1 tokens"},
      {999, "999 tokens"},
      {1'000, "1.0k tokens"},
      {12'345, "12.3k tokens"},
      {999'949, "999.9k tokens"},
      // What would round up to a thousand thousands reads as millions.
      {999'950, "1.00M tokens"},
      {999'999, "1.00M tokens"},
      {1'000'000, "1.00M tokens"},
      {2'500'000, "2.50M tokens"},
      {123'456'789, "123.46M tokens"},
  };
  for (const auto& [count, text] : cases) {
    SCOPED_TRACE(count);
    EXPECT_EQ(UsageSection::tokens(count), QString::fromUtf8(text));
  }
}

TEST(UsageSection, RequestTexts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 requests"}, {1, "1 request"}, {2, "2 requests"}, {1234, "1234 requests"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(UsageSection::requests(count), QString::fromUtf8(text));
}

TEST(UsageSection, CostInDollarsWithTwoToFourDigits) {
  const std::pair<double, const char*> cases[] = {
      {0.0042, "$0.0042"}, {1.5, "$1.50"}, {0.123456, "$0.1235"}, {1234.5, "$1,234.50"}};
  for (const auto& [dollars, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(UsageSection::cost(dollars, "en_US"), QString::fromUtf8(text));
  }
  // Formatted for the user's locale.
  EXPECT_EQ(UsageSection::cost(1.5, "de_DE"), QStringLiteral("1,50\u00A0$"));
}

TEST(UsageSection, BarsScaleToTheLargestDayWithAFloor) {
  const QSizeF size(88, 36);
  // Three bars of (88 - 2 × 2) / 3 = 28 points, 2 apart, standing on the bottom.
  const auto bars = UsageBars::bars({0, 50, 100}, size);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0], QRectF(0, 35, 28, 1));  // nothing: one point
  EXPECT_EQ(bars[1], QRectF(30, 18, 28, 18));
  EXPECT_EQ(bars[2], QRectF(60, 0, 28, 36));
  // A small value is at least two points high; a peak below 2 counts as 1.
  EXPECT_EQ(UsageBars::bars({1, 1'000'000}, size)[0].height(), 2);
  EXPECT_EQ(UsageBars::bars({1}, size)[0].height(), 36);
  // Thirty bars never get narrower than a point.
  const auto thin = UsageBars::bars(std::vector<std::int64_t>(30, 0), QSizeF(40, 36));
  EXPECT_EQ(thin.front().width(), 1);
  EXPECT_TRUE(UsageBars::bars({}, size).empty());
}

class UsageSectionTest : public ::testing::Test {
 protected:
  std::string file_ =
      testing::testHome() + "/usage-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
  UsageStore store_{file_};

  static QStringList texts(QWidget* row) {
    QStringList out;
    if (auto* label = qobject_cast<QLabel*>(row)) out << label->text();
    for (auto* label : row->findChildren<QLabel*>()) out << label->text();
    return out;
  }
};

TEST_F(UsageSectionTest, EmptyStateThenOneRowPerProviderMostTokensFirst) {
  UsageSection section(&store_);
  EXPECT_EQ(section.range(), 7);
  EXPECT_EQ(section.periodPicker()->titles(),
            QStringList({QStringLiteral("Today"), QStringLiteral("7 days"), QStringLiteral("30 days")}));
  EXPECT_EQ(section.periodPicker()->currentIndex(), 1);
  ASSERT_EQ(section.providerRows().size(), 1u);
  EXPECT_EQ(texts(section.providerRows()[0]), QStringList({UsageSection::emptyText}));
  EXPECT_EQ(section.bars()->values(), std::vector<std::int64_t>(30, 0));
  EXPECT_EQ(section.bars()->accessibleName(), QStringLiteral("Tokens per day for the last 30 days"));

  const auto now = dates::now();
  store_.record({100, 20, std::nullopt}, Provider::openAI, true, now);
  store_.record({5'000, 400, 0.0042}, Provider::openRouter, true, now);
  store_.record({10, 0, std::nullopt}, Provider::openRouter, true, now);
  ASSERT_EQ(section.providerRows().size(), 2u);
  EXPECT_EQ(section.providerRows()[0]->objectName(), QStringLiteral("openRouter"));
  EXPECT_EQ(section.providerRows()[1]->objectName(), QStringLiteral("openAI"));
  const QStringList openRouter = texts(section.providerRows()[0]);
  EXPECT_TRUE(openRouter.contains(QStringLiteral("OpenRouter")));
  EXPECT_TRUE(openRouter.contains(QStringLiteral("2 requests")));
  EXPECT_TRUE(openRouter.contains(QStringLiteral("5.4k tokens")));
  EXPECT_TRUE(openRouter.contains(UsageSection::cost(0.0042)));
  // No reported cost, no cost at all.
  EXPECT_EQ(texts(section.providerRows()[1]),
            QStringList({QStringLiteral("OpenAI API key"), QStringLiteral("1 request"), QStringLiteral("120 tokens")}));
  EXPECT_EQ(section.bars()->values().back(), 5'530);
}

// Counts past what 64 bits hold (a server that reports nonsense, a file
// edited by hand) stay at the largest number instead of turning negative.
TEST_F(UsageSectionTest, HugeCountsNeverTurnNegative) {
  constexpr std::int64_t most = UsageStore::Tally::most;
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  const auto now = dates::now();
  store_.record({largest - 5, 10, std::nullopt}, Provider::openAI, true, now);
  store_.record({largest, largest, std::nullopt}, Provider::openAI, false, UsageStore::addingDays(now, -1));
  UsageSection section(&store_);
  ASSERT_EQ(section.providerRows().size(), 1u);
  const QString text = UsageSection::tokens(most);
  EXPECT_TRUE(texts(section.providerRows()[0]).contains(text)) << texts(section.providerRows()[0]).join("|").toStdString();
  EXPECT_FALSE(text.startsWith(QLatin1Char('-')));
  EXPECT_EQ(section.bars()->values()[28], most);
  EXPECT_EQ(section.bars()->values()[29], most);
}

TEST_F(UsageSectionTest, TodayLeavesOutYesterdayButTheChartKeepsIt) {
  const auto now = dates::now();
  store_.record({1'000, 0, std::nullopt}, Provider::local, true, UsageStore::addingDays(now, -1));
  store_.record({7, 0, std::nullopt}, Provider::openAI, true, now);
  UsageSection section(&store_);
  EXPECT_EQ(section.providerRows().size(), 2u);
  emit section.periodPicker()->activated(0);
  EXPECT_EQ(section.range(), 1);
  ASSERT_EQ(section.providerRows().size(), 1u);
  EXPECT_EQ(section.providerRows()[0]->objectName(), QStringLiteral("openAI"));
  const auto values = section.bars()->values();
  EXPECT_EQ(values[28], 1'000);
  EXPECT_EQ(values[29], 7);
}

TEST_F(UsageSectionTest, ResetForgetsEverythingAtOnce) {
  store_.record({1'000, 0, std::nullopt}, Provider::openAI, true, dates::now());
  UsageSection section(&store_);
  section.resetButton()->click();
  EXPECT_TRUE(store_.days().empty());
  ASSERT_EQ(section.providerRows().size(), 1u);
  EXPECT_EQ(texts(section.providerRows()[0]), QStringList({UsageSection::emptyText}));
  EXPECT_EQ(section.bars()->values(), std::vector<std::int64_t>(30, 0));
  store_.flush();
  EXPECT_EQ(file_io::readFile(file_), "{}");
}

}  // namespace
}  // namespace velmo
