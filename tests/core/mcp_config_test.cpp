#include "core/mcp_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Words = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMO_TEST_DATA_DIR) + "/mcp/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MCPServerConfig, JoinAndSplitRoundTrip) {
  struct Case {
    Words words;
    const char* line;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"-y", "server"}, "-y server"},
      {{""}, "\"\""},
      {{"My Files"}, "\"My Files\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"it's"}, "\"it's\""},
      {{"C:\\dir"}, "\"C:\\\\dir\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"line\nbreak"}, "\"line\nbreak\""},
      {{"crlf\r\nend"}, "\"crlf\r\nend\""},
      {{"no\u00A0break"}, "\"no\u00A0break\""},
      {{"ideographic\u3000space"}, "\"ideographic\u3000space\""},
      {{"café", "e\u0301", "👩‍💻"}, "café e\u0301 👩‍💻"},
      {{"--name=My Server", "", "a\\\"b'c"}, "\"--name=My Server\" \"\" \"a\\\\\\\"b'c\""},
      // Characters that Unicode joins to the separator or to a quote.
      {{"-y", "\u0301x"}, "-y \u0301x"},
      {{"x\u0600", "y"}, "x\u0600 y"},
      {{"a", "\u200Db", "\uFE0F"}, "a \u200Db \uFE0F"},
      {{"\u0301 a"}, "\"\u0301 a\""},
      {{"b\u0600 "}, "\"b\u0600 \""},
      {{"\"\u0301"}, "\"\\\"\u0301\""},
      {{"\u0600\\"}, "\"\u0600\\\\\""},
  };
  for (const Case& c : cases) {
    std::string line = MCPServerConfig::joinArguments(c.words);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(MCPServerConfig::splitArguments(line), c.words) << line;
  }
}

// Splitting what joinArguments wrote gives back the very list, for lists
// made of the characters that can merge with a separator or a quote
// (combining marks, joiners, variation selectors, prepended and spacing
// marks) mixed with quotes, backslashes, white space and empty words.
TEST(MCPServerConfig, JoinAndSplitRoundTripForAnyList) {
  const std::vector<std::string> pieces = {
      "a",       "Z",       "-",        "=",        "e",        " ",       "\t",     "\n",
      "\r",      "\r\n",    "\u00A0",  "\u3000",  "\u2028",  "\"",      "'",       "\\",
      "\u0301",  "\u0308",  "\u200D",  "\u200C",  "\uFE0F",  "\uFE0E",  "\U000E0101", "\u0600",
      "\u0605",  "\u06DD",  "\U000110BD", "\u0903", "\u093F", "\U0001F469", "\U0001F1FA", "\u1100",
      "\u1161",  "\uAC00",  "\u0E33",
  };
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pieceOf(0, pieces.size() - 1);
  std::uniform_int_distribution<int> wordCount(0, 5);
  std::uniform_int_distribution<int> wordLength(0, 6);
  for (int round = 0; round < 20000; ++round) {
    Words words(static_cast<std::size_t>(wordCount(random)));
    for (std::string& word : words) {
      for (int n = wordLength(random); n > 0; --n) word += pieces[pieceOf(random)];
    }
    const std::string line = MCPServerConfig::joinArguments(words);
    const Words back = MCPServerConfig::splitArguments(line);
    ASSERT_EQ(back, words) << "line: " << JSON(line).encodedString();
  }
}

