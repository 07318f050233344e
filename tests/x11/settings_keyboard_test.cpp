// The settings window under the keyboard alone, on a real desktop: a key
// held on a switch, a routine's day or a row's header acts once, however
// long it is held; and Tab and Shift+Tab walk every page, the open rows'
// editors and the sheets without typing into the texts the user wrote.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/automation/connections_settings.h"
#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/look/form_controls.h"
#include <QTimeEdit>
#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/handheld_toggle.h"
#include "app/look/held_keys.h"
#include "app/look/key_button.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "app/settings/snippet_settings.h"
#include "app/skills/skills_section.h"
#include "app/skills/velmo_skills.h"
#include "core/uuid.h"
#include "platform/accessibility_reader.h"
#include "platform/sound_layer.h"
#include "keyboard_helpers.h"
#include "pointer_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// The user's own texts: snippets, actions, assistants, projects, routines.
void writeTexts(AppSettings& settings) {
  settings.setSnippets({Snippet{uuid::make(), ";date", "Today is {{date}}.", false},
                        Snippet{uuid::make(), ";sig", "Best,\nSam", false}});
  std::vector<SelectionAction> actions = SelectionAction::defaults();
  actions[0].prompt = "Improve this text:\n{{selection}}";
  settings.setActions(actions);
  Assistant assistant;
  assistant.id = uuid::make();
  assistant.name = "Editor";
  assistant.instructions = "You edit.\nBriefly.";
  assistant.character = "cat";
  assistant.effect = "none";
  settings.setAssistants({assistant});
  Project project;
  project.id = uuid::make();
  project.name = "Garden";
  project.instructions = "Roses,\ntulips.";
  settings.setProjects({project});
  Routine routine;
  routine.id = uuid::make();
  routine.name = "Morning";
  routine.prompt = "Brief me.\nShort.";
  routine.hour = 8;
  routine.weekdays = {2, 3, 4, 5, 6};
  settings.setRoutines({routine});
}

// Everything of those texts as stored now, in one string.
std::string storedTexts(const AppSettings& settings) {
  std::string all;
  for (const Snippet& s : settings.snippets()) all += s.trigger + "|" + s.text + "|";
  for (const SelectionAction& a : settings.actions()) all += a.title + "|" + a.prompt + "|";
  for (const Assistant& a : settings.assistants()) all += a.name + "|" + a.instructions + "|";
  for (const Project& p : settings.projects()) all += p.name + "|" + p.instructions + "|";
  for (const Routine& r : settings.routines()) all += r.name + "|" + r.prompt + "|";
  return all;
}

bool animating(QWidget* window) {
  for (const QAbstractAnimation* a : window->findChildren<QAbstractAnimation*>())
    if (a->state() == QAbstractAnimation::Running) return true;
  return false;
}

// Opens the settings window on a page and waits until it shows, still.
QWidget* showPage(const QString& title) {
  SettingsWindowController& controller = SettingsWindowController::shared();
  controller.show();
  controller.model().setSelected(title);
  SettingsRoot* window = controller.window();
  QWidget* shown = nullptr;
  EXPECT_TRUE(waitUntil([&] {
    shown = window->pageView();
    return shown != nullptr && shown->isVisible() && activeWindow() == window->winId() && !animating(window);
  }, 20s)) << title.toStdString();
  return shown;
}

// Opens the first record row of a page (its editor), when it has one.
void openFirstRow(QWidget* page) {
  const auto headers = page->findChildren<RowHeader*>();
  if (headers.isEmpty()) return;
  headers.front()->click();
  waitUntil([&] { return !animating(page->window()); });
}

// The multi-line fields shown in a window, by their place, with their text.
std::map<QPlainTextEdit*, QString> fieldTexts(QWidget* window) {
  std::map<QPlainTextEdit*, QString> texts;
  for (QPlainTextEdit* field : window->findChildren<QPlainTextEdit*>())
    if (field->isVisible()) texts[field] = field->toPlainText();
  return texts;
}

