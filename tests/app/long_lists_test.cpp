// Long lists changed one item at a time: a record added, removed, renamed,
// moved or switched makes no row again but its own, and the keyboard and the
// scroll position stay where they were.
//
// Each list is shown with a few hundred records; before a change every row
// (a widget, or an item of a list widget) is marked, and after it the rows
// without a mark are the ones made anew.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/automation/assistants_settings.h"
#include "app/automation/connections_settings.h"
#include "app/automation/mcp_hub.h"
#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/automation/settings_rows.h"
#include "app/avatar/character_portrait.h"
#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_form.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/providers/model_browser.h"
#include "app/search/folder_index.h"
#include "app/search/memory_section.h"
#include "app/search/memory_store.h"
#include "app/search/watched_folders_section.h"
#include "app/settings/actions_settings.h"
#include "app/settings/snippet_settings.h"
#include "app/skills/skills_section.h"
#include "core/uuid.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "qt/record_page_kit.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using testing::waitUntil;

constexpr int kRecords = 240;
// The row whose widget holds the keyboard, in view, while the others change.
constexpr int kBystander = 40;
// A row's mark: a widget's property, an item's data.
constexpr const char* kMark = "longListMark";
constexpr int kMarkRole = Qt::UserRole + 0x4c4c;

// What a change does to the rows.
enum class Expect { oneMade, oneGone, same, reordered };

// A list on screen as the test sees it: its rows in order, as widgets or as
// the items of a list widget.
struct Rows {
  std::function<std::vector<QWidget*>()> widgets;
  QListWidget* items = nullptr;
};

std::vector<int> marks(const Rows& rows) {
  std::vector<int> out;
  if (rows.items != nullptr) {
    for (int i = 0; i < rows.items->count(); ++i) out.push_back(rows.items->item(i)->data(kMarkRole).toInt());
  } else {
    for (QWidget* w : rows.widgets()) out.push_back(w->property(kMark).toInt());
  }
  return out;
}

// Marks every row 1, 2, 3… in its order; gives the marks.
std::vector<int> mark(const Rows& rows) {
  std::vector<int> out;
  if (rows.items != nullptr) {
    for (int i = 0; i < rows.items->count(); ++i) {
      rows.items->item(i)->setData(kMarkRole, i + 1);
      out.push_back(i + 1);
    }
  } else {
    int n = 0;
    for (QWidget* w : rows.widgets()) {
      w->setProperty(kMark, ++n);
      out.push_back(n);
    }
  }
  return out;
}

struct Change {
  const char* name;
  Expect expect;
  std::function<void()> act;
  // Before the change, not counted: what the user does first (opens the
  // row, selects it); gives the widget that then has the keyboard, or
  // null to leave it on the bystander.
  std::function<QWidget*()> prepare = {};
  // Whether the list must stay scrolled where it was (a removal that
  // selects the first snippet shows it).
  bool keepsScroll = true;
  // Where the change puts the keyboard on purpose (a new record's name, to
  // be typed), or null where the keyboard stays.
  std::function<QWidget*()> lands = {};
};

// One list kind: shown, with its changes in the order they run.
struct ListCase {
  explicit ListCase(const char* name) : name(name) {}
  const char* name;
  QWidget* window = nullptr;
  Rows rows;
  // The scroll bar that must stay where it was.
  QScrollBar* scroll = nullptr;
  // A widget of a row the changes do not touch, to hold the keyboard, and
  // how to scroll the list to it.
  std::function<QWidget*()> bystander;
  std::function<void()> scrollToBystander;
  std::vector<Change> changes;
};

void expectChanged(const std::vector<int>& before, const std::vector<int>& after, Expect expect) {
  const auto made = std::count(after.begin(), after.end(), 0);
  std::vector<int> kept;
  for (int m : after)
    if (m != 0) kept.push_back(m);
  switch (expect) {
    case Expect::oneMade:
      EXPECT_EQ(made, 1) << "rows made again";
      EXPECT_EQ(kept, before) << "the other rows left their order";
      break;
    case Expect::oneGone: {
      EXPECT_EQ(made, 0) << "rows made again";
      ASSERT_EQ(kept.size() + 1, before.size());
      // The others in their order, one missing.
      std::size_t i = 0, j = 0, missing = 0;
      while (i < before.size()) {
        if (j < kept.size() && before[i] == kept[j]) {
          ++j;
        } else {
          ++missing;
        }
        ++i;
      }
      EXPECT_EQ(missing, 1u);
      EXPECT_EQ(j, kept.size());
      break;
    }
    case Expect::same:
      EXPECT_EQ(after, before) << "rows were made again";
      break;
    case Expect::reordered: {
      EXPECT_EQ(made, 0) << "rows made again";
      std::vector<int> sorted = kept;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, before) << "not the same rows";
      EXPECT_NE(kept, before) << "nothing moved";
      break;
    }
  }
}

class LongListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::testHome() + "/long-lists";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir_ + "/defaults.json"), dir_);
    previous_ = Keychain::useStore(makeMemorySecretStore());
  }
  void TearDown() override {
    windows_.clear();
    skillsForm_.reset();
    hub_.reset();
    keychain_.reset();
    memory_.reset();
    index_.reset();
    Keychain::useStore(previous_);
  }

  // Shows a window the test keeps, active, at a settings page's size.
  // A Connections page of kRecords servers, "server0"…, which `enabled`
  // switches on by their place.
  ConnectionsSettings* connectionsPage(const std::function<bool(int)>& enabled) {
    keychain_ = std::make_unique<KeychainCache>();
    hub_ = std::make_unique<MCPHub>(MCPHub::appServices());
    std::vector<MCPServerConfig> list;
    for (int i = 0; i < kRecords; ++i) {
      MCPServerConfig server;
      server.id = uuid::make();
      server.name = "server" + std::to_string(i);
      server.command = "/bin/true";
      server.enabled = enabled(i);
      list.push_back(server);
    }
    settings_->setMcpServers(list);
    ConnectionsSettings::Sources sources;
    sources.settings = settings_.get();
    sources.hub = hub_.get();
    sources.keychain = keychain_.get();
    sources.command = "/opt/velmo/velmo";
    sources.available = [] { return std::vector<MCPHub::Source>{}; };
    return new ConnectionsSettings(sources);
  }

  // The Projects and Routines pages of kRecords records.
  ProjectsSettings* projectsPage() {
    settings_->setProjects(testing::numberedProjects(kRecords));
    return new ProjectsSettings(settings_.get());
  }
  RoutinesSettings* routinesPage() {
    settings_->setRoutines(testing::numberedRoutines(kRecords));
    RoutinesSettings::Sources sources;
    sources.settings = settings_.get();
    sources.run = [](const Routine&) {};
    return new RoutinesSettings(sources);
  }

  QWidget* show(std::unique_ptr<QWidget> window) {
    QWidget* w = window.get();
    windows_.push_back(std::move(window));
    w->resize(620, 700);
    w->show();
    QApplication::setActiveWindow(w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    return w;
  }

  // A page whose records are the items of one list widget, shown; the
  // bystander holding the keyboard is the list unless another is named.
  ListCase listWidgetCase(const char* name, QWidget* page, QListWidget* list, QWidget* bystander = nullptr) {
    ListCase c{name};
    c.window = show(std::unique_ptr<QWidget>(page));
    c.rows.items = list;
    c.scroll = list->verticalScrollBar();
    c.bystander = [keeper = bystander ? bystander : list] { return keeper; };
    c.scrollToBystander = [list] { list->scrollToItem(list->item(kBystander)); };
    return c;
  }

  // A record list page: add by its key, delete the middle record by its
  // editor's key, rename it by typing, open another, move one (a list
  // written elsewhere) and, where a row has one, its switch or key.
  template <class Page, class Record>
  ListCase recordPage(const char* name, Page* page, KeyButton* add, std::function<std::vector<Record>()> read,
                      std::function<void(std::vector<Record>)> write, std::function<void(Page&, std::size_t)> flip) {
    ListCase c{name};
    c.window = show(std::unique_ptr<QWidget>(page));
    c.rows.widgets = [page] {
      std::vector<QWidget*> out;
      for (const auto& r : page->rows()) out.push_back(r.row);
      return out;
    };
    c.scroll = page->verticalScrollBar();
    c.bystander = [page] { return static_cast<QWidget*>(page->rows()[kBystander].header); };
    c.scrollToBystander = [page] { page->ensureWidgetVisible(page->rows()[kBystander].header, 0, 0); };
    const std::size_t k = kRecords / 2;
    const auto open = [page, k]() -> QWidget* {
      const std::string id = page->rows()[k].id;
      if (page->expanded() != id) page->toggle(id);
      return nullptr;
    };
    c.changes.push_back({"add", Expect::oneMade, [add] { add->click(); }, {}, true,
                         [page]() -> QWidget* { return page->rows().back().nameField; }});
    c.changes.push_back({"remove", Expect::oneGone, [page, k] { page->rows()[k].remove->click(); }, open});
    c.changes.push_back({"rename", Expect::same,
                         [page, k] { QTest::keyClicks(page->rows()[k].nameField, QStringLiteral("x")); },
                         [page, k, open]() -> QWidget* {
                           open();
                           page->rows()[k].nameField->setFocus(Qt::MouseFocusReason);
                           return page->rows()[k].nameField;
                         }});
    c.changes.push_back({"open", Expect::same, [page, k] { page->toggle(page->rows()[k + 7].id); }});
    c.changes.push_back({"move", Expect::reordered, [read, write, k] {
                           auto list = read();
                           std::rotate(list.begin() + long(k), list.begin() + long(k) + 1, list.end() - 5);
                           write(std::move(list));
                         }});
    if (flip) c.changes.push_back({"switch", Expect::same, [page, flip, k] { flip(*page, k + 11); }});
    return c;
  }

  // The Assistants page of kRecords assistants, "Assistant 0"…, shown.
  ListCase assistantsCase(AssistantsSettings** shown = nullptr) {
    AppSettings& s = *settings_;
    std::vector<Assistant> list;
    for (int i = 0; i < kRecords; ++i) {
      Assistant a = assistants::newAssistant(std::size_t(i));
      a.name = "Assistant " + std::to_string(i);
      list.push_back(a);
    }
    s.setAssistants(list);
    auto* page = new AssistantsSettings(&s);
    if (shown != nullptr) *shown = page;
    return recordPage<AssistantsSettings, Assistant>(
        "Assistants", page, page->addButton(), [&s] { return s.assistants(); },
        [&s](std::vector<Assistant> l) { s.setAssistants(std::move(l)); }, {});
  }

  std::vector<ListCase> cases() {
    std::vector<ListCase> out;
    AppSettings& s = *settings_;

    out.push_back(assistantsCase());
    {
      auto* page = projectsPage();
      out.push_back(recordPage<ProjectsSettings, Project>(
          "Projects", page, page->newButton(), [&s] { return s.projects(); },
          [&s](std::vector<Project> l) { s.setProjects(std::move(l)); },
          [](ProjectsSettings& p, std::size_t i) { p.rows()[i].use->click(); }));
    }
    {
      auto* page = routinesPage();
      out.push_back(recordPage<RoutinesSettings, Routine>(
          "Routines", page, page->newButton(), [&s] { return s.routines(); },
          [&s](std::vector<Routine> l) { s.setRoutines(std::move(l)); },
          [](RoutinesSettings& p, std::size_t i) { p.rows()[i].enabled->click(); }));
    }
    {
      std::vector<Snippet> list;
      for (int i = 0; i < kRecords; ++i) list.push_back({uuid::make(), ";s" + std::to_string(i), "Text", false});
      s.setSnippets(list);
      auto* page = new SnippetSettings(&s, SnippetSettings::Trust{[] { return true; }, [] {}, {}});
      ListCase c = listWidgetCase("Snippets", page, page->list());
      // The selected snippet is in view, as the user picked it.
      const auto select = [page]() -> QWidget* {
        page->list()->setCurrentRow(kBystander + 2);
        return nullptr;
      };
      // The new snippet, selected at the end of the list, is shown; so is the
      // first after the selected one goes.
      c.changes.push_back({"add", Expect::oneMade, [page] { page->addButton()->click(); }, {}, false});
      c.changes.push_back({"remove", Expect::oneGone, [page] { page->removeButton()->click(); }, select, false});
      c.changes.push_back({"rename", Expect::same,
                           [page] { QTest::keyClicks(page->editor()->triggerField(), QStringLiteral("x")); },
                           [page, select]() -> QWidget* {
                             select();
                             page->editor()->triggerField()->setFocus(Qt::MouseFocusReason);
                             return page->editor()->triggerField();
                           }});
      c.changes.push_back({"switch", Expect::same, [page] { page->editor()->aiToggle()->click(); }, select});
      c.changes.push_back({"move", Expect::reordered, [&s] {
                             auto l = s.snippets();
                             std::rotate(l.begin() + 3, l.begin() + 4, l.end() - 3);
                             s.setSnippets(std::move(l));
                           }});
      out.push_back(std::move(c));
    }
    {
      std::vector<SelectionAction> list;
      for (int i = 0; i < kRecords; ++i) {
        SelectionAction a;
        a.id = uuid::make();
        a.title = "Action " + std::to_string(i);
        a.symbol = "sparkles";
        a.prompt = "{{selection}}";
        list.push_back(a);
      }
      s.setActions(list);
      auto* page = new ActionsSettings(&s);
      ListCase c = listWidgetCase("Actions", page, page->list());
      const auto select = [page]() -> QWidget* {
        page->list()->setCurrentRow(kBystander + 2);
        return nullptr;
      };
      // The new action, selected at the end of the list, is shown.
      c.changes.push_back({"add", Expect::oneMade, [page] { page->addButton()->click(); }, {}, false});
      c.changes.push_back({"remove", Expect::oneGone, [page] { page->removeButton()->click(); }, select});
      c.changes.push_back({"rename", Expect::same, [page] { QTest::keyClicks(page->titleField(), QStringLiteral("x")); },
                           [page, select]() -> QWidget* {
                             select();
                             page->titleField()->setFocus(Qt::MouseFocusReason);
                             return page->titleField();
                           }});
      // A drag in the list moves the row itself.
      c.changes.push_back({"move", Expect::reordered, [page] {
                             page->list()->model()->moveRow(QModelIndex(), 4, QModelIndex(), kRecords - 6);
                           }});
      out.push_back(std::move(c));
    }
    {
      auto* page = connectionsPage([](int i) { return i % 2 == 0; });
      ListCase c{"Connections"};
      c.window = show(std::unique_ptr<QWidget>(page));
      c.rows.widgets = [page] {
        std::vector<QWidget*> rows;
        for (const auto& r : page->serverRows()) rows.push_back(r.row);
        return rows;
      };
      c.scroll = page->verticalScrollBar();
      c.bystander = [page] { return static_cast<QWidget*>(page->serverRows()[kBystander].edit); };
      c.scrollToBystander = [page] { page->ensureWidgetVisible(page->serverRows()[kBystander].edit, 0, 0); };
      // The editor sheet's Save and Delete write the list.
      c.changes.push_back({"add", Expect::oneMade, [&s] {
                             auto l = s.mcpServers();
                             MCPServerConfig server;
                             server.id = uuid::make();
                             server.name = "added";
                             server.command = "/bin/true";
                             server.enabled = false;
                             l.push_back(server);
                             s.setMcpServers(std::move(l));
                           }});
      c.changes.push_back({"remove", Expect::oneGone, [&s] {
                             auto l = s.mcpServers();
                             l.erase(l.begin() + kRecords / 2);
                             s.setMcpServers(std::move(l));
                           }});
      c.changes.push_back({"rename", Expect::same, [&s] {
                             auto l = s.mcpServers();
                             l[kRecords / 2].name += "x";
                             s.setMcpServers(std::move(l));
                           }});
      // Switched off: nothing starts.
      c.changes.push_back({"switch", Expect::same, [page] { page->serverRows()[10].enabled->click(); }});
      c.changes.push_back({"move", Expect::reordered, [&s] {
                             auto l = s.mcpServers();
                             std::rotate(l.begin() + 5, l.begin() + 6, l.end());
                             s.setMcpServers(std::move(l));
                           }});
      out.push_back(std::move(c));
    }
    {
      const std::string own = dir_ + "/skills/own";
      for (int i = 0; i < kRecords; ++i) writeSkill(own + "/skill-" + std::to_string(1000 + i), i);
      skillsForm_ = std::make_unique<HandheldForm>();
      SkillsSection::Sources sources;
      sources.env = VelmoSkills::Environment{&s, UserDefaults(dir_ + "/skills-defaults.json"), own,
                                             {{own, Skill::Source::velmo}}, dir_ + "/meetings"};
      sources.trash = dir_ + "/trash";
      auto* skills = new SkillsSection(skillsForm_.get(), sources);
      ListCase c{"Skills"};
      HandheldForm* form = skillsForm_.release();
      c.window = show(std::unique_ptr<QWidget>(form));
      EXPECT_TRUE(waitUntil([skills] { return skills->rows().size() == std::size_t(kRecords); }));
      c.rows.widgets = [skills] {
        std::vector<QWidget*> rows;
        for (const auto& r : skills->rows()) rows.push_back(r.row);
        return rows;
      };
      c.scroll = form->verticalScrollBar();
      c.bystander = [skills] { return static_cast<QWidget*>(skills->rows()[kBystander].toggle); };
      c.scrollToBystander = [form, skills] { form->ensureWidgetVisible(skills->rows()[kBystander].toggle, 0, 0); };
      const auto reloaded = [skills](std::size_t count) {
        int loads = 0;
        QObject::connect(skills, &SkillsSection::loaded, skills, [&loads] { ++loads; });
        skills->reload();
        EXPECT_TRUE(waitUntil([&] { return loads > 0 && skills->rows().size() == count; }));
        QObject::disconnect(skills, &SkillsSection::loaded, skills, nullptr);
      };
      c.changes.push_back({"add", Expect::oneMade, [own, reloaded] {
                             writeSkill(own + "/skill-0999", -1);
                             reloaded(kRecords + 1);
                           }});
      c.changes.push_back({"remove", Expect::oneGone, [own, reloaded] {
                             fs::remove_all(own + "/skill-" + std::to_string(1000 + kRecords / 2));
                             reloaded(kRecords);
                           }});
      c.changes.push_back({"rename", Expect::same, [own, reloaded] {
                             writeSkill(own + "/skill-1010", 10, " (renamed)");
                             reloaded(kRecords);
                           }});
      c.changes.push_back({"switch", Expect::same, [skills] { skills->rows()[kBystander + 2].toggle->click(); }});
      out.push_back(std::move(c));
    }
    {
      memory_ = std::make_unique<MemoryStore>(dir_ + "/Memory.json", [] { return true; });
      for (int i = 0; i < kRecords; ++i) memory_->add("Fact number " + std::to_string(i));
      auto* section = new MemorySection(memory_.get(), &s);
      auto* form = new HandheldForm;
      form->addSection(section);
      ListCase c{"Memory"};
      c.window = show(std::unique_ptr<QWidget>(form));
      c.rows.widgets = [section] {
        std::vector<QWidget*> rows;
        for (const auto& r : section->rows()) rows.push_back(r.row);
        return rows;
      };
      c.scroll = form->verticalScrollBar();
      c.bystander = [section] { return static_cast<QWidget*>(section->rows()[kBystander].text); };
      c.scrollToBystander = [form, section] { form->ensureWidgetVisible(section->rows()[kBystander].text, 0, 0); };
      c.changes.push_back({"add", Expect::oneMade, [section] {
                             section->addField()->setText(QStringLiteral("A new fact"));
                             section->addButton()->click();
                           }});
      c.changes.push_back({"remove", Expect::oneGone, [section] { section->rows()[kRecords / 2].remove->click(); }});
      c.changes.push_back({"rename", Expect::same,
                           [section] {
                             QLineEdit* line = section->rows()[kBystander + 2].text;
                             QTest::keyClicks(line, QStringLiteral("x"));
                             QTest::keyClick(line, Qt::Key_Return);
                           },
                           [section]() -> QWidget* {
                             section->rows()[kBystander + 2].text->setFocus(Qt::MouseFocusReason);
                             return section->rows()[kBystander + 2].text;
                           }});
      out.push_back(std::move(c));
    }
    {
      std::vector<std::string> folders;
      for (int i = 0; i < kRecords; ++i) folders.push_back(dir_ + "/folders/f" + std::to_string(i));
      s.setWatchedFolders(folders);
      index_ = std::make_unique<FolderIndex>([&s] { return s.watchedFolders(); });
      auto* section = new WatchedFoldersSection(&s, index_.get());
      auto* form = new HandheldForm;
      form->addSection(section);
      ListCase c{"Watched folders"};
      c.window = show(std::unique_ptr<QWidget>(form));
      c.rows.widgets = [section] {
        std::vector<QWidget*> rows;
        for (const auto& r : section->rows()) rows.push_back(r.row);
        return rows;
      };
      c.scroll = form->verticalScrollBar();
      c.bystander = [section] { return static_cast<QWidget*>(section->rows()[kBystander].remove); };
      c.scrollToBystander = [form, section] { form->ensureWidgetVisible(section->rows()[kBystander].remove, 0, 0); };
      c.changes.push_back({"add", Expect::oneMade, [this, &s] {
                             auto l = s.watchedFolders();
                             l.push_back(dir_ + "/folders/added");
                             s.setWatchedFolders(std::move(l));
                           }});
      c.changes.push_back({"remove", Expect::oneGone, [section] { section->rows()[kRecords / 2].remove->click(); }});
      out.push_back(std::move(c));
    }
    {
      auto* browser = new ModelBrowser;
      std::vector<ModelInfo> models;
      for (int i = 0; i < kRecords; ++i) models.push_back({"model-" + std::to_string(i), "Model " + std::to_string(i)});
      browser->setModels(models, false);
      ListCase c = listWidgetCase("Model browser", browser, browser->list(), browser->searchField());
      // A load that brings the list with one model more, one less, one renamed.
      c.changes.push_back({"add", Expect::oneMade, [browser] {
                             auto l = browser->models();
                             l.push_back({"model-new", "Model new"});
                             browser->setModels(std::move(l), false);
                           }});
      c.changes.push_back({"remove", Expect::oneGone, [browser] {
                             auto l = browser->models();
                             l.erase(l.begin() + kRecords / 2);
                             browser->setModels(std::move(l), false);
                           }});
      c.changes.push_back({"rename", Expect::same, [browser] {
                             auto l = browser->models();
                             l[kRecords / 2].name += " (new)";
                             browser->setModels(std::move(l), false);
                           }});
      out.push_back(std::move(c));
    }
    return out;
  }

  static void writeSkill(const std::string& folder, int i, const std::string& more = "") {
    fs::create_directories(folder);
    std::ofstream(folder + "/SKILL.md") << "---\nname: skill-" << i << "\ndescription: \"Does thing " << i << more
                                        << ".\"\n---\n\n# Skill\n";
  }

  std::string dir_;
  std::unique_ptr<AppSettings> settings_;
  std::shared_ptr<SecretStore> previous_;
  std::unique_ptr<KeychainCache> keychain_;
  std::unique_ptr<MCPHub> hub_;
  std::unique_ptr<MemoryStore> memory_;
  std::unique_ptr<FolderIndex> index_;
  std::unique_ptr<HandheldForm> skillsForm_;
  std::vector<std::unique_ptr<QWidget>> windows_;
};

