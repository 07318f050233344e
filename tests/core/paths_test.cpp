#include "core/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velmo::paths {
namespace VELMO_UNITY_ID {

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string passwordHomeOfCurrentUser() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string currentUserName() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : "";
}

TEST(Home, UsesAbsoluteHomeVariableElsePasswordEntry) {
  {
    ScopedEnv home("HOME", "/custom/home/");
    EXPECT_EQ(homeDirectory(), "/custom/home");
  }
  const std::string fromPasswd = passwordHomeOfCurrentUser();
  ASSERT_FALSE(fromPasswd.empty());
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("relative/home")}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    ScopedEnv home("HOME", value);
    EXPECT_EQ(homeDirectory(), fromPasswd);
  }
}

TEST(Home, OtherUsers) {
  EXPECT_EQ(homeDirectoryOf(currentUserName()), passwordHomeOfCurrentUser());
  EXPECT_EQ(homeDirectoryOf("no-such-user-velmo-test"), "");
  EXPECT_EQ(homeDirectoryOf(""), "");
}

TEST(Tilde, Expansion) {
  ScopedEnv home("HOME", "/home/tester");
  const std::string user = currentUserName();
  const std::string userHome = passwordHomeOfCurrentUser();
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"~", "/home/tester"},
      {"~/", "/home/tester/"},
      {"~/notes/a.txt", "/home/tester/notes/a.txt"},
      {"~" + user, userHome},
      {"~" + user + "/x", userHome + "/x"},
      {"~no-such-user-velmo-test/x", "~no-such-user-velmo-test/x"},
      {"/abs/~/x", "/abs/~/x"},
      {"rel/~", "rel/~"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(expandTilde(c.input), c.expected);
  }
}

TEST(Lexical, Standardize) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"/", "/"},
      {"//", "/"},
      {"/a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a/../..", "/"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"./", "."},
      {".", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"a/./b//", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(standardize(c.input), c.expected);
  }
}

TEST(Lexical, Appending) {
  struct Case {
    std::string base, component, expected;
  };
  const Case cases[] = {
      {"/a", "b", "/a/b"},
      {"/a/", "b", "/a/b"},
      {"/a", "/b", "/a/b"},
      {"/a/", "/b/", "/a/b"},
      {"/", "b", "/b"},
      {"/a", "b//c", "/a/b/c"},
      {"/a", "", "/a"},
      {"/a/", "", "/a/"},
      {"", "b", "b"},
      {"", "/b", "/b"},
      {"a", "b/c", "a/b/c"},
      // URL bases: the scheme's "//" and the path's "/v1" both survive.
      {"https://api.example.com/v1", "chat/completions", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/", "models", "https://api.example.com/v1/models"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.component);
    EXPECT_EQ(appending(c.base, c.component), c.expected);
  }
}

TEST(Lexical, ComponentsAndExtension) {
  struct Case {
    std::string path, last, parent, ext;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"/", "/", "/", ""},
      {"/a", "a", "/", ""},
      {"/a/b", "b", "/a", ""},
      {"/a/b/", "b", "/a", ""},
      {"/a//b//", "b", "/a", ""},
      {"a", "a", "", ""},
      {"a/b", "b", "a", ""},
      {"/dir/file.txt", "file.txt", "/dir", "txt"},
      {"a.tar.gz", "a.tar.gz", "", "gz"},
      {".env", ".env", "", ""},
      {"/x/.env", ".env", "/x", ""},
      {".env.local", ".env.local", "", "local"},
      {"file.", "file.", "", ""},
      {"dir.d/file", "file", "dir.d", ""},
      {"/photos/IMG.JPG/", "IMG.JPG", "/photos", "JPG"},
      {"..", "..", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastComponent(c.path), c.last);
    EXPECT_EQ(deletingLastComponent(c.path), c.parent);
    EXPECT_EQ(extension(c.path), c.ext);
  }
}