std::string stopNames(const std::vector<QWidget*>& stops) {
  std::string out;
  for (QWidget* w : stops) out += named(w) + ", ";
  return out;
}

void expectUnchanged(const std::map<QPlainTextEdit*, QString>& before, const std::map<QPlainTextEdit*, QString>& after) {
  for (const auto& [field, text] : after) {
    const auto found = before.find(field);
    if (found != before.end()) {
      EXPECT_EQ(text.toStdString(), found->second.toStdString()) << named(field);
    }
  }
}

// Presses Tab (or Shift+Tab) as the user, from the window's first stop on,
// until the first stop comes round; each press must move the keyboard on
// (a time field's Tab first goes through its hours and minutes). The stops
// it went through.
std::vector<QWidget*> walk(QWidget* window, const char* key, int most = 200) {
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  InputLog log(window->windowHandle());
  std::vector<QWidget*> stops;
  QWidget* last = nullptr;
  int kept = 0;
  for (int i = 0; i < most; ++i) {
    const int before = log.releases;
    EXPECT_EQ(run({"xdotool", "key", key}).status, 0);
    // Once the key has come up, its press has moved the keyboard.
    if (!waitUntil([&] { return log.releases > before && int(log.presses.size()) == log.releases; })) {
      ADD_FAILURE() << key << " never came";
      break;
    }
    QWidget* now = QApplication::focusWidget();
    if (now == last) {
      if (qobject_cast<QAbstractSpinBox*>(now) && ++kept < 4) continue;
      ADD_FAILURE() << key << " left the keyboard in " << named(last) << " after " << stops.size() << " stops";
      break;
    }
    kept = 0;
    last = now;
    if (now == nullptr) continue;
    if (!stops.empty() && now == stops.front()) break;
    EXPECT_TRUE(window->isAncestorOf(now)) << named(now) << " outside the window";
    stops.push_back(now);
  }
  return stops;
}

// A key held on a control acts once: a switch flips once, a routine's day
// is taken off once, a row's header opens its row once (not open, shut,
// open…), with the X server repeating the key all along.
TEST(DesktopSettingsKeyboard, AHeldKeyActsOnceOnEachControl) {
  AppSettings& settings = AppSettings::shared();
  writeTexts(settings);
  settings.setDictateAnywhere(true);
  settings.setDictationCleanup(false);
  struct Case {
    const char* name;
    QString page;
    bool openRow;
    std::function<QAbstractButton*(QWidget* page)> control;
  };
  const auto toggleNamed = [](const QString& text) {
    return [text](QWidget* page) -> QAbstractButton* {
      for (HandheldToggle* toggle : page->findChildren<HandheldToggle*>())
        if (toggle->text() == text && toggle->isVisible()) return toggle;
      return nullptr;
    };
  };
  const auto firstDay = [](QWidget* page) -> QAbstractButton* {
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
      if (button->isCheckable() && button->isVisible() && button->text() == QStringLiteral("M")) return button;
    return nullptr;
  };
  const auto firstHeader = [](QWidget* page) -> QAbstractButton* {
    const auto headers = page->findChildren<RowHeader*>();
    return headers.isEmpty() ? nullptr : headers.front();
  };
  const Case cases[] = {
      {"a switch, Space", SettingsPage::voiceTitle, false, toggleNamed(QStringLiteral("Tidy up with AI"))},
      {"a routine's day, Space", QStringLiteral("Routines"), true, firstDay},
      {"a row's header, Space", QStringLiteral("Assistants"), false, firstHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* page = showPage(c.page);
    ASSERT_NE(page, nullptr);
    if (c.openRow) openFirstRow(page);
    QAbstractButton* control = c.control(page);
    ASSERT_NE(control, nullptr);
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
      if (auto* scroller = qobject_cast<QScrollArea*>(up)) scroller->ensureWidgetVisible(control);
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); }));
    const bool wasChecked = control->isChecked();
    int clicks = 0;
    const auto counting = QObject::connect(control, &QAbstractButton::clicked, [&] { ++clicks; });
    KeyPresses presses(Qt::Key_Space);
    ASSERT_EQ(holdKey("space", "2"), 0);
    ASSERT_TRUE(keysHandled());
    QObject::disconnect(counting);
    EXPECT_GE(presses.count, 10) << "the server did not repeat the key";
    EXPECT_EQ(clicks, 1);
    if (control->isCheckable()) {
      EXPECT_NE(control->isChecked(), wasChecked);
    }
  }
  EXPECT_TRUE(settings.dictationCleanup());
  ASSERT_EQ(settings.routines().size(), 1u);
  EXPECT_EQ(settings.routines()[0].weekdays.size(), 4u);
  SettingsWindowController::shared().window()->close();
}