// One change, whatever the list, makes no row again but its own; the
// keyboard stays on the widget that has it (a row in view the change leaves
// alone, or the field being typed in) unless the change puts it elsewhere
// on purpose (a new record's name), and the list stays scrolled where it
// was.
TEST_F(LongListsTest, OneChangeMakesOnlyItsOwnRow) {
  for (ListCase& c : cases()) {
    SCOPED_TRACE(c.name);
    c.window->raise();
    QApplication::setActiveWindow(c.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(c.window));
    for (const Change& change : c.changes) {
      SCOPED_TRACE(change.name);
      c.bystander()->setFocus(Qt::TabFocusReason);
      c.scrollToBystander();
      QWidget* holder = change.prepare ? change.prepare() : nullptr;
      if (holder == nullptr) holder = c.bystander();
      QCoreApplication::processEvents();
      ASSERT_EQ(QApplication::focusWidget(), holder);
      const std::vector<int> before = mark(c.rows);
      const int scrolled = c.scroll->value();
      change.act();
      expectChanged(before, marks(c.rows), change.expect);
      EXPECT_EQ(QApplication::focusWidget(), change.lands ? change.lands() : holder) << "the keyboard left its row";
      if (change.keepsScroll) {
        EXPECT_EQ(c.scroll->value(), scrolled) << "the list scrolled";
      }
    }
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo

namespace velmo {
namespace VELMO_UNITY_ID {

// A change to one server asks the heights of its own row's lines, and of
// the rows whose rule it changed: a long page laid out again asks every
// row at each width it tries.
TEST_F(LongListsTest, OneChangeAsksNoOtherRowsHeight) {
  AppSettings& s = *settings_;
  // All off: the detail line is the short command, and the names set the
  // rows' widths.
  auto* page = connectionsPage([](int) { return false; });
  show(std::unique_ptr<QWidget>(page));
  const auto edited = [&s](const std::function<void(std::vector<MCPServerConfig>&)>& edit) {
    return [&s, edit] {
      auto l = s.mcpServers();
      edit(l);
      s.setMcpServers(std::move(l));
    };
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"move", edited([](auto& l) { std::rotate(l.begin() + 5, l.begin() + 6, l.end() - 5); })},
  };
  // How many times each row's detail line has been asked its height, by server.
  const auto wraps = [page] {
    std::map<std::string, int> out;
    for (const auto& r : page->serverRows()) out[r.id] = r.detail->heightAsks();
    return out;
  };
  const auto laidOut = [] {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  };
  laidOut();
  // Each change three times over: the first may meet widths the page has
  // not been laid out at yet.
  for (const auto& [name, change] : changes) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(name) + " #" + std::to_string(round + 1));
      const std::map<std::string, int> before = wraps();
      change();
      laidOut();
      int asked = 0;
      for (const auto& [id, count] : wraps()) {
        const auto was = before.find(id);
        asked += was != before.end() && was->second != count ? 1 : 0;
      }
      if (round > 0) {
        EXPECT_LE(asked, 3) << "rows asked their height";
      }
    }
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo

namespace velmo {
namespace VELMO_UNITY_ID {

// Each assistant's face draws over the page through an overlay, which
// follows the face while it shows. A change, its rows easing open or
// closed, places, raises or paints the drawings of the faces in view; the
// faces scrolled out of it hold none: a long list would pay for every face
// at every frame, and at every paint of the window.
TEST_F(LongListsTest, OneChangeLeavesTheFacesOutOfViewAlone) {
  AssistantsSettings* page = nullptr;
  ListCase c = assistantsCase(&page);
  // Overlays that were moved, raised, painted or shown.
  struct Touches : QObject {
    std::set<QObject*> touched;
    bool eventFilter(QObject* watched, QEvent* event) override {
      switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ZOrderChange:
        case QEvent::Paint:
        case QEvent::Show: touched.insert(watched); break;
        default: break;
      }
      return false;
    }
  } touches;
  // The faces out of view, and the overlays they hold.
  struct OutOfView {
    std::size_t faces = 0;
    std::set<QObject*> overlays;
  };
  const auto outOfView = [page] {
    const QRect view(page->viewport()->mapTo(page, QPoint(0, 0)), page->viewport()->size());
    OutOfView out;
    for (CharacterPortrait* face : page->findChildren<CharacterPortrait*>()) {
      const QRect canvas =
          CharacterPortrait::canvasRect(QRectF(QPointF(face->mapTo(page, QPoint(0, 0))), QSizeF(face->size())))
              .toAlignedRect();
      if (canvas.intersects(view)) continue;
      ++out.faces;
      if (face->overlay() != nullptr) out.overlays.insert(face->overlay());
    }
    return out;
  };
  const auto still = [page] {
    for (const auto& r : page->rows())
      if (r.disclosure != nullptr && r.disclosure->isMoving()) return false;
    return true;
  };
  const auto settled = [&] {
    ASSERT_TRUE(waitUntil(still));
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  };
  for (const Change& change : c.changes) {
    SCOPED_TRACE(change.name);
    c.scrollToBystander();
    if (change.prepare) change.prepare();
    settled();
    const OutOfView before = outOfView();
    ASSERT_GT(before.faces, std::size_t(kRecords / 2));
    // A change may bring a few faces through the view on its way; it may
    // not cost more than the faces a view holds.
    const std::size_t inView = page->findChildren<CharacterPortrait*>().size() - before.faces;
    EXPECT_LE(before.overlays.size(), inView) << "drawings held by faces out of view";
    std::vector<QPointer<QObject>> watched;
    for (QObject* overlay : before.overlays) {
      overlay->installEventFilter(&touches);
      watched.emplace_back(overlay);
    }
    touches.touched.clear();
    change.act();
    settled();
    const OutOfView after = outOfView();
    std::size_t touched = 0;
    for (QObject* overlay : after.overlays)
      touched += before.overlays.contains(overlay) && touches.touched.contains(overlay) ? 1 : 0;
    EXPECT_LE(touched, inView) << "faces out of view followed the change";
    EXPECT_LE(after.overlays.size(), inView) << "drawings held by faces out of view";
    for (const QPointer<QObject>& overlay : watched)
      if (overlay) overlay->removeEventFilter(&touches);
  }
}

// Counts the moves and new sizes the watched widgets are given.
class PlacementCounter : public QObject {
 public:
  int placed = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) ++placed;
    return QObject::eventFilter(watched, event);
  }
};

// How much of an editor its row shows: its rectangle cut by each widget
// between it and the row.
int shownHeight(const QWidget* editor, const QWidget* row) {
  QRect shown = editor->rect();
  for (const QWidget* w = editor; w != row && w->parentWidget() != nullptr; w = w->parentWidget())
    shown = shown.translated(w->pos()) & w->parentWidget()->rect();
  return shown.height();
}

// Where each of an editor's widgets stands in it.
std::vector<QRect> placesIn(const QWidget* editor) {
  std::vector<QRect> out;
  for (const QWidget* w : editor->findChildren<QWidget*>())
    if (w->isVisibleTo(editor)) out.emplace_back(w->mapTo(editor, QPoint(0, 0)), w->size());
  return out;
}

// Two of the editor's texts drawn over one another, named; empty when none.
// A label given less height than its text takes draws it past its edges,
// about its middle unless it is aligned to its top or bottom.
std::string overlappingTexts(const QWidget* editor) {
  std::vector<std::pair<QRect, QString>> texts;
  for (const QLabel* label : editor->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(editor) || label->text().isEmpty()) continue;
    QRect drawn(label->mapTo(editor, QPoint(0, 0)), label->size());
    const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    if (needed > drawn.height()) {
      if (label->alignment() & Qt::AlignTop) {
        drawn.setHeight(needed);
      } else if (label->alignment() & Qt::AlignBottom) {
        drawn.setTop(drawn.bottom() + 1 - needed);
      } else {
        drawn = QRect(drawn.x(), drawn.y() - (needed - drawn.height()) / 2, drawn.width(), needed);
      }
    }
    texts.emplace_back(drawn, label->text());
  }
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      if (texts[i].first.intersects(texts[j].first))
        return "\"" + texts[i].second.left(30).toStdString() + "\" over \"" + texts[j].second.left(30).toStdString() +
               "\"";
  return {};
}

