#include "core/slash_commands.h"

#include <algorithm>

#include "core/text.h"

namespace velmo {

bool operator==(const SlashCommand::Kind& a, const SlashCommand::Kind& b) {
  return a.kase == b.kase && text::canonicallyEqual(a.payload, b.payload);
}

bool operator==(const SlashCommand& a, const SlashCommand& b) {
  return text::canonicallyEqual(a.name, b.name) && text::canonicallyEqual(a.title, b.title) &&
         text::canonicallyEqual(a.detail, b.detail) && text::canonicallyEqual(a.symbol, b.symbol) && a.kind == b.kind;
}

namespace SlashCommands {

namespace {

char32_t firstScalarOf(std::string_view cluster) {
  auto c = static_cast<unsigned char>(cluster.front());
  if (c < 0x80) return c;
  std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  auto scalars = text::toUTF32(cluster.substr(0, std::min(length, cluster.size())));
  return scalars.empty() ? U'\uFFFD' : scalars.front();
}

// Prefix test per character: "é" typed matches "é" in either normal form, and
// a prefix that ends inside a character (before a combining mark) is no prefix.
bool hasCharacterPrefix(std::string_view s, std::string_view p) {
  if (p.empty()) return true;
  const std::string ns = text::nfc(s);
  const std::string np = text::nfc(p);
  if (!text::startsWith(ns, np)) return false;
  if (ns.size() == np.size()) return true;
  auto next = static_cast<unsigned char>(ns[np.size()]);
  if (next < 0x80 && next != '\n') return true;
  for (std::size_t boundary : text::graphemeBoundaries(ns)) {
    if (boundary == np.size()) return true;
    if (boundary > np.size()) break;
  }
  return false;
}

bool someWordBeginsWith(std::string_view dashed, std::string_view typed) {
  for (const std::string& word : text::split(dashed, "-")) {
    if (!word.empty() && hasCharacterPrefix(word, typed)) return true;
  }
  return false;
}

}  // namespace

std::string slug(std::string_view title) { return text::slug(title); }

std::optional<Parsed> parse(std::string_view input, std::string_view prefix) {
  const auto bounds = text::graphemeBoundaries(input);
  const std::size_t count = bounds.size() - 1;
  auto cluster = [&](std::size_t i) { return input.substr(bounds[i], bounds[i + 1] - bounds[i]); };

  std::size_t i = 0;
  while (i < count && (cluster(i) == " " || cluster(i) == "\n")) ++i;
  if (i == count || !text::canonicallyEqual(cluster(i), prefix)) return std::nullopt;
  ++i;
  const std::size_t nameStart = i;
  while (i < count && !text::isWhiteSpace(firstScalarOf(cluster(i)))) ++i;
  if (i == nameStart && i < count) return std::nullopt;
  const std::string_view name = input.substr(bounds[nameStart], bounds[i] - bounds[nameStart]);
  return Parsed{text::lowercased(name), text::trim(input.substr(bounds[i]))};
}

std::vector<SlashCommand> suggestions(std::string_view input, const std::vector<SlashCommand>& commands,
                                      std::string_view prefix, std::size_t limit) {
  auto parsed = parse(input, prefix);
  if (!parsed) return {};
  // Suggestions belong to the command word alone, not to its argument.
  if (input.find_first_of(" \n") != std::string_view::npos) return {};
  std::vector<SlashCommand> result;
  if (parsed->name.empty()) {
    for (const auto& command : commands) {
      if (result.size() == limit) break;
      result.push_back(command);
    }
    return result;
  }
  const std::string& typed = parsed->name;
  std::vector<const SlashCommand*> second;
  for (const auto& command : commands) {
    if (hasCharacterPrefix(command.name, typed)) {
      result.push_back(command);
    } else if (someWordBeginsWith(command.name, typed) || someWordBeginsWith(slug(command.title), typed)) {
      second.push_back(&command);
    }
  }
  for (const SlashCommand* command : second) result.push_back(*command);
  if (result.size() > limit) result.resize(limit);
  return result;
}

std::optional<Resolved> resolve(std::string_view input, const std::vector<SlashCommand>& commands,
                                std::string_view prefix) {
  auto parsed = parse(input, prefix);
  if (!parsed || parsed->name.empty()) return std::nullopt;
  for (const auto& command : commands) {
    if (text::canonicallyEqual(command.name, parsed->name)) return Resolved{command, parsed->argument};
  }
  const SlashCommand* only = nullptr;
  for (const auto& command : commands) {
    if (!hasCharacterPrefix(command.name, parsed->name)) continue;
    if (only) return std::nullopt;
    only = &command;
  }
  if (!only) return std::nullopt;
  return Resolved{*only, parsed->argument};
}

}  // namespace SlashCommands

}  // namespace velmo