// In a long list, Space held on the key that deletes a row deletes that one
// row; the keyboard lands on the row now in its place (or the list), never on
// another row's delete or in a field with its text selected for the next key
// to replace, and the page stays where it was.
TEST(DesktopSettingsKeyboard, AHeldKeyOnALongListsDeleteRemovesOneRow) {
  constexpr int records = 500;
  constexpr int middle = records / 2;
  AppSettings& settings = AppSettings::shared();
  std::vector<Project> projects;
  std::vector<Snippet> snippets;
  for (int i = 0; i < records; ++i) {
    Project p = projects::newProject(std::size_t(i));
    p.name = "Project " + std::to_string(i);
    projects.push_back(p);
    snippets.push_back({uuid::make(), ";s" + std::to_string(i), "Text", false});
  }
  settings.setProjects(projects);
  settings.setSnippets(snippets);
  struct Case {
    const char* name;
    QString page;
    std::function<std::size_t()> count;
    // Makes the delete key reachable and gives it; where the keyboard must land.
    std::function<QAbstractButton*(QWidget* view)> prepare;
    std::function<QWidget*(QWidget* view)> landing;
    std::function<QScrollBar*(QWidget* view)> scroll;
  };
  const Case cases[] = {
      {"a project's Delete Project", QStringLiteral("Projects"), [&] { return settings.projects().size(); },
       [](QWidget* view) -> QAbstractButton* {
         auto* page = view->findChild<ProjectsSettings*>();
         if (page == nullptr) page = qobject_cast<ProjectsSettings*>(view);
         page->toggle(page->rows()[middle].id);
         waitUntil([&] { return !animating(view->window()); });
         page->ensureWidgetVisible(page->rows()[middle].remove);
         return page->rows()[middle].remove;
       },
       [](QWidget* view) -> QWidget* {
         auto* page = view->findChild<ProjectsSettings*>();
         if (page == nullptr) page = qobject_cast<ProjectsSettings*>(view);
         return page->rows()[middle].header;
       },
       [](QWidget* view) {
         auto* page = view->findChild<ProjectsSettings*>();
         if (page == nullptr) page = qobject_cast<ProjectsSettings*>(view);
         return page->verticalScrollBar();
       }},
      {"a snippet's minus", QStringLiteral("Snippets"), [&] { return settings.snippets().size(); },
       [](QWidget* view) -> QAbstractButton* {
         auto* page = view->findChild<SnippetSettings*>();
         if (page == nullptr) page = qobject_cast<SnippetSettings*>(view);
         page->list()->setCurrentRow(middle);
         return page->removeButton();
       },
       [](QWidget* view) -> QWidget* {
         auto* page = view->findChild<SnippetSettings*>();
         if (page == nullptr) page = qobject_cast<SnippetSettings*>(view);
         return page->list();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* view = showPage(c.page);
    ASSERT_NE(view, nullptr);
    QAbstractButton* remove = c.prepare(view);
    ASSERT_NE(remove, nullptr);
    remove->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return remove->hasFocus(); }));
    QScrollBar* scroll = c.scroll ? c.scroll(view) : nullptr;
    const int scrolled = scroll ? scroll->value() : 0;
    const std::size_t before = c.count();
    // The last case's hold has ended for the app too: a press that soon
    // after a held one is taken for one more of its repeats.
    ASSERT_TRUE(waitUntil([] { return !HeldKeys::lastPressRepeated(Qt::Key_Space); }));
    KeyPresses presses(Qt::Key_Space);
    ASSERT_EQ(holdKey("space", "2"), 0);
    ASSERT_TRUE(keysHandled());
    EXPECT_GE(presses.count, 10) << "the server did not repeat the key";
    EXPECT_EQ(c.count(), before - 1);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, c.landing(view)) << named(focus);
    if (auto* key = qobject_cast<KeyButton*>(focus)) {
      EXPECT_FALSE(key->isDestructive()) << named(focus);
    }
    for (QLineEdit* line : view->window()->findChildren<QLineEdit*>())
      EXPECT_FALSE(line->hasFocus() && line->hasSelectedText()) << named(line);
    if (scroll) {
      EXPECT_EQ(scroll->value(), scrolled);
    }
  }
  SettingsWindowController::shared().window()->close();
}

