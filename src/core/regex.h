// Regular expressions on ICU (the platform's regex dialect: Unicode-aware
// \s, \d, \b, and no recursion on long subjects). Never use std::regex.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Regex {
 public:
  enum Options : unsigned {
    none = 0,
    caseInsensitive = 1u << 0,
    multiline = 1u << 1,          // ^ and $ match at line ends
    dotMatchesLineSeparators = 1u << 2,
  };

  // One match: byte ranges into the subject (UTF-8). A group that did not
  // take part has no range.
  struct Match {
    struct Range {
      std::size_t begin = 0;
      std::size_t end = 0;
    };
    std::vector<std::optional<Range>> groups;  // [0] is the whole match
    std::string_view subject;

    std::size_t begin() const { return groups[0]->begin; }
    std::size_t end() const { return groups[0]->end; }
    // The text of group i, or nothing when it did not take part.
    std::optional<std::string> group(std::size_t i) const;
    std::string text() const { return *group(0); }
  };

  // Throws RegexError for a pattern ICU rejects.
  explicit Regex(std::string_view pattern, unsigned options = none);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // Thread-safe: each call makes its own matcher.
  std::optional<Match> firstMatch(std::string_view subject, std::size_t fromByte = 0) const;
  std::vector<Match> allMatches(std::string_view subject) const;
  // The whole subject matches.
  bool matchesEntirely(std::string_view subject) const;
  bool contains(std::string_view subject) const { return firstMatch(subject).has_value(); }
  // Template uses ICU's "$1" references.
  std::string replaceAll(std::string_view subject, std::string_view replacementTemplate) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The character classes of this dialect, for the hand-written scanners that
// must agree with a pattern exactly while staying linear on long input.
namespace regex_class {

bool isSpace(char32_t c);           // \s: the White_Space property
bool isDigit(char32_t c);           // \d: a decimal digit of any script
bool isWord(char32_t c);            // \w: alphabetic, marks, decimal digits, connectors, ZWNJ, ZWJ
bool isLineTerminator(char32_t c);  // what "." never matches and "$" may stand before
// Whether \b holds after a word character when `next` follows it; at the end
// of the subject pass std::nullopt. Combining marks and format characters
// never start a boundary.
bool wordEndsBefore(std::optional<char32_t> next);

}  // namespace regex_class

}  // namespace velmo
