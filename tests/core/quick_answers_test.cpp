#include "core/quick_answers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/regex.h"
#include "core/text.h"

using namespace velmo;

namespace VELMO_UNITY_ID {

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

TEST(Calculate, NestingIsBoundedByParenthesesOnly) {
  const auto nested = [](int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '(') + inner + std::string(static_cast<std::size_t>(depth), ')');
  };
  std::string powers = "2";
  for (int i = 0; i < 100000; ++i) powers += "^1";
  expectCalculations({
      {nested(50, "1"), 1},
      // Each level of parentheses counts once, whatever the grammar passes
      // through inside it.
      {nested(300, "1"), 1},
      {nested(300, "-2^2"), 4},
      {"sqrt" + nested(300, "16"), 4},
      {nested(1000, "1+1"), 2},
      // Signs and powers are read without nesting, so long chains compute.
      {std::string(200000, '-') + "7", 7},
      {std::string(199999, '-') + "7", -7},
      {std::string(100000, '+') + "-" + std::string(100000, '+') + "7", -7},
      {powers, 2},
      {"2^3^2", 512},
      {"2^-2^-1", std::pow(2.0, std::pow(-2.0, -1.0))},
  });
  // Far beyond any typed expression: no answer, and no crash.
  EXPECT_FALSE(QuickAnswers::calculate(nested(1001, "1")).has_value());
  EXPECT_FALSE(QuickAnswers::calculate(nested(200000, "1")).has_value());
  EXPECT_FALSE(QuickAnswers::calculate(std::string(200000, '(')).has_value());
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

namespace VELMO_UNITY_ID {

// The conversion and timer phrases read by the patterns that define them,
// through the regex engine. The quick answers scan by hand, in linear time;
// on every input the two readings must agree.
std::optional<QuickAnswers::Conversion> convertByPattern(std::string_view input) {
  std::string s = text::lowercased(input);
  for (char& c : s) c = c == ',' ? '.' : c;
  static const Regex pattern(
      R"(^\s*(-?[0-9.]+)\s*([a-z°µ\/ ]+?)\s+(?:to|in|into|=|->)\s+([a-z°µ\/ ]+?)\s*$)");
  const auto m = pattern.firstMatch(s);
  if (!m) return std::nullopt;
  const auto value = numbers::parseDouble(*m->group(1));
  const auto* from = QuickAnswers::unit(*m->group(2));
  const auto* to = QuickAnswers::unit(*m->group(3));
  if (!value || from == nullptr || to == nullptr || from->kind != to->kind) return std::nullopt;
  const double converted = (*value * from->coefficient + from->constant - to->constant) / to->coefficient;
  if (!std::isfinite(converted)) return std::nullopt;
  return QuickAnswers::Conversion{converted, std::string(to->label)};
}

std::optional<QuickAnswers::Timer> timerByPattern(std::string_view input) {
  const std::string s = text::trimHorizontal(text::lowercased(input));
  if (s.find("timer") == std::string::npos) return std::nullopt;
  std::string rest;
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 5, "timer") == 0) {
      rest += ' ';
      i += 5;
    } else {
      rest += s[i++];
    }
  }
  static const Regex duration(
      R"((\d+(?:[.,]\d+)?)\s*(hours|hour|hrs|hr|h|minutes|minute|mins|min|m|seconds|second|secs|sec|s)\b)");
  std::int64_t total = 0;
  for (const auto& m : duration.allMatches(rest)) {
    std::string digits = *m.group(1);
    for (char& c : digits) c = c == ',' ? '.' : c;
    const auto number = numbers::parseDouble(digits);
    if (!number) continue;
    const char unit = (*m.group(2))[0];
    const double seconds = std::trunc(*number * (unit == 'h' ? 3600 : unit == 's' ? 1 : 60));
    if (!(seconds < 9.2e18)) return std::nullopt;
    if (__builtin_add_overflow(total, static_cast<std::int64_t>(seconds), &total)) return std::nullopt;
  }
  std::string labelSource = rest;
  if (total == 0) {
    static const Regex bare(R"(^\s*(\d+)\s*$)");
    if (const auto m = bare.firstMatch(rest)) {
      const auto minutes = numbers::parseInt(*m->group(1));
      if (!minutes || __builtin_mul_overflow(*minutes, 60LL, &total)) return std::nullopt;
      labelSource.clear();
    }
  }
  if (total < 1 || total - 1 > 86399) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : text::toUTF32(duration.replaceAll(labelSource, "")) + U" ") {
    if (text::isWhiteSpace(c)) {
      if (!word.empty() && word != "for") words.push_back(word);
      word.clear();
    } else {
      text::appendUTF8(word, c);
    }
  }
  return QuickAnswers::Timer{total, text::join(words, " ")};
}

// Short phrases from pieces that stress the patterns: numbers, units and
// connectors, every kind of white space, line ends, word and non-word
// characters, marks and format characters after unit words.
std::vector<std::string> phrases(std::vector<std::string> pieces, std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string phrase;
    const std::size_t length = random() % 12;
    for (std::size_t j = 0; j < length; ++j) phrase += pieces[random() % pieces.size()];
    out.push_back(std::move(phrase));
  }
  return out;
}