// What the user may do while an editor eases open: each ends the saving,
// and the rows still stand in their places.
struct Interruption {
  const char* name;
  std::function<void(QAbstractScrollArea*)> act;
};

// A record's editor easing open (and the open one closing) lays out, at
// each frame, those rows and the rows in view they push; the rows out of
// view are put in place once, after the last frame, where a whole layout
// puts them. The editors are cut off at their rows' edges, never squeezed:
// their fields stand where they stand at rest, no text over another. The
// keyboard and the scroll position stay.
template <class Page>
void expectFramesPlaceOnlyTheRowsInView(Page* page) {
  const auto flushed = [] {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  };
  HandheldSectionCard* card = page->section()->card();
  ASSERT_NE(card, nullptr);
  std::vector<QWidget*> holders;
  for (const auto& r : page->rows()) holders.push_back(r.row->parentWidget());
  PlacementCounter counter;
  for (QWidget* holder : holders) holder->installEventFilter(&counter);
  const std::vector<Interruption> interruptions = {
      {"nothing", {}},
      {"a scroll",
       [](QAbstractScrollArea* area) { area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + 40); }},
      {"Tab held", [](QAbstractScrollArea*) {
         for (int i = 0; i < 3; ++i) QTest::keyPress(QApplication::focusWidget(), Qt::Key_Tab, Qt::NoModifier);
         QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Tab, Qt::NoModifier);
       }},
      {"a narrower window", [](QAbstractScrollArea* area) { area->resize(area->width() - 60, area->height()); }},
  };
  for (std::size_t run = 0; run < interruptions.size(); ++run) {
    const Interruption& interruption = interruptions[run];
    SCOPED_TRACE(std::string("interrupted by ") + interruption.name);
    const auto& bystander = page->rows()[kBystander];
    bystander.header->setFocus(Qt::TabFocusReason);
    page->ensureWidgetVisible(bystander.header, 0, 0);
    flushed();
    int scrolled = page->verticalScrollBar()->value();
    QWidget* keyboard = QApplication::focusWidget();
    const QRect view(card->mapFrom(page->viewport(), QPoint(0, 0)), page->viewport()->size());

    const auto& opening = page->rows()[kBystander + 2 + 2 * run];
    // The editor open at rest, which closes: where its fields stand.
    const QWidget* closing = nullptr;
    std::vector<QRect> closingPlaces;
    for (const auto& r : page->rows())
      if (page->expanded() == r.id) {
        closing = r.editor;
        closingPlaces = placesIn(r.editor);
      }
    page->toggle(opening.id);
    std::vector<QVariantAnimation*> motions;
    for (const auto& r : page->rows())
      if (auto* m = r.disclosure->template findChild<QVariantAnimation*>(); m->state() == QAbstractAnimation::Running)
        motions.push_back(m);
    // Where the opening editor's fields stood at each frame, at its width.
    std::vector<std::pair<int, std::vector<QRect>>> openingPlaces;
    ASSERT_EQ(motions.size(), run == 0 ? 1u : 2u) << "the editor opening, and the open one closing";
    for (QVariantAnimation* m : motions) m->pause();
    const int full = opening.editor->sizeHint().height();
    // The rows a frame may move: those in view, and those the editors'
    // heights away from it.
    int inReach = 0;
    for (QWidget* holder : holders)
      inReach += holder->geometry().intersects(view.adjusted(0, -2 * full, 0, 2 * full)) ? 1 : 0;
    ASSERT_LT(inReach, int(holders.size()) / 2) << "the page shows too much of the list to tell";
    bool interrupted = false;
    for (int at = 25; at < RowDisclosure::durationMs; at += 25) {
      SCOPED_TRACE("at " + std::to_string(at) + " ms");
      flushed();
      counter.placed = 0;
      for (QVariantAnimation* m : motions) m->setCurrentTime(at);
      flushed();
      if (!interrupted) {
        EXPECT_LE(counter.placed, inReach) << "widgets placed in one frame";
      }
      EXPECT_GT(shownHeight(opening.editor, opening.row), 0);
      EXPECT_LT(shownHeight(opening.editor, opening.row), full);
      for (const QWidget* editor : {static_cast<const QWidget*>(opening.editor), closing}) {
        if (editor == nullptr) continue;
        EXPECT_EQ(overlappingTexts(editor), "") << (editor == closing ? "closing" : "opening");
      }
      openingPlaces.emplace_back(opening.editor->width(), placesIn(opening.editor));
      if (closing != nullptr && !interrupted) {
        EXPECT_EQ(placesIn(closing), closingPlaces) << "the closing editor's fields moved";
      }
      // The rows in view stand edge to edge, the growing one among them.
      const QRect shown(card->mapFrom(page->viewport(), QPoint(0, 0)), page->viewport()->size());
      const QWidget* above = nullptr;
      for (QWidget* holder : holders) {
        if (!holder->geometry().intersects(shown)) continue;
        if (above != nullptr) {
          EXPECT_EQ(holder->y(), above->geometry().bottom() + 1);
        }
        above = holder;
      }
      if (at == 100 && interruption.act) {
        interruption.act(page);
        flushed();
        interrupted = true;
        scrolled = page->verticalScrollBar()->value();
        keyboard = QApplication::focusWidget();
      }
    }
    for (QVariantAnimation* m : motions) m->resume();
    ASSERT_TRUE(testing::waitUntil([&] {
      return std::none_of(motions.begin(), motions.end(),
                          [](QVariantAnimation* m) { return m->state() != QAbstractAnimation::Stopped; });
    }));
    flushed();
    EXPECT_EQ(opening.editor->height(), opening.editor->sizeHint().height());
    EXPECT_EQ(shownHeight(opening.editor, opening.row), opening.editor->height());
    // At its width at rest, the opening editor's fields stood where they
    // stand now at every frame.
    const std::vector<QRect> atRest = placesIn(opening.editor);
    for (std::size_t frame = 0; frame < openingPlaces.size(); ++frame) {
      if (openingPlaces[frame].first != opening.editor->width()) continue;
      EXPECT_EQ(openingPlaces[frame].second, atRest) << "the opening editor's fields moved at frame " << frame + 1;
    }
    std::vector<QRect> settled;
    for (QWidget* holder : holders) settled.push_back(holder->geometry());
    card->layout()->invalidate();
    card->layout()->activate();
    std::vector<QRect> laidOut;
    for (QWidget* holder : holders) laidOut.push_back(holder->geometry());
    EXPECT_EQ(settled, laidOut) << "rows left out of their places";
    EXPECT_EQ(page->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), keyboard);
  }
}

