#include "core/quick_answers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

using namespace velmo;

namespace {

struct CalcCase {
  std::string input;
  std::optional<double> expected;
};

void expectCalculations(const std::vector<CalcCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("input: '" + c.input + "'");
    const auto got = QuickAnswers::calculate(c.input);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << "got " << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_NEAR(*got, *c.expected, 1e-12 * std::max(1.0, std::fabs(*c.expected)));
    }
  }
}

TEST(Calculate, OperatorsAndPrecedence) {
  expectCalculations({
      {"2+2", 4},
      {"=2*3", 6},
      {"2 \u00D7 3", 6},
      {"7 \u00F7 2", 3.5},
      {"8 \u2212 10", -2},
      {"2+3*4", 14},
      {"(2+3)*4", 20},
      {"10-4-3", 3},          // left to right
      {"64/4/2", 8},
      {"10 % 3", 1},
      {"-7 % 3", -1},         // remainder keeps the left operand's sign
      {"7.5 % 2", 1.5},
      {"2*3%4", 2},           // same level as * and /, left to right
      {"2^3^2", 512},         // right-associative
      {"-2^2", 4},            // the sign binds tighter than ^
      {"2^-1", 0.5},
      {"2*3^2", 18},
      {"--3", 3},
      {"+-+3", -3},
      {"-5", -5},
      {"(5)", 5},
      {"(42)", 42},
      {"  \t1 + 1\u00A0", 2},  // spaces and tabs trimmed, no-break space too
      {"1 000 + 1", 1001},    // whitespace inside is dropped
      {"1\u20032", std::nullopt},  // ...but a bare number is no calculation
      {"2 + 3\n", 5},         // a trailing line break is white space inside the tokens
  });
}

TEST(Calculate, DecimalCommasAndPercentOf) {
  expectCalculations({
      {"3,5 * 2", 7},
      {"1,000 + 1", 2},       // a comma between digits is a decimal point
      {"1,2,3+1", std::nullopt},  // only the first comma becomes a point: "1.2,3" does not parse
      {"0,5+0,25", 0.75},
      {"15% of 80", 12},
      {"2,5 % of 200", 5},
      {"50% of 3+4", 3.5},
      {"10% of 50% of 200", 10},
      {"15 % OF 80", 12},     // lower-cased first
      {"5%", std::nullopt},
      {"15% of", std::nullopt},
      {"15% of banana", std::nullopt},
      {"1.2.3% of 80", std::nullopt},
  });
}

TEST(Calculate, NamesFunctionsAndConstants) {
  expectCalculations({
      {"42", std::nullopt},
      {"pi", std::nullopt},
      {"e", std::nullopt},
      {"pi*2", 2 * std::numbers::pi},
      {"\u03C0*2", 2 * std::numbers::pi},
      {"e^1", std::numbers::e},
      {"PI*2", 2 * std::numbers::pi},
      {"sqrt(16)", 4},
      {"sqrt(9)+1", 4},
      {"abs(-3)", 3},
      {"round(2.5)", 3},
      {"round(-2.5)", -3},    // halves away from zero
      {"floor(-1.5)", -2},
      {"ceil(1.2)", 2},
      {"log(1000)", 3},
      {"ln(e)", 1},
      {"sin(0)", 0},
      {"cos(0)", 1},
      {"tan(0)", 0},
      {"sqrt(sqrt(16))", 2},
      {"sqrt 16", std::nullopt},
      {"sqrt", std::nullopt},
      {"sqrt16", std::nullopt},
      {"foo(2)", std::nullopt},
      {"pie*2", std::nullopt},
  });
}

