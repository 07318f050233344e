// Command words typed at the start of the orb's text: "/" plus a built-in
// command, text action or skill, or "@" plus an assistant's handle.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct SlashCommand {
  // What running the command does; the payload is a UUID (action, assistant),
  // a SKILL.md path (skill) or a built-in identifier.
  struct Kind {
    enum class Case { action, skill, builtIn, assistant };
    Case kase = Case::builtIn;
    std::string payload;

    static Kind action(std::string id) { return {Case::action, std::move(id)}; }
    static Kind skill(std::string path) { return {Case::skill, std::move(path)}; }
    static Kind builtIn(std::string identifier) { return {Case::builtIn, std::move(identifier)}; }
    static Kind assistant(std::string id) { return {Case::assistant, std::move(id)}; }

    friend bool operator==(const Kind& a, const Kind& b);
  };

  std::string name;    // the word typed after the prefix, lower case
  std::string title;   // shown in the pick list; its words also match
  std::string detail;  // one line under the title
  std::string symbol;  // symbol shown beside the row
  Kind kind;

  const std::string& id() const { return name; }

  friend bool operator==(const SlashCommand& a, const SlashCommand& b);
};

namespace SlashCommands {

struct Parsed {
  std::string name;      // lower case; empty when only the prefix was typed
  std::string argument;  // trimmed
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

struct Resolved {
  SlashCommand command;
  std::string argument;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// The command name for a title: "Fix grammar!" gives "fix-grammar".
std::string slug(std::string_view title);

// Splits "<prefix><name> <argument>"; nothing when the text does not start
// (after spaces and line feeds) with the prefix and a command word.
std::optional<Parsed> parse(std::string_view text, std::string_view prefix);

// Commands that fit the word being typed, best first, at most `limit`.
std::vector<SlashCommand> suggestions(std::string_view text, const std::vector<SlashCommand>& commands,
                                      std::string_view prefix, std::size_t limit);

// The one command the text names (exact name, else the only name it begins).
std::optional<Resolved> resolve(std::string_view text, const std::vector<SlashCommand>& commands,
                                std::string_view prefix);

}  // namespace SlashCommands

}  // namespace velmo
