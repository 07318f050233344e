// Settings pages that list the user's records, at 100, 500 and 2,000
// records, in a headless X session of their own.
//
// - RecordList/<page>/<records>: the page made, shown at the settings
//   window's size and painted, until the event loop is idle: the GUI
//   thread's processor time. Against a plain window of as many like rows in
//   a QScrollArea (a symbol, a name, a count, a button, a chevron, a rule
//   above each row but the first, and a hidden editor of a line field and a
//   text box), timed the same way. The two take turns; the figures are
//   medians of the rounds. "per_record_us" is ours over the records, to
//   show how the cost grows with the list.
//
// The pages: Assistants, Projects, Routines, Snippets, Actions, Connections
// (servers switched off, so none is started) and the skills of the Agent
// page (the app's own skills folder holding the records; the page reads it
// on a worker, and the run lasts until the list it read is in), described
// in two lines' worth of words or, as SkillsBrief, in as few as the plain
// window's texts.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alternate.h"
#include "manual_time.h"
#include "paint_watch.h"
#include "app/automation/assistants_settings.h"
#include "app/automation/connections_settings.h"
#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/foundation/app_settings.h"
#include "app/look/handheld_form.h"
#include "app/automation/mcp_hub.h"
#include "app/settings/actions_settings.h"
#include "app/settings/settings_window.h"
#include "app/settings/snippet_settings.h"
#include "app/skills/skills_section.h"
#include "platform/keychain_cache.h"
#include "core/uuid.h"
#include "x11/x11_session.h"
#include "run.h"

namespace {

using namespace velmo;
namespace fs = std::filesystem;
using bench::Alternated;

int roundsFor(int records) { return records >= 2000 ? 3 : records >= 500 ? 5 : 9; }

// Posted and idle work of the loop, until none is left: what a user's
// click leaves behind before the app waits again.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
}

// The GUI thread's processor seconds to make the window, show it and paint
// it, until the loop is idle; `ready` tells when its content is in (a page
// that reads its records on a worker).
double shownAndIdleSeconds(const std::function<QWidget*()>& make, const std::function<bool()>& ready = {}) {
  settle();
  // The thread's clock stands still while it waits for the window system
  // or the worker, so the loop's own work is all that is counted.
  const double start = bench::threadSeconds();
  QWidget* window = make();
  window->resize(SettingsWindowController::kWidth - 200, SettingsWindowController::kHeight);
  bench::PaintWatch painted;
  window->installEventFilter(&painted);
  window->show();
  while (!painted.painted || (ready && !ready())) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  settle();
  const double busy = bench::threadSeconds() - start;
  window->removeEventFilter(&painted);
  delete window;
  settle();
  return busy;
}

// The peer's row: a symbol, a name over a count, a button, a chevron, and a
// hidden editor under them; a rule above it unless it is the first.
QWidget* plainRow(int index, const QPixmap& symbol) {
  auto* row = new QWidget;
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  if (index > 0) {
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    column->addWidget(rule);
  }
  auto* line = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(symbol);
  line->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->addWidget(new QLabel(QStringLiteral("Record %1").arg(index)));
  titles->addWidget(new QLabel(QStringLiteral("%1 files").arg(index % 7)));
  line->addLayout(titles, 1);
  line->addWidget(new QPushButton(QStringLiteral("Use")));
  auto* chevron = new QLabel(QStringLiteral("›"));
  line->addWidget(chevron);
  column->addLayout(line);
  auto* editor = new QWidget;
  auto* fields = new QVBoxLayout(editor);
  fields->addWidget(new QLineEdit(QStringLiteral("Record %1").arg(index)));
  fields->addWidget(new QPlainTextEdit);
  editor->hide();
  column->addWidget(editor);
  return row;
}

QWidget* plainWindow(int records) {
  QPixmap symbol(18, 18);
  symbol.fill(Qt::transparent);
  {
    QPainter p(&symbol);
    p.drawRect(2, 4, 14, 10);
  }
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  for (int i = 0; i < records; ++i) column->addWidget(plainRow(i, symbol));
  column->addStretch(1);
  area->setWidget(content);
  return area;
}

std::string uuidString() { return uuid::make(); }

// Each page's records, stored before the runs, and the page made on them.
struct PageKit {
  std::function<void(int)> store;
  std::function<QWidget*()> make;
  std::function<bool()> ready;
};

class Pages {
 public:
  Pages() {
    MCPHub::Services services = MCPHub::appServices();
    hub_ = std::make_unique<MCPHub>(services);
    keychain_ = std::make_unique<KeychainCache>();
  }
  ~Pages() {
    AppSettings& s = AppSettings::shared();
    s.setAssistants({});
    s.setProjects({});
    s.setRoutines({});
    s.setSnippets({});
    s.setActions({});
    s.setMcpServers({});
  }

