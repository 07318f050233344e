#include "core/quick_answers.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/numbers.h"
#include "core/regex.h"
#include "core/text.h"

namespace velmo {

namespace {

// --- Expression parser -----------------------------------------------------------

using Function = double (*)(double);

struct FunctionEntry {
  std::string_view name;
  Function apply;
};

const FunctionEntry kFunctions[] = {
    {"sqrt", [](double x) { return std::sqrt(x); }},   {"abs", [](double x) { return std::fabs(x); }},
    {"round", [](double x) { return std::round(x); }},  // halves away from zero
    {"floor", [](double x) { return std::floor(x); }}, {"ceil", [](double x) { return std::ceil(x); }},
    {"ln", [](double x) { return std::log(x); }},      {"log", [](double x) { return std::log10(x); }},
    {"sin", [](double x) { return std::sin(x); }},     {"cos", [](double x) { return std::cos(x); }},
    {"tan", [](double x) { return std::tan(x); }},
};

const FunctionEntry* findFunction(std::string_view name) {
  for (const auto& f : kFunctions)
    if (f.name == name) return &f;
  return nullptr;
}

// Nesting beyond this fails the parse instead of exhausting the stack; no
// hand-typed expression comes near it.
constexpr int kMaxDepth = 600;
// Nested "x% of" phrases evaluated through calculate() itself.
constexpr int kMaxPercentDepth = 32;

class Parser {
 public:
  explicit Parser(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

  // The value of the whole token list, or nothing.
  std::optional<double> run() {
    auto value = expression();
    if (!value || pos_ != tokens_.size()) return std::nullopt;
    return value;
  }

 private:
  struct DepthGuard {
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    bool tooDeep() const { return depth > kMaxDepth; }
    int& depth;
  };

  bool at(std::string_view token) const { return pos_ < tokens_.size() && tokens_[pos_] == token; }

  std::optional<double> expression() {
    DepthGuard guard(depth_);
    if (guard.tooDeep()) return std::nullopt;
    auto value = term();
    if (!value) return std::nullopt;
    while (at("+") || at("-")) {
      const bool plus = tokens_[pos_++] == "+";
      const auto rhs = term();
      if (!rhs) return std::nullopt;
      *value = plus ? *value + *rhs : *value - *rhs;
    }
    return value;
  }

  std::optional<double> term() {
    auto value = power();
    if (!value) return std::nullopt;
    while (at("*") || at("/") || at("%")) {
      const char op = tokens_[pos_++][0];
      const auto rhs = power();
      if (!rhs) return std::nullopt;
      if (op == '*') *value *= *rhs;
      else if (op == '/') *value /= *rhs;
      else *value = std::fmod(*value, *rhs);
    }
    return value;
  }

  // "^" is right-associative and looser than a unary sign: -2^2 is 4.
  std::optional<double> power() {
    DepthGuard guard(depth_);
    if (guard.tooDeep()) return std::nullopt;
    auto base = unary();
    if (!base) return std::nullopt;
    if (at("^")) {
      ++pos_;
      const auto exponent = power();
      if (!exponent) return std::nullopt;
      return std::pow(*base, *exponent);
    }
    return base;
  }

  std::optional<double> unary() {
    DepthGuard guard(depth_);
    if (guard.tooDeep()) return std::nullopt;
    if (at("-")) {
      ++pos_;
      const auto v = unary();
      if (!v) return std::nullopt;
      return -*v;
    }
    if (at("+")) {
      ++pos_;
      return unary();
    }
    return primary();
  }

  static char32_t firstScalar(const std::string& token) {
    const auto c = static_cast<unsigned char>(token[0]);
    if (c < 0x80) return c;
    return text::toUTF32(token).front();
  }

  static bool isLetter(const std::string& token) {
    const char32_t c = firstScalar(token);
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return text::isAlphabetic(c);
  }

  static bool isDigitOrPoint(const std::string& token) {
    const char32_t c = firstScalar(token);
    if (c < 0x80) return (c >= '0' && c <= '9') || c == '.';
    return text::isNumeric(c);
  }

  std::optional<double> primary() {
    if (pos_ >= tokens_.size()) return std::nullopt;
    if (at("(")) {
      ++pos_;
      const auto value = expression();
      if (!value || !at(")")) return std::nullopt;
      ++pos_;
      return value;
    }
    if (isLetter(tokens_[pos_])) {
      std::string name;
      while (pos_ < tokens_.size() && isLetter(tokens_[pos_])) name += tokens_[pos_++];
      if (name == "pi" || name == "\u03C0") return std::numbers::pi;
      if (name == "e") return std::numbers::e;
      const FunctionEntry* f = findFunction(name);
      if (f == nullptr || !at("(")) return std::nullopt;
      const auto argument = primary();
      if (!argument) return std::nullopt;
      return f->apply(*argument);
    }
    std::string run;
    while (pos_ < tokens_.size() && isDigitOrPoint(tokens_[pos_])) run += tokens_[pos_++];
    if (run.empty()) return std::nullopt;
    return numbers::parseDouble(run);
  }

  std::vector<std::string> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// The characters of the text without its white space (each a grapheme cluster).
std::vector<std::string> tokenize(const std::string& s) {
  std::vector<std::string> tokens;
  if (text::isASCII(s)) {
    tokens.reserve(s.size());
    for (char c : s) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
      tokens.emplace_back(1, c);
    }
    return tokens;
  }
  for (std::string& cluster : text::graphemes(s)) {
    if (text::isWhiteSpace(text::toUTF32(cluster).front())) continue;
    tokens.push_back(std::move(cluster));
  }
  return tokens;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0, at;
  while ((at = s.find(from, start)) != std::string::npos) {
    out.append(s, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(s, start, std::string::npos);
  s = std::move(out);
}

std::string commasAsPoints(std::string s) {
  replaceAll(s, ",", ".");
  return s;
}

std::optional<double> calculate(std::string_view input, int percentDepth) {
  std::string s = text::lowercased(text::trimHorizontal(input));
  replaceAll(s, "\u00D7", "*");
  replaceAll(s, "\u00F7", "/");
  replaceAll(s, "\u2212", "-");
  if (!s.empty() && s.front() == '=') s.erase(0, 1);

  // "15% of 80", "50% of 3+4".
  if (percentDepth < kMaxPercentDepth && s.find('%') != std::string::npos && s.find("of") != std::string::npos) {
    static const Regex percentOf(R"(^\s*([0-9.,]+)\s*%\s*of\s+(.+)$)");
    if (const auto m = percentOf.firstMatch(s)) {
      if (const auto p = numbers::parseDouble(commasAsPoints(*m->group(1)))) {
        const std::string whole = *m->group(2);
        std::optional<double> answer;
        if (const auto w = numbers::parseDouble(commasAsPoints(whole))) {
          answer = *p / 100 * *w;
        } else if (const auto r = calculate(whole, percentDepth + 1)) {
          answer = *p / 100 * *r;
        }
        if (answer) return std::isfinite(*answer) ? answer : std::nullopt;
      }
    }
  }

  // Decimal commas: "3,5" is 3.5; in "1,2,3" only the first comma is one.
  if (s.find(',') != std::string::npos) {
    static const Regex decimalComma(R"((\d),(\d))");
    s = decimalComma.replaceAll(s, "$1.$2");
  }

  // A bare number or constant is not a calculation.
  bool looksLikeMath = s.find_first_of("+-*/^%()") != std::string::npos;
  for (std::size_t i = 0; !looksLikeMath && i < std::size(kFunctions); ++i)
    looksLikeMath = s.find(kFunctions[i].name) != std::string::npos;
  if (!looksLikeMath) return std::nullopt;

  Parser parser(tokenize(s));
  const auto value = parser.run();
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> QuickAnswers::calculate(std::string_view text) { return velmo::calculate(text, 0); }

// --- Units -----------------------------------------------------------------------

const std::vector<QuickAnswers::Unit>& QuickAnswers::unitTable() {
  using K = UnitKind;
  // Lengths, masses and the byte multiples are exact; km/h, knot, fluid ounce
  // and cup carry the rounded factors of the desktop platforms' unit tables
  // (a cup is 0.24 L there, so "1 cup to ml" is 240).
  static const std::vector<Unit> table = {
      {{"km", "kilometer", "kilometers", "kilometre", "kilometres"}, K::length, 1000, 0, "km"},
      {{"m", "meter", "meters", "metre", "metres"}, K::length, 1, 0, "m"},
      {{"cm", "centimeter", "centimeters"}, K::length, 0.01, 0, "cm"},
      {{"mm", "millimeter", "millimeters"}, K::length, 0.001, 0, "mm"},
      {{"mi", "mile", "miles"}, K::length, 1609.344, 0, "miles"},
      {{"ft", "foot", "feet"}, K::length, 0.3048, 0, "ft"},
      {{"in", "inch", "inches"}, K::length, 0.0254, 0, "in"},
      {{"yd", "yard", "yards"}, K::length, 0.9144, 0, "yd"},
      {{"kg", "kilo", "kilos", "kilogram", "kilograms"}, K::mass, 1, 0, "kg"},
      {{"g", "gram", "grams"}, K::mass, 0.001, 0, "g"},
      {{"lb", "lbs", "pound", "pounds"}, K::mass, 0.45359237, 0, "lb"},
      {{"oz", "ounce", "ounces"}, K::mass, 0.028349523125, 0, "oz"},
      {{"st", "stone", "stones"}, K::mass, 6.35029318, 0, "st"},
      {{"c", "\u00B0c", "celsius"}, K::temperature, 1, 273.15, "\u00B0C"},
      {{"f", "\u00B0f", "fahrenheit"}, K::temperature, 5.0 / 9.0, 459.67 * 5.0 / 9.0, "\u00B0F"},
      {{"k", "kelvin"}, K::temperature, 1, 0, "K"},
      {{"l", "liter", "liters", "litre", "litres"}, K::volume, 1, 0, "L"},
      {{"ml", "milliliter", "milliliters"}, K::volume, 0.001, 0, "ml"},
      {{"dl", "deciliter", "deciliters"}, K::volume, 0.1, 0, "dl"},
      {{"gal", "gallon", "gallons"}, K::volume, 3.785411784, 0, "gal"},
      {{"cup", "cups"}, K::volume, 0.24, 0, "cups"},
      {{"fl oz", "floz"}, K::volume, 0.0295735, 0, "fl oz"},
      {{"km/h", "kmh", "kph"}, K::speed, 0.277778, 0, "km/h"},
      {{"mph"}, K::speed, 0.44704, 0, "mph"},
      {{"m/s"}, K::speed, 1, 0, "m/s"},
      {{"knot", "knots", "kn"}, K::speed, 0.514444, 0, "knots"},
      {{"s", "sec", "second", "seconds"}, K::duration, 1, 0, "s"},
      {{"min", "minute", "minutes"}, K::duration, 60, 0, "min"},
      {{"h", "hr", "hour", "hours"}, K::duration, 3600, 0, "h"},
      {{"kb", "kilobyte", "kilobytes"}, K::information, 1e3, 0, "KB"},
      {{"mb", "megabyte", "megabytes"}, K::information, 1e6, 0, "MB"},
      {{"gb", "gigabyte", "gigabytes"}, K::information, 1e9, 0, "GB"},
      {{"tb", "terabyte", "terabytes"}, K::information, 1e12, 0, "TB"},
  };
  return table;
}

const QuickAnswers::Unit* QuickAnswers::unit(std::string_view phrase) {
  const std::string key = text::trimHorizontal(phrase);
  for (const Unit& row : unitTable())
    for (std::string_view alias : row.aliases)
      if (alias == key) return &row;
  return nullptr;
}

std::optional<QuickAnswers::Conversion> QuickAnswers::convert(std::string_view input) {
  const std::string s = commasAsPoints(text::lowercased(input));
  static const Regex pattern(
      R"(^\s*(-?[0-9.]+)\s*([a-z°µ\/ ]+?)\s+(?:to|in|into|=|->)\s+([a-z°µ\/ ]+?)\s*$)");
  const auto m = pattern.firstMatch(s);
  if (!m) return std::nullopt;
  const auto value = numbers::parseDouble(*m->group(1));
  if (!value) return std::nullopt;
  const Unit* from = unit(*m->group(2));
  const Unit* to = unit(*m->group(3));
  if (from == nullptr || to == nullptr || from->kind != to->kind) return std::nullopt;
  const double base = *value * from->coefficient + from->constant;
  const double converted = (base - to->constant) / to->coefficient;
  if (!std::isfinite(converted)) return std::nullopt;
  return Conversion{converted, std::string(to->label)};
}

// --- Timers ----------------------------------------------------------------------

std::optional<QuickAnswers::Timer> QuickAnswers::timer(std::string_view input) {
  const std::string s = text::trimHorizontal(text::lowercased(input));
  if (s.find("timer") == std::string::npos) return std::nullopt;
  std::string rest = s;
  replaceAll(rest, "timer", " ");

  static const Regex duration(
      R"((\d+(?:[.,]\d+)?)\s*(hours|hour|hrs|hr|h|minutes|minute|mins|min|m|seconds|second|secs|sec|s)\b)");
  constexpr double kLimit = 9.2e18;  // below 2^63
  std::int64_t total = 0;
  for (const auto& m : duration.allMatches(rest)) {
    const auto number = numbers::parseDouble(commasAsPoints(*m.group(1)));
    if (!number) continue;
    const char unit = (*m.group(2))[0];
    const double seconds = std::trunc(*number * (unit == 'h' ? 3600 : unit == 's' ? 1 : 60));
    if (!(seconds < kLimit)) return std::nullopt;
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

  // The words left over name the timer; a filler "for" is no part of a name.
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : text::toUTF32(duration.replaceAll(labelSource, ""))) {
    if (text::isWhiteSpace(c)) {
      if (!word.empty() && word != "for") words.push_back(word);
      word.clear();
    } else {
      text::appendUTF8(word, c);
    }
  }
  if (!word.empty() && word != "for") words.push_back(word);
  return Timer{total, text::join(words, " ")};
}

// --- Formatting --------------------------------------------------------------------

std::string QuickAnswers::format(double value, std::string_view locale) {
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(std::string(locale).c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  const double magnitude = std::fabs(value);
  if (value == std::round(value) && magnitude < 1e15) {
    const auto whole = static_cast<std::int64_t>(value);
    icu::number::NumberFormatter::withLocale(where).formatInt(whole, status).toString(status).toUTF8String(out);
  } else if (magnitude >= 1e15 || magnitude < 0.000001) {
    return numbers::formatGeneral(value, 6);
  } else {
    icu::number::NumberFormatter::withLocale(where)
        .precision(icu::number::Precision::minMaxSignificantDigits(1, 10))
        .formatDouble(value, status)
        .toString(status)
        .toUTF8String(out);
  }
  if (U_FAILURE(status)) return numbers::formatGeneral(value, 6);
  return out;
}

}  // namespace velmo
