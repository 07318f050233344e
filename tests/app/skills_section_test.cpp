#include "app/skills/skills_section.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "app/foundation/app_settings.h"
#include "app/look/menu_style.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_form.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using testing::waitUntil;

void writeSkill(const std::string& folder, const std::string& name, const std::string& description = "Does a thing.") {
  fs::create_directories(folder);
  std::ofstream(folder + "/SKILL.md") << "---\nname: " << name << "\ndescription: \"" << description
                                      << "\"\n---\n\n# " << name << "\n";
}

class SkillsSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/skills-section-" + info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir_ + "/defaults.json"), dir_);
  }
  void TearDown() override {
    form_.reset();
  }
  VelmoSkills::Environment env() {
    return VelmoSkills::Environment{settings_.get(), UserDefaults(dir_ + "/defaults.json"), own(),
                                    SkillLibrary::defaultRoots(dir_ + "/data", dir_ + "/home"),
                                    dir_ + "/data/Velmo/Meetings"};
  }
  std::string own() const { return dir_ + "/data/Velmo/Skills"; }
  std::string agents() const { return dir_ + "/home/.agents/skills"; }
  std::string claude() const { return dir_ + "/home/.claude/skills"; }

  SkillsSection& section() {
    form_ = std::make_unique<HandheldForm>();
    SkillsSection::Sources s;
    s.env = env();
    s.open = [this](const std::string& path, std::function<void(bool, std::string)> done) {
      opened_.push_back(path);
      done(true, {});
    };
    s.reveal = [this](const std::string& path) { revealed_.push_back(path); };
    s.trash = dir_ + "/trash";
    section_ = new SkillsSection(form_.get(), s);
    form_->resize(620, 900);
    form_->show();
    EXPECT_TRUE(waitUntil([&] { return !section_->skills().empty() || section_->emptyNote()->isVisibleTo(form_.get()); }));
    return *section_;
  }
  void reload(SkillsSection& s) {
    bool done = false;
    auto c = QObject::connect(&s, &SkillsSection::loaded, [&] { done = true; });
    s.reload();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    QObject::disconnect(c);
  }

  std::string dir_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<HandheldForm> form_;
  SkillsSection* section_ = nullptr;
  std::vector<std::string> opened_;
  std::vector<std::string> revealed_;
};

TEST_F(SkillsSectionTest, GroupCounts) {
  VelmoSkills::Environment e = env();
  std::vector<Skill> group;
  for (int i = 0; i < 5; ++i) group.push_back(Skill{"s" + std::to_string(i), "", agents() + "/s" + std::to_string(i) + "/SKILL.md", Skill::Source::agents});
  EXPECT_EQ(skills_list::groupCount(group, e), QStringLiteral("5 off"));
  VelmoSkills::setEnabled(group[2], true, e);
  EXPECT_EQ(skills_list::groupCount(group, e), QStringLiteral("1 of 5 on"));
  // A stored choice rules, even when it equals the default.
  VelmoSkills::setEnabled(group[2], false, e);
  EXPECT_EQ(skills_list::groupCount(group, e), QStringLiteral("5 off"));
}

TEST_F(SkillsSectionTest, SectionsFollowWhatTheFoldersHold) {
  for (int i = 1; i <= 5; ++i) writeSkill(agents() + "/tool-" + std::to_string(i), "tool-" + std::to_string(i));
  writeSkill(claude() + "/review", "review");
  writeSkill(claude() + "/mine", "mine");  // the name of an own skill: the first root wins
  writeSkill(own() + "/mine", "mine", "My own.");
  SkillsSection& s = section();
  ASSERT_TRUE(waitUntil([&] { return s.groups().size() == 2u; }));
  // Tools are off: the hint is the first row and the switches work.
  EXPECT_TRUE(s.toolsHint()->isVisibleTo(form_.get()));
  EXPECT_FALSE(s.emptyNote()->isVisibleTo(form_.get()));
  EXPECT_TRUE(s.othersSection()->isVisibleTo(form_.get()));
  ASSERT_EQ(s.groups().size(), 2u);
  EXPECT_EQ(s.groups()[0].label->text(), QStringLiteral("Cursor, Codex and other agents"));
  EXPECT_EQ(s.groups()[0].count->text(), QStringLiteral("5 off"));
  EXPECT_EQ(s.groups()[1].label->text(), QStringLiteral("Claude Code"));
  EXPECT_EQ(s.groups()[1].count->text(), QStringLiteral("1 off"));
  EXPECT_FALSE(s.groups()[0].body->isVisibleTo(form_.get()));  // collapsed
  // The own skill is on by default, the others off.
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_TRUE(s.rows()[0].toggle->isChecked());
  EXPECT_EQ(s.rows()[0].name->text(), QStringLiteral("mine"));
  s.toggleGroup(Skill::Source::agents);
  EXPECT_TRUE(s.groups()[0].body->isVisibleTo(form_.get()));
  ASSERT_EQ(s.rows().size(), 6u);
  EXPECT_FALSE(s.rows()[1].toggle->isChecked());
  s.rows()[1].toggle->click();
  EXPECT_EQ(s.groups()[0].count->text(), QStringLiteral("1 of 5 on"));
  settings_->setToolsEnabled(true);
  EXPECT_FALSE(s.toolsHint()->isVisibleTo(form_.get()));
  // An open group stays open, and its rows are made, through a reload.
  reload(s);
  ASSERT_EQ(s.groups().size(), 2u);
  EXPECT_TRUE(s.groups()[0].body->isVisibleTo(form_.get()));
  EXPECT_EQ(s.rows().size(), 6u);
}