// An editor halfway open, and at rest, drawn: halfway, its top part shows
// above the next row, cut off at its row's edge, every field where it
// stands at rest and no text over another; at rest, whole, its delete key
// drawn destructive.
template <class Page>
void expectOpeningPictures(Page* page, const char* name, const char* deleteTitle) {
  Motion::setReduced(false);
  const auto flushed = [] {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  };
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    SCOPED_TRACE(suffix.toStdString());
    Theme::setAppearance(page, appearance);
    page->verticalScrollBar()->setValue(0);
    // The second record opens; whichever was open closes first, at once.
    Motion::setReduced(true);
    if (page->expanded()) page->toggle(*page->expanded());
    Motion::setReduced(false);
    flushed();
    const auto& opening = page->rows()[1];
    page->toggle(opening.id);
    auto* motion = opening.disclosure->template findChild<QVariantAnimation*>();
    ASSERT_EQ(motion->state(), QAbstractAnimation::Running);
    motion->pause();
    motion->setCurrentTime(RowDisclosure::durationMs / 4);
    flushed();
    const QImage halfway = page->grab().toImage();
    EXPECT_TRUE(halfway.save(testing::picturePath(QStringLiteral("%1-opening-%2.png").arg(name, suffix))));
    const int shown = shownHeight(opening.editor, opening.row);
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, opening.editor->sizeHint().height());
    EXPECT_EQ(overlappingTexts(opening.editor), "");
    testing::expectRowsApart(*page);
    const std::vector<QRect> places = placesIn(opening.editor);

    motion->resume();
    ASSERT_TRUE(testing::waitUntil([&] { return motion->state() == QAbstractAnimation::Stopped; }));
    flushed();
    const QImage open = page->grab().toImage();
    EXPECT_TRUE(open.save(testing::picturePath(QStringLiteral("%1-opened-%2.png").arg(name, suffix))));
    EXPECT_EQ(shownHeight(opening.editor, opening.row), opening.editor->height());
    EXPECT_EQ(placesIn(opening.editor), places) << "fields moved as the editor opened";
    testing::expectRowsApart(*page);
    testing::expectDestructiveDelete(*page, 1, open, appearance, deleteTitle);
  }
}