TEST(Calculate, RejectsMalformedAndNonFinite) {
  expectCalculations({
      {"1/0", std::nullopt},
      {"0/0", std::nullopt},
      {"sqrt(-1)", std::nullopt},
      {"ln(0)", std::nullopt},
      {"5 % 0", std::nullopt},
      {"10^400", std::nullopt},
      {"2pi", std::nullopt},    // no implicit multiplication
      {"2(3)", std::nullopt},
      {"(2)(3)", std::nullopt},
      {"1e3+1", std::nullopt},
      {"(1+2", std::nullopt},
      {"1+2)", std::nullopt},
      {"1.2.3+1", std::nullopt},
      {".+1", std::nullopt},
      {".5+1", 1.5},
      {"5.+1", 6},
      {"", std::nullopt},
      {"=", std::nullopt},
      {"+", std::nullopt},
      {"2+", std::nullopt},
      {"*2", std::nullopt},
      {"open safari", std::nullopt},
      {"\u0663+1", std::nullopt},  // a digit of another script reads as no number
  });
}

TEST(Calculate, DeepNestingFailsInsteadOfOverflowingTheStack) {
  // Modest nesting still works.
  expectCalculations({{std::string(50, '(') + "1" + std::string(50, ')'), 1},
                      {std::string(100, '-') + "7", 7}});
  // Far beyond any typed expression: no answer, and no crash.
  const std::string deep = std::string(200000, '(') + "1" + std::string(200000, ')');
  EXPECT_FALSE(QuickAnswers::calculate(deep).has_value());
  EXPECT_FALSE(QuickAnswers::calculate(std::string(200000, '-') + "1").has_value());
  std::string powers = "2";
  for (int i = 0; i < 100000; ++i) powers += "^1";
  EXPECT_FALSE(QuickAnswers::calculate(powers).has_value());
  std::string percents;
  for (int i = 0; i < 20000; ++i) percents += "50% of ";
  EXPECT_FALSE(QuickAnswers::calculate(percents + "(1+1)").has_value());
}

TEST(Convert, UnitTableFactorsArePinned) {
  // The factors to each kind's base unit (metre, kilogram, litre, metre per
  // second, second, byte). Four are the platform's rounded values.
  struct Row {
    const char* alias;
    double coefficient;
  } rows[] = {
      {"km", 1000},      {"m", 1},          {"cm", 0.01},          {"mm", 0.001},       {"mi", 1609.344},
      {"ft", 0.3048},    {"in", 0.0254},    {"yd", 0.9144},        {"kg", 1},           {"g", 0.001},
      {"lb", 0.45359237}, {"oz", 0.028349523125}, {"st", 6.35029318}, {"l", 1},          {"ml", 0.001},
      {"dl", 0.1},       {"gal", 3.785411784}, {"cup", 0.24},      {"fl oz", 0.0295735}, {"km/h", 0.277778},
      {"mph", 0.44704},  {"m/s", 1},        {"knot", 0.514444},    {"s", 1},            {"min", 60},
      {"h", 3600},       {"kb", 1e3},       {"mb", 1e6},           {"gb", 1e9},         {"tb", 1e12},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.alias);
    const auto* unit = QuickAnswers::unit(r.alias);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->coefficient, r.coefficient);
    EXPECT_EQ(unit->constant, 0);
  }
  EXPECT_EQ(QuickAnswers::unitTable().size(), 33u);
}

TEST(Convert, ConvertsWithinAKind) {
  struct Case {
    std::string input;
    double value;
    std::string unit;
    double tolerance;
  } cases[] = {
      {"5 km to miles", 3.10686, "miles", 1e-5},
      {"100 f in c", 37.7778, "\u00B0C", 1e-4},
      {"-40 c to f", -40, "\u00B0F", 1e-9},
      {"0 c to k", 273.15, "K", 1e-9},
      {"300 kelvin in \u00B0c", 26.85, "\u00B0C", 1e-9},
      {"1 gb to mb", 1000, "MB", 0},
      {"10 fl oz -> ml", 295.735, "ml", 1e-9},
      {"1 cup to ml", 240, "ml", 1e-9},
      {"100 km/h to m/s", 27.7778, "m/s", 1e-9},
      {"10 knots = km/h", 18.52, "km/h", 1e-3},
      {"60 mph into km/h", 96.56, "km/h", 1e-2},
      {"1 gal to l", 3.785411784, "L", 1e-12},
      {"2 lbs in kg", 0.90718474, "kg", 1e-12},
      {"1 stone to lb", 14, "lb", 1e-9},
      {"16 oz to lb", 1, "lb", 1e-12},
      {"90 min to h", 1.5, "h", 0},
      {"3 ft to in", 36, "in", 1e-9},
      {"1,5 KM TO M", 1500, "m", 1e-9},   // decimal comma, any case
      {"  2   kilometres   to   metres  ", 2000, "m", 1e-9},
      {"1 km in in", 39370.07874, "in", 1e-5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = QuickAnswers::convert(c.input);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->value, c.value, c.tolerance);
    EXPECT_EQ(got->unit, c.unit);
  }
}