// A long group of other tools' skills: its rows are made the first time it
// opens, and only then.
TEST_F(SkillsSectionTest, ALongListMakesAClosedGroupsRowsOnlyWhenItOpens) {
  constexpr int kOwn = 20, kAgents = 200;
  for (int i = 0; i < kOwn; ++i)
    writeSkill(own() + "/skill-" + std::to_string(i), "skill-" + std::to_string(i), "Does thing " + std::to_string(i) + ".");
  for (int i = 0; i < kAgents; ++i) writeSkill(agents() + "/tool-" + std::to_string(i), "tool-" + std::to_string(i));

  HandheldForm form;
  SkillsSection::Sources sources;
  sources.env = env();
  auto* s = new SkillsSection(&form, sources);
  bool loaded = false;
  QObject::connect(s, &SkillsSection::loaded, [&] { loaded = true; });
  form.resize(620, 900);
  form.show();
  ASSERT_TRUE(waitUntil([&] { return loaded; }));
  ASSERT_EQ(s->rows().size(), std::size_t(kOwn));
  EXPECT_TRUE(s->rows().back().row->isVisibleTo(&form));
  ASSERT_EQ(s->groups().size(), 1u);
  EXPECT_EQ(s->groups()[0].count->text(), QStringLiteral("200 off"));
  EXPECT_TRUE(s->groups()[0].body->findChildren<HandheldToggle*>().isEmpty()) << "a closed group's rows were made";

  s->toggleGroup(Skill::Source::agents);
  EXPECT_EQ(s->rows().size(), std::size_t(kOwn + kAgents));
  EXPECT_EQ(s->groups()[0].body->findChildren<HandheldToggle*>().size(), kAgents);
  s->toggleGroup(Skill::Source::agents);
  s->toggleGroup(Skill::Source::agents);
  EXPECT_EQ(s->rows().size(), std::size_t(kOwn + kAgents)) << "made again at the second opening";
}

// A list that comes in while the page shows is laid out once for all its
// rows, not once per row, and still shows whole: every row placed below the
// one before, with room, and a rule between them.
TEST_F(SkillsSectionTest, AListThatComesInWhileThePageShowsIsLaidOutOnce) {
  constexpr int kOwn = 150;
  for (int i = 0; i < kOwn; ++i)
    writeSkill(own() + "/skill-" + std::to_string(i), "skill-" + std::to_string(i), "Does thing " + std::to_string(i) + ".");

  HandheldForm form;
  SkillsSection::Sources sources;
  sources.env = env();
  auto* s = new SkillsSection(&form, sources);
  form.resize(620, 900);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // Counts how often the card takes a new size while the list comes in.
  struct Resizes : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      count += event->type() == QEvent::Resize ? 1 : 0;
      return false;
    }
  } resizes;
  HandheldSectionCard* card = s->skillsSection()->card();
  ASSERT_NE(card, nullptr);
  card->installEventFilter(&resizes);
  bool loaded = false;
  QObject::connect(s, &SkillsSection::loaded, [&] { loaded = true; });
  s->reload();
  ASSERT_TRUE(waitUntil([&] { return loaded; }));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  ASSERT_EQ(s->rows().size(), std::size_t(kOwn));
  EXPECT_LE(resizes.count, 4) << "the card was laid out again as rows came in";

  int below = -1;
  for (const auto& r : s->rows()) {
    QWidget* holder = r.row->parentWidget();
    ASSERT_TRUE(r.row->isVisibleTo(&form)) << r.skill.name;
    EXPECT_GT(r.row->height(), 10) << r.skill.name;
    const int top = holder->mapTo(card, QPoint(0, 0)).y();
    EXPECT_GT(top, below) << r.skill.name << " overlaps the row above";
    below = top + holder->height() - 1;
  }
  int ruled = 0;
  for (const auto& r : s->rows())
    for (QWidget* child : r.row->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      ruled += child != r.row && child->isVisibleTo(&form) && child->height() > 0 ? 1 : 0;
  EXPECT_EQ(ruled, kOwn) << "each row has a rule above it";
}

