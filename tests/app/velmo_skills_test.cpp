#include "app/skills/velmo_skills.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/foundation/app_settings.h"
#include "app/skills/skill_catalog.h"
#include "core/skills.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

class VelmoSkillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/skills-" + info->name();
    fs::create_directories(dir_);
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir_ + "/defaults.json"), dir_);
  }

  VelmoSkills::Environment env() {
    return VelmoSkills::Environment{settings_.get(),
                                    UserDefaults(dir_ + "/defaults.json"),
                                    dir_ + "/data/Velmo/Skills",
                                    SkillLibrary::defaultRoots(dir_ + "/data", dir_ + "/home"),
                                    dir_ + "/data/Velmo/Meetings"};
  }
  std::string root() const { return dir_ + "/data/Velmo/Skills"; }

  std::string dir_;
  std::unique_ptr<AppSettings> settings_;
};

// The catalog the orb asks reads the folders on a thread of its own: it is
// made at once, whatever the folders hold, and a skill added shows once a
// reload has read it.
TEST_F(VelmoSkillsTest, TheCatalogReadsTheFoldersInTheBackground) {
  writeText(root() + "/mine/SKILL.md", "---\nname: mine\n---\n");
  fs::create_directories(root() + "/pipe");
  ASSERT_EQ(::mkfifo((root() + "/pipe/SKILL.md").c_str(), 0600), 0);
  SkillCatalog catalog(env().roots);
  QSignalSpy loaded(&catalog, &SkillCatalog::loaded);
  EXPECT_FALSE(catalog.isLoaded());  // nothing was read on this thread
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() == 1; }, 30000));
  const auto names = [&] {
    std::vector<std::string> out;
    for (const Skill& s : catalog.skills()) out.push_back(s.name);
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"mine"});

  writeText(root() + "/later/SKILL.md", "---\nname: later\n---\n");
  EXPECT_EQ(names(), std::vector<std::string>{"mine"});
  // Asked again while the read runs: one more read follows it.
  catalog.reload();
  catalog.reload();
  catalog.reload();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() == 3; }, 30000));
  EXPECT_EQ(names(), (std::vector<std::string>{"later", "mine"}));
}

TEST(VelmoSkillsSlug, Names) {
  struct Case {
    const char* name;
    const char* slug;
  };
  const Case cases[] = {
      {"My Skill!", "my-skill"},
      {"R\xC3\xA9sum\xC3\xA9 tips", "r\xC3\xA9sum\xC3\xA9-tips"},
      {"!!! ???", "my-skill"},
      {"", "my-skill"},
      {"  Tidy   up -- now  ", "tidy-up-now"},
      {"\xC3\x84rger \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC 2", "\xC3\xA4rger-\xE6\x97\xA5\xE6\x9C\xAC-2"},
      {"a\xCC\x81" "bc", "a\xCC\x81" "bc"},  // a combining accent stays with its letter
      // 48 characters; a cut may end right after a "-".
      {"abcdefghij abcdefghij abcdefghij abcdefghij abcdef ghij", "abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcd"},
      {"abcdefghij abcdefghij abcdefghij abcdefghij abcdef", "abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcd"},
      {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefg hij", "abcdefghijabcdefghijabcdefghijabcdefghijabcdefg-"},
  };
  for (const Case& c : cases) EXPECT_EQ(VelmoSkills::slugify(c.name), c.slug) << c.name;
}

TEST_F(VelmoSkillsTest, CreateNamesFoldersUniquely) {
  std::string first = VelmoSkills::create("Tidy", "Use when tidying.", "Do it.", env());
  std::string second = VelmoSkills::create("Tidy", "Use when tidying.", "Do it.", env());
  EXPECT_EQ(first, root() + "/tidy/SKILL.md");
  EXPECT_EQ(second, root() + "/tidy-2/SKILL.md");
  // A plain file also takes the name.
  writeText(root() + "/tidy-3", "not a folder");
  EXPECT_EQ(VelmoSkills::create("TIDY", "", "", env()), root() + "/tidy-4/SKILL.md");
  EXPECT_EQ(VelmoSkills::create("", "", "", env()), root() + "/my-skill/SKILL.md");

  std::string text = readText(second);
  EXPECT_EQ(text, "---\nname: tidy-2\ndescription: \"Use when tidying.\"\n---\n\n# Tidy\n\nDo it.\n");
  auto front = SkillLibrary::frontMatter(text);
  EXPECT_EQ(front["name"], "tidy-2");
  EXPECT_EQ(front["description"], "Use when tidying.");
}

TEST_F(VelmoSkillsTest, CreateWritesOneLineDescriptionAndTrimmedInstructions) {
  std::string path = VelmoSkills::create("Tidy up", "Use when \"cleaning\"\nor sorting ", "\n\n  Step one.\n\nStep two.\n\n\n",
                                         env());
  EXPECT_EQ(readText(path),
            "---\nname: tidy-up\ndescription: \"Use when 'cleaning' or sorting \"\n---\n\n# Tidy up\n\n"
            "Step one.\n\nStep two.\n");
  // Every line break the reader knows becomes a space, so the description reads back whole.
  std::string other = VelmoSkills::create("Other", "one\r\ntwo\xE2\x80\xA8three", "x", env());
  auto front = SkillLibrary::frontMatter(readText(other));
  EXPECT_EQ(front["description"], "one  two three");
  auto skills = SkillLibrary::load({{root(), Skill::Source::velmo}});
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].name, "other");
  EXPECT_EQ(skills[1].name, "tidy-up");
  EXPECT_EQ(skills[1].description, "Use when 'cleaning' or sorting ");
}