TEST(Convert, RefusesMismatchesAndUnknowns) {
  for (const char* input : {"5 km to kg", "5 parsecs to km", "5 km", "km to m", "1.2.3 km to m", "5 c to km/h",
                            "5 fl  oz to ml", "5 km to", "5km tom", "10 gb to s"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(QuickAnswers::convert(input).has_value());
  }
}

TEST(Timer, PhrasesAndLabels) {
  struct Case {
    std::string input;
    std::optional<std::int64_t> seconds;
    std::string label;
  } cases[] = {
      {"timer 5 min", 300, ""},
      {"timer 1h 30m tea", 5400, "tea"},
      {"timer 10 min for pasta", 600, "pasta"},
      {"Timer 10", 600, ""},
      {"timer 1,5 h", 5400, ""},
      {"timer 1.5 hours", 5400, ""},
      {"timer 90 seconds", 90, ""},
      {"timer 2 mins 30 secs   boil   eggs", 150, "boil eggs"},
      {"timer for 10 minutes", 600, ""},  // a lone "for" is filler, not a name
      {"pasta timer 8m", 480, "pasta"},
      {"timer 24 hours", 86400, ""},      // one day is the largest total
      {"timer 23h 59m 60s", 86400, ""},
      {"timer 1 s", 1, ""},
      {"5 min", std::nullopt, ""},        // not a timer without the word
      {"timer 0.5 s", std::nullopt, ""},
      {"timer 25 hours", std::nullopt, ""},
      {"timer 24h 1s", std::nullopt, ""},
      {"timer", std::nullopt, ""},
      {"timer tea", std::nullopt, ""},
      {"timer 0", std::nullopt, ""},
      {"timer 99999999999999999999999 h", std::nullopt, ""},
      {"timer 999999999999999999", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = QuickAnswers::timer(c.input);
    if (!c.seconds) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->seconds, *c.seconds);
    EXPECT_EQ(got->label, c.label);
  }
}

TEST(Format, WholeDecimalAndScientificUnderExplicitLocales) {
  struct Case {
    double value;
    const char* locale;
    std::string expected;
  } cases[] = {
      {3, "en_US", "3"},
      {-0.0, "en_US", "0"},
      {1234567, "en_US", "1,234,567"},
      {1234567, "de_DE", "1.234.567"},
      {-1000000, "en_US", "-1,000,000"},
      {999999999999999, "en_US", "999,999,999,999,999"},
      {0.1 + 0.2, "en_US", "0.3"},
      {0.1 + 0.2, "de_DE", "0,3"},
      {3.5, "de_DE", "3,5"},
      {1234.5678, "en_US", "1,234.5678"},
      {1234.5678, "de_DE", "1.234,5678"},
      {2 * std::numbers::pi, "en_US", "6.283185307"},
      {1.0 / 3.0, "en_US", "0.3333333333"},
      {1e15, "en_US", "1e+15"},
      {1e15, "de_DE", "1e+15"},   // the C form never follows the locale
      {1.5e20, "de_DE", "1.5e+20"},
      {0.0000001, "en_US", "1e-07"},
      {0.0000001, "de_DE", "1e-07"},
      {0.000001, "en_US", "0.000001"},
      {-2.5e-9, "en_US", "-2.5e-09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.expected);
    EXPECT_EQ(QuickAnswers::format(c.value, c.locale), c.expected);
  }
}

}  // namespace
