#include "core/mcp_config.h"

#include <algorithm>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

char32_t firstScalar(const std::string& cluster) {
  std::u32string scalars = text::toUTF32(cluster);
  return scalars.empty() ? U'\0' : scalars.front();
}

// A character is white space when its first scalar is (so "\r\n" is one).
bool isSpaceCluster(const std::string& cluster) { return text::isWhiteSpace(firstScalar(cluster)); }

// The code points that shape an argument line.
bool isSyntax(char32_t c) { return c == U'"' || c == U'\'' || c == U'\\' || text::isWhiteSpace(c); }

// True for a user-perceived character that joins a quote, a backslash or a
// white-space character with something else: a separator followed by a
// combining mark, a zero-width joiner or a variation selector, or a
// prepended mark (U+0600) followed by a separator. Such a character is read
// one code point at a time, so neither the separator nor the mark is lost.
// A run of white space alone ("\r\n") stays one character.
bool holdsJoinedSyntax(const std::string& cluster) {
  if (cluster.size() < 2) return false;
  const std::u32string scalars = text::toUTF32(cluster);
  return scalars.size() > 1 && std::any_of(scalars.begin(), scalars.end(), isSyntax) &&
         !std::all_of(scalars.begin(), scalars.end(), text::isWhiteSpace);
}

const JSON& required(const JSON& json, std::string_view key, JSON::Kind kind, const char* kindName) {
  const JSON* value = json.find(key);
  if (value == nullptr || value->kind() != kind) {
    throw JSONError("MCP server record: \"" + std::string(key) + "\" must be " + kindName + ".");
  }
  return *value;
}

// Values of an imported "env" or "headers" object as text.
std::string environmentText(const JSON& value) {
  if (const std::string* s = value.string()) return *s;
  // Whole numbers in full (a port, a byte count), others in their shortest
  // exact form: "%g" would turn 1200000 into "1.2e+06".
  if (std::optional<double> d = value.number()) return numbers::wholeOrShortest(*d);
  return {};
}

void addEnvironment(const JSON* members, std::map<std::string, std::string>& environment) {
  if (members == nullptr) return;
  const JSON::Object* object = members->object();
  if (object == nullptr) return;
  for (const auto& [name, value] : *object) environment.insert_or_assign(name, environmentText(value));
}

}  // namespace

bool MCPServerConfig::isRemote() const { return !text::trimHorizontal(url).empty(); }

JSON MCPServerConfig::toJSON() const {
  JSON::Array args;
  args.reserve(arguments.size());
  for (const std::string& a : arguments) args.emplace_back(a);
  return JSON::object({{"id", id},
                       {"name", name},
                       {"command", command},
                       {"arguments", JSON(std::move(args))},
                       {"url", url},
                       {"enabled", enabled}});
}

MCPServerConfig MCPServerConfig::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("MCP server record: not an object.");
  MCPServerConfig config;
  const std::string& idText = *required(json, "id", JSON::Kind::string, "a string").string();
  std::optional<std::string> id = uuid::parse(idText);
  if (!id) throw JSONError("MCP server record: \"id\" is not a UUID.");
  config.id = *id;
  config.name = *required(json, "name", JSON::Kind::string, "a string").string();
  config.command = *required(json, "command", JSON::Kind::string, "a string").string();
  for (const JSON& a : *required(json, "arguments", JSON::Kind::array, "an array").array()) {
    const std::string* s = a.string();
    if (s == nullptr) throw JSONError("MCP server record: \"arguments\" must hold strings only.");
    config.arguments.push_back(*s);
  }
  config.url = *required(json, "url", JSON::Kind::string, "a string").string();
  config.enabled = *required(json, "enabled", JSON::Kind::boolean, "a boolean").boolValue();
  return config;
}

std::vector<MCPServerConfig> MCPServerConfig::listFromJSON(const JSON& json) {
  const JSON::Array* items = json.array();
  if (items == nullptr) throw JSONError("MCP server list: not an array.");
  std::vector<MCPServerConfig> list;
  list.reserve(items->size());
  for (const JSON& item : *items) list.push_back(fromJSON(item));
  return list;
}

