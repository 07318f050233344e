// Long lists changed one item at a time, on the path the user takes: the
// live page or panel shown in a window of a headless X session of its own
// (animations on), with 100, 500 and 2,000 records, beside a plain Qt list
// of as many rows making the same one-row change.
//
// - ListChange/<list>/<records>: for each kind of change the list knows
//   (add, remove, rename, open, switch, move), the GUI thread's processor
//   time from the user's action (a click on the key, a letter typed, a
//   list written by the app) until the change is painted, the animations it
//   started have run their course (the same wait on both sides) and the
//   event loop is idle. Counters: <kind>_ours_ms, <kind>_plain_ms and
//   <kind>_ratio (ours over the plain list's), medians of the rounds; the
//   two sides take turns, the first alternating each round; load1 is the
//   one-minute load average at the start or the end, whichever is higher.
//   <kind>_still_ms and <kind>_still_ratio: ours again with the desktop's
//   animations off (Reduce Motion: a row opens, a card moves at once), over
//   the plain list's figure. The plain lists never animate, so this is the
//   change itself set against theirs, without what our animations add.
//
// The plain lists: for the settings pages, a QScrollArea of as many widget
// rows (a symbol, a name over a count, a button, a chevron, a rule, a
// hidden editor of a line field and a text box), the row added, deleted,
// renamed, opened, switched or moved, with the row in view beside the
// record pages, which show the row they change (a new row is scrolled to);
// for the panels and the list-widget pages, a QListWidget of as many
// items, the item added, deleted, renamed, checked or moved. The clipboard
// keeps 200 entries at most: it runs at 100 and 200.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QKeyEvent>
#include <QWindow>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alternate.h"
#include "app/automation/assistants_settings.h"
#include "app/automation/connections_settings.h"
#include "app/automation/mcp_hub.h"
#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/history/history_library.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_form.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/meetings/meeting_sidebar.h"
#include "app/meetings/meeting_window_state.h"
#include "app/orb/views/saved_chats_list.h"
#include "app/providers/model_browser.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/clipboard_view.h"
#include "app/quick/command_palette.h"
#include "app/quick/note_dictation.h"
#include "app/quick/palette_model.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/quick/sticky_notes_view.h"
#include "app/quick/timer_center.h"
#include "app/search/folder_index.h"
#include "app/search/memory_section.h"
#include "app/search/memory_store.h"
#include "app/search/watched_folders_section.h"
#include "app/settings/actions_settings.h"
#include "app/settings/settings_window.h"
#include "app/settings/snippet_settings.h"
#include "app/skills/skills_section.h"
#include "core/uuid.h"
#include "manual_time.h"
#include "platform/boot_clock.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "run.h"
#include "x11/x11_session.h"

namespace {

using namespace velmo;
namespace fs = std::filesystem;

// Longer than any animation a change starts (a row easing open, cards
// moving): both sides wait this long after each change, idle.
constexpr int kAnimationsMs = 450;

constexpr int kRounds = 5;

// Posted and idle work of the loop, until none is left.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
}

// Waits `ms` with the loop running: the thread sleeps between events.
void idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the loop, asleep between events, until `done` holds.
template <class Done>
void waitFor(Done done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The GUI thread's processor seconds of one change, to the idle loop after
// its animations.
double changeSeconds(const std::function<void()>& act) {
  settle();
  const double start = bench::threadSeconds();
  act();
  settle();
  idle(kAnimationsMs);
  settle();
  return bench::threadSeconds() - start;
}

// A key pressed and let go in a widget, as the keyboard delivers it.
void press(QWidget* widget, int key, const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &up);
}

// One kind of change: what the user does first, not counted (opens the
// row, selects it), then the change itself.
struct Act {
  std::function<void()> prepare;
  std::function<void()> change;
};
using Acts = std::map<std::string, Act>;

// The kinds in the order each round runs them: an add and a removal keep
// the list at its length.
const std::vector<std::string> kKinds = {"add", "remove", "rename", "open", "switch", "move"};

// --- The plain lists --------------------------------------------------------------------

QPixmap plainSymbol() {
  QPixmap symbol(18, 18);
  symbol.fill(Qt::transparent);
  QPainter p(&symbol);
  p.drawRect(2, 4, 14, 10);
  return symbol;
}

// A QScrollArea of widget rows, as record_lists_bench's plain window.
class PlainWindow {
 public:
  // `inView`: each change with its row in view (see acts()).
  PlainWindow(int records, bool inView) : symbol_(plainSymbol()), inView_(inView) {
    area_ = std::make_unique<QScrollArea>();
    area_->setWidgetResizable(true);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    for (int i = 0; i < records; ++i) column_->addWidget(makeRow(i));
    column_->addStretch(1);
    area_->setWidget(content);
  }
  QWidget* window() const { return area_.get(); }