// A list reloaded while the page is scrolled into it, with the keyboard in
// it and its folder changed by hand meanwhile: the page stays where it was,
// every row shows with its rule, and the keyboard stays with its skill (or
// takes the row in its place) and Tabs on down the rows.
TEST_F(SkillsSectionTest, AReloadKeepsThePlaceAndTheKeyboard) {
  constexpr int kOwn = 120;
  for (int i = 0; i < kOwn; ++i)
    writeSkill(own() + "/skill-" + std::to_string(1000 + i), "skill-" + std::to_string(1000 + i),
               "Does thing " + std::to_string(i) + " with a description long enough to wrap onto a second line.");
  for (int i = 0; i < 3; ++i) writeSkill(agents() + "/agent-" + std::to_string(i), "agent-" + std::to_string(i));
  struct Case {
    const char* what;
    std::string focused;  // a skill's switch, or a group's header when empty
    std::function<void()> change;
    std::string expected;  // the skill whose switch has the keyboard after
  };
  const Case cases[] = {
      {"nothing changed", "skill-1060", [] {}, "skill-1060"},
      {"skills added, removed and broken above it", "skill-1060",
       [&] {
         fs::remove_all(own() + "/skill-1003");
         writeSkill(own() + "/skill-0999", "skill-0999");
         std::ofstream(own() + "/skill-1004/SKILL.md") << "---\nname: [unclosed\ndescription: \"no end\n";
         fs::create_directory_symlink(own() + "/loop", own() + "/loop");
         fs::create_directory_symlink(own(), own() + "/parent");
       },
       "skill-1060"},
      {"its own skill removed", "skill-1070", [&] { fs::remove_all(own() + "/skill-1070"); }, "skill-1071"},
      {"its own skill renamed", "skill-1080",
       [&] { fs::rename(own() + "/skill-1080", own() + "/skill-1080-renamed"); }, "skill-1080"},
      {"a group's header", "", [&] { writeSkill(agents() + "/agent-9", "agent-9"); }, ""},
  };
  SkillsSection& s = section();
  form_->resize(620, 600);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  QScrollBar* bar = form_->verticalScrollBar();
  const auto switchOf = [&](const std::string& name) -> QWidget* {
    for (const auto& r : s.rows())
      if (r.skill.name == name) return r.toggle;
    return nullptr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reload(s);
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();
    QWidget* focused = c.focused.empty() ? s.groups().front().header : switchOf(c.focused);
    ASSERT_NE(focused, nullptr);
    focused->setFocus(Qt::TabFocusReason);
    c.change();
    reload(s);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bar->value(), place) << "the page moved";

    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr) << "the keyboard went nowhere";
    if (c.expected.empty()) {
      EXPECT_EQ(now, s.groups().front().header);
      continue;
    }
    EXPECT_EQ(now, switchOf(c.expected)) << "has " << now->metaObject()->className() << " "
                                         << now->accessibleName().toStdString();
    // Tab goes on to the next row's switch.
    std::size_t at = 0;
    while (at < s.rows().size() && s.rows()[at].toggle != now) ++at;
    ASSERT_LT(at + 1, s.rows().size());
    QTest::keyClick(now, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), s.rows()[at + 1].toggle);

    HandheldSectionCard* card = s.skillsSection()->card();
    int below = -1;
    for (const auto& r : s.rows()) {
      if (r.skill.source != Skill::Source::velmo) continue;
      QWidget* holder = r.row->parentWidget();
      ASSERT_TRUE(r.row->isVisibleTo(form_.get())) << r.skill.name;
      const int top = holder->mapTo(card, QPoint(0, 0)).y();
      if (below >= 0) {
        EXPECT_EQ(top, below + 1) << r.skill.name << " does not follow the row above";
      }
      below = top + holder->height() - 1;
    }
  }
}

