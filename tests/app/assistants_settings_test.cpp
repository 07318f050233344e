#include "app/automation/assistants_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/automation/settings_rows.h"
#include "app/avatar/avatar_pickers.h"
#include "app/foundation/app_settings.h"
#include "app/look/focus_order.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "core/uuid.h"
#include "qt/record_page_kit.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

Assistant named(std::string name, std::optional<std::string> model = std::nullopt) {
  Assistant a = assistants::newAssistant(0);
  a.name = std::move(name);
  a.model = std::move(model);
  return a;
}

std::vector<std::string> names(const std::vector<Assistant>& list) {
  std::vector<std::string> out;
  for (const Assistant& a : list) out.push_back(a.name);
  return out;
}

TEST(AssistantText, CaptionLines) {
  struct Case {
    const char* name;
    Assistant assistant;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"handle alone", named("Coder"), "@coder"},
      {"with a model", named("Coder", "gpt-5"), "@coder · gpt-5"},
      {"an empty model is no model", named("Coder", ""), "@coder"},
      {"an empty name", named(""), "@"},
      {"the name made a slug", named("Café Writer!"), "@cafe-writer"},
  };
  for (const Case& c : cases) EXPECT_EQ(assistants::caption(c.assistant), c.expected) << c.name;
}

TEST(AssistantText, TheStartersMissingByHandle) {
  auto starters = Assistant::starters();
  ASSERT_EQ(names(starters), (std::vector<std::string>{"Writer", "Coder", "Tutor", "Translator"}));
  EXPECT_TRUE(assistants::missingStarters(starters).empty());
  EXPECT_EQ(names(assistants::missingStarters({})), names(starters));
  // Renamed: the starter's handle is free again.
  auto renamed = starters;
  renamed[0].name = "Scribe";
  auto missing = assistants::missingStarters(renamed);
  ASSERT_EQ(names(missing), std::vector<std::string>{"Writer"});
  EXPECT_NE(missing[0].id, starters[0].id);
  // A handle taken by another name counts: "coder!" is @coder too.
  auto deleted = std::vector<Assistant>{starters[0], named("CODER!"), starters[2], starters[3]};
  EXPECT_TRUE(assistants::missingStarters(deleted).empty());
}

class AssistantsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = testing::testHome() + "/assistants-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
    std::filesystem::remove(file_);
    settings_ = std::make_unique<AppSettings>(UserDefaults(file_), testing::testHome());
  }
  std::string file_;
  std::unique_ptr<AppSettings> settings_;
};

TEST_F(AssistantsPageTest, StartersAddAndDeleteByTheRules) {
  AssistantsSettings page(settings_.get());
  ASSERT_EQ(page.rows().size(), 4u);
  EXPECT_EQ(page.rows()[1].name->text(), QStringLiteral("Coder"));
  EXPECT_EQ(page.rows()[1].caption->text(), QStringLiteral("@coder"));
  EXPECT_FALSE(page.startersButton()->isEnabled());

  // Delete Coder: the starters button brings back only Coder, at the end.
  const std::string coder = settings_->assistants()[1].id;
  page.toggle(coder);
  page.rows()[1].remove->click();
  EXPECT_EQ(names(settings_->assistants()), (std::vector<std::string>{"Writer", "Tutor", "Translator"}));
  EXPECT_EQ(page.expanded(), coder);  // kept: no row is open
  ASSERT_TRUE(page.startersButton()->isEnabled());
  page.startersButton()->click();
  EXPECT_EQ(names(settings_->assistants()), (std::vector<std::string>{"Writer", "Tutor", "Translator", "Coder"}));
  EXPECT_NE(settings_->assistants()[3].id, coder);
  EXPECT_FALSE(page.startersButton()->isEnabled());

  // Rename Writer: a new Writer joins, Scribe stays.
  page.toggle(settings_->assistants()[0].id);
  page.rows()[0].nameField->clear();
  QTest::keyClicks(page.rows()[0].nameField, QStringLiteral("Scribe"));
  EXPECT_EQ(page.rows()[0].caption->text(), QStringLiteral("@scribe"));
  page.startersButton()->click();
  EXPECT_EQ(names(settings_->assistants()), (std::vector<std::string>{"Scribe", "Tutor", "Translator", "Coder", "Writer"}));
}