// A name the tools can't show as it is (a line break, a control character,
// bytes that are no UTF-8, or a name that reads as the quoted form) is shown
// in the shell's $'…' form, which reads back as the very same bytes; any
// other name is shown as it is.
TEST(Names, ShownNamesReadBackAsTheSameBytes) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"it's a \\ name \xC3\xA9", "it's a \\ name \xC3\xA9"},
      {"two\nlines", "$'two\\nlines'"},
      {"tab\tand\rreturn", "$'tab\\tand\\rreturn'"},
      {"bell\a esc\x1b[1m del\x7f", "$'bell\\x07 esc\\x1b[1m del\\x7f'"},
      {"caf\xE9 \xFF\xFE", "$'caf\\xe9 \\xff\\xfe'"},
      {"cut \xE2\x82", "$'cut \\xe2\\x82'"},
      {"line\u2028para\u2029next\u0085", "$'line\\u2028para\\u2029next\\u0085'"},
      {"it's\n\\", "$'it\\'s\\n\\\\'"},
      {"$'looks quoted'", "$'$\\'looks quoted\\''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(shownName(c.name), c.shown);
    EXPECT_EQ(quotedName(c.shown), c.shown == c.name ? std::nullopt : std::optional(c.name));
  }
  // The shell's other escapes read as the shell reads them; a form that is
  // broken, or that names no single file, is no form and stays as written.
  const std::pair<std::string, std::optional<std::string>> forms[] = {
      {"$'\\101\\x42\\u00e9\\U0001F600\\e\\\"'", "AB\u00e9\U0001F600\x1b\""},
      {"$'a'b'", std::nullopt},       {"$'a\\'", std::nullopt},   {"$'\\q'", std::nullopt},
      {"$'\\x'", std::nullopt},       {"$'a/b'", std::nullopt},   {"$'a\\x2fb'", std::nullopt},
      {"$'\\x00'", std::nullopt},     {"$''", std::nullopt},      {"$'\\ud800'", std::nullopt},
      {"'plain'", std::nullopt},     {"$'open", std::nullopt},
  };
  for (const auto& [form, name] : forms) EXPECT_EQ(quotedName(form), name) << form;
  // A name that needs no form ("d") written in it is a name of its own.
  EXPECT_EQ(readingQuotedNames("/a/$'b\\nc'/$'d'/$'broken/e'"), "/a/b\nc/$'d'/$'broken/e'");
  EXPECT_EQ(readingQuotedNames("~/$'x\\ty'"), "~/x\ty");
}

TEST(Folders, XdgVariablesOnlyWhenAbsolute) {
  ScopedEnv home("HOME", "/home/tester");
  struct Case {
    const char* variable;
    std::string (*folder)();
    std::string fallback;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", &xdgDataHome, "/home/tester/.local/share"},
      {"XDG_CONFIG_HOME", &xdgConfigHome, "/home/tester/.config"},
      {"XDG_CACHE_HOME", &xdgCacheHome, "/home/tester/.cache"},
      {"XDG_STATE_HOME", &xdgStateHome, "/home/tester/.local/state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    {
      ScopedEnv variable(c.variable, "/srv/xdg");
      EXPECT_EQ(c.folder(), "/srv/xdg");
    }
    {
      ScopedEnv variable(c.variable, "relative/xdg");
      EXPECT_EQ(c.folder(), c.fallback);
    }
    {
      ScopedEnv variable(c.variable, "");
      EXPECT_EQ(c.folder(), c.fallback);
    }
    {
      ScopedEnv variable(c.variable, std::nullopt);
      EXPECT_EQ(c.folder(), c.fallback);
    }
  }
}

TEST(Folders, TemporaryDirectory) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(temporaryDirectory(), "/var/tmp");
  }
  {
    ScopedEnv tmp("TMPDIR", "tmp");
    EXPECT_EQ(temporaryDirectory(), "/tmp");
  }
  {
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(temporaryDirectory(), "/tmp");
  }
}

}  // namespace
}  // namespace velmo::paths