// Tab and Shift+Tab walk every page (a record row open where the page has
// them): each press moves the keyboard on, no multi-line field keeps it, and
// no text the user wrote changes. One test a page, so that they run side by
// side.
class DesktopSettingsTabWalk : public ::testing::TestWithParam<QString> {};

TEST_P(DesktopSettingsTabWalk, LeavesEveryTextAsItWas) {
  // What the pages learn in the background (the accessibility switch, the
  // microphone) is known before they are built: a button that shows up
  // halfway through would be a stop one walk has and the other hasn't.
  bool soundKnown = false;
  SoundLayer::openAhead(qApp, [&] { soundKnown = true; });
  ASSERT_TRUE(waitUntil([&] { return soundKnown && AccessibilityReader::shared().isTrusted(); }, 20s));
  AppSettings& settings = AppSettings::shared();
  writeTexts(settings);
  const std::string stored = storedTexts(settings);
  QWidget* view = showPage(GetParam());
  ASSERT_NE(view, nullptr);
  openFirstRow(view);
  QWidget* window = view->window();
  const auto fields = fieldTexts(window);
  const std::vector<QWidget*> forward = walk(window, "Tab");
  const std::vector<QWidget*> back = walk(window, "shift+Tab");
  EXPECT_EQ(back.size(), forward.size()) << stopNames(forward) << "\n" << stopNames(back);
  expectUnchanged(fields, fieldTexts(window));
  EXPECT_EQ(storedTexts(settings), stored);
  SettingsWindowController::shared().window()->close();
}

std::vector<QString> pageTitles() {
  std::vector<QString> titles;
  for (const SettingsPage& page : SettingsPage::all()) titles.push_back(page.title);
  return titles;
}

INSTANTIATE_TEST_SUITE_P(Pages, DesktopSettingsTabWalk, ::testing::ValuesIn(pageTitles()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                           QString name;
                           for (QChar c : info.param)
                             if (c.isLetterOrNumber()) name += c;
                           return name.toStdString();
                         });