JSON MCPServerConfig::listToJSON(const std::vector<MCPServerConfig>& list) {
  JSON::Array items;
  items.reserve(list.size());
  for (const MCPServerConfig& c : list) items.push_back(c.toJSON());
  return JSON(std::move(items));
}

std::string MCPServerConfig::joinArguments(const std::vector<std::string>& arguments) {
  std::string line;
  bool first = true;
  for (const std::string& argument : arguments) {
    if (!first) line += ' ';
    first = false;
    // Judged by code points: a quote or space that Unicode joins to a mark
    // is still a quote or a space to splitArguments.
    const std::u32string scalars = text::toUTF32(argument);
    const bool needsQuotes =
        argument.empty() || std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return isSyntax(c); });
    if (!needsQuotes) {
      line += argument;
      continue;
    }
    line += '"';
    for (const char32_t c : scalars) {
      if (c == U'\\' || c == U'"') line += '\\';
      text::appendUTF8(line, c);
    }
    line += '"';
  }
  return line;
}

std::vector<std::string> MCPServerConfig::splitArguments(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  char quote = 0;  // 0, '"' or '\''
  bool escaped = false;
  const auto read = [&](const std::string& c) {
    if (escaped) {
      word += c;
      escaped = false;
    } else if (c == "\\" && quote != '\'') {
      escaped = true;
      started = true;
    } else if (quote != 0) {
      if (c.size() == 1 && c[0] == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == "\"" || c == "'") {
      quote = c[0];
      started = true;
    } else if (isSpaceCluster(c)) {
      if (started) {
        words.push_back(std::move(word));
        word.clear();
        started = false;
      }
    } else {
      word += c;
      started = true;
    }
  };
  for (const std::string& cluster : text::graphemes(line)) {
    if (!holdsJoinedSyntax(cluster)) {
      read(cluster);
      continue;
    }
    std::string scalar;
    for (const char32_t c : text::toUTF32(cluster)) {
      scalar.clear();
      text::appendUTF8(scalar, c);
      read(scalar);
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

std::vector<MCPServerConfig::Imported> MCPServerConfig::parse(std::string_view configFile) {
  std::vector<Imported> result;
  JSON root;
  try {
    root = JSON::parse(configFile);
  } catch (const JSONError&) {
    return result;
  }
  const JSON* servers = root.find("mcpServers");
  if (servers == nullptr || !servers->isObject()) return result;
  // The object's members are already in code-point order of their names.
  for (const auto& [name, entry] : *servers->object()) {
    if (!entry.isObject()) continue;
    std::string command = entry.stringOr("command");
    std::string address;
    if (const std::string* u = entry["url"].string()) {
      address = *u;
    } else if (const std::string* s = entry["serverUrl"].string()) {
      address = *s;
    }
    if (command.empty() && address.empty()) continue;

    Imported imported;
    if (!address.empty()) addEnvironment(entry.find("headers"), imported.environment);
    addEnvironment(entry.find("env"), imported.environment);

    MCPServerConfig& config = imported.config;
    config.id = uuid::make();
    config.name = name;
    config.command = std::move(command);
    if (const JSON::Array* args = entry["args"].array()) {
      for (const JSON& a : *args) {
        if (const std::string* s = a.string()) config.arguments.push_back(*s);
      }
    }
    config.url = std::move(address);
    config.enabled = true;
    result.push_back(std::move(imported));
  }
  return result;
}

bool operator==(const MCPServerConfig& a, const MCPServerConfig& b) {
  if (a.enabled != b.enabled || a.arguments.size() != b.arguments.size()) return false;
  // The same text is the same id; only two different spellings are read.
  if (a.id != b.id) {
    std::optional<std::string> idA = uuid::parse(a.id);
    std::optional<std::string> idB = uuid::parse(b.id);
    if (!idA || !idB || *idA != *idB) return false;
  }
  if (!text::canonicallyEqual(a.name, b.name) || !text::canonicallyEqual(a.command, b.command) ||
      !text::canonicallyEqual(a.url, b.url)) {
    return false;
  }
  for (std::size_t i = 0; i < a.arguments.size(); ++i) {
    if (!text::canonicallyEqual(a.arguments[i], b.arguments[i])) return false;
  }
  return true;
}

}  // namespace velmo
