#include "core/sticky_notes.h"

#include <algorithm>

#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace sticky_color {

std::string rawValue(StickyNote::Color c) {
  switch (c) {
    case StickyNote::Color::yellow: return "yellow";
    case StickyNote::Color::pink: return "pink";
    case StickyNote::Color::blue: return "blue";
    case StickyNote::Color::green: return "green";
    case StickyNote::Color::orange: return "orange";
    case StickyNote::Color::purple: return "purple";
  }
  return "yellow";
}

std::string label(StickyNote::Color c) {
  std::string s = rawValue(c);
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::optional<StickyNote::Color> fromRawValue(std::string_view raw) {
  for (auto c : allCases)
    if (rawValue(c) == raw) return c;
  return std::nullopt;
}

}  // namespace sticky_color

StickyNote::StickyNote(std::string id, std::string text, Color color, bool pinned, dates::TimePoint created,
                       std::optional<dates::TimePoint> edited)
    : id(std::move(id)),
      text(std::move(text)),
      color(color),
      pinned(pinned),
      created(created),
      edited(edited.value_or(created)) {}

namespace {

bool isSpaceOrTab(char32_t c) { return text::isHorizontalSpace(c); }

bool isLineBreak(const std::string& cluster) { return cluster == "\n" || cluster == "\r\n"; }

}  // namespace

std::string StickyNote::title() const {
  // Lines end at a line feed; a CR LF pair is one line end as well, so notes
  // written with either convention get their first line as the title.
  std::string line;
  const auto take = [&]() -> bool {
    std::string trimmed = text::trimIf(line, isSpaceOrTab);
    line.clear();
    if (trimmed.empty()) return false;
    line = std::move(trimmed);
    return true;
  };
  for (const std::string& cluster : text::graphemes(text)) {
    if (isLineBreak(cluster)) {
      if (take()) return line;
    } else {
      line += cluster;
    }
  }
  if (take()) return line;
  return {};
}

JSON StickyNote::toJSON() const {
  return JSON::record({{"id", id},
                       {"text", text},
                       {"color", sticky_color::rawValue(color)},
                       {"pinned", pinned},
                       {"created", JSON::number(dates::secondsSinceReferenceDate(created))},
                       {"edited", JSON::number(dates::secondsSinceReferenceDate(edited))}});
}

StickyNote StickyNote::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("A sticky note is not a JSON object.");
  const auto present = [&](std::string_view key) -> const JSON* {
    const JSON* v = json.find(key);
    return (v == nullptr || v->isNull()) ? nullptr : v;
  };
  const auto fail = [](std::string_view key) {
    throw JSONError("The sticky note's \"" + std::string(key) + "\" is of the wrong kind.");
  };
  StickyNote note;
  if (const JSON* v = present("id")) {
    const auto* s = v->string();
    const auto parsed = s ? uuid::parse(*s) : std::nullopt;
    if (!parsed) fail("id");
    note.id = *parsed;
  } else {
    note.id = uuid::make();
  }
  if (const JSON* v = present("text")) {
    if (!v->isString()) fail("text");
    note.text = *v->string();
  }
  if (const JSON* v = present("color")) {
    if (const auto* s = v->string()) note.color = sticky_color::fromRawValue(*s).value_or(Color::yellow);
  }
  if (const JSON* v = present("pinned")) {
    if (!v->isBool()) fail("pinned");
    note.pinned = *v->boolValue();
  }
  const auto readDate = [&](std::string_view key) -> std::optional<dates::TimePoint> {
    const JSON* v = present(key);
    if (v == nullptr) return std::nullopt;
    const auto seconds = v->number();
    if (!seconds) fail(key);
    return dates::fromSecondsSinceReferenceDate(*seconds);
  };
  note.created = readDate("created").value_or(dates::now());
  note.edited = readDate("edited").value_or(note.created);
  return note;
}

JSON StickyNote::listToJSON(const std::vector<StickyNote>& notes) {
  JSON::Array items;
  for (const auto& n : notes) items.push_back(n.toJSON());
  return JSON(std::move(items));
}

std::vector<StickyNote> StickyNote::listFromJSON(const JSON& json) {
  const auto* items = json.array();
  if (items == nullptr) throw JSONError("The sticky notes are not a JSON array.");
  std::vector<StickyNote> out;
  for (const JSON& item : *items) out.push_back(fromJSON(item));
  return out;
}

bool operator==(const StickyNote& a, const StickyNote& b) {
  return a.id == b.id && text::canonicallyEqual(a.text, b.text) && a.color == b.color && a.pinned == b.pinned &&
         a.created == b.created && a.edited == b.edited;
}

std::vector<StickyNote> StickyNotes::sorted(std::vector<StickyNote> notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const StickyNote& a, const StickyNote& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.edited > b.edited;
  });
  return notes;
}

namespace {

// Splits at every Unicode white-space character, leaving out empty words.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  for (char32_t c : text::toUTF32(s)) {
    if (text::isWhiteSpace(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      text::appendUTF8(current, c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

std::vector<StickyNote> StickyNotes::matching(const std::vector<StickyNote>& notes, std::string_view query) {
  const auto queryWords = words(text::lowercased(query));
  if (queryWords.empty()) return notes;
  std::vector<std::string> foldedWords;
  for (const auto& w : queryWords) foldedWords.push_back(text::foldCaseAndDiacritics(w));
  std::vector<StickyNote> out;
  for (const auto& note : notes) {
    const std::string colour = sticky_color::rawValue(note.color);
    const std::string foldedText = text::foldCaseAndDiacritics(note.text);
    bool keep = true;
    for (std::size_t i = 0; i < queryWords.size() && keep; ++i) {
      keep = queryWords[i] == colour || foldedText.find(foldedWords[i]) != std::string::npos;
    }
    if (keep) out.push_back(note);
  }
  return out;
}

std::pair<std::string, std::optional<StickyNote::Color>> StickyNotes::parse(std::string_view typed) {
  const std::string trimmed = text::trim(typed);
  const std::u32string scalars = text::toUTF32(trimmed);
  std::size_t wordEnd = 0;
  while (wordEnd < scalars.size() && !text::isWhiteSpace(scalars[wordEnd])) ++wordEnd;
  const std::string word = text::fromUTF32(std::u32string_view(scalars).substr(0, wordEnd));
  const auto colour = sticky_color::fromRawValue(text::lowercased(word));
  if (!colour) return {trimmed, std::nullopt};
  std::string rest = text::trim(std::string_view(trimmed).substr(word.size()));
  if (rest.empty()) return {trimmed, std::nullopt};
  return {std::move(rest), colour};
}

}  // namespace velmo