TEST_F(LongListsTest, OpeningEditorsPictures) {
  {
    SCOPED_TRACE("Projects");
    auto* page = projectsPage();
    show(std::unique_ptr<QWidget>(page));
    expectOpeningPictures(page, "projects", "Delete Project");
  }
  {
    SCOPED_TRACE("Routines");
    auto* page = routinesPage();
    show(std::unique_ptr<QWidget>(page));
    expectOpeningPictures(page, "routines", "Delete Routine");
  }
}

TEST_F(LongListsTest, AnOpeningEditorsFramesPlaceOnlyTheRowsInView) {
  Motion::setReduced(false);
  {
    SCOPED_TRACE("Projects");
    auto* page = projectsPage();
    show(std::unique_ptr<QWidget>(page));
    expectFramesPlaceOnlyTheRowsInView(page);
  }
  {
    SCOPED_TRACE("Routines");
    auto* page = routinesPage();
    show(std::unique_ptr<QWidget>(page));
    expectFramesPlaceOnlyTheRowsInView(page);
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo

namespace velmo {
namespace VELMO_UNITY_ID {

// A record deleted from a long page: the page is painted once, laid out
// whole. Left to the event loop, the card, its section and the form each
// took the new layout a turn apart, and the window was painted at each
// turn with the rows below standing where the last layout put them.
TEST_F(LongListsTest, ADeletedRecordsPageIsPaintedOnceLaidOut) {
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      count += event->type() == QEvent::Paint ? 1 : 0;
      return false;
    }
  };
  const auto settled = [] {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  };
  const auto expectOnePaint = [&](auto* page) {
    settled();
    const std::size_t k = kRecords / 2;
    const std::string id = page->rows()[k].id;
    if (page->expanded() != id) page->toggle(id);
    ASSERT_TRUE(waitUntil([&] {
      for (const auto& r : page->rows())
        if (r.disclosure != nullptr && r.disclosure->isMoving()) return false;
      return true;
    }));
    page->ensureWidgetVisible(page->rows()[k].header, 0, 0);
    settled();
    HandheldSectionCard* card = nullptr;
    for (QWidget* w = page->rows()[k].row; w != nullptr && card == nullptr; w = w->parentWidget())
      card = qobject_cast<HandheldSectionCard*>(w);
    ASSERT_NE(card, nullptr);
    Paints paints;
    card->installEventFilter(&paints);
    const std::size_t before = page->rows().size();
    page->rows()[k].remove->click();
    settled();
    card->removeEventFilter(&paints);
    ASSERT_EQ(page->rows().size(), before - 1);
    EXPECT_EQ(paints.count, 1) << "times the card was painted";
  };
  {
    SCOPED_TRACE("Assistants");
    AssistantsSettings* page = nullptr;
    assistantsCase(&page);
    expectOnePaint(page);
  }
  {
    SCOPED_TRACE("Projects");
    auto* page = projectsPage();
    show(std::unique_ptr<QWidget>(page));
    expectOnePaint(page);
  }
  {
    SCOPED_TRACE("Routines");
    auto* page = routinesPage();
    show(std::unique_ptr<QWidget>(page));
    expectOnePaint(page);
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
