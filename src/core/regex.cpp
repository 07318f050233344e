#include "core/regex.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace velmo {

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

uint32_t icuFlags(unsigned options) {
  uint32_t flags = 0;
  if (options & Regex::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & Regex::multiline) flags |= UREGEX_MULTILINE;
  if (options & Regex::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  return flags;
}

// Matching runs over a UTF-8 UText, so match offsets are byte offsets into
// the caller's string and no UTF-16 copy is made.
struct Subject {
  UText* text = nullptr;
  explicit Subject(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status)) throw RegexError("Couldn't read the text for matching.");
  }
  ~Subject() { utext_close(text); }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
};

std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& pattern, UText* text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_FAILURE(status) || !matcher) throw RegexError("Couldn't start matching.");
  matcher->reset(text);
  return matcher;
}

Regex::Match currentMatch(icu::RegexMatcher& matcher, std::string_view subject) {
  Regex::Match match;
  match.subject = subject;
  int32_t count = matcher.groupCount();
  for (int32_t g = 0; g <= count; ++g) {
    UErrorCode status = U_ZERO_ERROR;
    int64_t begin = matcher.start64(g, status);
    int64_t end = matcher.end64(g, status);
    if (U_FAILURE(status) || begin < 0) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(Regex::Match::Range{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
    }
  }
  return match;
}

}  // namespace

std::optional<std::string> Regex::Match::group(std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return std::nullopt;
  return std::string(subject.substr(groups[i]->begin, groups[i]->end - groups[i]->begin));
}

Regex::Regex(std::string_view pattern, unsigned options) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  impl_->pattern.reset(icu::RegexPattern::compile(source, icuFlags(options), parseError, status));
  if (U_FAILURE(status) || !impl_->pattern) {
    throw RegexError("Invalid regular expression: " + std::string(pattern));
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex::Match> Regex::firstMatch(std::string_view subject, std::size_t fromByte) const {
  Subject text(subject);
  auto matcher = makeMatcher(*impl_->pattern, text.text);
  UErrorCode status = U_ZERO_ERROR;
  if (fromByte > subject.size()) return std::nullopt;
  if (!matcher->find(static_cast<int64_t>(fromByte), status) || U_FAILURE(status)) return std::nullopt;
  return currentMatch(*matcher, subject);
}

std::vector<Regex::Match> Regex::allMatches(std::string_view subject) const {
  Subject text(subject);
  auto matcher = makeMatcher(*impl_->pattern, text.text);
  std::vector<Match> matches;
  UErrorCode status = U_ZERO_ERROR;
  while (matcher->find(status) && U_SUCCESS(status)) {
    matches.push_back(currentMatch(*matcher, subject));
  }
  return matches;
}

bool Regex::matchesEntirely(std::string_view subject) const {
  Subject text(subject);
  auto matcher = makeMatcher(*impl_->pattern, text.text);
  UErrorCode status = U_ZERO_ERROR;
  bool result = matcher->matches(status);
  return U_SUCCESS(status) && result;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacementTemplate) const {
  Subject text(subject);
  auto matcher = makeMatcher(*impl_->pattern, text.text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(
      icu::StringPiece(replacementTemplate.data(), static_cast<int32_t>(replacementTemplate.size())));
  icu::UnicodeString result = matcher->replaceAll(replacement, status);
  if (U_FAILURE(status)) throw RegexError("Couldn't replace matches.");
  std::string out;
  result.toUTF8String(out);
  return out;
}

namespace regex_class {

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isWord(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  const auto u = static_cast<UChar32>(c);
  if (c == 0x200C || c == 0x200D || u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(u) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isLineTerminator(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool wordEndsBefore(std::optional<char32_t> next) {
  if (!next) return true;
  if (*next < 0x80) return !isWord(*next);
  const auto u = static_cast<UChar32>(*next);
  if (u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) || u_charType(u) == U_FORMAT_CHAR) return false;
  return !isWord(*next);
}

}  // namespace regex_class

}  // namespace velmo
