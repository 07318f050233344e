#include "core/memory.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo::memory {

namespace {

// A JSON string literal, escaped as the JSON writer does.
std::string jsonQuoted(const std::string& s) { return JSON(s).encodedString(); }

// Letters, marks and numbers of any script make up words.
bool isWordCharacter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Words that never decide which fact a forget request means: function words
// of English (and Swedish, the other language the memory understands), the
// generic "user" and "velmo", and the request's own verbs. Only words of 3
// or more characters are listed; shorter ones are dropped anyway.
constexpr std::string_view ignoredWords[] = {
    // English
    "the", "and", "that", "this", "these", "those", "with", "for", "from", "about", "into", "onto", "over",
    "than", "then", "was", "were", "are", "has", "have", "had", "having", "his", "her", "hers", "him", "she",
    "they", "them", "their", "theirs", "our", "ours", "you", "your", "yours", "its", "not", "but", "all",
    "any", "can", "will", "would", "should", "could", "shall", "may", "might", "must", "what", "which", "who",
    "whom", "whose", "when", "where", "why", "how", "also", "just", "very", "been", "being", "does", "did",
    "doing", "there", "here", "some", "such", "only", "own", "same", "too", "off", "out", "each", "few",
    "more", "most", "other", "both", "again", "once", "under", "until", "while", "above", "below", "between",
    "through", "during", "before", "after", "because", "myself", "yourself", "himself", "herself", "itself",
    "ourselves", "themselves", "mine", "isn", "aren", "wasn", "don", "doesn", "didn", "won", "please",
    // Swedish
    "att", "och", "det", "som", "för", "med", "den", "har", "jag", "till", "inte", "var", "men", "vad",
    "kan", "ska", "han", "hon", "dem", "min", "mitt", "mina", "din", "ditt", "dina", "sin", "sitt", "sina",
    "vår", "vårt", "våra", "från", "efter", "eller", "också", "när", "där", "här",
    // generic words and the request's verbs
    "user", "velmo", "forget", "remember", "glöm", "kom", "ihåg"};

bool isIgnored(std::string_view word) {
  return std::find(std::begin(ignoredWords), std::end(ignoredWords), word) != std::end(ignoredWords);
}

// A word with a digit in it: a number, a date's day or year, "3rd", "v2".
bool isNumber(std::string_view word) {
  for (const char32_t c : text::toUTF32(word))
    if (u_isdigit(static_cast<UChar32>(c))) return true;
  return false;
}

// How a word is compared: a number of ASCII digits without its leading
// zeros and without an English ordinal's ending, so that "03", "3" and "3rd"
// are the same day; every other word as it is.
std::string matchForm(const std::string& word) {
  std::size_t digits = 0;
  while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
  if (digits == 0) return word;
  const std::string_view rest = std::string_view(word).substr(digits);
  if (!rest.empty() && rest != "st" && rest != "nd" && rest != "rd" && rest != "th") return word;
  const std::size_t first = std::min(word.find_first_not_of('0'), digits - 1);
  return word.substr(first, digits - first);
}

std::string requiredText(const JSON& element, std::string_view key) {
  const JSON* value = element.find(key);
  if (value == nullptr) throw MemoryFileError("No value associated with key \"" + std::string(key) + "\".");
  if (!value->isString()) throw MemoryFileError("Expected a text for \"" + std::string(key) + "\".");
  return *value->string();
}

}  // namespace