  Acts acts() {
    Acts a;
    // Beside a page that shows the record it changes (a record page opens
    // and scrolls to it), the user looks at the row they change: each change
    // starts with that row in view, and a new row is scrolled to. Beside the
    // other pages, which change rows where they are, the view stays at the top.
    const auto showRow = [this](int offset) -> std::function<void()> {
      if (!inView_) return {};
      return [this, offset] { area_->ensureWidgetVisible(column_->itemAt(middle() + offset)->widget()); };
    };
    a["add"].change = [this] {
      QWidget* row = makeRow(made_++);
      column_->insertWidget(column_->count() - 1, row);
      // A new record opens at once.
      row->findChild<QWidget*>(QStringLiteral("editor"))->show();
      // Once the area has taken the new row's height.
      if (inView_)
        QTimer::singleShot(0, area_.get(), [this, row] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
          area_->ensureWidgetVisible(row);
        });
    };
    a["remove"] = {showRow(0), [this] { delete column_->itemAt(middle())->widget(); }};
    a["rename"] = {showRow(0), [this] {
                     QWidget* row = column_->itemAt(middle())->widget();
                     auto* name = row->findChild<QLabel*>(QStringLiteral("name"));
                     name->setText(name->text() + QLatin1Char('x'));
                     auto* field = row->findChild<QLineEdit*>();
                     field->setText(name->text());
                   }};
    a["open"] = {showRow(7), [this] {
                   QWidget* row = column_->itemAt(middle() + 7)->widget();
                   QWidget* editor = row->findChild<QWidget*>(QStringLiteral("editor"));
                   editor->setVisible(!editor->isVisible());
                 }};
    a["switch"] = {showRow(11), [this] {
                     auto* button = column_->itemAt(middle() + 11)->widget()->findChild<QPushButton*>();
                     button->setText(button->text() == QStringLiteral("Use") ? QStringLiteral("Leave")
                                                                            : QStringLiteral("Use"));
                   }};
    a["move"] = {showRow(0), [this] {
                   QWidget* row = column_->itemAt(middle())->widget();
                   column_->removeWidget(row);
                   column_->insertWidget(column_->count() - 6, row);
                 }};
    return a;
  }

 private:
  int middle() const { return (column_->count() - 1) / 2; }
  QWidget* makeRow(int index) {
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    column->addWidget(rule);
    auto* line = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(symbol_);
    line->addWidget(icon);
    auto* titles = new QVBoxLayout;
    auto* name = new QLabel(QStringLiteral("Record %1").arg(index));
    name->setObjectName(QStringLiteral("name"));
    titles->addWidget(name);
    titles->addWidget(new QLabel(QStringLiteral("%1 files").arg(index % 7)));
    line->addLayout(titles, 1);
    line->addWidget(new QPushButton(QStringLiteral("Use")));
    line->addWidget(new QLabel(QStringLiteral("›")));
    column->addLayout(line);
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("editor"));
    auto* fields = new QVBoxLayout(editor);
    fields->addWidget(new QLineEdit(QStringLiteral("Record %1").arg(index)));
    fields->addWidget(new QPlainTextEdit);
    editor->hide();
    column->addWidget(editor);
    return row;
  }

  QPixmap symbol_;
  bool inView_ = false;
  std::unique_ptr<QScrollArea> area_;
  QVBoxLayout* column_ = nullptr;
  int made_ = 100'000;
};