TEST_F(VelmoSkillsTest, CreateReportsAFolderThatCannotBeMade) {
  writeText(dir_ + "/data/Velmo", "a file where the folder belongs");
  try {
    VelmoSkills::create("Tidy", "", "", env());
    ADD_FAILURE() << "no error";
  } catch (const VelmoSkills::Error& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

TEST_F(VelmoSkillsTest, StartersAreInstalledOnce) {
  VelmoSkills::installStartersIfNeeded(env());
  EXPECT_TRUE(env().defaults.boolValue("starterSkillsInstalled"));
  auto skills = SkillLibrary::load({{root(), Skill::Source::velmo}});
  ASSERT_EQ(skills.size(), 4u);
  for (const std::string& name : VelmoSkills::starterNames()) {
    SCOPED_TRACE(name);
    std::string text = readText(root() + "/" + name + "/SKILL.md");
    EXPECT_EQ(text, VelmoSkills::starterText(name, dir_ + "/data/Velmo/Meetings") + "\n");
    EXPECT_EQ(text.substr(text.size() - 2), ".\n") << "one final line feed";
    EXPECT_EQ(SkillLibrary::frontMatter(text)["name"], name);
    EXPECT_FALSE(SkillLibrary::frontMatter(text)["description"].empty());
  }
  std::string brief = readText(root() + "/meeting-brief/SKILL.md");
  EXPECT_NE(brief.find("\nVelmo's meeting notes are JSON files in `" + dir_ +
                       "/data/Velmo/Meetings`. Each has `title`, `startedAt`, `attendees`,\n"),
            std::string::npos);

  // Deleted starters do not come back.
  fs::remove_all(root());
  VelmoSkills::installStartersIfNeeded(env());
  EXPECT_FALSE(fs::exists(root() + "/write-like-me"));
}

TEST_F(VelmoSkillsTest, SkillsAreTheUsersAlone) {
  const mode_t oldMask = ::umask(022);
  const auto modeOf = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  VelmoSkills::installStartersIfNeeded(env());
  EXPECT_EQ(modeOf(root()), 0700u);
  for (const std::string& name : VelmoSkills::starterNames()) {
    EXPECT_EQ(modeOf(root() + "/" + name), 0700u) << name;
    EXPECT_EQ(modeOf(root() + "/" + name + "/SKILL.md"), 0600u) << name;
  }
  // A library folder made open by an earlier version is closed by the next skill.
  ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
  const std::string file = VelmoSkills::create("Tidy", "Use when tidying.", "Do it.", env());
  EXPECT_EQ(modeOf(root()), 0700u);
  EXPECT_EQ(modeOf(root() + "/tidy"), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  ::umask(oldMask);
}

TEST_F(VelmoSkillsTest, StartersNeverReplaceAnExistingFile) {
  writeText(root() + "/tidy-folder/SKILL.md", "my own version");
  VelmoSkills::installStartersIfNeeded(env());
  EXPECT_EQ(readText(root() + "/tidy-folder/SKILL.md"), "my own version");
  EXPECT_TRUE(fs::exists(root() + "/write-like-me/SKILL.md"));
  EXPECT_TRUE(fs::exists(root() + "/summarize-document/SKILL.md"));
}

TEST_F(VelmoSkillsTest, TheFlagIsSetEvenWhenNothingCanBeWritten) {
  writeText(dir_ + "/data/Velmo", "a file where the folder belongs");
  VelmoSkills::installStartersIfNeeded(env());
  EXPECT_TRUE(env().defaults.boolValue("starterSkillsInstalled"));
  fs::remove(dir_ + "/data/Velmo");
  VelmoSkills::installStartersIfNeeded(env());
  EXPECT_FALSE(fs::exists(root())) << "not tried again";
}

TEST_F(VelmoSkillsTest, ChoicesPerSkill) {
  writeText(root() + "/mine/SKILL.md", "---\nname: mine\n---\n");
  writeText(dir_ + "/home/.claude/skills/theirs/SKILL.md", "---\nname: theirs\n---\n");
  auto names = [&] {
    std::vector<std::string> out;
    for (const Skill& s : VelmoSkills::enabled(SkillLibrary::load(env().roots), env())) out.push_back(s.name);
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"mine"});

  auto all = SkillLibrary::load(env().roots);
  ASSERT_EQ(all.size(), 2u);
  VelmoSkills::setEnabled(all[0], false, env());
  VelmoSkills::setEnabled(all[1], true, env());
  EXPECT_EQ(names(), std::vector<std::string>{"theirs"});
  // Stored at once under the skill's path.
  EXPECT_EQ(env().defaults.dictionary("skillChoices")->at(root() + "/mine/SKILL.md"), DefaultsValue(false));

  // A skill moved to another folder gets its source's default again.
  fs::rename(root() + "/mine", root() + "/moved");
  EXPECT_EQ(names(), (std::vector<std::string>{"mine", "theirs"}));
}

TEST_F(VelmoSkillsTest, StandardEnvironmentUsesTheDataFolder) {
  VelmoSkills::Environment standard = VelmoSkills::Environment::standard();
  EXPECT_EQ(standard.velmoRoot, testing::testHome() + "/data/Velmo/Skills");
  EXPECT_EQ(standard.meetingsFolder, testing::testHome() + "/data/Velmo/Meetings");
  EXPECT_EQ(standard.settings, &AppSettings::shared());
  EXPECT_EQ(standard.defaults.path(), UserDefaults::standard().path());
}

}  // namespace
}  // namespace velmo
