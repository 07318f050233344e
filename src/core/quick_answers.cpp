#include "core/quick_answers.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>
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

// Parentheses nested deeper than this fail the parse instead of exhausting
// the stack (each level costs a handful of small frames); no hand-typed
// expression comes near it. Signs and powers are read in loops, so only
// parentheses nest.
constexpr int kMaxParentheses = 1000;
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
  bool at(std::string_view token) const { return pos_ < tokens_.size() && tokens_[pos_] == token; }

  std::optional<double> expression() {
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

  // "^" is right-associative and looser than a unary sign: -2^2 is 4, and
  // 2^3^2 is 2^9. The chain is read left to right and folded from the right.
  std::optional<double> power() {
    const auto first = unary();
    if (!first || !at("^")) return first;
    return powers(*first);
  }

  // Kept out of power(), whose frame is on the stack once per level of
  // parentheses.
  [[gnu::noinline]] std::optional<double> powers(double first) {
    std::vector<double> bases{first};
    while (at("^")) {
      ++pos_;
      const auto base = unary();
      if (!base) return std::nullopt;
      bases.push_back(*base);
    }
    double value = bases.back();
    for (std::size_t i = bases.size() - 1; i-- > 0;) value = std::pow(bases[i], value);
    return value;
  }

  // Any run of signs, then a primary.
  std::optional<double> unary() {
    bool negative = false;
    while (at("-") || at("+")) negative ^= tokens_[pos_++] == "-";
    const auto value = primary();
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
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
      if (++parentheses_ > kMaxParentheses) return std::nullopt;
      ++pos_;
      const auto value = expression();
      if (!value || !at(")")) return std::nullopt;
      ++pos_;
      --parentheses_;
      return value;
    }
    return nameOrNumber();
  }

  // A constant, a function applied to a parenthesised primary, or a number;
  // apart from primary() so that its locals stay off the stack of every
  // level of parentheses.
  [[gnu::noinline]] std::optional<double> nameOrNumber() {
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
  int parentheses_ = 0;  // open around the current position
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

namespace {

using regex_class::isSpace;

// Ends of the runs that start at each position: runEnd[i] is the first
// position at or after i whose character fails `in` (n at the end).
template <class Pred>
std::vector<std::size_t> runEnds(std::u32string_view s, Pred in) {
  std::vector<std::size_t> ends(s.size() + 1);
  ends[s.size()] = s.size();
  for (std::size_t i = s.size(); i-- > 0;) ends[i] = in(s[i]) ? ends[i + 1] : i;
  return ends;
}

bool isUnitPhraseCharacter(char32_t c) {
  return (c >= 'a' && c <= 'z') || c == U'\u00B0' || c == U'\u00B5' || c == '/' || c == ' ';
}

struct ConversionParts {
  std::u32string_view number, from, to;
};

// The conversion phrase: exactly what
//   ^\s*(-?[0-9.]+)\s*([a-z°µ\/ ]+?)\s+(?:to|in|into|=|->)\s+([a-z°µ\/ ]+?)\s*$
// matches and captures, found in linear time. The pattern's lazy groups,
// which hold spaces, sit next to \s+, and a backtracking matcher takes
// cubic time on long runs of spaces.
//
// How the pattern resolves: the number is the longest run; the source unit
// starts after the spaces that follow it (when it would start inside them,
// it is blank and names no unit, so no answer can come of it) and ends at
// the first white space from which the connector and the rest match. All
// white space after a given position leads to the same connector, so each
// connector position is tried once.
std::optional<ConversionParts> conversionParts(std::u32string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n && isSpace(s[i])) ++i;
  const std::size_t numberStart = i;
  if (i < n && s[i] == '-') ++i;
  const std::size_t digitsStart = i;
  while (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
  if (i == digitsStart) return std::nullopt;
  const std::size_t numberEnd = i;

  const std::vector<std::size_t> spaceEnd = runEnds(s, isSpace);
  const std::vector<std::size_t> phraseEnd = runEnds(s, isUnitPhraseCharacter);
  // The rest from here on is white space to the end ("\s*$"; every line
  // terminator is white space too).
  std::size_t trailingSpace = n;
  while (trailingSpace > 0 && isSpace(s[trailingSpace - 1])) --trailingSpace;

  // "\s+" then the target phrase from position d to the trailing white space.
  // (A target of only spaces from the end of the text also matches, but it
  // names no unit, and no later reading could then name one either.)
  const auto target = [&](std::size_t d) -> std::optional<std::u32string_view> {
    if (d >= n || !isSpace(s[d])) return std::nullopt;
    const std::size_t f = spaceEnd[d];
    if (f == n) return std::nullopt;
    const std::size_t end = std::max(f + 1, trailingSpace);
    if (end > phraseEnd[f]) return std::nullopt;
    return s.substr(f, end - f);
  };
  // A connector at c and the target after it.
  const auto connected = [&](std::size_t c) -> std::optional<std::u32string_view> {
    for (std::u32string_view connector : {U"to", U"in", U"into", U"=", U"->"}) {
      if (s.substr(c).starts_with(connector)) {
        if (auto to = target(c + connector.size())) return to;
      }
    }
    return std::nullopt;
  };

  const std::size_t fromStart = spaceEnd[numberEnd];
  const std::size_t fromLimit = phraseEnd[fromStart];
  for (std::size_t e = fromStart + 1; e <= fromLimit && e < n; ++e) {
    if (!isSpace(s[e])) continue;
    const std::size_t c = spaceEnd[e];
    if (auto to = connected(c)) {
      return ConversionParts{s.substr(numberStart, numberEnd - numberStart), s.substr(fromStart, e - fromStart), *to};
    }
    e = c - 1;  // the same connector position for the rest of this run
  }
  return std::nullopt;
}

}  // namespace

std::optional<QuickAnswers::Conversion> QuickAnswers::convert(std::string_view input) {
  const std::u32string s = text::toUTF32(commasAsPoints(text::lowercased(input)));
  const auto parts = conversionParts(s);
  if (!parts) return std::nullopt;
  const auto value = numbers::parseDouble(text::fromUTF32(parts->number));
  if (!value) return std::nullopt;
  const Unit* from = unit(text::fromUTF32(parts->from));
  const Unit* to = unit(text::fromUTF32(parts->to));
  if (from == nullptr || to == nullptr || from->kind != to->kind) return std::nullopt;
  const double base = *value * from->coefficient + from->constant;
  const double converted = (base - to->constant) / to->coefficient;
  if (!std::isfinite(converted)) return std::nullopt;
  return Conversion{converted, std::string(to->label)};
}

// --- Timers ----------------------------------------------------------------------

namespace {

struct DurationMatch {
  std::size_t begin = 0, end = 0;  // the whole match
  std::u32string_view number;
  char32_t unit = 0;  // the unit word's first letter
};

// Every match, left to right, of
//   (\d+(?:[.,]\d+)?)\s*(hours|hour|hrs|hr|h|minutes|minute|mins|min|m|seconds|second|secs|sec|s)\b
// in linear time. From any start inside a run of digits the number can only
// end where that run (with its fraction) ends, so a run that fails at its
// first digit fails from all of them.
std::vector<DurationMatch> durationMatches(std::u32string_view s) {
  static constexpr std::u32string_view kUnits[] = {U"hours",   U"hour",   U"hrs",     U"hr",     U"h",
                                                   U"minutes", U"minute", U"mins",    U"min",    U"m",
                                                   U"seconds", U"second", U"secs",    U"sec",    U"s"};
  using regex_class::isDigit;
  const std::size_t n = s.size();
  std::vector<DurationMatch> matches;
  std::size_t p = 0;
  while (p < n) {
    if (!isDigit(s[p])) {
      ++p;
      continue;
    }
    std::size_t q = p;
    while (q < n && isDigit(s[q])) ++q;
    std::size_t numberEnd = q;
    if (q + 1 < n && (s[q] == '.' || s[q] == ',') && isDigit(s[q + 1])) {
      numberEnd = q + 1;
      while (numberEnd < n && isDigit(s[numberEnd])) ++numberEnd;
    }
    std::size_t w = numberEnd;
    while (w < n && isSpace(s[w])) ++w;
    std::optional<std::size_t> unitEnd;
    for (std::u32string_view unit : kUnits) {
      if (!s.substr(w).starts_with(unit)) continue;
      const std::size_t end = w + unit.size();
      if (regex_class::wordEndsBefore(end < n ? std::optional<char32_t>(s[end]) : std::nullopt)) {
        unitEnd = end;
        break;
      }
    }
    if (!unitEnd) {
      p = q;
      continue;
    }
    matches.push_back({p, *unitEnd, s.substr(p, numberEnd - p), s[w]});
    p = *unitEnd;
  }
  return matches;
}

// "^\s*(\d+)\s*$": the digits, when the text is one run of them between white space.
std::optional<std::u32string_view> bareNumber(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  if (b == e) return std::nullopt;
  for (std::size_t i = b; i < e; ++i)
    if (!regex_class::isDigit(s[i])) return std::nullopt;
  return s.substr(b, e - b);
}

}  // namespace

std::optional<QuickAnswers::Timer> QuickAnswers::timer(std::string_view input) {
  const std::string s = text::trimHorizontal(text::lowercased(input));
  if (s.find("timer") == std::string::npos) return std::nullopt;
  std::string restText = s;
  replaceAll(restText, "timer", " ");
  const std::u32string rest = text::toUTF32(restText);

  const std::vector<DurationMatch> durations = durationMatches(rest);
  constexpr double kLimit = 9.2e18;  // below 2^63
  std::int64_t total = 0;
  for (const DurationMatch& m : durations) {
    const auto number = numbers::parseDouble(commasAsPoints(text::fromUTF32(m.number)));
    if (!number) continue;
    const double seconds = std::trunc(*number * (m.unit == 'h' ? 3600 : m.unit == 's' ? 1 : 60));
    if (!(seconds < kLimit)) return std::nullopt;
    if (__builtin_add_overflow(total, static_cast<std::int64_t>(seconds), &total)) return std::nullopt;
  }

  // The label is what is left of the rest once the durations are removed.
  std::u32string labelSource;
  if (total == 0) {
    if (const auto digits = bareNumber(rest)) {
      const auto minutes = numbers::parseInt(text::fromUTF32(*digits));
      if (!minutes || __builtin_mul_overflow(*minutes, 60LL, &total)) return std::nullopt;
    } else {
      labelSource = rest;
    }
  } else {
    std::size_t copied = 0;
    for (const DurationMatch& m : durations) {
      labelSource.append(rest, copied, m.begin - copied);
      copied = m.end;
    }
    labelSource.append(rest, copied, std::u32string::npos);
  }
  if (total < 1 || total - 1 > 86399) return std::nullopt;

  // The words left over name the timer; a filler "for" is no part of a name.
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : labelSource) {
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