// A QListWidget of items.
class PlainList {
 public:
  explicit PlainList(int records) : list_(std::make_unique<QListWidget>()) {
    for (int i = 0; i < records; ++i) {
      auto* item = new QListWidgetItem(QStringLiteral("Record %1 of the list, as its row reads").arg(i), list_.get());
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
  }
  QWidget* window() const { return list_.get(); }

  Acts acts() {
    Acts a;
    a["add"].change = [this] { list_->addItem(QStringLiteral("Record %1 of the list, as its row reads").arg(made_++)); };
    a["remove"].change = [this] { delete list_->takeItem(middle()); };
    a["rename"].change = [this] {
      QListWidgetItem* item = list_->item(middle());
      item->setText(item->text() + QLatin1Char('x'));
    };
    a["open"].change = a["rename"].change;
    a["switch"].change = [this] {
      QListWidgetItem* item = list_->item(middle() + 11);
      item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    };
    a["move"].change = [this] { list_->insertItem(list_->count() - 5, list_->takeItem(middle())); };
    return a;
  }

 private:
  int middle() const { return list_->count() / 2; }
  std::unique_ptr<QListWidget> list_;
  int made_ = 100'000;
};

// --- Our lists ---------------------------------------------------------------------------

std::string scratch(const std::string& name) {
  // Of this process: runs side by side (one list each) keep apart.
  const std::string root =
      fs::path(qPrintable(QDir::tempPath())) / ("list-changes-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

// A list of ours, shown, and how the user changes it; what it needs lives
// as long as it does.
struct Ours {
  std::vector<std::shared_ptr<void>> keep;
  QWidget* window = nullptr;
  Acts acts;
  bool plainWindowPeer = true;  // else a QListWidget
  bool showsChangedRow = false;  // the page scrolls to the record it changes
  QSize size;                    // the window's own, where it is not Settings'
};

template <class T, class... A>
T* kept(Ours& o, A&&... args) {
  auto made = std::make_shared<T>(std::forward<A>(args)...);
  o.keep.push_back(made);
  return made.get();
}

// The Assistants, Projects and Routines pages: add by the page's key, delete
// the middle record by its editor's key, type a letter in its name, open
// another row, switch a third (when the row has a switch or a key), and a
// list written elsewhere with one record moved.
template <class Page, class Record>
void recordActs(Ours& o, Page* page, KeyButton* add, std::function<std::vector<Record>()> read,
                std::function<void(std::vector<Record>)> write, std::function<void(std::size_t)> flip) {
  o.window = page;
  o.showsChangedRow = true;
  const auto middle = [page] { return page->rows().size() / 2; };
  const auto openMiddle = [page, middle] {
    const std::string id = page->rows()[middle()].id;
    if (page->expanded() != id) page->toggle(id);
  };
  o.acts["add"].change = [add] { add->click(); };
  o.acts["remove"] = {openMiddle, [page, middle] { page->rows()[middle()].remove->click(); }};
  o.acts["rename"] = {[page, middle, openMiddle] {
                        openMiddle();
                        page->rows()[middle()].nameField->setFocus(Qt::MouseFocusReason);
                      },
                      [page, middle] { press(page->rows()[middle()].nameField, Qt::Key_X, QStringLiteral("x")); }};
  o.acts["open"].change = [page, middle] { page->rows()[middle() + 7].header->click(); };
  if (flip) o.acts["switch"].change = [flip, middle] { flip(middle() + 11); };
  o.acts["move"].change = [read, write] {
    auto list = read();
    const std::size_t k = list.size() / 2;
    std::rotate(list.begin() + long(k), list.begin() + long(k) + 1, list.end() - 5);
    write(std::move(list));
  };
}

class Lists {
 public:
  Lists() : root_(scratch("settings")) {
    previous_ = Keychain::useStore(makeMemorySecretStore());
    settings_ = std::make_unique<AppSettings>(UserDefaults(root_ + "/defaults.json"), root_);
  }
  ~Lists() { Keychain::useStore(previous_); }

  std::unique_ptr<Ours> make(const std::string& list, int n) {
    auto o = std::make_unique<Ours>();
    AppSettings& s = *settings_;
    if (list == "Assistants") {
      std::vector<Assistant> records;
      for (int i = 0; i < n; ++i) {
        Assistant a = assistants::newAssistant(std::size_t(i));
        a.name = "Assistant " + std::to_string(i);
        records.push_back(a);
      }
      s.setAssistants(records);
      auto* page = new AssistantsSettings(&s);
      recordActs<AssistantsSettings, Assistant>(
          *o, page, page->addButton(), [&s] { return s.assistants(); },
          [&s](std::vector<Assistant> l) { s.setAssistants(std::move(l)); }, {});
    } else if (list == "Projects") {
      std::vector<Project> records;
      for (int i = 0; i < n; ++i) {
        Project p = projects::newProject(std::size_t(i));
        p.name = "Project " + std::to_string(i);
        p.files = {"/tmp/notes-" + std::to_string(i) + ".txt"};
        records.push_back(p);
      }
      s.setProjects(records);
      auto* page = new ProjectsSettings(&s);
      recordActs<ProjectsSettings, Project>(
          *o, page, page->newButton(), [&s] { return s.projects(); },
          [&s](std::vector<Project> l) { s.setProjects(std::move(l)); },
          [page](std::size_t i) { page->rows()[i].use->click(); });
    } else if (list == "Routines") {
      std::vector<Routine> records;
      for (int i = 0; i < n; ++i) {
        Routine r;
        r.id = uuid::make();
        r.name = "Routine " + std::to_string(i);
        r.prompt = "What is on my calendar today?";
        records.push_back(r);
      }
      s.setRoutines(records);
      RoutinesSettings::Sources sources;
      sources.settings = &s;
      sources.run = [](const Routine&) {};
      auto* page = new RoutinesSettings(sources);
      recordActs<RoutinesSettings, Routine>(
          *o, page, page->newButton(), [&s] { return s.routines(); },
          [&s](std::vector<Routine> l) { s.setRoutines(std::move(l)); },
          [page](std::size_t i) { page->rows()[i].enabled->click(); });
    } else if (list == "Snippets") {
      std::vector<Snippet> records;
      for (int i = 0; i < n; ++i) records.push_back({uuid::make(), ";s" + std::to_string(i), "Text", i % 3 == 0});
      s.setSnippets(records);
      auto* page = new SnippetSettings(&s, SnippetSettings::Trust{[] { return true; }, [] {}, {}});
      o->window = page;
      o->plainWindowPeer = false;
      const auto select = [page] { page->list()->setCurrentRow(page->list()->count() / 2); };
      o->acts["add"].change = [page] { page->addButton()->click(); };
      o->acts["remove"] = {select, [page] { page->removeButton()->click(); }};
      o->acts["rename"] = {[page, select] {
                             select();
                             page->editor()->triggerField()->setFocus(Qt::MouseFocusReason);
                           },
                           [page] { press(page->editor()->triggerField(), Qt::Key_X, QStringLiteral("x")); }};
      o->acts["switch"] = {select, [page] { page->editor()->aiToggle()->click(); }};
      o->acts["move"].change = [&s] {
        auto l = s.snippets();
        std::rotate(l.begin() + long(l.size() / 2), l.begin() + long(l.size() / 2) + 1, l.end() - 5);
        s.setSnippets(std::move(l));
      };
    } else if (list == "Actions") {
      std::vector<SelectionAction> records;
      for (int i = 0; i < n; ++i) {
        SelectionAction a;
        a.id = uuid::make();
        a.title = "Action " + std::to_string(i);
        a.symbol = "sparkles";
        a.prompt = "Rewrite: {{selection}}";
        records.push_back(a);
      }
      s.setActions(records);
      auto* page = new ActionsSettings(&s);
      o->window = page;
      o->plainWindowPeer = false;
      const auto select = [page] { page->list()->setCurrentRow(page->list()->count() / 2); };
      o->acts["add"].change = [page] { page->addButton()->click(); };
      o->acts["remove"] = {select, [page] { page->removeButton()->click(); }};
      o->acts["rename"] = {[page, select] {
                             select();
                             page->titleField()->setFocus(Qt::MouseFocusReason);
                           },
                           [page] { press(page->titleField(), Qt::Key_X, QStringLiteral("x")); }};
      // A drag in the list: the row moves, then the list is stored in its order.
      o->acts["move"].change = [page] {
        const int k = page->list()->count() / 2;
        page->list()->model()->moveRow(QModelIndex(), k, QModelIndex(), page->list()->count() - 5);
      };
    } else if (list == "Connections") {
      auto* keychain = kept<KeychainCache>(*o);
      auto* hub = kept<MCPHub>(*o, MCPHub::appServices());
      std::vector<MCPServerConfig> records;
      for (int i = 0; i < n; ++i) {
        MCPServerConfig c;
        c.id = uuid::make();
        c.name = "server" + std::to_string(i);
        c.command = "/bin/true";
        c.enabled = false;
        records.push_back(c);
      }
      s.setMcpServers(records);
      ConnectionsSettings::Sources sources;
      sources.settings = &s;
      sources.hub = hub;
      sources.keychain = keychain;
      sources.command = "/opt/velmo/velmo";
      sources.available = [] { return std::vector<MCPHub::Source>{}; };
      auto* page = new ConnectionsSettings(sources);
      o->window = page;
      // The editor sheet's Save and Delete write the list.
      o->acts["add"].change = [&s] {
        auto l = s.mcpServers();
        MCPServerConfig c;
        c.id = uuid::make();
        c.name = "added";
        c.command = "/bin/true";
        c.enabled = false;
        l.push_back(c);
        s.setMcpServers(std::move(l));
      };
      o->acts["remove"].change = [&s] {
        auto l = s.mcpServers();
        l.erase(l.begin() + long(l.size() / 2));
        s.setMcpServers(std::move(l));
      };
      o->acts["rename"].change = [&s] {
        auto l = s.mcpServers();
        l[l.size() / 2].name += "x";
        s.setMcpServers(std::move(l));
      };
      // Switched on, then off: the switch stops the server (none starts:
      // the list is written with it on, as an import does).
      o->acts["switch"] = {[&s] {
                             auto l = s.mcpServers();
                             l[l.size() / 2 + 11].enabled = true;
                             s.setMcpServers(std::move(l));
                           },
                           [page] { page->serverRows()[page->serverRows().size() / 2 + 11].enabled->click(); }};
      o->acts["move"].change = [&s] {
        auto l = s.mcpServers();
        std::rotate(l.begin() + long(l.size() / 2), l.begin() + long(l.size() / 2) + 1, l.end() - 5);
        s.setMcpServers(std::move(l));
      };
    } else if (list == "Skills") {
      const std::string root = scratch("skills");
      const std::string own = root + "/own";
      const auto write = [own](int i, const std::string& more) {
        const std::string folder = own + "/skill-" + std::to_string(100'000 + i);
        fs::create_directories(folder);
        std::ofstream(folder + "/SKILL.md") << "---\nname: skill-" << i << "\ndescription: \"Does thing " << i
                                            << " when the user asks for it" << more << ".\"\n---\n\n# Skill\n";
      };
      for (int i = 0; i < n; ++i) write(i, "");
      auto* form = new HandheldForm;
      SkillsSection::Sources sources;
      sources.env = VelmoSkills::Environment{&s, UserDefaults(root + "/defaults.json"), own,
                                             {{own, Skill::Source::velmo}}, root + "/meetings"};
      sources.trash = root + "/trash";
      auto* section = new SkillsSection(form, sources);
      auto loads = std::make_shared<int>(0);
      o->keep.push_back(loads);
      QObject::connect(section, &SkillsSection::loaded, form, [loads] { ++*loads; });
      waitFor([&] { return *loads > 0; });
      o->window = form;
      // What the new-skill sheet, the trash and an edit of SKILL.md leave
      // behind: the list read again on a worker, in on the GUI thread.
      const auto reloaded = [section, loads] {
        const int before = *loads;
        section->reload();
        waitFor([&] { return *loads != before; });
      };
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      o->acts["add"].change = [write, made, reloaded] {
        write((*made)++, "");
        reloaded();
      };
      o->acts["remove"].change = [section, reloaded] {
        const auto& rows = section->rows();
        fs::remove_all(fs::path(rows[rows.size() / 2].skill.url).parent_path());
        reloaded();
      };
      o->acts["rename"].change = [section, reloaded] {
        const Skill skill = section->rows()[section->rows().size() / 2].skill;
        std::ofstream(skill.url) << "---\nname: " << skill.name << "\ndescription: \"" << skill.description
                                 << " again\"\n---\n\n# Skill\n";
        reloaded();
      };
      o->acts["switch"].change = [section] { section->rows()[section->rows().size() / 2 + 11].toggle->click(); };
    } else if (list == "Memory") {
      const std::string root = scratch("memory");
      auto* memory = kept<MemoryStore>(*o, root + "/Memory.json", [] { return true; });
      memory->waitForWrites();
      QCoreApplication::processEvents();
      std::vector<MemoryStore::Item> items;
      for (int i = 0; i < n; ++i) memory->add("Fact number " + std::to_string(i) + " about the user's work");
      auto* form = new HandheldForm;
      auto* section = new MemorySection(memory, &s);
      form->addSection(section);
      o->window = form;
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      o->acts["add"] = {[section, made] { section->addField()->setText(QStringLiteral("New fact %1").arg((*made)++)); },
                        [section] { section->addButton()->click(); }};
      o->acts["remove"].change = [section] { section->rows()[section->rows().size() / 2].remove->click(); };
      o->acts["rename"] = {[section] { section->rows()[section->rows().size() / 2].text->setFocus(Qt::MouseFocusReason); },
                           [section] {
                             QLineEdit* line = section->rows()[section->rows().size() / 2].text;
                             press(line, Qt::Key_X, QStringLiteral("x"));
                             press(line, Qt::Key_Return);
                           }};
    } else if (list == "WatchedFolders") {
      const std::string root = scratch("folders");
      std::vector<std::string> folders;
      for (int i = 0; i < n; ++i) folders.push_back(root + "/folder-" + std::to_string(i));
      s.setWatchedFolders(folders);
      auto* index = kept<FolderIndex>(*o, [&s] { return s.watchedFolders(); });
      auto* form = new HandheldForm;
      auto* section = new WatchedFoldersSection(&s, index);
      form->addSection(section);
      o->window = form;
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      // The folder chooser appends what was chosen.
      o->acts["add"].change = [&s, root, made] {
        auto l = s.watchedFolders();
        l.push_back(root + "/folder-" + std::to_string((*made)++));
        s.setWatchedFolders(std::move(l));
      };
      o->acts["remove"].change = [section] { section->rows()[section->rows().size() / 2].remove->click(); };
    } else if (list == "Clipboard") {
      const std::string root = scratch("clipboard");
      auto* board = kept<Pasteboard>(*o);
      auto* store = kept<ClipboardStore>(*o, root + "/Clipboard.json", *board);
      store->waitForWrites();
      QCoreApplication::processEvents();
      s.setClipboardHistory(true);
      const auto item = [](int i) {
        return ClipboardStore::Item{uuid::make(), "Copied note " + std::to_string(i) + " about the quarterly café budget",
                                    dates::now(), std::string("Text Editor")};
      };
      std::vector<ClipboardStore::Item> items;
      for (int i = 0; i < n; ++i) items.push_back(item(i));
      store->setItems(items);
      auto* model = kept<ClipboardPanelModel>(*o, ClipboardPanelModel::Services{});
      auto* view = new ClipboardView(*model, *store);
      o->window = view;
      o->plainWindowPeer = false;
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      // A new copy comes first; the oldest goes past the limit.
      o->acts["add"].change = [store, item, made] {
        auto l = store->items();
        l.insert(l.begin(), item((*made)++));
        if (l.size() > ClipboardStore::maxItems) l.pop_back();
        store->setItems(std::move(l));
      };
      o->acts["remove"].change = [store] { store->deleteItem(store->items()[store->items().size() / 2]); };
      // Copied again: the entry comes first.
      o->acts["move"].change = [store] {
        auto l = store->items();
        std::rotate(l.begin(), l.begin() + long(l.size() / 2), l.begin() + long(l.size() / 2) + 1);
        store->setItems(std::move(l));
      };
    } else if (list == "SavedChats") {
      const std::string root = scratch("history");
      auto* library = kept<HistoryLibrary>(*o, root);
      library->waitForWrites();
      QCoreApplication::processEvents();
      const auto chat = [](int i) {
        ConversationRecord r;
        r.id = uuid::make();
        r.created = r.updated = dates::now() - std::chrono::hours(i);
        r.appName = "Text Editor";
        r.turns = {{"What did we decide about the launch " + std::to_string(i) + "?",
                    "We moved it to the second week and kept the budget."}};
        return r;
      };
      for (int i = n; i-- > 0;) library->save(chat(i));
      library->waitForWrites();
      QCoreApplication::processEvents();
      auto* list = new HistoryListView(*library, [](const ConversationRecord&) {});
      o->window = list;
      o->plainWindowPeer = false;
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      o->acts["add"].change = [library, chat, made] { library->save(chat((*made)++)); };
      o->acts["remove"].change = [library] { library->deleteRecord(library->records()[library->records().size() / 2].id); };
      // Saved again (continued): it comes first.
      o->acts["move"].change = [library] {
        ConversationRecord r = library->records()[library->records().size() / 2];
        r.updated = dates::now();
        library->save(r);
      };
    } else if (list == "Meetings") {
      auto* state = kept<MeetingWindowState>(*o);
      auto* sidebar = new MeetingSidebar(*state, MeetingSidebar::Actions{});
      auto meetings = std::make_shared<std::vector<Meeting>>();
      o->keep.push_back(meetings);
      const auto meeting = [](int i) {
        Meeting m;
        m.id = uuid::make();
        m.title = "Weekly sync " + std::to_string(i);
        m.startedAt = dates::now() - std::chrono::hours(5 * i);
        m.endedAt = m.startedAt + std::chrono::minutes(45);
        return m;
      };
      for (int i = 0; i < n; ++i) meetings->push_back(meeting(i));
      const auto publish = [sidebar, meetings] {
        sidebar->setMeetings(std::make_shared<const std::vector<Meeting>>(*meetings));
      };
      publish();
      sidebar->setMinimumHeight(600);
      o->window = sidebar;
      o->plainWindowPeer = false;
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      // What the notes controller hands over as its list changes.
      o->acts["add"].change = [meetings, meeting, publish, made] {
        Meeting m = meeting(0);
        m.title = "Call " + std::to_string((*made)++);
        meetings->insert(meetings->begin(), m);
        publish();
      };
      o->acts["remove"].change = [meetings, publish] {
        meetings->erase(meetings->begin() + long(meetings->size() / 2));
        publish();
      };
      o->acts["rename"].change = [meetings, publish] {
        (*meetings)[meetings->size() / 2].title += "x";
        publish();
      };
    } else if (list == "StickyNotes") {
      const std::string root = scratch("notes");
      auto* store = kept<StickyNoteStore>(*o, root + "/StickyNotes.json");
      store->waitForWrites();
      QCoreApplication::processEvents();
      for (int i = 0; i < n; ++i)
        store->add("Sticky note " + std::to_string(i) + ": buy milk, call the bank about the card",
                   sticky_color::allCases[std::size_t(i) % 6]);
      auto* clock = kept<ManualBootClock>(*o);
      auto* dictation = kept<NoteDictation>(*o, nullptr, NoteDictation::Services{});
      StickyPanelModel::Services ps;
      ps.store = store;
      ps.dictation = dictation;
      ps.clock = clock;
      auto* model = kept<StickyPanelModel>(*o, ps);
      StickyNotesView::Services vs;
      vs.now = [] { return dates::now(); };
      auto* view = new StickyNotesView(*model, *store, s, vs);
      o->window = view;
      // The board's panel has one size.
      o->size = QSize(StickyNotesView::kWidth, StickyNotesView::kHeight);
      o->plainWindowPeer = false;
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      o->acts["add"].change = [store, made] {
        store->add("Sticky note " + std::to_string((*made)++) + ": a new one", StickyNote::Color::yellow);
      };
      o->acts["remove"].change = [store] { store->deleteNote(store->notes()[store->notes().size() / 2].id); };
      // An edit brings the note to the front (most recently edited first).
      o->acts["rename"].change = [store] {
        store->update(store->notes()[store->notes().size() / 2].id, [](StickyNote& note) { note.text += "x"; });
      };
    } else if (list == "Palette") {
      const std::string root = scratch("palette");
      auto* board = kept<Pasteboard>(*o);
      auto* clips = kept<ClipboardStore>(*o, root + "/Clipboard.json", *board);
      auto* notes = kept<StickyNoteStore>(*o, root + "/StickyNotes.json");
      TimerCenter::Services ts;
      ts.clock = kept<ManualBootClock>(*o);
      ts.status = kept<AssistantStatus>(*o);
      ts.playCue = [](SoundDesign::Sound) {};
      ts.showToast = [](const QString&, const QString&, double) {};
      ts.now = [] { return dates::now(); };
      auto* timers = kept<TimerCenter>(*o, ts);
      clips->waitForWrites();
      notes->waitForWrites();
      QCoreApplication::processEvents();
      s.setClipboardHistory(true);
      std::vector<ClipboardStore::Item> items;
      for (int i = 0; i < std::min<int>(n, int(ClipboardStore::maxItems)); ++i)
        items.push_back({uuid::make(), "note copied " + std::to_string(i), dates::now(), std::nullopt});
      clips->setItems(items);
      for (int i = 0; i < n; ++i) notes->add("note to self " + std::to_string(i), StickyNote::Color::yellow);
      // The installed apps, read again when their folder changes.
      auto apps = std::make_shared<std::vector<desktop_entries::Application>>();
      o->keep.push_back(apps);
      for (int i = 0; i < n; ++i)
        apps->push_back({"notes-" + std::to_string(i) + ".desktop", root + "/apps/notes-" + std::to_string(i) + ".desktop",
                         "Notes " + std::to_string(i)});
      fs::create_directories(root + "/apps");
      PaletteModel::Services ms;
      ms.settings = &s;
      ms.clipboard = clips;
      ms.stickyNotes = notes;
      ms.timers = timers;
      ms.pasteboard = board;
      ms.listApps = [apps] { return *apps; };
      ms.appFolders = [root] { return std::vector<std::string>{root + "/apps"}; };
      auto* model = kept<PaletteModel>(*o, ms);
      auto* view = new PaletteView(*model, *timers);
      model->setQuery("note");
      waitFor([&] { return model->appsLoaded(); });
      o->window = view;
      o->plainWindowPeer = false;
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      // An app installed, removed or renamed while the palette shows: its
      // folder changes and the apps are read again.
      const auto appsChanged = [model, root] {
        bool changed = false;
        auto connection = QObject::connect(model, &PaletteModel::appsChanged, [&changed] { changed = true; });
        std::ofstream(root + "/apps/touch-" + uuid::make() + ".desktop") << "";
        waitFor([&] { return changed; });
        QObject::disconnect(connection);
      };
      o->acts["add"].change = [apps, root, made, appsChanged] {
        const std::string file = "new-" + std::to_string(*made) + ".desktop";
        apps->insert(apps->begin(), {file, root + "/apps/" + file, "Notes new " + std::to_string((*made)++)});
        appsChanged();
      };
      o->acts["remove"].change = [apps, appsChanged] {
        apps->erase(apps->begin() + long(apps->size() / 2));
        appsChanged();
      };
      o->acts["rename"].change = [apps, appsChanged] {
        (*apps)[0].name += "x";
        appsChanged();
      };
    } else if (list == "ModelBrowser") {
      auto* browser = new ModelBrowser;
      std::vector<ModelInfo> models;
      for (int i = 0; i < n; ++i) models.push_back({"vendor/model-" + std::to_string(i), "Model " + std::to_string(i)});
      browser->setModels(models, false);
      o->window = browser;
      o->plainWindowPeer = false;
      auto made = std::make_shared<int>(n);
      o->keep.push_back(made);
      // A load that brings the list with one model more, one less, one renamed.
      o->acts["add"].change = [browser, made] {
        auto l = browser->models();
        l.push_back({"vendor/new-" + std::to_string(*made), "New " + std::to_string((*made)++)});
        browser->setModels(std::move(l), false);
      };
      o->acts["remove"].change = [browser] {
        auto l = browser->models();
        l.erase(l.begin() + long(l.size() / 2));
        browser->setModels(std::move(l), false);
      };
      o->acts["rename"].change = [browser] {
        auto l = browser->models();
        l[l.size() / 2].name += "x";
        browser->setModels(std::move(l), false);
      };
    }
    return o;
  }

 private:
  std::string root_;
  std::shared_ptr<SecretStore> previous_;
  std::unique_ptr<AppSettings> settings_;
};

void showAtSize(QWidget* window, QSize size) {
  window->resize(size.isValid() ? size : QSize(SettingsWindowController::kWidth - 200, SettingsWindowController::kHeight));
  window->show();
  QApplication::setActiveWindow(window);
  for (int i = 0; i < 200 && (!window->windowHandle() || !window->windowHandle()->isExposed()); ++i) idle(50);
  settle();
  idle(kAnimationsMs);
  settle();
}

void ListChange(benchmark::State& state, const char* list) {
  const int records = int(state.range(0));
  Lists lists;
  std::unique_ptr<Ours> ours = lists.make(list, records);
  if (!ours || !ours->window) {
    state.SkipWithError("no such list");
    return;
  }
  std::unique_ptr<PlainWindow> plainWindow;
  std::unique_ptr<PlainList> plainList;
  QWidget* peerWindow = nullptr;
  Acts peer;
  if (ours->plainWindowPeer) {
    plainWindow = std::make_unique<PlainWindow>(records, ours->showsChangedRow);
    peerWindow = plainWindow->window();
    peer = plainWindow->acts();
  } else {
    plainList = std::make_unique<PlainList>(records);
    peerWindow = plainList->window();
    peer = plainList->acts();
  }
  // Both sides at the size the user sees the list at.
  showAtSize(ours->window, ours->size);
  showAtSize(peerWindow, ours->size);
  const double loadBefore = bench::loadAverage();
  std::map<std::string, std::vector<double>> oursSeconds, peerSeconds, stillSeconds;
  const auto run = [](QWidget* window, const Act& act) {
    // The window is made the active one before the clock starts: Qt walks
    // every widget of the app when the active window changes, whoever's.
    if (QApplication::activeWindow() != window) {
      window->raise();
      window->activateWindow();
      QApplication::setActiveWindow(window);
      for (int i = 0; i < 100 && QApplication::activeWindow() != window; ++i) idle(20);
      idle(50);
      settle();
    }
    // What the user did first has settled, its animations too.
    if (act.prepare) {
      act.prepare();
      settle();
      idle(kAnimationsMs);
      settle();
    }
    return changeSeconds(act.change);
  };
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& kind : kKinds) {
      const auto found = ours->acts.find(kind);
      if (found == ours->acts.end()) continue;
      const Act& our = found->second;
      const Act& their = peer[kind];
      if (round % 2 == 0) {
        oursSeconds[kind].push_back(run(ours->window, our));
        peerSeconds[kind].push_back(run(peerWindow, their));
      } else {
        peerSeconds[kind].push_back(run(peerWindow, their));
        oursSeconds[kind].push_back(run(ours->window, our));
      }
    }
  }
  // Rounds of their own, each change after the same one as above: a change
  // costs more where the one before left the page elsewhere (an add after
  // a move scrolls from the middle of the list to its end).
  Motion::setReduced(true);
  for (int round = 0; round < kRounds; ++round)
    for (const std::string& kind : kKinds)
      if (const auto found = ours->acts.find(kind); found != ours->acts.end())
        stillSeconds[kind].push_back(run(ours->window, found->second));
  Motion::setReduced(false);
  const double loadAfter = bench::loadAverage();
  for (auto _ : state) {
    for (const auto& [kind, seconds] : oursSeconds) {
      const double o = bench::median(seconds) * 1e3;
      const double p = bench::median(peerSeconds[kind]) * 1e3;
      state.counters[kind + "_ours_ms"] = o;
      state.counters[kind + "_plain_ms"] = p;
      state.counters[kind + "_ratio"] = p > 0 ? o / p : 0;
      const double still = bench::median(stillSeconds[kind]) * 1e3;
      state.counters[kind + "_still_ms"] = still;
      state.counters[kind + "_still_ratio"] = p > 0 ? still / p : 0;
    }
    state.counters["records"] = records;
    state.counters["rounds"] = kRounds;
    state.counters["load1"] = std::max(loadBefore, loadAfter);
  }
  state.SetLabel(std::string(list) + (ours->plainWindowPeer ? " vs plain window" : " vs QListWidget"));
  ours->window->hide();
  delete ours->window;
  settle();
}

#define LIST(name)                                                                                                   \
  BENCHMARK_CAPTURE(ListChange, name, #name)->Arg(100)->Arg(500)->Arg(2000)->Iterations(1)->UseRealTime()->Unit( \
      benchmark::kMillisecond)
LIST(Assistants);
LIST(Projects);
LIST(Routines);
LIST(Snippets);
LIST(Actions);
LIST(Connections);
LIST(Skills);
LIST(Memory);
LIST(WatchedFolders);
BENCHMARK_CAPTURE(ListChange, Clipboard, "Clipboard")
    ->Arg(100)
    ->Arg(200)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
LIST(SavedChats);
LIST(Meetings);
LIST(StickyNotes);
LIST(Palette);
BENCHMARK_CAPTURE(ListChange, ModelBrowser, "ModelBrowser")
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#undef LIST

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  velmo::test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  return velmo::bench::runSpecified();
}
