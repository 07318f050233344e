#include "core/agent_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// Points HOME at a made-up folder for the test's duration.
class FakeHome : public ::testing::Test {
 protected:
  static constexpr const char* kHome = "/tmp/velmo-home-for-tests";

  void SetUp() override {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    setenv("HOME", kHome, 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

using ToolContextResolve = FakeHome;

TEST_F(ToolContextResolve, Paths) {
  const ToolContext context{"/Users/u/Projects"};
  const std::string home = kHome;
  const std::string rootHome = paths::homeDirectoryOf("root");
  struct Case {
    std::string path;
    std::string resolved;
  };
  std::vector<Case> cases = {
      {"notes.txt", "/Users/u/Projects/notes.txt"},
      {"../x", "/Users/u/x"},
      {"~/a/./b", home + "/a/b"},
      {"~", home},
      {"~/", home},
      {"", "/Users/u/Projects"},
      {".", "/Users/u/Projects"},
      {"/etc/hosts", "/etc/hosts"},
      {"/a/../b/./c/", "/b/c"},
      {"./a//b/", "/Users/u/Projects/a/b"},
      {"../../../../../..", "/"},
      {"a/~/b", "/Users/u/Projects/a/~/b"},
      {"~no-such-user-velmo/x", "/Users/u/Projects/~no-such-user-velmo/x"},
      {"src/../../Other/file", "/Users/u/Other/file"},
  };
  if (!rootHome.empty()) cases.push_back({"~root/x/../y", rootHome + "/y"});
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.path + "\"");
    EXPECT_EQ(context.resolve(c.path), c.resolved);
  }
  // A working directory given with a trailing slash adds no "//".
  EXPECT_EQ(ToolContext{"/w/"}.resolve("x"), "/w/x");
}

using SecretFilesTest = FakeHome;

TEST_F(SecretFilesTest, Examples) {
  const ToolContext context{"/work/project"};
  struct Case {
    std::string path;  // resolved against the context first, as tools do
    bool secret;
  };
  const std::vector<Case> cases = {
      {"~/.ssh/config", true},
      {"~/.aws/credentials", true},
      {".env", true},
      {"/srv/app/.env.local", true},
      {"id_rsa", true},
      {"/any/where/id_work", true},
      {"Server.PEM", true},
      {"AUTH.JSON", true},
      {"id_rsa.pub", false},
      {".envrc.example", false},
      {"notes.env", false},
      // The desktop keyring's folder.
      {"~/.local/share/keyrings/login.keyring", true},
      {"~/.local/share/keyrings/user.keystore", true},
      // Folder fragments match only in their exact letter case.
      {"~/.SSH/config", false},
      {"~/library/keychains/cache", false},
      {"~/Library/Keychains/ABCD/cache", true},
      {"~/.local/share/Keyrings/login", false},
      // The standardized path decides.
      {"~/.ssh/../notes.txt", false},
      {"~/x/../.ssh/config", true},
      {"~/.ssh", false},
      // Names are compared lower-cased; ".env." prefixes and "id_" names.
      {".NETRC", true},
      {"Credentials", true},
      {".env.example", true},
      {".env/", true},
      {".envrc", true},
      {".envrcx", false},
      {"ID_ED25519", true},
      {"id_", true},
      {"id_work.txt", false},
      {"credentials.json", false},
      // Extensions, lower-cased, from the last dot of the last component.
      {"backup.tar.GPG", true},
      {"vault.kdbx", true},
      {"login.keychain-db", true},
      {"server.pem.bak", false},
      // A name that is only a dot and a listed extension is still that kind
      // of file (a key saved as ".pem" or ".key").
      {".pem", true},
      {"/srv/tls/.KEY", true},
      {"~/Downloads/.p12", true},
      {".gpg.txt", false},
      {".", false},
      {"file.", false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) {
    const std::string path = context.resolve(c.path);
    SCOPED_TRACE(c.path + " -> " + path);
    EXPECT_EQ(SecretFiles::isSecret(path), c.secret);
  }
}

TEST(SecretFiles, EveryFragmentNameAndExtension) {
  for (const auto fragment : SecretFiles::folderFragments) {
    const std::string inside = "/home/u" + std::string(fragment) + "plain";
    EXPECT_TRUE(SecretFiles::isSecret(inside)) << inside;
    const std::string shouted = "/home/u" + text::uppercased(fragment) + "plain";
    EXPECT_FALSE(SecretFiles::isSecret(shouted)) << shouted;
  }
  for (const auto name : SecretFiles::names) {
    EXPECT_TRUE(SecretFiles::isSecret("/p/" + std::string(name))) << name;
    EXPECT_TRUE(SecretFiles::isSecret("/p/" + text::uppercased(name))) << name;
  }
  for (const auto extension : SecretFiles::extensions) {
    EXPECT_TRUE(SecretFiles::isSecret("/p/file." + std::string(extension))) << extension;
    EXPECT_TRUE(SecretFiles::isSecret("/p/FILE." + text::uppercased(extension))) << extension;
  }
  EXPECT_EQ(SecretFiles::refusal,
            "That file holds keys or passwords, so Velmo doesn't read it. If the user really wants it read, they "
            "can open it themselves.");
}

// --- truncate ------------------------------------------------------------------------

std::string note(std::size_t omitted) {
  return "\n\n… [" + std::to_string(omitted) + " characters omitted] …\n\n";
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Truncate, Cuts) {
  const std::string family = "👨‍👩‍👧‍👦";  // one character of seven scalars
  const std::string thumb = "👍🏽";
  const std::string accented = "e\u0301";
  const std::string flag = "🇫🇷";
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0, ""},
      {"exactly the limit", "abc", 3, "abc"},
      {"under the limit", "abc", 10, "abc"},
      {"even limit", "abcdef", 4, "ab" + note(2) + "ef"},
      {"odd limit drops the remainder", "abcde", 3, "a" + note(2) + "e"},
      {"limit one keeps nothing around the note", "abc", 1, note(2)},
      {"limit zero", "abc", 0, note(3)},
      {"emoji sequences counted whole", repeat(family, 3), 3, repeat(family, 3)},
      {"emoji sequences cut whole", repeat(family, 5), 4, repeat(family, 2) + note(1) + repeat(family, 2)},
      {"skin-tone modifiers", thumb + "a" + thumb + "b" + thumb, 2, thumb + note(3) + thumb},
      {"combining accents", repeat(accented, 10), 6, repeat(accented, 3) + note(4) + repeat(accented, 3)},
      {"combining accents within the limit", repeat(accented, 10), 10, repeat(accented, 10)},
      {"flags", repeat(flag, 4), 2, flag + note(2) + flag},
      {"CR LF is one character", "a\r\nb\r\nc", 5, "a\r\nb\r\nc"},
      {"CR LF cut whole", "a\r\nb\r\nc", 2, "a" + note(3) + "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate(c.text, c.limit), c.result);
  }
}

TEST(Truncate, ThirtyThousandAndOne) {
  std::string text;
  for (int i = 0; i < 30001; ++i) text += static_cast<char>('a' + i % 26);
  const std::string result = truncate(text, 30000);
  EXPECT_EQ(result, text.substr(0, 15000) + "\n\n… [1 characters omitted] …\n\n" + text.substr(15001));
  EXPECT_EQ(truncate(text.substr(0, 30000), 30000), text.substr(0, 30000));
}

// A text kept only as its start and end is cut as the whole text would be.
TEST(Truncate, KeptStartAndEnd) {
  std::string whole;
  for (int i = 0; i < 100; ++i) whole += static_cast<char>('a' + i % 26);
  struct Case {
    std::size_t headLength, omitted;
    std::size_t limit;
  };
  const std::vector<Case> cases = {{30, 40, 20}, {10, 80, 20}, {45, 10, 90}, {40, 0, 30}, {40, 0, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.headLength) + "/" + std::to_string(c.omitted) + "/" + std::to_string(c.limit));
    const std::string head = whole.substr(0, c.headLength);
    const std::string tail = whole.substr(c.headLength + c.omitted);
    if (c.omitted == 0 || c.limit < whole.size()) {
      const std::string expected = c.omitted == 0 ? truncate(head + tail, c.limit) : truncate(whole, c.limit);
      EXPECT_EQ(truncate(head, c.omitted, tail, c.limit), expected);
    } else {
      // Within the limit: nothing to cut, and the kept parts are all there is.
      EXPECT_EQ(truncate(head, c.omitted, tail, c.limit), head + tail);
    }
  }
}

