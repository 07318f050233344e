// MCPServerConfig: one external tool server the user has set up, its stored
// JSON form, the one-line form of its arguments, and the reader of other
// apps' "mcpServers" configuration files.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velmo {

// A plain value. Environment variables and extra headers are not part of it:
// they live in the keyring under `id`.
struct MCPServerConfig {
  std::string id;                      // UUID, 36 upper-case characters
  std::string name;                    // shown to the user; names the server's tools
  std::string command;                 // the program, for a server on this computer
  std::vector<std::string> arguments;  // each passed as one word, exactly as stored
  std::string url;                     // the server's address; empty for a program
  bool enabled = true;

  // True when `url` has something besides spaces and tabs at its ends (a lone
  // line break counts as an address).
  bool isRemote() const;

  // {"id", "name", "command", "arguments", "url", "enabled"}, all six always.
  JSON toJSON() const;
  // All six keys required with their types; other keys ignored. Throws
  // JSONError naming the first bad key. The id is kept in upper case.
  static MCPServerConfig fromJSON(const JSON& json);
  // A stored list; one bad record fails the whole list.
  static std::vector<MCPServerConfig> listFromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<MCPServerConfig>& list);

  // The arguments as one editable line: a word that is empty or holds white
  // space, a quote or a backslash is written in double quotes with backslash
  // escapes. splitArguments(joinArguments(x)) == x.
  static std::string joinArguments(const std::vector<std::string>& arguments);
  // Reads a line back into words, shell-like: double and single quotes,
  // backslash escapes outside single quotes, white space between words.
  // Read by user-perceived characters, except that a quote, a backslash or a
  // white-space character always counts on its own, even where Unicode
  // joins a mark to it (a space before U+0301, U+0600 before a space).
  static std::vector<std::string> splitArguments(std::string_view line);

  struct Imported;
  // Reads the "mcpServers" object of another app's configuration file. Never
  // fails: anything unusable gives an empty list or is skipped.
  static std::vector<Imported> parse(std::string_view configFile);

  // All six fields equal; texts by canonical equivalence.
  friend bool operator==(const MCPServerConfig& a, const MCPServerConfig& b);
};

// One server of an imported file, with the variables (or, for an address,
// headers and variables) to keep in the keyring for it.
struct MCPServerConfig::Imported {
  MCPServerConfig config;
  std::map<std::string, std::string> environment;
};

}  // namespace velmo