TEST_F(AssistantsPageTest, AddNamesByCountAndOpensTheEditor) {
  settings_->setAssistants({named("A"), named("B")});
  AssistantsSettings page(settings_.get());
  page.addButton()->click();
  const Assistant made = settings_->assistants().back();
  EXPECT_EQ(made.name, "Assistant 3");
  EXPECT_EQ(made.character, "bot");
  EXPECT_EQ(made.effect, "none");
  EXPECT_FALSE(made.provider || made.model || made.webSearch);
  EXPECT_EQ(page.expanded(), made.id);
  // Deleting an earlier one and adding again gives a second Assistant 3.
  page.toggle(settings_->assistants()[0].id);
  page.rows()[0].remove->click();
  page.addButton()->click();
  EXPECT_EQ(names(settings_->assistants()), (std::vector<std::string>{"B", "Assistant 3", "Assistant 3"}));
  EXPECT_EQ(settings_->assistants()[2].handle(), "assistant-3");
  // Deleting every assistant stores an empty list that stays after a relaunch.
  settings_->setAssistants({});
  settings_->defaults().flush();
  AppSettings later(UserDefaults(file_), testing::testHome());
  EXPECT_TRUE(later.assistants().empty());
}

TEST_F(AssistantsPageTest, EditorFieldsWriteAtOnce) {
  Assistant a = named("Coder");
  a.character = "nobody-knows";
  a.effect = "glitter";
  settings_->setAssistants({a});
  AssistantsSettings page(settings_.get());
  page.rows()[0].header->click();
  const auto& row = page.rows()[0];
  // Unknown stored names show the robot and no effect, and stay as stored.
  EXPECT_TRUE(row.character->tiles()[0]->isSelected());  // the robot comes first
  EXPECT_TRUE(row.effect->tiles()[0]->isSelected());     // then "None"
  EXPECT_EQ(settings_->assistants()[0].character, "nobody-knows");
  EXPECT_FALSE(row.modelRow->isVisibleTo(row.editor));
  emit row.provider->activated(1);  // OpenAI API key
  EXPECT_EQ(settings_->assistants()[0].provider, Provider::openAI);
  EXPECT_TRUE(row.modelRow->isVisibleTo(row.editor));
  EXPECT_EQ(row.model->placeholderText(), QStringLiteral("The provider's model in Settings → General"));
  QTest::keyClicks(row.model, QStringLiteral("gpt-5"));
  EXPECT_EQ(settings_->assistants()[0].model, "gpt-5");
  EXPECT_EQ(row.caption->text(), QStringLiteral("@coder · gpt-5"));
  // Back to Velmo's provider: the field hides, the model stays.
  emit row.provider->activated(0);
  EXPECT_EQ(settings_->assistants()[0].provider, std::nullopt);
  EXPECT_FALSE(row.modelRow->isVisibleTo(row.editor));
  EXPECT_EQ(row.caption->text(), QStringLiteral("@coder · gpt-5"));
  emit row.provider->activated(1);
  row.model->selectAll();
  QTest::keyClick(row.model, Qt::Key_Delete);
  EXPECT_EQ(settings_->assistants()[0].model, std::nullopt);
  EXPECT_EQ(row.caption->text(), QStringLiteral("@coder"));
  emit row.webSearch->activated(2);
  EXPECT_EQ(settings_->assistants()[0].webSearch, false);
  emit row.webSearch->activated(0);
  EXPECT_EQ(settings_->assistants()[0].webSearch, std::nullopt);
  row.character->tiles()[15]->click();  // the last character
  EXPECT_EQ(settings_->assistants()[0].character, avatar_character::rawValue(avatar_character::allCases[15]));
  EXPECT_EQ(page.rows()[0].effect->character(), avatar_character::allCases[15]);
  page.rows()[0].effect->tiles()[8]->click();
  EXPECT_EQ(settings_->assistants()[0].effect, "music");
  page.rows()[0].instructions->setPlainText(QStringLiteral("Answer in code."));
  EXPECT_EQ(settings_->assistants()[0].instructions, "Answer in code.");
}

