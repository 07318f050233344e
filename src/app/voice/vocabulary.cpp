#include "app/voice/vocabulary.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QLocale>
#include <algorithm>
#include <numeric>

#include "platform/spell_checker.h"

namespace velmo::Vocabulary {

namespace {

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(s.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

bool isWordCharacter(char32_t c) {
  return u_isalnum(static_cast<UChar32>(c)) || c == U'\'' || c == U'\u2019' || c == U'-';
}

// Lower-cased, letters and numbers only.
std::u32string normalForm(std::string_view word) {
  std::u32string out;
  for (char32_t c : codePoints(word))
    if (u_isalnum(static_cast<UChar32>(c))) out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  return out;
}

// Lower-cased, everything kept.
std::u32string lowered(std::string_view word) {
  std::u32string out;
  for (char32_t c : codePoints(word)) out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  return out;
}

std::vector<std::string> usable(const std::vector<std::string>& dictionary) {
  std::vector<std::string> entries;
  for (const std::string& word : dictionary)
    if (word.find(' ') == std::string::npos && codePoints(word).size() > 2) entries.push_back(word);
  return entries;
}

}  // namespace

std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> previous(b.size() + 1), row(b.size() + 1);
  std::iota(previous.begin(), previous.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitution});
    }
    std::swap(previous, row);
  }
  return previous[b.size()];
}

std::string replacement(std::string_view word, const std::vector<std::string>& entries, const Checker& isMisspelled,
                        bool sentenceStart) {
  const std::u32string form = normalForm(word);
  if (form.size() <= 2) return {};
  std::optional<bool> misspelled;  // asked once, when an entry needs it
  const auto unknown = [&] {
    if (!misspelled) misspelled = isMisspelled && isMisspelled(word);
    return *misspelled;
  };
  for (const std::string& entry : entries) {
    const std::u32string entryForm = normalForm(entry);
    if (entryForm == form) {
      if (word == entry) return {};
      // Spelled like the entry but for case, apostrophes or hyphens. A real
      // word stays what it is ("young" is no "Young"), except that a
      // sentence's first word may be either.
      const bool caseOnly = lowered(word) == lowered(entry);
      return unknown() || (caseOnly && sentenceStart) ? entry : std::string();
    }
    const std::size_t n = entryForm.size();
    const std::size_t allowed = n < 4 ? 1 : n / 4;
    if (entryForm.empty() || levenshtein(form, entryForm) > allowed || form[0] != entryForm[0]) continue;
    if (unknown()) return entry;
  }
  return {};
}

std::string correct(std::string_view text, const std::vector<std::string>& dictionary, const Checker& isMisspelled) {
  const std::vector<std::string> entries = usable(dictionary);
  if (entries.empty() || text.empty()) return std::string(text);
  std::string out, current;
  // A sentence begins at the start of the text, after a line break, and
  // after the punctuation that ends one.
  bool sentenceStart = true;
  auto endWord = [&] {
    if (current.empty()) return;
    const std::string replaced = replacement(current, entries, isMisspelled, sentenceStart);
    out += replaced.empty() ? current : replaced;
    current.clear();
    sentenceStart = false;
  };
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    const std::string_view piece = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    if (c >= 0 && isWordCharacter(static_cast<char32_t>(c))) {
      current += piece;
    } else {
      endWord();
      out += piece;
      if (c == '.' || c == '!' || c == '?' || c == '\n' || c == 0x2026) sentenceStart = true;
    }
  }
  endWord();
  return out;
}

std::string correct(std::string_view text, const std::vector<std::string>& dictionary, const std::string& language) {
  const std::string lang = language.empty() ? QLocale::system().name().toStdString() : language;
  return correct(text, dictionary,
                 [&lang](std::string_view word) { return SpellChecker::shared().isMisspelled(word, lang); });
}

}  // namespace velmo::Vocabulary