std::string encode(const std::vector<MemoryItem>& items) {
  if (items.empty()) return "[]";
  // Written by hand so the members keep their order: id, text, createdAt.
  std::string out = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MemoryItem& item = items[i];
    out += "  {\n";
    out += "    \"id\" : " + jsonQuoted(item.id) + ",\n";
    out += "    \"text\" : " + jsonQuoted(item.text) + ",\n";
    out += "    \"createdAt\" : " + jsonQuoted(dates::iso8601(item.createdAt)) + "\n";
    out += i + 1 < items.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

std::vector<MemoryItem> decode(std::string_view json) {
  JSON root;
  try {
    root = JSON::parse(json);
  } catch (const JSONError& e) {
    throw MemoryFileError(e.what());
  }
  const JSON::Array* array = root.array();
  if (array == nullptr) throw MemoryFileError("Memory.json does not hold a list.");
  std::vector<MemoryItem> items;
  items.reserve(array->size());
  for (const JSON& element : *array) {
    if (!element.isObject()) throw MemoryFileError("A fact is not an object.");
    const auto id = uuid::parse(requiredText(element, "id"));
    if (!id) throw MemoryFileError("A fact's id is not a UUID.");
    std::string text = requiredText(element, "text");
    const auto createdAt = dates::parseISO8601(requiredText(element, "createdAt"));
    if (!createdAt) throw MemoryFileError("A fact's date is not in ISO 8601 form.");
    items.push_back({*id, std::move(text), *createdAt});
  }
  return items;
}

std::vector<std::string> words(std::string_view input) {
  const std::string lowered = text::lowercased(input);
  std::vector<std::string> out;
  std::string current;
  for (const char32_t c : text::toUTF32(lowered)) {
    if (isWordCharacter(c)) {
      text::appendUTF8(current, c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::set<std::string> queryWords(std::string_view query) {
  const std::vector<std::string> all = words(query);
  const auto isNumberAt = [&](std::size_t i) { return i < all.size() && isNumber(all[i]); };
  std::set<std::string> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& word = all[i];
    // Numbers and dates tell one fact from another ("12 March", "May 3"):
    // "May" beside a number is the month, not the common word.
    const bool counts = isNumberAt(i) || (word == "may" && ((i > 0 && isNumberAt(i - 1)) || isNumberAt(i + 1))) ||
                        (text::graphemeCount(word) >= 3 && !isIgnored(word));
    if (counts) out.insert(matchForm(word));
  }
  return out;
}

std::vector<std::size_t> factsToForget(std::string_view query, const std::vector<MemoryItem>& items) {
  const std::set<std::string> asked = queryWords(query);
  std::vector<std::size_t> chosen;
  if (asked.empty()) return chosen;
  // At least one half, without rounding; every share has the same divisor,
  // so the counts compare as the shares do.
  std::size_t best = (asked.size() + 1) / 2;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::set<std::string> own;
    for (const std::string& word : words(items[i].text)) own.insert(matchForm(word));
    std::size_t shared = 0;
    for (const auto& word : asked)
      if (own.count(word)) ++shared;
    if (shared < best) continue;
    if (shared > best) {
      best = shared;
      chosen.clear();
    }
    chosen.push_back(i);
  }
  return chosen;
}

std::optional<std::string> instructions(const std::vector<MemoryItem>& items, bool enabled) {
  if (!enabled || items.empty()) return std::nullopt;
  std::string out(instructionsHeader);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    out += "- " + items[i].text;
  }
  return out;
}

std::optional<std::string> explicitFact(std::string_view message) {
  static constexpr std::array<std::string_view, 5> prefixes = {
      "remember that ", "remember: ", "please remember that ", "kom ihåg att ", "kom ihåg: "};
  const std::string lowered = text::lowercased(message);
  for (const auto prefix : prefixes) {
    if (!lowered.starts_with(prefix)) continue;
    const std::size_t characters = text::graphemeCount(prefix);
    // Whole characters only: a mark joined to the prefix's last space makes another character.
    if (text::graphemePrefix(lowered, characters).size() != prefix.size()) continue;
    const std::string original(message);
    const std::size_t cut = text::graphemePrefix(original, characters).size();
    const std::string rest = text::trim(std::string_view(original).substr(cut));
    if (rest.empty()) return std::nullopt;
    const std::string first = text::graphemePrefix(rest, 1);
    return text::uppercased(first) + rest.substr(first.size());
  }
  return std::nullopt;
}

}  // namespace velmo::memory