// --- Projects -----------------------------------------------------------------------

TEST(ProjectText, SummaryLinesAndAddedFiles) {
  Project p = projects::newProject(0);
  EXPECT_EQ(p.name, "Project 1");
  EXPECT_EQ(projects::summary(p, false), QStringLiteral("0 files"));
  p.files = {"/a"};
  EXPECT_EQ(projects::summary(p, false), QStringLiteral("1 file"));
  p.files = {"/a", "/b", "/c"};
  EXPECT_EQ(projects::summary(p, true), QStringLiteral("3 files · in use"));
  EXPECT_EQ(projects::addingFiles({"/a"}, {"/b", "/a", "/c", "/b"}), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(tildePath(QStringLiteral("/home/me/notes/a.md"), QStringLiteral("/home/me")), QStringLiteral("~/notes/a.md"));
  EXPECT_EQ(tildePath(QStringLiteral("/home/me"), QStringLiteral("/home/me/")), QStringLiteral("~"));
  EXPECT_EQ(tildePath(QStringLiteral("/home/meadow/a"), QStringLiteral("/home/me")), QStringLiteral("/home/meadow/a"));
}

TEST_F(AssistantsPageTest, ProjectsUseLeaveAndDelete) {
  ProjectsSettings page(settings_.get());
  EXPECT_TRUE(page.emptyNote()->isVisibleTo(&page));
  page.newButton()->click();
  page.newButton()->click();
  ASSERT_EQ(settings_->projects().size(), 2u);
  const std::string a = settings_->projects()[0].id;
  const std::string b = settings_->projects()[1].id;
  EXPECT_EQ(settings_->projects()[1].name, "Project 2");
  EXPECT_EQ(page.expanded(), b);
  EXPECT_EQ(page.rows()[1].summary->text(), QStringLiteral("0 files"));
  EXPECT_EQ(page.rows()[1].use->text(), QStringLiteral("Use"));
  page.rows()[0].use->click();
  EXPECT_EQ(settings_->activeProjectID(), a);
  page.rows()[1].use->click();
  EXPECT_EQ(settings_->activeProjectID(), b);
  EXPECT_EQ(page.rows()[1].use->text(), QStringLiteral("Leave"));
  EXPECT_EQ(page.rows()[1].summary->text(), QStringLiteral("0 files · in use"));
  EXPECT_EQ(page.rows()[1].folder->symbol(), QStringLiteral("folder.fill"));
  EXPECT_EQ(page.rows()[0].use->text(), QStringLiteral("Use"));
  page.rows()[1].use->click();
  EXPECT_EQ(settings_->activeProjectID(), "");
  // Deleting another project leaves the one in use; deleting it leaves none.
  page.rows()[1].use->click();
  page.toggle(a);
  page.rows()[0].remove->click();
  EXPECT_EQ(settings_->activeProjectID(), b);
  page.toggle(b);
  page.rows()[0].remove->click();
  EXPECT_EQ(settings_->activeProjectID(), "");
  EXPECT_TRUE(settings_->projects().empty());
}

TEST_F(AssistantsPageTest, ProjectAssistantPickerStoresTheStartersFirst) {
  ProjectsSettings page(settings_.get());
  page.newButton()->click();
  ASSERT_FALSE(settings_->defaults().persistentObject("assistants"));
  ASSERT_EQ(page.rows()[0].assistant->titles().at(1), QStringLiteral("Writer"));
  const std::string writer = settings_->assistants()[0].id;
  emit page.rows()[0].assistant->activated(1);
  EXPECT_EQ(settings_->projects()[0].assistantID, writer);
  settings_->defaults().flush();
  AppSettings later(UserDefaults(file_), testing::testHome());
  EXPECT_EQ(later.assistants()[0].id, writer);
  // An assistant deleted later: the id stays and no option is chosen.
  settings_->setAssistants({});
  EXPECT_EQ(settings_->projects()[0].assistantID, writer);
  EXPECT_EQ(page.rows()[0].assistant->currentIndex(), -1);
}

TEST_F(AssistantsPageTest, Pictures) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    settings_->setAssistants({});
    {
      AssistantsSettings empty(settings_.get());
      testing::settledPicture(empty, QSize(620, 300), appearance, QStringLiteral("assistants-empty-%1.png").arg(suffix));
      EXPECT_TRUE(empty.rows().empty());
      EXPECT_TRUE(empty.addButton()->isVisibleTo(&empty));
      EXPECT_TRUE(empty.startersButton()->isEnabled());
    }
    settings_->setAssistants(Assistant::starters());
    AssistantsSettings page(settings_.get());
    page.toggle(settings_->assistants()[1].id);
    const QImage full =
        testing::settledPicture(page, QSize(620, 1200), appearance, QStringLiteral("assistants-full-%1.png").arg(suffix));
    ASSERT_EQ(page.rows().size(), 4u);
    const char* names[] = {"Writer", "Coder", "Tutor", "Translator"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(page.rows()[i].name->text(), QString::fromUtf8(names[i]));
    EXPECT_EQ(page.rows()[1].caption->text(), QStringLiteral("@coder"));
    EXPECT_TRUE(page.rows()[1].editor->isVisible());
    EXPECT_FALSE(page.rows()[0].editor->isVisible());
    EXPECT_LT(page.widget()->height(), 1400);
    testing::expectRowsApart(page);
    testing::expectDestructiveDelete(page, 1, full, appearance, "Delete Assistant");

    settings_->setProjects({});
    {
      ProjectsSettings empty(settings_.get());
      testing::settledPicture(empty, QSize(620, 300), appearance, QStringLiteral("projects-empty-%1.png").arg(suffix));
      EXPECT_TRUE(empty.emptyNote()->isVisibleTo(&empty));
      EXPECT_TRUE(empty.newButton()->isVisibleTo(&empty));
    }
    Project launch = projects::newProject(0);
    launch.name = "Spring launch";
    launch.files = {QDir::homePath().toStdString() + "/Documents/launch/plan.md", "/srv/shared/very/long/path/that/"
                    "keeps/going/and/going/until/it/must/be/cut/in/the/middle/brief.txt"};
    Project client = projects::newProject(1);
    client.name = "Client: Harbor";
    settings_->setProjects({launch, client});
    settings_->setActiveProjectID(launch.id);
    ProjectsSettings projects(settings_.get());
    projects.toggle(launch.id);
    const QImage shown =
        testing::settledPicture(projects, QSize(620, 760), appearance, QStringLiteral("projects-full-%1.png").arg(suffix));
    // What the picture shows: the open project with its files above the
    // closed one, neither over the other, and no empty-list note.
    ASSERT_EQ(projects.rows().size(), 2u);
    EXPECT_FALSE(projects.emptyNote()->isVisibleTo(&projects));
    testing::expectRowsApart(projects);
    const auto& open = projects.rows()[0];
    EXPECT_EQ(open.name->text(), QStringLiteral("Spring launch"));
    EXPECT_EQ(open.summary->text(), QStringLiteral("2 files · in use"));
    EXPECT_EQ(open.use->text(), QStringLiteral("Leave"));
    EXPECT_EQ(open.folder->symbol(), QStringLiteral("folder.fill"));
    EXPECT_TRUE(open.editor->isVisible());
    ASSERT_EQ(open.files->count(), 2);
    const auto* first = open.files->itemAt(0)->widget()->findChild<MiddleElidedLabel*>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->fullText(), QStringLiteral("~/Documents/launch/plan.md"));
    const auto& closed = projects.rows()[1];
    EXPECT_EQ(closed.name->text(), QStringLiteral("Client: Harbor"));
    EXPECT_EQ(closed.summary->text(), QStringLiteral("0 files"));
    EXPECT_EQ(closed.use->text(), QStringLiteral("Use"));
    EXPECT_FALSE(closed.editor->isVisible());
    testing::expectDestructiveDelete(projects, 0, shown, appearance, "Delete Project");
  }
}