TEST_F(SkillsSectionTest, EmptyAndOnlyClaude) {
  writeSkill(claude() + "/review", "review");
  SkillsSection& s = section();
  ASSERT_TRUE(waitUntil([&] { return s.groups().size() == 1u; }));
  EXPECT_TRUE(s.emptyNote()->isVisibleTo(form_.get()));
  EXPECT_EQ(s.emptyNote()->text(), QStringLiteral("No Velmo skills yet. Create one with New Skill."));
  EXPECT_EQ(s.groups()[0].source, Skill::Source::claude);
  fs::remove_all(claude());
  reload(s);
  EXPECT_FALSE(s.othersSection()->isVisibleTo(form_.get()));
}

TEST_F(SkillsSectionTest, MenuEditsRevealsAndTrashes) {
  writeSkill(own() + "/tidy", "tidy");
  writeSkill(agents() + "/theirs", "theirs");
  SkillsSection& s = section();
  ASSERT_TRUE(waitUntil([&] { return s.groups().size() == 1u; }));
  s.toggleGroup(Skill::Source::agents);
  ASSERT_EQ(s.rows().size(), 2u);
  const Skill mine = s.rows()[0].skill;
  VelmoSkills::setEnabled(mine, true, env());
  std::unique_ptr<QMenu> menu(s.menuFor(mine, nullptr));
  QStringList titles;
  for (QAction* a : menu->actions()) titles << (a->isSeparator() ? QStringLiteral("—") : a->text());
  EXPECT_EQ(titles, (QStringList{"Edit SKILL.md", "Show in File Manager", "—", "Move to Trash"}));
  EXPECT_TRUE(MenuStyle::isDestructive(menu->actions()[3]));
  EXPECT_FALSE(MenuStyle::isDestructive(menu->actions()[0]));
  std::unique_ptr<QMenu> theirs(s.menuFor(s.rows()[1].skill, nullptr));
  EXPECT_EQ(theirs->actions().size(), 2);
  menu->actions()[0]->trigger();
  menu->actions()[1]->trigger();
  EXPECT_EQ(opened_, std::vector<std::string>{mine.url});
  EXPECT_EQ(revealed_, std::vector<std::string>{mine.url});
  bool trashed = false;
  QObject::connect(&s, &SkillsSection::trashed, [&] { trashed = true; });
  menu->actions()[3]->trigger();
  ASSERT_TRUE(waitUntil([&] { return trashed && s.rows().size() == 1u; }));
  EXPECT_FALSE(fs::exists(own() + "/tidy"));
  EXPECT_TRUE(fs::exists(dir_ + "/trash/files/tidy/SKILL.md"));
  EXPECT_TRUE(fs::exists(dir_ + "/trash/info/tidy.trashinfo"));
  // The choice stays behind.
  EXPECT_TRUE(settings_->skillChoices().contains(mine.url));
  // Open Folder makes the folder and opens it.
  fs::remove_all(own());
  s.openFolderButton()->click();
  EXPECT_TRUE(fs::is_directory(own()));
  EXPECT_EQ(opened_.back(), own());
}

