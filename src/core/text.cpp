#include "core/text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace velmo::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at p[0..n). On success returns the scalar and sets len to
// its byte count. On failure returns -1 and sets len to the length of the
// maximal subpart of a well-formed sequence (at least 1), so that each such
// subpart becomes one replacement character.
long decodeOne(const unsigned char* p, std::size_t n, std::size_t& len) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    len = 1;
    return -1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n) {
      len = i;
      return -1;
    }
    const unsigned char b = p[i];
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      len = i;
      return -1;
    }
    value = (value << 6) | (b & 0x3F);
  }
  len = i;
  return static_cast<long>(value);
}

const icu::Normalizer2& nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFC normalizer is not available");
  return *n;
}

const icu::Normalizer2& nfdNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFD normalizer is not available");
  return *n;
}

// Normalizes valid UTF-8 (invalid input is repaired first).
std::string normalizeWith(const icu::Normalizer2& normalizer, std::string_view s) {
  std::string repaired;
  if (!isValidUTF8(s)) {
    repaired = decodeUTF8Lossy(s);
    s = repaired;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
  if (normalizer.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(s);
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  icu::StringByteSink<std::string> sink(&out);
  normalizer.normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  return out;
}

icu::UnicodeString toUnicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// One character break iterator per thread: creating one is costly and an
// instance is not safe to share.
icu::BreakIterator& characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character break iterator is not available");
    return it;
  }();
  return *iterator;
}

// Points the thread's iterator at s for as long as the object lives.
class ClusterCursor {
 public:
  explicit ClusterCursor(std::string_view s) : iterator_(characterIterator()) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not open the text");
    iterator_.setText(&text_, status);
    if (U_FAILURE(status)) {
      utext_close(&text_);
      throw std::runtime_error("ICU could not iterate the text");
    }
  }
  ~ClusterCursor() { utext_close(&text_); }
  ClusterCursor(const ClusterCursor&) = delete;
  ClusterCursor& operator=(const ClusterCursor&) = delete;

  icu::BreakIterator* operator->() { return &iterator_; }

 private:
  icu::BreakIterator& iterator_;
  UText text_ = UTEXT_INITIALIZER;
};

// One sentence break iterator per thread, as for characters.
icu::BreakIterator& sentenceIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) throw std::runtime_error("ICU sentence break iterator is not available");
    return it;
  }();
  return *iterator;
}

// In pure ASCII every byte is its own cluster, except that CR LF is one.
std::vector<std::size_t> asciiBoundaries(std::string_view s) {
  std::vector<std::size_t> out;
  out.reserve(s.size() + 1);
  out.push_back(0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    out.push_back(i + 1);
  }
  return out;
}

bool isASCIIUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isASCIILower(char c) { return c >= 'a' && c <= 'z'; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (isASCIIUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (isASCIILower(c)) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

icu::UnicodeString removeNonspacingMarks(const icu::UnicodeString& u) {
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

// --- Validity and decoding ---------------------------------------------------

bool isValidUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (decodeOne(p + i, n - i, len) < 0) return false;
    i += len;
  }
  return true;
}

std::string decodeUTF8Lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t len;
    if (decodeOne(p + i, n - i, len) < 0) {
      appendUTF8(out, kReplacement);
    } else {
      out.append(bytes.data() + i, len);
    }
    i += len;
  }
  return out;
}

bool isASCII(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::u32string toUTF32(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::u32string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t len;
    const long v = decodeOne(p + i, n - i, len);
    out.push_back(v < 0 ? kReplacement : static_cast<char32_t>(v));
    i += len;
  }
  return out;
}

std::string fromUTF32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char32_t c : s) appendUTF8(out, c);
  return out;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// --- Normalization and equality ----------------------------------------------

std::string nfc(std::string_view s) {
  if (isASCII(s)) return std::string(s);
  return normalizeWith(nfcNormalizer(), s);
}

std::string nfd(std::string_view s) {
  if (isASCII(s)) return std::string(s);
  return normalizeWith(nfdNormalizer(), s);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Two different ASCII strings can never be equivalent; one ASCII side is not
  // enough, since e.g. U+212A KELVIN SIGN normalizes to "K".
  if (isASCII(a) && isASCII(b)) return false;
  return nfc(a) == nfc(b);
}

// --- Grapheme clusters -------------------------------------------------------

std::size_t graphemeCount(std::string_view s) {
  if (isASCII(s)) {
    std::size_t count = s.size();
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == '\r' && s[i + 1] == '\n') --count;
    return count;
  }
  ClusterCursor cursor(s);
  std::size_t count = 0;
  cursor->first();
  while (cursor->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view s) {
  if (isASCII(s)) return asciiBoundaries(s);
  std::vector<std::size_t> out;
  ClusterCursor cursor(s);
  for (int32_t b = cursor->first(); b != icu::BreakIterator::DONE; b = cursor->next())
    out.push_back(static_cast<std::size_t>(b));
  return out;
}

std::string graphemePrefix(std::string_view s, std::size_t n) {
  if (n == 0) return {};
  if (isASCII(s)) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      ++i;
    }
    return std::string(s.substr(0, i));
  }
  ClusterCursor cursor(s);
  cursor->first();
  std::size_t end = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const int32_t b = cursor->next();
    if (b == icu::BreakIterator::DONE) return std::string(s);
    end = static_cast<std::size_t>(b);
  }
  return std::string(s.substr(0, end));
}