// The same through the tool-server sheet and the new-skill sheet.
TEST(DesktopSettingsKeyboard, TabWalksTheSheetsWithoutTypingIntoTheirTexts) {
  MCPServerConfig server;
  server.id = uuid::make();
  server.name = "GitHub";
  server.command = "npx";
  ServerEditor serverSheet(server, connections::Environment{{"GITHUB_TOKEN", "ghp_1"}, {"LOG", "1"}});
  NewSkillSheet skillSheet(VelmoSkills::Environment::standard());
  skillSheet.whenField()->setPlainText(QStringLiteral("When I ask for\nmy week"));
  skillSheet.instructionsField()->setPlainText(QStringLiteral("Read the notes.\nSum up."));
  for (QWidget* sheet : std::initializer_list<QWidget*>{&serverSheet, &skillSheet}) {
    SCOPED_TRACE(sheet->metaObject()->className());
    sheet->show();
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == sheet->winId() || activate(sheet->winId()); }, 20s));
    const auto fields = fieldTexts(sheet);
    EXPECT_FALSE(fields.empty());
    const std::vector<QWidget*> forward = walk(sheet, "Tab");
    const std::vector<QWidget*> back = walk(sheet, "shift+Tab");
    EXPECT_EQ(back.size(), forward.size()) << stopNames(forward) << "\n" << stopNames(back);
    expectUnchanged(fields, fieldTexts(sheet));
    sheet->hide();
  }
}


// A routine's time typed with the keys, Tabbed into from its name, in 24-hour
// locales and with AM and PM: what the field shows once left is what is
// stored, and one letter sets the half of the day.
TEST(DesktopRoutineTime, TypedTimesAreStoredAsShown) {
  struct Case {
    const char* locale;
    int fromHour;
    const char* keys;  // after Tab has brought the keyboard to the hours
    int hour, minute;
  };
  const Case cases[] = {
      {"C", 9, "1 4 3 0", 14, 30},         {"de_DE", 9, "1 4 3 0", 14, 30}, {"ja_JP", 9, "1 4 3 0", 14, 30},
      {"C", 9, "2 3 colon 5 9", 23, 59},   {"en_US", 9, "1 1 4 5 a", 11, 45}, {"en_US", 9, "Tab Tab p", 21, 5},
      {"en_US", 9, "Tab Tab shift+p", 21, 5}, {"en_US", 21, "Tab Tab a", 9, 5}, {"en_US", 9, "1 2 0 0 p", 12, 0},
      {"en_US", 9, "Tab Tab p m", 21, 5},  {"en_US", 9, "Tab Tab Up", 21, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.keys);
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    Routine r;
    r.id = uuid::make();
    r.name = "Brief";
    r.hour = c.fromHour;
    r.minute = 5;
    r.weekdays = {2};
    AppSettings::shared().setRoutines({r});
    RoutinesSettings::Sources s;
    s.clock = routines::Clock{[] { return dates::now(); }, "Europe/Berlin", c.locale};
    RoutinesSettings page(s);
    page.resize(640, 900);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == page.winId() || activate(page.winId()); }, 20s));
    page.rows()[0].header->click();
    TextField* name = page.rows()[0].nameField;
    QTimeEdit* time = page.rows()[0].time;
    name->setFocus();
    ASSERT_TRUE(waitUntil([&] { return name->hasFocus(); }));
    run({"xdotool", "key", "Tab"});
    ASSERT_TRUE(waitUntil([&] { return time->hasFocus(); }));
    std::vector<std::string> keys{"xdotool", "key"};
    for (const QString& k : QString::fromLatin1(c.keys).split(' ')) keys.push_back(k.toStdString());
    ASSERT_EQ(run(keys).status, 0);
    // Out of the field by Tab, past its sections to the days.
    ASSERT_TRUE(waitUntil([&] {
      if (qobject_cast<QAbstractButton*>(QApplication::focusWidget()) != nullptr) return true;
      run({"xdotool", "key", "Tab"});
      return false;
    }));
    ASSERT_TRUE(keysHandled());
    EXPECT_EQ(time->time(), QTime(c.hour, c.minute)) << time->text().toStdString();
    EXPECT_EQ(AppSettings::shared().routines()[0].hour, c.hour);
    EXPECT_EQ(AppSettings::shared().routines()[0].minute, c.minute);
  }
  QLocale::setDefault(QLocale::c());
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
