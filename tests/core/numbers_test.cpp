#include "core/numbers.h"

#include <cmath>

#include <gtest/gtest.h>

#include "decimal_comma_locale.h"

using namespace velmo::numbers;

namespace VELMO_UNITY_ID {

namespace test = velmo::test;

TEST(Numbers, FormatGeneralEqualsPercentGWithoutTheLocale) {
  EXPECT_EQ(formatGeneral(std::nan("")), "nan");
  EXPECT_EQ(formatGeneral(-INFINITY), "-inf");
  // A decimal-comma locale must not leak in.
  test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << comma.why();
  struct Case {
    double value;
    int precision;
    const char* text;
  } cases[] = {
      {0.5, 6, "0.5"},      {1200000, 6, "1.2e+06"}, {123456, 6, "123456"}, {1234567, 6, "1.23457e+06"},
      {0.0001, 6, "0.0001"}, {0.00001, 6, "1e-05"},   {-2.5, 6, "-2.5"},     {100, 6, "100"},
      {3.14159265, 3, "3.14"}, {0, 6, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatGeneral(c.value, c.precision), c.text);
  }
}

TEST(Numbers, WholeOrShortest) {
  EXPECT_EQ(wholeOrShortest(1200000), "1200000");
  EXPECT_EQ(wholeOrShortest(-3), "-3");
  EXPECT_EQ(wholeOrShortest(0.1), "0.1");
  EXPECT_EQ(wholeOrShortest(1e21), "1e+21");
  EXPECT_EQ(shortest(2.5e-8), "2.5e-08");
}

TEST(Numbers, ParsingIsStrictAndASCII) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12", 12},    {"-1.5", -1.5},       {"+2", 2},          {"1e3", 1000},      {".5", 0.5},
      {"", {}},      {" 1", {}},           {"1 ", {}},         {"inf", {}},        {"nan", {}},
      {"0x10", {}},  {"1,5", {}},          {"+-1", {}},        {"--1", {}},        {"٣", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDouble(c.text), c.value);
  }
  EXPECT_EQ(parseInt("42"), 42);
  EXPECT_EQ(parseInt("+7"), 7);
  EXPECT_EQ(parseInt("-0"), 0);
  EXPECT_EQ(parseInt("4.2"), std::nullopt);
  EXPECT_EQ(parseInt("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parseInt("+-3"), std::nullopt);
}

}  // namespace