std::string_view boundedPrefix(std::string_view s, std::size_t n, std::size_t bytes) {
  // Every cluster is a byte at least: a text this short is within both bounds.
  if (s.size() <= std::min(n, bytes)) return s;
  // Whether a cluster ends at a place depends on the scalars before it and
  // the one after it, which begins at most 4 bytes before the window's end.
  const bool whole = s.size() <= bytes + 4;
  std::vector<std::size_t> boundaries = graphemeBoundaries(whole ? s : s.substr(0, bytes + 4));
  if (!whole) boundaries.erase(std::upper_bound(boundaries.begin(), boundaries.end(), bytes), boundaries.end());
  std::size_t end = boundaries[std::min(n, boundaries.size() - 1)];
  if (end > bytes) end = *std::prev(std::upper_bound(boundaries.begin(), boundaries.end(), bytes));
  if (end == 0 && n > 0) {
    end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  }
  return s.substr(0, end);
}

std::string graphemeSuffix(std::string_view s, std::size_t n) {
  if (n == 0) return {};
  if (isASCII(s)) {
    std::size_t i = s.size();
    for (std::size_t k = 0; k < n && i > 0; ++k) {
      --i;
      if (s[i] == '\n' && i > 0 && s[i - 1] == '\r') --i;
    }
    return std::string(s.substr(i));
  }
  ClusterCursor cursor(s);
  cursor->last();
  std::size_t start = s.size();
  for (std::size_t k = 0; k < n; ++k) {
    const int32_t b = cursor->previous();
    if (b == icu::BreakIterator::DONE) return std::string(s);
    start = static_cast<std::size_t>(b);
  }
  return std::string(s.substr(start));
}

std::vector<std::string> graphemes(std::string_view s) {
  const std::vector<std::size_t> bounds = graphemeBoundaries(s);
  std::vector<std::string> out;
  if (bounds.size() > 1) out.reserve(bounds.size() - 1);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
    out.emplace_back(s.substr(bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

// --- White space classes -----------------------------------------------------

bool isHorizontalSpace(char32_t c) {
  if (c == U'\t' || c == U' ') return true;
  if (c < 0x80) return false;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceOrNewline(char32_t c) { return isHorizontalSpace(c) || isNewline(c); }

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string trimIf(std::string_view s, bool (*pred)(char32_t)) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t start = n;
  std::size_t end = 0;
  while (i < n) {
    std::size_t len;
    const long v = decodeOne(p + i, n - i, len);
    // Undecodable bytes are never trimmed.
    if (v < 0 || !pred(static_cast<char32_t>(v))) {
      if (start == n) start = i;
      end = i + len;
    }
    i += len;
  }
  if (start >= end) return {};
  return std::string(s.substr(start, end - start));
}

std::string trim(std::string_view s) { return trimIf(s, &isSpaceOrNewline); }

std::string trimHorizontal(std::string_view s) { return trimIf(s, &isHorizontalSpace); }

// --- Case and diacritic folding ----------------------------------------------

std::string lowercased(std::string_view s) {
  if (isASCII(s)) return asciiLower(s);
  icu::UnicodeString u = toUnicode(s);
  u.toLower(icu::Locale::getRoot());
  return toUTF8(u);
}

std::string uppercased(std::string_view s) {
  if (isASCII(s)) return asciiUpper(s);
  icu::UnicodeString u = toUnicode(s);
  u.toUpper(icu::Locale::getRoot());
  return toUTF8(u);
}

std::string foldCase(std::string_view s) {
  if (isASCII(s)) return asciiLower(s);
  icu::UnicodeString u = toUnicode(nfd(s));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return nfc(toUTF8(u));
}

std::string foldCaseAndDiacritics(std::string_view s) {
  if (isASCII(s)) return asciiLower(s);
  const icu::Normalizer2& decompose = nfdNormalizer();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString u = decompose.normalize(toUnicode(decodeUTF8Lossy(s)), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  u = removeNonspacingMarks(u);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  // A fold can yield a precomposed letter again; decompose and strip once more.
  u = removeNonspacingMarks(decompose.normalize(u, status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  return nfc(toUTF8(u));
}

bool containsFolded(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  const std::string h = foldCaseAndDiacritics(haystack);
  const std::string n = foldCaseAndDiacritics(needle);
  if (n.empty()) return true;
  return h.find(n) != std::string::npos;
}

// --- Unicode classes of a scalar ---------------------------------------------

bool isAlphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

bool isNumeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// --- Splitting ---------------------------------------------------------------

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string slug(std::string_view title) {
  std::string folded = lowercased(foldCaseAndDiacritics(title));
  std::string result;
  bool inWord = false;
  for (const std::string& cluster : graphemes(folded)) {
    // A character counts by its first scalar.
    char32_t first = toUTF32(cluster).front();
    if (isAlphabetic(first) || isNumeric(first)) {
      if (!inWord && !result.empty()) result += '-';
      result += cluster;
      inWord = true;
    } else {
      inWord = false;
    }
  }
  return result;
}

std::vector<std::string> sentences(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  icu::BreakIterator& iterator = sentenceIterator();
  UText text = UTEXT_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  utext_openUTF8(&text, s.data(), static_cast<int64_t>(s.size()), &status);
  if (U_SUCCESS(status)) iterator.setText(&text, status);
  if (U_FAILURE(status)) {
    utext_close(&text);
    throw std::runtime_error("ICU could not break the text into sentences");
  }
  // On UTF-8 text the boundaries are byte offsets.
  int32_t start = iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; start = end, end = iterator.next())
    out.emplace_back(s.substr(std::size_t(start), std::size_t(end - start)));
  utext_close(&text);
  return out;
}

}  // namespace velmo::text