TEST(MCPServerConfig, SplitReadsShellLikeLines) {
  struct Case {
    const char* line;
    Words words;
  };
  const std::vector<Case> cases = {
      {"   ", {}},
      {"a  b", {"a", "b"}},
      {"  lead and trail \n", {"lead", "and", "trail"}},
      {"--name=\"My Server\"", {"--name=My Server"}},
      {"x\"\"y", {"xy"}},
      {"\"\" ''", {"", ""}},
      {"'a\\b'", {"a\\b"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"\"a\\b\"", {"ab"}},
      {"a\\ b", {"a b"}},
      {"'it'\\''s'", {"it's"}},
      {"\"it's\"", {"it's"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"\"open quote", {"open quote"}},
      {"end\\", {"end"}},
      {"\\", {""}},
      {"a \\", {"a", ""}},
      {"one\ttwo\nthree\u2028four", {"one", "two", "three", "four"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MCPServerConfig::splitArguments(c.line), c.words) << c.line;
}

TEST(MCPServerConfig, IsRemote) {
  struct Case {
    const char* url;
    bool remote;
  };
  const std::vector<Case> cases = {
      {"", false}, {"   ", false}, {" \t\u00A0", false}, {"\n", true}, {" https://x.example/mcp ", true},
  };
  for (const Case& c : cases) {
    MCPServerConfig config;
    config.url = c.url;
    EXPECT_EQ(config.isRemote(), c.remote) << c.url;
  }
}

TEST(MCPServerConfig, JSONFormRoundTripsAndIsStrict) {
  MCPServerConfig config{"0E2A7C4F-1B6D-4E8A-9C3B-5D7F2A1E6B90", "Files", "node", {"server.js", "--root", "/tmp"},
                         "", false};
  JSON json = config.toJSON();
  EXPECT_EQ(json.encodedString(),
            "{\"arguments\":[\"server.js\",\"--root\",\"/tmp\"],\"command\":\"node\","
            "\"enabled\":false,\"id\":\"0E2A7C4F-1B6D-4E8A-9C3B-5D7F2A1E6B90\",\"name\":\"Files\",\"url\":\"\"}");
  EXPECT_EQ(MCPServerConfig::fromJSON(json), config);

  JSON lowerCaseID = json;
  lowerCaseID.set("id", "0e2a7c4f-1b6d-4e8a-9c3b-5d7f2a1e6b90");
  lowerCaseID.set("extra", 1);
  EXPECT_EQ(MCPServerConfig::fromJSON(lowerCaseID).id, config.id);

  // Every key is required with its type; one bad record fails the list.
  const std::vector<std::pair<const char*, JSON>> broken = {
      {"id", JSON("not-a-uuid")}, {"name", JSON(nullptr)},        {"command", JSON(3)},
      {"arguments", JSON::array({"a", 1})}, {"url", JSON(false)}, {"enabled", JSON("true")},
  };
  for (const auto& [key, value] : broken) {
    JSON bad = json;
    bad.set(key, value);
    EXPECT_THROW(MCPServerConfig::fromJSON(bad), JSONError) << key;
    JSON missing = json;
    missing.erase(key);
    EXPECT_THROW(MCPServerConfig::fromJSON(missing), JSONError) << key;
    EXPECT_THROW(MCPServerConfig::listFromJSON(JSON::array({json, bad})), JSONError) << key;
  }
  EXPECT_EQ(MCPServerConfig::listFromJSON(MCPServerConfig::listToJSON({config, config})).size(), 2u);
}

TEST(MCPServerConfig, ParseReadsTheServersOfAnotherAppsFile) {
  std::vector<MCPServerConfig::Imported> servers = MCPServerConfig::parse(fixture("servers.json"));

  std::vector<std::string> names;
  for (const auto& s : servers) names.push_back(s.config.name);
  EXPECT_EQ(names, (Words{"A", "a", "b", "files", "hosted", "numeric-url", "remote", "spaces"}));

  std::map<std::string, const MCPServerConfig::Imported*> byName;
  for (const auto& s : servers) {
    byName[s.config.name] = &s;
    EXPECT_TRUE(s.config.enabled);
    EXPECT_TRUE(uuid::parse(s.config.id).has_value());
    EXPECT_EQ(s.config.id, *uuid::parse(s.config.id));
  }
  EXPECT_NE(servers[0].config.id, servers[1].config.id);

  const auto& files = *byName["files"];
  EXPECT_EQ(files.config.command, "node");
  EXPECT_EQ(files.config.arguments, (Words{"server.js", "--root", "/home/me/My Files", "it's"}));
  EXPECT_EQ(files.config.url, "");
  EXPECT_FALSE(files.config.isRemote());
  // A program's "headers" are not read; numbers are written without losing digits.
  EXPECT_EQ(files.environment, (Env{{"MAX_BYTES", "1200000"},
                                    {"RATIO", "0.5"},
                                    {"PORT", "8080"},
                                    {"TINY", "1e-06"},
                                    {"HUGE", "1e+300"},
                                    {"NEGATIVE", "-3"},
                                    {"TOKEN", "abc"},
                                    {"DEBUG", ""},
                                    {"OFF", ""},
                                    {"NOTHING", ""},
                                    {"LIST", ""},
                                    {"NESTED", ""}}));

  const auto& remote = *byName["remote"];
  EXPECT_EQ(remote.config.url, "https://mcp.example.com/mcp");
  EXPECT_EQ(remote.config.command, "ignored-but-kept");
  EXPECT_TRUE(remote.config.isRemote());
  EXPECT_EQ(remote.environment,
            (Env{{"Authorization", "Bearer one"}, {"X-Shared", "from env"}}));

  EXPECT_EQ(byName["hosted"]->config.url, "https://hosted.example.com/mcp");
  EXPECT_EQ(byName["hosted"]->environment, (Env{{"Authorization", "Bearer two"}}));
  EXPECT_EQ(byName["numeric-url"]->config.url, "https://fallback.example.com/");
  EXPECT_EQ(byName["spaces"]->config.command, "   ");
  EXPECT_TRUE(byName["spaces"]->config.arguments.empty());
  EXPECT_TRUE(byName["spaces"]->environment.empty());
}

TEST(MCPServerConfig, ParseGivesNothingForUnusableFiles) {
  for (const char* name : {"not-json.yaml", "other-root.json", "servers-not-object.json"}) {
    EXPECT_TRUE(MCPServerConfig::parse(fixture(name)).empty()) << name;
  }
  for (const char* text : {"", "[]", "\"mcpServers\"", "{\"mcpServers\": null}", "{\"mcpServers\": {}}"}) {
    EXPECT_TRUE(MCPServerConfig::parse(text).empty()) << text;
  }
}

}  // namespace
}  // namespace velmo