  PageKit kit(const std::string& page) {
    AppSettings& s = AppSettings::shared();
    if (page == "Assistants")
      return {[&s](int n) {
                std::vector<Assistant> list;
                for (int i = 0; i < n; ++i) {
                  Assistant a = assistants::newAssistant(std::size_t(i));
                  a.name = "Assistant " + std::to_string(i);
                  list.push_back(a);
                }
                s.setAssistants(list);
              },
              [] { return new AssistantsSettings; }, {}};
    if (page == "Projects")
      return {[&s](int n) {
                std::vector<Project> list;
                for (int i = 0; i < n; ++i) {
                  Project p = projects::newProject(std::size_t(i));
                  p.name = "Project " + std::to_string(i);
                  p.files = {"/tmp/notes-" + std::to_string(i) + ".txt"};
                  list.push_back(p);
                }
                s.setProjects(list);
              },
              [] { return new ProjectsSettings; }, {}};
    if (page == "Routines")
      return {[&s](int n) {
                std::vector<Routine> list;
                for (int i = 0; i < n; ++i) {
                  Routine r;
                  r.id = uuidString();
                  r.name = "Routine " + std::to_string(i);
                  r.prompt = "What is on my calendar today?";
                  list.push_back(r);
                }
                s.setRoutines(list);
              },
              [] {
                RoutinesSettings::Sources sources;
                sources.run = [](const Routine&) {};
                return new RoutinesSettings(sources);
              },
              {}};
    if (page == "Snippets")
      return {[&s](int n) {
                std::vector<Snippet> list;
                for (int i = 0; i < n; ++i) list.push_back({uuidString(), ";s" + std::to_string(i), "Text", i % 3 == 0});
                s.setSnippets(list);
              },
              [] { return new SnippetSettings; }, {}};
    if (page == "Actions")
      return {[&s](int n) {
                std::vector<SelectionAction> list;
                for (int i = 0; i < n; ++i) {
                  SelectionAction a;
                  a.id = uuidString();
                  a.title = "Action " + std::to_string(i);
                  a.symbol = "sparkles";
                  a.prompt = "Rewrite: {{selection}}";
                  list.push_back(a);
                }
                s.setActions(list);
              },
              [] { return new ActionsSettings; }, {}};
    if (page == "Connections")
      return {[&s](int n) {
                std::vector<MCPServerConfig> list;
                for (int i = 0; i < n; ++i) {
                  MCPServerConfig c;
                  c.id = uuidString();
                  c.name = "server" + std::to_string(i);
                  c.command = "/bin/true";
                  c.enabled = false;
                  list.push_back(c);
                }
                s.setMcpServers(list);
              },
              [this] {
                ConnectionsSettings::Sources sources;
                sources.hub = hub_.get();
                sources.keychain = keychain_.get();
                sources.command = "/opt/velmo/velmo";
                sources.available = [] { return std::vector<MCPHub::Source>{}; };
                return new ConnectionsSettings(sources);
              },
              {}};
    if (page == "Skills" || page == "SkillsBrief") {
      const std::string root = fs::path(qPrintable(QDir::tempPath())) / "record-lists-skills";
      // Skills are described in a sentence or two, shown on two lines; the
      // brief ones are as short as the plain window's texts.
      const std::string more =
          page == "Skills" ? " when the user asks for it, reading the files it is given and writing a short note of what it found" : "";
      return {[this, root, more](int n) {
                fs::remove_all(root);
                for (int i = 0; i < n; ++i) {
                  const std::string folder = root + "/own/skill-" + std::to_string(i);
                  fs::create_directories(folder);
                  std::ofstream(folder + "/SKILL.md")
                      << "---\nname: skill-" << i << "\ndescription: \"Does thing " << i << more
                      << ".\"\n---\n\n# Skill\n";
                }
                defaults_ = root + "/defaults.json";
                std::ofstream(defaults_) << "{\"starterSkillsInstalled\": true}";
              },
              [this, root] {
                auto* form = new HandheldForm;
                SkillsSection::Sources sources;
                sources.env = VelmoSkills::Environment{&AppSettings::shared(),
                                                       UserDefaults(defaults_),
                                                       root + "/own",
                                                       {{root + "/own", Skill::Source::velmo}},
                                                       root + "/meetings"};
                skillsIn_ = false;
                auto* section = new SkillsSection(form, sources);
                QObject::connect(section, &SkillsSection::loaded, form, [this] { skillsIn_ = true; });
                return form;
              },
              [this] { return skillsIn_; }};
    }
    return {};
  }

 private:
  std::unique_ptr<MCPHub> hub_;
  std::unique_ptr<KeychainCache> keychain_;
  std::string defaults_;
  bool skillsIn_ = false;
};

void RecordList(benchmark::State& state, const char* page) {
  const int records = int(state.range(0));
  Pages pages;
  PageKit kit = pages.kit(page);
  kit.store(records);
  settle();
  for (auto _ : state) {
    const Alternated figures = bench::alternate(
        roundsFor(records), [&] { return shownAndIdleSeconds(kit.make, kit.ready); },
        [&] { return shownAndIdleSeconds([records] { return plainWindow(records); }); });
    bench::report(state, figures, "plain_window");
    state.counters["records"] = records;
    state.counters["per_record_us"] = bench::median(figures.ours) / records * 1e6;
  }
  state.SetLabel(page);
}

#define PAGE(name)                                                                                                    \
  BENCHMARK_CAPTURE(RecordList, name, #name)->Arg(100)->Arg(500)->Arg(2000)->Iterations(1)->UseRealTime()->Unit( \
      benchmark::kMillisecond)
PAGE(Assistants);
PAGE(Projects);
PAGE(Routines);
PAGE(Snippets);
PAGE(Actions);
PAGE(Connections);
PAGE(Skills);
PAGE(SkillsBrief);
#undef PAGE

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  velmo::test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  return velmo::bench::runSpecified();
}