const std::vector<std::string> kSpaces = {" ", " ", "  ", "\t", "\n", "\r\n", "\v", "\u0085", "\u00A0", "\u2028", "\u3000"};

TEST(Convert, AgreesWithItsPatternOnEveryPhrase) {
  std::vector<std::string> pieces = {"1",  "25", ".",  ",",   "-",  "to", "in",    "into", "=",  "->", "km",
                                     "m",  "mi", "miles", "c", "\u00B0c", "\u00B0", "\u00B5", "/", "s", "fl",
                                     "oz", "k",  "x",  "!",   "T",  "IN", "\u00E9", "3"};
  pieces.insert(pieces.end(), kSpaces.begin(), kSpaces.end());
  // And phrases shaped like conversions, with something odd in any place.
  const std::vector<std::vector<std::string>> slots = {
      {"", " ", "\t", "  ", "\u00A0"},
      {"1", "-2.5", "3,5", ".", "-", "x", "10"},
      {"", " ", "  ", "\t", "\n"},
      {"km", "m", "fl oz", "fl  oz", "miles", "c", "\u00B0c", "to", "in m", "k m", "x", "", "m/s", "\u00B5"},
      {" ", "  ", "\t", " \u00A0", "", "\u2028", " to "},
      {"to", "in", "into", "=", "->", "tom", "", "TO"},
      {" ", "\n", " \t", "", "  ", "\u0085"},
      {"m", "km", "in", "to m", "miles ", "x", "", "kg", "km/h", "\u00B0f"},
      {"", " ", "\n", "\u0085", " !", "  ", "\r\n", "\v", "\t "},
  };
  std::mt19937 random(3);
  std::vector<std::string> inputs = phrases(pieces, 40000, 1);
  for (int i = 0; i < 40000; ++i) {
    std::string phrase;
    for (const auto& choices : slots) phrase += choices[random() % choices.size()];
    inputs.push_back(std::move(phrase));
  }
  std::size_t answered = 0;
  for (const std::string& phrase : inputs) {
    const auto expected = convertByPattern(phrase);
    const auto got = QuickAnswers::convert(phrase);
    ASSERT_EQ(got.has_value(), expected.has_value()) << "'" << phrase << "'";
    if (!got) continue;
    ++answered;
    EXPECT_EQ(got->value, expected->value) << "'" << phrase << "'";
    EXPECT_EQ(got->unit, expected->unit) << "'" << phrase << "'";
  }
  EXPECT_GT(answered, 1000u);  // the slots do make conversions
}

TEST(Timer, AgreesWithItsPatternOnEveryPhrase) {
  std::vector<std::string> pieces = {"timer", "timer", "1",      "25",       ".",   ",",       "h",      "hr",
                                     "hours", "m",     "min",    "minutes",  "s",   "sec",     "x",      "for",
                                     "tea",   "_",     "\u00E9", "\u0301", "\u200D", "\u200B", "\u0661", "-",
                                     "3",     "0"};
  pieces.insert(pieces.end(), kSpaces.begin(), kSpaces.end());
  std::size_t answered = 0;
  for (const std::string& phrase : phrases(pieces, 40000, 2)) {
    const auto expected = timerByPattern(phrase);
    const auto got = QuickAnswers::timer(phrase);
    ASSERT_EQ(got.has_value(), expected.has_value()) << "'" << phrase << "'";
    if (!got) continue;
    ++answered;
    EXPECT_EQ(got->seconds, expected->seconds) << "'" << phrase << "'";
    EXPECT_EQ(got->label, expected->label) << "'" << phrase << "'";
  }
  EXPECT_GT(answered, 50u);
}

TEST(QuickAnswers, LongHostileLinesAnswerInLinearTime) {
  // Each of these took seconds to minutes with a backtracking matcher.
  const std::string spaces(20000, ' ');
  const std::string digits(20000, '7');
  struct Case {
    std::string line;
  } cases[] = {
      {"1 a to" + spaces + "!"},
      {"1 a" + spaces + "to" + spaces + "b" + spaces + "!"},
      {"1" + spaces + "km" + spaces},
      {"timer " + digits},
      {"timer " + digits + " x"},
      {"timer " + digits + "." + digits + " hours"},
      {"5 " + std::string(20000, 'k') + " to m"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(QuickAnswers::convert(c.line).has_value());
    EXPECT_FALSE(QuickAnswers::timer(c.line).has_value());
    EXPECT_FALSE(QuickAnswers::calculate(c.line).has_value());
  }
  // A long line that does convert: the spaces around the units are trimmed.
  const auto km = QuickAnswers::convert("2 km" + spaces + "to" + spaces + "m" + spaces);
  ASSERT_TRUE(km.has_value());
  EXPECT_EQ(km->value, 2000);
  std::string repeated = "1 ";
  for (int i = 0; i < 2000; ++i) repeated += "to m ";
  EXPECT_FALSE(QuickAnswers::convert(repeated + "!").has_value());
}

}  // namespace