TEST_F(SkillsSectionTest, NewSkillSheetRulesAndNames) {
  SkillsSection& s = section();
  s.newButton()->click();
  NewSkillSheet* sheet = s.sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->width(), 480);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  QTest::keyClicks(sheet->nameField(), QStringLiteral(" \t "));
  sheet->whenField()->setPlainText(QStringLiteral("Weekly"));
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  sheet->nameField()->setText(QStringLiteral("Weekly Report!!"));
  sheet->whenField()->setPlainText(QStringLiteral("\n"));  // a line break counts as text here
  EXPECT_TRUE(sheet->createButton()->isEnabled());
  sheet->whenField()->setPlainText(QStringLiteral("When I ask for my week"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(sheet, &enter);
  ASSERT_TRUE(waitUntil([&] { return s.sheet() == nullptr && s.rows().size() == 1u; }));
  EXPECT_TRUE(fs::exists(own() + "/weekly-report/SKILL.md"));
  for (const char* expected : {"weekly-report-2", "my-skill"}) {
    s.showNewSkill();
    sheet = s.sheet();
    sheet->nameField()->setText(std::string(expected) == "my-skill" ? QStringLiteral("!!!") : QStringLiteral("Weekly Report"));
    sheet->whenField()->setPlainText(QStringLiteral("x"));
    sheet->createButton()->click();
    ASSERT_TRUE(waitUntil([&] { return s.sheet() == nullptr; }));
    EXPECT_TRUE(fs::exists(own() + "/" + expected + "/SKILL.md")) << expected;
  }
  // Escape closes without writing.
  s.showNewSkill();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(s.sheet(), &escape);
  EXPECT_TRUE(waitUntil([&] { return s.sheet() == nullptr; }));
}

TEST_F(SkillsSectionTest, AFailedCreateKeepsTheSheetAndItsTexts) {
  fs::create_directories(fs::path(own()).parent_path());
  std::ofstream(own()) << "a file where the folder should be";
  SkillsSection& s = section();
  s.showNewSkill();
  NewSkillSheet* sheet = s.sheet();
  sheet->nameField()->setText(QStringLiteral("Tidy"));
  sheet->whenField()->setPlainText(QStringLiteral("When I ask to tidy"));
  sheet->createButton()->click();
  ASSERT_TRUE(waitUntil([&] { return sheet->errorLabel()->isVisibleTo(sheet); }));
  EXPECT_FALSE(sheet->errorLabel()->text().isEmpty());
  EXPECT_EQ(s.sheet(), sheet);
  EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Tidy"));
  fs::remove(own());
  sheet->createButton()->click();
  ASSERT_TRUE(waitUntil([&] { return s.sheet() == nullptr; }));
  EXPECT_TRUE(fs::exists(own() + "/tidy/SKILL.md"));
}

TEST_F(SkillsSectionTest, Pictures) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    fs::remove_all(dir_ + "/data");
    fs::remove_all(dir_ + "/home");
    {
      SkillsSection& s = section();
      testing::shoot(*form_, QSize(620, 420), appearance, QStringLiteral("skills-empty-%1.png").arg(suffix));
      s.showNewSkill();
      s.sheet()->nameField()->setText(QStringLiteral("Weekly report"));
      Theme::setAppearance(s.sheet(), appearance);
      QCoreApplication::processEvents();
      EXPECT_TRUE(s.sheet()->grab().save(testing::picturePath(QStringLiteral("new-skill-%1.png").arg(suffix))));
      s.sheet()->reject();
    }
    writeSkill(own() + "/weekly-report", "weekly-report", "When I ask for my weekly report or a summary of my week");
    writeSkill(own() + "/tidy-folder", "tidy-folder", "Sorts a messy folder into subfolders by kind.");
    for (int i = 1; i <= 3; ++i) writeSkill(agents() + "/tool-" + std::to_string(i), "tool-" + std::to_string(i));
    writeSkill(claude() + "/review", "review");
    // The bundled skill with the longest description.
    writeSkill(own() + "/summarize-document", "summarize-document",
               "Use when the user asks to summarize, explain or pull the key points out of a file on their computer, "
               "such as a PDF, Word document, OpenDocument text or text file.");
    SkillsSection& s = section();
    ASSERT_TRUE(waitUntil([&] { return s.groups().size() == 2u; }));
    s.toggleGroup(Skill::Source::agents);
    ASSERT_EQ(s.rows().size(), 6u);
    testing::shoot(*form_, QSize(620, 820), appearance, QStringLiteral("skills-full-%1.png").arg(suffix));
    // Its description: two lines under the name, the second ending in "…".
    const auto long_ = std::find_if(s.rows().begin(), s.rows().end(),
                                    [](const auto& r) { return r.skill.name == "summarize-document"; });
    ASSERT_NE(long_, s.rows().end());
    ASSERT_TRUE(waitUntil([&] { return long_->description->width() > 100; }));
    const QStringList lines = long_->description->shownLines(long_->description->width());
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    const QRect name = long_->name->geometry();
    const QRect description = long_->description->geometry();
    EXPECT_GE(description.top(), name.bottom()) << "the description slides under the name";
    EXPECT_GE(description.height(), 2 * QFontMetrics(long_->description->font()).lineSpacing());
    // Neither line is sliced at the label's edges: its top and bottom pixel
    // rows hold nothing but the card's paper.
    const QImage page = form_->grab().toImage();
    const QRect area(long_->description->mapTo(form_.get(), QPoint(0, 0)), long_->description->size());
    const QRgb paper = Theme::paper.resolved(appearance).rgb();
    for (int y : {area.top(), area.bottom()})
      for (int x = area.left(); x <= area.right(); ++x)
        ASSERT_EQ(page.pixel(x, y), paper) << "ink at the description's edge, row " << y - area.top();
  }
}

}  // namespace
}  // namespace velmo