// --- requiredString ------------------------------------------------------------------

TEST(RequiredString, Members) {
  struct Case {
    const char* name;
    JSON arguments;
    std::optional<std::string> value;  // absent: fails
  };
  const std::vector<Case> cases = {
      {"text", JSON::object({{"path", "a/b.txt"}}), "a/b.txt"},
      {"empty text", JSON::object({{"path", ""}}), ""},
      {"text kept as is", JSON::object({{"path", "  x \n"}}), "  x \n"},
      {"number", JSON::object({{"path", 1}}), std::nullopt},
      {"boolean", JSON::object({{"path", true}}), std::nullopt},
      {"null", JSON::object({{"path", nullptr}}), std::nullopt},
      {"object", JSON::object({{"path", JSON::object({{"a", "b"}})}}), std::nullopt},
      {"absent", JSON::object({{"other", "x"}}), std::nullopt},
      {"arguments not an object", JSON::array({"path"}), std::nullopt},
      {"arguments a string", JSON("path"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      EXPECT_EQ(requiredString(c.arguments, "path"), *c.value);
      continue;
    }
    try {
      requiredString(c.arguments, "path");
      ADD_FAILURE() << "no failure";
    } catch (const ToolFailure& failure) {
      EXPECT_STREQ(failure.what(), "Missing \"path\".");
      EXPECT_EQ(failure.message(), "Missing \"path\".");
    }
  }
}

// --- Records ---------------------------------------------------------------------------

TEST(ToolImage, DataURL) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  EXPECT_EQ((ToolImage{png, "image/png"}.dataURL()), "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ((ToolImage{std::string("\0\xff", 2), "image/jpeg"}.dataURL()), "data:image/jpeg;base64,AP8=");
  EXPECT_EQ((ToolImage{"", "image/gif"}.dataURL()), "data:image/gif;base64,");
}

class EchoTool : public AgentTool {
 public:
  std::string name() const override { return "echo"; }
  std::string description() const override { return "Repeats the text."; }
  JSON parameters() const override {
    return JSON::object({{"type", "object"},
                         {"properties", JSON::object({{"text", JSON::object({{"type", "string"}})}})},
                         {"required", JSON::array({"text"})}});
  }
  bool requiresApproval() const override { return false; }
  ToolResult run(const JSON& arguments, const ToolContext&) const override {
    return ToolResult::ok(requiredString(arguments, "text"));
  }
};

TEST(AgentTool, DefinitionAndResults) {
  const EchoTool tool;
  EXPECT_EQ(tool.definition(), JSON::object({{"type", "function"},
                                             {"name", "echo"},
                                             {"description", "Repeats the text."},
                                             {"parameters", tool.parameters()}}));
  const ToolContext context{"/tmp"};
  EXPECT_EQ(tool.run(JSON::object({{"text", "hi"}}), context), (ToolResult{"hi", {}, false}));
  EXPECT_THROW(tool.run(JSON::object({}), context), ToolFailure);
  EXPECT_EQ(ToolResult::error("bad"), (ToolResult{"bad", {}, true}));
  EXPECT_NE(ToolResult::ok("x"), ToolResult::error("x"));
}

}  // namespace
}  // namespace velmo