// The Tab stops of the page in the order Tab reaches them.
std::vector<QWidget*> tabStops(QWidget& page) { return FocusOrder::stops(&page); }

int stopIndex(const std::vector<QWidget*>& stops, const QWidget* w) {
  const auto found = std::find(stops.begin(), stops.end(), w);
  return found == stops.end() ? -1 : int(found - stops.begin());
}

// A long list makes every row's header line and no editor but the one that
// opens; the editor made then is filled and comes right after its header for
// Tab, before the next row's.
template <class Page>
void expectOnlyTheOpenEditorMade(Page& page, std::size_t records, const char* name) {
  SCOPED_TRACE(name);
  ASSERT_EQ(page.rows().size(), records);
  for (const auto& r : page.rows()) {
    ASSERT_EQ(r.remove, nullptr);
    ASSERT_TRUE(r.editor->template findChildren<QWidget*>().isEmpty());
  }
  const std::size_t k = records / 2;
  const std::string id = page.rows()[k].id;
  page.toggle(id);
  const auto& open = page.rows()[k];
  ASSERT_NE(open.remove, nullptr);
  EXPECT_TRUE(open.remove->text().startsWith(QStringLiteral("Delete")));
  EXPECT_TRUE(open.disclosure->isOpen());
  const auto* field = open.editor->template findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), open.name->text());
  for (std::size_t i = 0; i < records; ++i)
    if (i != k) {
      EXPECT_EQ(page.rows()[i].remove, nullptr) << i;
    }
  // Drawn where it opened: the editor in view and inside its row, the rows
  // around it apart.
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString picture = QStringLiteral("%1-long-list-open-%2.png")
                                .arg(QString::fromLatin1(name), appearance == Appearance::dark ? "dark" : "light");
    testing::settledPicture(page, QSize(620, 760), appearance, picture);
    page.ensureWidgetVisible(open.editor, 0, 40);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.grab().save(testing::picturePath(picture)));
    const QRect shown = QRect(open.editor->mapTo(page.viewport(), QPoint(0, 0)), open.editor->size());
    // Whole, or filling the view when it is the taller.
    const QRect view = page.viewport()->rect();
    const bool whole = shown.top() >= view.top() && shown.bottom() <= view.bottom();
    const bool filling = shown.top() <= view.top() && shown.bottom() >= view.bottom();
    EXPECT_TRUE(view.contains(shown.topLeft()) || whole || filling)
        << "the open editor is not in view";
    EXPECT_LE(open.editor->geometry().bottom(), open.row->height() - 1);
    testing::expectRowsApart(page);
  }
  const std::vector<QWidget*> stops = tabStops(page);
  const int header = stopIndex(stops, open.header);
  const int first = stopIndex(stops, field);
  const int last = stopIndex(stops, open.remove);
  const int nextHeader = stopIndex(stops, page.rows()[k + 1].header);
  EXPECT_LT(header, first);
  EXPECT_LT(first, last);
  EXPECT_LT(last, nextHeader);
  EXPECT_LT(stopIndex(stops, page.rows()[k - 1].header), header);
  // Closed and opened again, it keeps the editor it has.
  KeyButton* remove = open.remove;
  page.toggle(id);
  page.toggle(id);
  EXPECT_EQ(page.rows()[k].remove, remove);
}

TEST_F(AssistantsPageTest, LongListsMakeOnlyTheOpenEditor) {
  constexpr std::size_t kRecords = 300;
  {
    std::vector<Assistant> list;
    for (std::size_t i = 0; i < kRecords; ++i) list.push_back(named("Assistant " + std::to_string(i)));
    settings_->setAssistants(list);
    AssistantsSettings page(settings_.get());
    expectOnlyTheOpenEditorMade(page, kRecords, "assistants");
  }
  {
    settings_->setProjects(testing::numberedProjects(kRecords));
    ProjectsSettings page(settings_.get());
    expectOnlyTheOpenEditorMade(page, kRecords, "projects");
  }
  {
    settings_->setRoutines(testing::numberedRoutines(kRecords));
    RoutinesSettings::Sources sources;
    sources.settings = settings_.get();
    sources.run = [](const Routine&) {};
    RoutinesSettings page(sources);
    expectOnlyTheOpenEditorMade(page, kRecords, "routines");
  }
}

}  // namespace
}  // namespace velmo
