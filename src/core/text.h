// Unicode text helpers on ICU. Strings are UTF-8 std::string everywhere.
// "Characters" are extended grapheme clusters unless a name says bytes or scalars.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::text {

// --- Validity and decoding ---------------------------------------------------
bool isValidUTF8(std::string_view bytes);
// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with one U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);
bool isASCII(std::string_view s);

// Unicode scalars of a valid UTF-8 string (invalid bytes come out as U+FFFD).
std::u32string toUTF32(std::string_view s);
std::string fromUTF32(std::u32string_view s);
void appendUTF8(std::string& out, char32_t scalar);

// --- Normalization and equality ----------------------------------------------
std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
// Equality under canonical equivalence: NFC "é" equals NFD "é".
bool canonicallyEqual(std::string_view a, std::string_view b);

// --- Grapheme clusters -------------------------------------------------------
std::size_t graphemeCount(std::string_view s);
// Byte offsets of every cluster boundary, from 0 to s.size() inclusive.
std::vector<std::size_t> graphemeBoundaries(std::string_view s);
// The first / last n clusters (the whole string when it has fewer).
std::string graphemePrefix(std::string_view s, std::size_t n);
std::string graphemeSuffix(std::string_view s, std::size_t n);
// The clusters of s, each as its own string.
std::vector<std::string> graphemes(std::string_view s);
// The longest start of s of at most n clusters and at most `bytes` bytes,
// cut between clusters (one cluster longer than `bytes` alone, heaped with
// combining marks, is cut between its scalars). Looks at no more of s than
// that start and the scalar after it, however long s is.
std::string_view boundedPrefix(std::string_view s, std::size_t n, std::size_t bytes);

// The sentences of s by ICU's sentence rules, each with the spaces and line
// breaks after it: joined, they are s again.
std::vector<std::string> sentences(std::string_view s);

// --- White space classes -----------------------------------------------------
// Zs and tab (the platform's "whitespaces").
bool isHorizontalSpace(char32_t c);
// Zs, tab, U+000A-000D, U+0085, U+2028, U+2029 ("whitespacesAndNewlines").
bool isSpaceOrNewline(char32_t c);
// U+000A-000D, U+0085, U+2028, U+2029 ("newlines").
bool isNewline(char32_t c);
// Unicode White_Space property (a Character's isWhitespace).
bool isWhiteSpace(char32_t c);

// Removes leading and trailing scalars of "whitespacesAndNewlines".
std::string trim(std::string_view s);
// Removes leading and trailing scalars of "whitespaces" (Zs and tab).
std::string trimHorizontal(std::string_view s);
// Trims with any scalar predicate.
std::string trimIf(std::string_view s, bool (*pred)(char32_t));

// --- Case and diacritic folding (locale-free) --------------------------------
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// NFD, nonspacing marks removed, case-folded, then NFC: the key for
// case- and diacritic-insensitive comparison and search.
std::string foldCaseAndDiacritics(std::string_view s);
// Case-folded only (diacritics kept), NFC.
std::string foldCase(std::string_view s);
// Case- and diacritic-insensitive substring test (an empty needle is found).
bool containsFolded(std::string_view haystack, std::string_view needle);

// Command-name slug: folded case- and diacritic-insensitively, lower-cased,
// cut into maximal runs of letter-or-number characters (any script), joined
// with "-". "Résumé 2.0" gives "resume-2-0"; punctuation only gives "".
std::string slug(std::string_view title);

// --- Unicode classes of a scalar ---------------------------------------------
bool isAlphabetic(char32_t c);
bool isNumeric(char32_t c);  // any numeric type (decimal, digit, numeric)

// --- Splitting ---------------------------------------------------------------
// Splits at every occurrence of sep (byte-wise); empty pieces kept.
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
// Inline: the launcher compiles a few core files without the core library.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velmo::text
