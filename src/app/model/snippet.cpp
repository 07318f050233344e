#include "app/model/snippet.h"

#include <pwd.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <memory>

#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

std::string replaceAll(std::string text, std::string_view placeholder, std::string_view replacement) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t found = text.find(placeholder, pos);
    if (found == std::string::npos) break;
    out.append(text, pos, found - pos);
    out.append(replacement);
    pos = found + placeholder.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string formatDate(const Snippet::Inputs& inputs, icu::DateFormat::EStyle dateStyle,
                       icu::DateFormat::EStyle timeStyle) {
  icu::Locale locale = inputs.locale.empty() ? icu::Locale::getDefault() : icu::Locale(inputs.locale.c_str());
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, locale));
  if (!format) return {};
  // The system's zone as it is now, by the zone database's rules (ICU's own
  // are older, and ICU keeps the first zone it saw for the whole run). The
  // date and short time show no zone name, so its offset at that moment is
  // all the formatter needs.
  const int offset = dates::Calendar::current().secondsFromGMT(inputs.now);
  format->adoptTimeZone(new icu::SimpleTimeZone(offset * 1000, icu::UnicodeString(u"local")));
  icu::UnicodeString formatted;
  format->format(static_cast<UDate>(dates::unixSeconds(inputs.now) * 1000.0), formatted);
  std::string out;
  formatted.toUTF8String(out);
  return out;
}

std::string requiredSnippetString(const JSON& json, std::string_view key) {
  const JSON* value = json.find(key);
  if (value == nullptr) throw JSONError("No value associated with key \"" + std::string(key) + "\".");
  if (!value->isString()) throw JSONError("Expected a text for \"" + std::string(key) + "\".");
  return *value->string();
}

}  // namespace

const std::vector<Snippet>& Snippet::defaults() {
  static const std::vector<Snippet> value{
      {uuid::make(), ";date", "{{date}}", false},
      {uuid::make(), ";sig", "Best regards,\n{{name}}", false},
      {uuid::make(), ";reply", "Write a short, friendly reply to this message:\n\n{{clipboard}}", true},
      {uuid::make(), ";tldr", "Summarize this in two or three sentences:\n\n{{clipboard}}", true},
  };
  return value;
}

std::string userFullName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return {};
  // The name field may carry office and phone after commas.
  std::string gecos = entry.pw_gecos ? entry.pw_gecos : "";
  std::string name = text::trim(gecos.substr(0, gecos.find(',')));
  if (!name.empty()) return name;
  return entry.pw_name ? entry.pw_name : "";
}

Snippet::Inputs Snippet::currentInputs() {
  Inputs inputs;
  inputs.now = dates::now();
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime != nullptr && mime->hasText()) inputs.clipboard = mime->text().toStdString();
  }
  inputs.fullName = userFullName();
  return inputs;
}

std::string Snippet::render(std::string_view text) { return render(text, currentInputs()); }

std::string Snippet::render(std::string_view text, const Inputs& inputs) {
  std::string out(text);
  out = replaceAll(std::move(out), "{{date}}", formatDate(inputs, icu::DateFormat::kLong, icu::DateFormat::kNone));
  out = replaceAll(std::move(out), "{{time}}", formatDate(inputs, icu::DateFormat::kNone, icu::DateFormat::kShort));
  out = replaceAll(std::move(out), "{{clipboard}}", inputs.clipboard);
  out = replaceAll(std::move(out), "{{name}}", inputs.fullName);
  return out;
}

namespace {

// Whether typing `longer` ends with `shorter` somewhere before its last
// character, or at its end too when `shorter` is tried first: the trigger
// monitor fires the first trigger the typing ends with, and `longer` is
// never typed out.
bool firesInside(const std::vector<std::string>& longer, std::string_view shorter, std::size_t shorterCount,
                 bool shorterFirst) {
  const std::size_t last = shorterFirst ? longer.size() : longer.size() - 1;
  for (std::size_t end = shorterCount; end <= last && end <= longer.size(); ++end) {
    std::string piece;
    for (std::size_t i = end - shorterCount; i < end; ++i) piece += longer[i];
    if (text::canonicallyEqual(piece, shorter)) return true;
  }
  return false;
}

std::string quotedTrigger(std::string_view trigger) { return "\u201C" + std::string(trigger) + "\u201D"; }

}  // namespace

std::optional<std::string> Snippet::problem(std::string_view trigger, const std::vector<Snippet>& among,
                                            std::string_view id) {
  const std::vector<std::string> characters = text::graphemes(trigger);
  if (characters.size() < 2) return "Use at least two characters.";
  const char32_t first = text::toUTF32(characters.front()).front();
  if (text::isAlphabetic(first) || text::isNumeric(first)) {
    return "Start with a symbol like ; or / so it doesn't fire inside words.";
  }
  for (const std::string& character : characters) {
    for (char32_t scalar : text::toUTF32(character)) {
      if (text::isWhiteSpace(scalar)) return "No spaces.";
    }
  }
  for (const Snippet& other : among) {
    if (other.id != id && text::canonicallyEqual(other.trigger, trigger)) return "Another snippet uses this.";
  }
  // A trigger typed inside another fires first, and the other never does.
  // The monitor tries the triggers in the list's order; a snippet not in
  // the list yet comes last.
  std::size_t own = among.size();
  for (std::size_t i = 0; i < among.size(); ++i)
    if (among[i].id == id) own = i;
  for (std::size_t i = 0; i < among.size(); ++i) {
    const Snippet& other = among[i];
    if (other.id == id) continue;
    const std::vector<std::string> otherCharacters = text::graphemes(other.trigger);
    if (otherCharacters.size() < 2) continue;
    if (firesInside(characters, other.trigger, otherCharacters.size(), i < own))
      return quotedTrigger(other.trigger) + " fires before this is typed out.";
    if (firesInside(otherCharacters, trigger, characters.size(), own < i))
      return "This fires before " + quotedTrigger(other.trigger) + " is typed out.";
  }
  return std::nullopt;
}

JSON Snippet::toJSON() const {
  return JSON::object({{"id", JSON(id)}, {"trigger", JSON(trigger)}, {"text", JSON(text)}, {"usesAI", JSON(usesAI)}});
}

Snippet Snippet::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("Expected an object for a snippet.");
  Snippet snippet;
  auto id = uuid::parse(requiredSnippetString(json, "id"));
  if (!id) throw JSONError("Attempted to decode UUID from invalid UUID string.");
  snippet.id = *id;
  snippet.trigger = requiredSnippetString(json, "trigger");
  snippet.text = requiredSnippetString(json, "text");
  const JSON* usesAI = json.find("usesAI");
  if (usesAI == nullptr) throw JSONError("No value associated with key \"usesAI\".");
  if (!usesAI->isBool()) throw JSONError("Expected true or false for \"usesAI\".");
  snippet.usesAI = *usesAI->boolValue();
  return snippet;
}

std::vector<Snippet> Snippet::listFromJSON(const JSON& json) {
  const JSON::Array* items = json.array();
  if (items == nullptr) throw JSONError("Expected a list of snippets.");
  std::vector<Snippet> list;
  list.reserve(items->size());
  for (const JSON& item : *items) list.push_back(fromJSON(item));
  return list;
}

JSON Snippet::listToJSON(const std::vector<Snippet>& snippets) {
  JSON::Array items;
  items.reserve(snippets.size());
  for (const Snippet& s : snippets) items.push_back(s.toJSON());
  return JSON(std::move(items));
}

}  // namespace velmo
