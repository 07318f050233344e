#include "core/screen_text.h"

#include <gtest/gtest.h>

namespace velmo {
namespace VELMO_UNITY_ID {

using ScreenText::Observation;

std::vector<std::string> texts(const std::vector<Observation>& observations) {
  std::vector<std::string> out;
  for (const auto& o : observations) out.push_back(o.text);
  return out;
}

struct OrderCase {
  const char* name;
  std::vector<Observation> in;
  std::vector<std::string> expected;
};

TEST(ReadingOrder, Table) {
  const OrderCase cases[] = {
      // Centres 0.01 apart count as one line: left to right.
      {"centres 0.01 apart", {{"right", 0.6, 0.50, 0.2, 0.04}, {"left", 0.1, 0.51, 0.2, 0.04}}, {"left", "right"}},
      // 0.011 apart: the higher one first, whatever its x.
      {"centres 0.011 apart", {{"right", 0.6, 0.511, 0.2, 0.04}, {"left", 0.1, 0.50, 0.2, 0.04}}, {"right", "left"}},
      {"top to bottom", {{"c", 0, 0.1, 1, 0.05}, {"a", 0, 0.8, 1, 0.05}, {"b", 0, 0.5, 1, 0.05}}, {"a", "b", "c"}},
      // Equal left edges on one line keep their order.
      {"equal left edges stable", {{"first", 0.2, 0.5, 0.1, 0.05}, {"second", 0.2, 0.505, 0.1, 0.05}},
       {"first", "second"}},
      // Two columns whose lines sit at slightly different heights interleave
      // by height instead of being read column by column.
      {"two columns interleave",
       {{"L1", 0.05, 0.80, 0.4, 0.05},
        {"L2", 0.05, 0.60, 0.4, 0.05},
        {"L3", 0.05, 0.40, 0.4, 0.05},
        {"R1", 0.55, 0.75, 0.4, 0.05},
        {"R2", 0.55, 0.55, 0.4, 0.05}},
       {"L1", "R1", "L2", "R2", "L3"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(ScreenText::readingOrder(c.in)), c.expected) << c.name;
  }
}

TEST(ReadingOrder, JoinedOneLinePerObservationUntrimmed) {
  EXPECT_EQ(ScreenText::joinedText({{" a ", 0, 0, 0, 0}, {"b c", 0, 0, 0, 0}}), " a \nb c");
  EXPECT_EQ(ScreenText::joinedText({}), "");
}

TEST(WordCount, Table) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0},
      {"   \n ", 0},
      {"Hello", 1},
      {"one two three four\nfive six seven eight\nnine ten eleven twelve", 12},
      {"tab\tseparated\u00a0no-break", 3},   // tab and NO-BREAK SPACE are white space
      {"line\u2028separator\r\nend", 3},
      {"  leading and trailing  ", 3},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(ScreenText::wordCount(text), count) << text;
}

TEST(WordCount, ToastText) {
  EXPECT_EQ(ScreenText::copiedWordsText(1), "Copied 1 word");
  EXPECT_EQ(ScreenText::copiedWordsText(12), "Copied 12 words");
  EXPECT_EQ(ScreenText::copiedWordsText(0), "Copied 0 words");
}

}  // namespace
}  // namespace velmo
