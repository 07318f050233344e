#include "core/slash_commands.h"

#include <gtest/gtest.h>

namespace velmo {
namespace VELMO_UNITY_ID {

using SlashCommands::Parsed;

SlashCommand command(std::string name, std::string title = "") {
  return SlashCommand{std::move(name), std::move(title), "", "", SlashCommand::Kind::builtIn("id")};
}

std::vector<std::string> names(const std::vector<SlashCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c.name);
  return out;
}

TEST(Slug, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"Fix grammar!", "fix-grammar"}, {"Résumé 2.0", "resume-2-0"}, {"Café au lait!", "cafe-au-lait"},
      {"  ", ""},                      {"?!", ""},                   {"日本語 テスト", "日本語-テスト"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SlashCommands::slug(in), out) << in;
}

TEST(Parse, Table) {
  struct Case {
    std::string text;
    std::string prefix;
    std::optional<Parsed> expected;
  };
  const Case cases[] = {
      {"/Summarize   the notes ", "/", Parsed{"summarize", "the notes"}},
      {" \n/fix", "/", Parsed{"fix", ""}},
      {"/", "/", Parsed{"", ""}},
      {"/FIX", "/", Parsed{"fix", ""}},
      {"/fix\tthis\nand that\n", "/", Parsed{"fix", "this\nand that"}},
      {"/fix\u00A0arg", "/", Parsed{"fix", "arg"}},  // any Unicode white space ends the name
      {"@ann hi", "@", Parsed{"ann", "hi"}},
      {"/ fix", "/", std::nullopt},
      {"hello /fix", "/", std::nullopt},
      {"\t/fix", "/", std::nullopt},
      {"\r\n/fix", "/", std::nullopt},
      {"", "/", std::nullopt},
      {"  ", "/", std::nullopt},
      {"@ann", "/", std::nullopt},
      {"/fix", "@", std::nullopt},
      {"/\u0301x", "/", std::nullopt},  // "/" with a mark is another character
  };
  for (const auto& c : cases) EXPECT_EQ(SlashCommands::parse(c.text, c.prefix), c.expected) << c.text;
}

TEST(Suggestions, Table) {
  const std::vector<SlashCommand> list = {
      command("summarize", "Summarize"),     command("summary-short", "Short summary"),
      command("tldr", "Make it shorter"),    command("fix-grammar", "Fix grammar"),
      command("translate", "To English"),    command("Upper", "Upper"),
      command("grammar-check", "Check"),     command("new-chat", "New chat"),
  };
  struct Case {
    std::string text;
    std::string prefix;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/", "/", 3, {"summarize", "summary-short", "tldr"}},
      {"/", "/", 0, {}},
      {"/sum", "/", 7, {"summarize", "summary-short"}},
      {"/short", "/", 7, {"summary-short", "tldr"}},  // a word of the name, then a word of the title
      {"/gram", "/", 7, {"grammar-check", "fix-grammar"}},  // name prefix first, then a word of a name
      {"/fix-gr", "/", 7, {"fix-grammar"}},
      {"/chat", "/", 7, {"new-chat"}},
      {"/eng", "/", 7, {"translate"}},
      {"/UP", "/", 7, {"Upper"}},  // only through the title's word: the stored name has capitals
      {"/s", "/", 2, {"summarize", "summary-short"}},
      {"/fix this", "/", 7, {}},
      {" /fix", "/", 7, {}},
      {"/fix\n", "/", 7, {}},
      {"@sum", "/", 7, {}},
      {"hello", "/", 7, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(SlashCommands::suggestions(c.text, list, c.prefix, c.limit)), c.expected) << c.text;
  }
  EXPECT_TRUE(SlashCommands::suggestions("/", {}, "/", 7).empty());
}

TEST(Resolve, Table) {
  const std::vector<SlashCommand> list = {
      command("summarize"), command("summary-short"), command("tldr", "Make it shorter"),
      command("fix"),       command("fix-grammar"),   command("Upper"),
  };
  struct Case {
    std::string text;
    std::optional<std::string> name;
    std::string argument;
  };
  const Case cases[] = {
      {"/summarize", "summarize", ""},
      {"/sum", std::nullopt, ""},            // two names begin with it
      {"/summar", std::nullopt, ""},
      {"/summari the notes", "summarize", "the notes"},  // unique prefix
      {"/fix this", "fix", "this"},          // exact beats the longer name
      {"/fix-g", "fix-grammar", ""},
      {"/short", std::nullopt, ""},          // title words never resolve
      {"/tl", "tldr", ""},
      {" /tldr", "tldr", ""},
      {"/", std::nullopt, ""},
      {"/upper", std::nullopt, ""},          // stored capitals can't be typed
      {"/none", std::nullopt, ""},
      {"@tldr", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = SlashCommands::resolve(c.text, list, "/");
    ASSERT_EQ(r.has_value(), c.name.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(r->command.name, *c.name) << c.text;
      EXPECT_EQ(r->argument, c.argument) << c.text;
    }
  }
  std::vector<SlashCommand> one = {command("summarize")};
  auto r = SlashCommands::resolve("/summ", one, "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, one[0]);
  EXPECT_FALSE(SlashCommands::resolve("/summ", {}, "/"));
}

TEST(Resolve, AssistantsAndCanonicalNames) {
  const std::vector<SlashCommand> people = {
      {"ren\u00E9", "Ren\u00E9", "", "person", SlashCommand::Kind::assistant("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
      {"default", "Default", "", "person", SlashCommand::Kind::builtIn("default-assistant")},
  };
  auto r = SlashCommands::resolve("@rene\u0301 hello", people, "@");  // decomposed é
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command.kind, SlashCommand::Kind::assistant("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
  EXPECT_EQ(r->argument, "hello");
  EXPECT_NE(SlashCommand::Kind::skill("x"), SlashCommand::Kind::builtIn("x"));
}

}  // namespace
}  // namespace velmo
