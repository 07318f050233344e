#include "core/skills.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

class SkillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/velmo-skills-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }

  void put(const std::string& relative, const std::string& bytes) const {
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary) << bytes;
  }

  std::string dir_;
};

TEST_F(SkillsTest, DefaultRootsFollowTheDataFolderAndHome) {
  auto roots = SkillLibrary::defaultRoots("/data", "/home/ann");
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], SkillLibrary::Root("/data/Velmo/Skills", Skill::Source::velmo));
  EXPECT_EQ(roots[1], SkillLibrary::Root("/home/ann/.agents/skills", Skill::Source::agents));
  EXPECT_EQ(roots[2], SkillLibrary::Root("/home/ann/.claude/skills", Skill::Source::claude));

  const char* oldData = getenv("XDG_DATA_HOME");
  const char* oldHome = getenv("HOME");
  std::string savedData = oldData ? oldData : "", savedHome = oldHome ? oldHome : "";
  setenv("XDG_DATA_HOME", path("share").c_str(), 1);
  setenv("HOME", path("home").c_str(), 1);
  auto fromEnvironment = SkillLibrary::defaultRoots();
  EXPECT_EQ(fromEnvironment[0].first, path("share") + "/Velmo/Skills");
  EXPECT_EQ(fromEnvironment[2].first, path("home") + "/.claude/skills");
  EXPECT_FALSE(fs::exists(path("share")));  // computing a root creates nothing
  if (oldData) setenv("XDG_DATA_HOME", savedData.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (oldHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
}

TEST_F(SkillsTest, SourcesHaveStoredValuesAndLabels) {
  EXPECT_EQ(skill_source::rawValue(Skill::Source::agents), "agents");
  EXPECT_EQ(skill_source::label(Skill::Source::velmo), "Velmo");
  EXPECT_EQ(skill_source::label(Skill::Source::agents), "Cursor, Codex and other agents");
  EXPECT_EQ(skill_source::label(Skill::Source::claude), "Claude Code");
  EXPECT_EQ(skill_source::fromRawValue("claude"), Skill::Source::claude);
  EXPECT_EQ(skill_source::fromRawValue("Claude"), std::nullopt);
}

TEST_F(SkillsTest, LoadsRootsInOrderAndFirstNameWins) {
  put("own/b-skill/SKILL.md", "---\nname: Writer\ndescription: Letters\n---\nBody");
  put("own/A-skill/SKILL.md", "No front matter here.");
  put("own/.hidden/SKILL.md", "---\nname: Hidden\n---\n");
  put("own/no-file/README.md", "x");
  put("own/plain-file", "---\nname: Plain\n---\n");
  put("own/bad-utf8/SKILL.md", "---\nname: Bad\xFF\n---\n");
  put("claude/writer/SKILL.md", "---\nname: Writer\ndescription: From elsewhere\n---\n");
  put("claude/other/SKILL.md", "---\nname: Other\n---\n");

  auto skills = SkillLibrary::load({{path("own"), Skill::Source::velmo},
                                    {path("missing"), Skill::Source::agents},
                                    {path("claude"), Skill::Source::claude}});
  ASSERT_EQ(skills.size(), 4u);
  EXPECT_EQ(skills[0], (Skill{"Hidden", "", path("own/.hidden/SKILL.md"), Skill::Source::velmo}));
  EXPECT_EQ(skills[1], (Skill{"A-skill", "", path("own/A-skill/SKILL.md"), Skill::Source::velmo}));
  EXPECT_EQ(skills[2], (Skill{"Writer", "Letters", path("own/b-skill/SKILL.md"), Skill::Source::velmo}));
  EXPECT_EQ(skills[3], (Skill{"Other", "", path("claude/other/SKILL.md"), Skill::Source::claude}));
  EXPECT_EQ(skills[2].id(), path("own/b-skill/SKILL.md"));
  EXPECT_EQ(skills[2].folder(), path("own/b-skill"));
}

// A cloned skills folder may hold anything git keeps: a link to a device, a
// pipe, a huge file. Only regular files (after links) of at most 1 MB are
// read; the others are skipped with a line in the log, once, and the rest
// load. Run in a child first, with a clock and a memory limit, so that a
// reader that blocks or reads without end fails the test rather than the
// suite.
TEST_F(SkillsTest, OnlyRegularFilesOfAtMostAMegabyteAreRead) {
  put("clone/good/SKILL.md", "---\nname: Good\n---\n");
  put("elsewhere/real.md", "---\nname: Linked\n---\n");
  fs::create_directories(path("clone/linked"));
  fs::create_symlink(path("elsewhere/real.md"), path("clone/linked/SKILL.md"));
  fs::create_directories(path("clone/zero"));
  fs::create_symlink("/dev/zero", path("clone/zero/SKILL.md"));
  fs::create_directories(path("clone/pipe"));
  ASSERT_EQ(::mkfifo(path("clone/pipe/SKILL.md").c_str(), 0600), 0);
  put("clone/huge/SKILL.md", "---\nname: Huge\n---\n" + std::string(SkillLibrary::largestSkillFile, 'x'));
  const std::string header = "---\nname: Largest\n---\n";
  put("clone/largest/SKILL.md", header + std::string(SkillLibrary::largestSkillFile - header.size(), 'x'));
  const std::vector<SkillLibrary::Root> roots = {{path("clone"), Skill::Source::agents}};
  const auto names = [](const std::vector<Skill>& skills) {
    std::vector<std::string> out;
    for (const auto& skill : skills) out.push_back(skill.name);
    return out;
  };
  const std::vector<std::string> expected = {"Good", "Largest", "Linked"};

  const auto loadWithLimits = [&] {
    ::alarm(30);
    const rlimit memory{1UL << 30, 1UL << 30};
    ::setrlimit(RLIMIT_AS, &memory);
    std::exit(names(SkillLibrary::load(roots)) == expected ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EXIT(loadWithLimits(), ::testing::ExitedWithCode(0), "");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names(SkillLibrary::load(roots)), expected);
  SkillLibrary::load(roots);  // the same skills again: no second line
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const std::string& line :
       {"Velmo: skipped the skill " + path("clone/zero/SKILL.md") + ": it is not a regular file\n",
        "Velmo: skipped the skill " + path("clone/pipe/SKILL.md") + ": it is not a regular file\n",
        "Velmo: skipped the skill " + path("clone/huge/SKILL.md") + ": it is larger than 1 MB\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST_F(SkillsTest, EmptyNameIsKeptAndNamesCompareCanonically) {
  put("r/folder/SKILL.md", "---\nname:\n---\n");
  put("r/x1/SKILL.md", "---\nname: Caf\xC3\xA9\n---\n");
  put("r/x2/SKILL.md", "---\nname: Cafe\xCC\x81\n---\n");  // the same name, decomposed
  auto skills = SkillLibrary::load({{path("r"), Skill::Source::velmo}});
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].name, "");
  EXPECT_EQ(skills[1].url, path("r/x1/SKILL.md"));
}

TEST(FrontMatter, Cases) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::string text;
    Map expected;
  };
  const Case cases[] = {
      {"plain keys", "---\nname: Tidy\ndescription: Cleans up\n---\nname: Not this", {{"name", "Tidy"}, {"description", "Cleans up"}}},
      {"folded block", "---\nname: Tidy\ndescription: >\n  Use when\n  cleaning up.\n---\n",
       {{"name", "Tidy"}, {"description", "Use when cleaning up."}}},
      {"literal block, tab-indented, closed by end", "---\ndescription: |-\n\tOne\n   Two  ", {{"description", "One Two"}}},
      {"block closed by a key line", "---\na: >\n  x\nb: y\n---", {{"a", "x"}, {"b", "y"}}},
      {"double quotes dropped", "---\ndescription: \"Quoted: yes\"\n---", {{"description", "Quoted: yes"}}},
      {"single quotes dropped", "---\nname: 'Tidy'\n---", {{"name", "Tidy"}}},
      {"one quote kept", "---\ndescription: \"\n---", {{"description", "\""}}},
      {"mixed quotes kept", "---\nname: \"Tidy'\n---", {{"name", "\"Tidy'"}}},
      {"colon in value", "---\ndescription: Use when: writing\n---", {{"description", "Use when: writing"}}},
      {"empty value", "---\nname:\n---", {{"name", ""}}},
      {"first line empty", "\n---\nname: Tidy\n---", {}},
      {"opening line with spaces", "  ---  \nname: Tidy", {{"name", "Tidy"}}},
      {"no front matter", "# Title\nname: Tidy", {}},
      {"later key replaces", "---\nname: A\nname: B\n---", {{"name", "B"}}},
      {"indented line outside a block and line without colon", "---\nmeta:\n  key: value\njust text\n---",
       {{"meta", ""}}},
      {"space-indented key line skipped, tab-indented read", "---\n name: A\n\tkind: B\n---", {{"kind", "B"}}},
      {"CRLF: key lines read", "---\r\nname: Tidy\r\ndescription: Short\r\n---\r\n",
       {{"name", "Tidy"}, {"description", "Short"}}},
      {"CRLF: a block closes at the empty line", "---\r\ndescription: >\r\n  Use when\r\n---\r\n",
       {{"description", ""}}},
      {"other line breaks split lines", "---\u2028name: Tidy\u0085description: D", {{"name", "Tidy"}, {"description", "D"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SkillLibrary::frontMatter(c.text), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace velmo
