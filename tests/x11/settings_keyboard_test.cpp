// The settings window under the keyboard alone, on a real desktop: a key
// held on a switch, a routine's day or a row's header acts once, however
// long it is held; and Tab and Shift+Tab walk every page, the open rows'
// editors and the sheets without typing into the texts the user wrote.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTimeEdit>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/connections_settings.h"
#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/held_keys.h"
#include "app/look/key_button.h"
#include "app/look/time_field.h"
#include "app/settings/agent_settings.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "app/settings/snippet_settings.h"
#include "app/skills/skills_section.h"
#include "app/skills/velmo_skills.h"
#include "core/uuid.h"
#include "keyboard_helpers.h"
#include "platform/accessibility_reader.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "platform/sound_layer.h"
#include "platform/user_defaults.h"
#include "pointer_helpers.h"
#include "settings_pages.h"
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

QWidget* showPage(const QString& title) { return showSettingsPage(title); }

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
    // Held with the app idle, then held with the app busy as the key goes
    // down: its first press reaches the control after the server's repeats
    // have come in, and is still the one that acts.
    for (const bool busy : {false, true}) {
      SCOPED_TRACE(busy ? "the app busy" : "the app idle");
      const bool wasChecked = control->isChecked();
      int clicks = 0;
      const auto counting = QObject::connect(control, &QAbstractButton::clicked, [&] { ++clicks; });
      KeyPresses presses(Qt::Key_Space);
      ASSERT_EQ(busy ? holdKeyWhileBusy("space", "1") : holdKey("space", "2"), 0);
      ASSERT_TRUE(keysHandled());
      QObject::disconnect(counting);
      EXPECT_GE(presses.count, 10) << "the server did not repeat the key";
      EXPECT_EQ(clicks, 1);
      if (control->isCheckable()) {
        EXPECT_NE(control->isChecked(), wasChecked);
      }
    }
  }
  // Each switch and day flipped twice, and stored so.
  EXPECT_FALSE(settings.dictationCleanup());
  ASSERT_EQ(settings.routines().size(), 1u);
  EXPECT_EQ(settings.routines()[0].weekdays.size(), 5u);
  SettingsWindowController::shared().window()->close();
}

// A key held down in an app shortcut (Ctrl+Space, Ctrl+Return), then
// tapped twice on a control within a few seconds, acts twice: the presses
// the shortcut took are not taken for the taps' own.
TEST(DesktopSettingsKeyboard, TapsAfterAHeldShortcutEachAct) {
  AppSettings& settings = AppSettings::shared();
  writeTexts(settings);
  settings.setDictateAnywhere(true);
  settings.setDictationCleanup(false);
  struct Case {
    const char* name;
    QString page;
    const char* key;
    Qt::Key qtKey;
    std::function<QAbstractButton*(QWidget* page)> control;
  };
  const auto cleanupSwitch = [](QWidget* page) -> QAbstractButton* {
    for (HandheldToggle* toggle : page->findChildren<HandheldToggle*>())
      if (toggle->text() == QStringLiteral("Tidy up with AI") && toggle->isVisible()) return toggle;
    return nullptr;
  };
  const auto firstHeader = [](QWidget* page) -> QAbstractButton* {
    const auto headers = page->findChildren<RowHeader*>();
    return headers.isEmpty() ? nullptr : headers.front();
  };
  const Case cases[] = {
      {"Ctrl+Space, then Space on a switch", SettingsPage::voiceTitle, "space", Qt::Key_Space, cleanupSwitch},
      {"Ctrl+Return, then Return on a row's header", QStringLiteral("Assistants"), "Return", Qt::Key_Return,
       firstHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* page = showPage(c.page);
    ASSERT_NE(page, nullptr);
    QAbstractButton* control = c.control(page);
    ASSERT_NE(control, nullptr);
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); }));
    // The app's shortcut on the window, as the windows that have one.
    QShortcut shortcut(QKeySequence(Qt::CTRL | c.qtKey), page->window());
    int shortcuts = 0;
    QObject::connect(&shortcut, &QShortcut::activated, [&] { ++shortcuts; });
    ASSERT_TRUE(waitUntil([&] { return !HeldKeys::lastPressRepeated(c.qtKey); }));
    ASSERT_EQ(holdKey(c.key, "1.2", "ctrl"), 0);
    ASSERT_TRUE(keysHandled());
    EXPECT_GE(shortcuts, 2) << "the server did not repeat the shortcut";
    int clicks = 0;
    const auto counting = QObject::connect(control, &QAbstractButton::clicked, [&] { ++clicks; });
    for (int tap = 0; tap < 2; ++tap) ASSERT_EQ(holdKey(c.key, "0.09"), 0);
    ASSERT_TRUE(keysHandled());
    QObject::disconnect(counting);
    EXPECT_EQ(clicks, 2);
  }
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

std::vector<QString> pageTitles() {
  std::vector<QString> titles;
  for (const SettingsPage& page : SettingsPage::all()) titles.push_back(page.title);
  return titles;
}

// Tab and Shift+Tab walk every page (a record row open where the page has
// them): each press moves the keyboard on, no multi-line field keeps it, and
// no text the user wrote changes. The pages are rows of one table that
// share one app and one desktop: each row writes the texts again and opens
// its page in a window of its own.
TEST(DesktopSettingsTabWalk, EveryPageLeavesEveryTextAsItWas) {
  // What the pages learn in the background (the accessibility switch, the
  // microphone) is known before they are built: a button that shows up
  // halfway through would be a stop one walk has and the other hasn't.
  bool soundKnown = false;
  SoundLayer::openAhead(qApp, [&] { soundKnown = true; });
  ASSERT_TRUE(waitUntil([&] { return soundKnown && AccessibilityReader::shared().isTrusted(); }, 20s));
  AppSettings& settings = AppSettings::shared();
  const auto row = [&](const QString& title) {
    writeTexts(settings);
    const std::string stored = storedTexts(settings);
    QWidget* view = showPage(title);
    ASSERT_NE(view, nullptr);
    openFirstRow(view);
    QWidget* window = view->window();
    const auto fields = fieldTexts(window);
    const std::vector<QWidget*> forward = walk(window, "Tab");
    const std::vector<QWidget*> back = walk(window, "shift+Tab");
    EXPECT_EQ(back.size(), forward.size()) << stopNames(forward) << "\n" << stopNames(back);
    expectUnchanged(fields, fieldTexts(window));
    EXPECT_EQ(storedTexts(settings), stored);
  };
  for (const QString& title : pageTitles()) {
    SCOPED_TRACE(title.toStdString());
    row(title);
    if (QWidget* window = SettingsWindowController::shared().window()) {
      window->close();
      EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }, 20s));
    }
  }
}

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


// Types keys (xdotool key names, "shift+x" for a shifted one) as a hand
// does: each key down 80 to 120 ms, the next key going down before the last
// came up, Shift down before its key and up after it, before the next key.
// Instant: each key down and up at once.
int typeKeys(const QString& keys, bool hands) {
  std::vector<std::string> line{"xdotool"};
  const QStringList names = keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (!hands) {
    line.push_back("key");
    for (const QString& k : names) line.push_back(k.toStdString());
    return run(line, 30s).status;
  }
  struct Step {
    int at;  // ms
    bool down;
    std::string key;
  };
  std::vector<Step> steps;
  int next = 0;
  for (int i = 0; i < int(names.size()); ++i) {
    const int hold = 80 + 20 * (i % 3);
    const bool shifted = names[i].startsWith(QStringLiteral("shift+"));
    const std::string key = (shifted ? names[i].mid(6) : names[i]).toStdString();
    int down = next;
    if (shifted) {
      steps.push_back({down, true, "Shift_L"});
      down += 30;
    }
    steps.push_back({down, true, key});
    steps.push_back({down + hold, false, key});
    next = down + 60;  // rolled over: down before the last key is up
    if (shifted) {
      steps.push_back({down + hold + 20, false, "Shift_L"});
      next = down + hold + 30;
    }
  }
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  int now = 0;
  for (const Step& step : steps) {
    if (step.at > now) {
      line.push_back("sleep");
      line.push_back(std::to_string((step.at - now) / 1000.0));
      now = step.at;
    }
    line.push_back(step.down ? "keydown" : "keyup");
    line.push_back(step.key);
  }
  return run(line, 30s).status;
}

// Where a click lands on a field's character: its middle, where the caret
// goes from before it to after it (whichever way the field lays out its
// text).
QPoint characterMiddle(QLineEdit* line, int index) {
  const int y = line->height() / 2;
  for (int x = 0; x < line->width(); ++x)
    if (line->cursorPositionAt(QPoint(x, y)) > index) return QPoint(x, y);
  return QPoint(line->width() / 2, y);
}

// A point of the field past its text's end.
QPoint pastTheText(QLineEdit* line) {
  const int y = line->height() / 2;
  const QPoint right(line->width() - 3, y);
  return line->cursorPositionAt(right) == int(line->text().size()) ? right : QPoint(3, y);
}

// A routine's time typed with the keys in 24-hour locales and with AM and
// PM, after the keyboard came to it by Tab from its name, by a click on its
// hours, its minutes or past its text, by a double click on its hours, or by
// Ctrl+A after a click; typed at once and as hands type: what the field
// shows once left is what is stored, and it is the time typed.
TEST(DesktopRoutineTime, TypedTimesAreStoredAsShown) {
  enum class Way { tab, clickHours, clickMinutes, clickPast, doubleClickHours, selectAll };
  struct Case {
    const char* locale;
    int fromHour;
    Way way;
    const char* keys;  // once the keyboard is in the field
    bool hands;
    int hour, minute;
    // Laid out right to left (-reverse): the field shows its sections the
    // other way round.
    bool reversed = false;
  };
  // (7:30 pm typed in full, and 19:30 in a 12-hour locale, which took the
  // old hour after a click.)
  const char* sevenThirtyPM = "7 shift+semicolon 3 0 space p m";
  // A page per locale, shared by its rows.
  const Case cases[] = {
      {"C", 9, Way::tab, "1 4 3 0", false, 14, 30},
      {"C", 9, Way::tab, "2 3 colon 5 9", false, 23, 59},
      {"C", 8, Way::clickHours, "1 9 shift+semicolon 3 0", false, 19, 30},
      {"C", 8, Way::clickHours, "1 9 shift+semicolon 3 0", true, 19, 30},
      {"C", 8, Way::selectAll, "1 9 3 0", true, 19, 30},
      {"C", 8, Way::doubleClickHours, "2 1 shift+semicolon 4 5", true, 21, 45},
      {"de_DE", 9, Way::tab, "1 4 3 0", false, 14, 30},
      {"de_DE", 8, Way::clickHours, "1 9 shift+semicolon 3 0", true, 19, 30},
      {"de_DE", 8, Way::doubleClickHours, "0 9 shift+semicolon 3 0", false, 9, 30},
      {"de_DE", 8, Way::selectAll, "9 3 0", true, 9, 30},
      {"ja_JP", 9, Way::tab, "1 4 3 0", false, 14, 30},
      {"en_US", 9, Way::tab, "1 1 4 5 a", false, 11, 45},
      {"en_US", 9, Way::tab, "Tab Tab p", false, 21, 5},
      {"en_US", 9, Way::tab, "Tab Tab shift+p", false, 21, 5},
      {"en_US", 21, Way::tab, "Tab Tab a", false, 9, 5},
      {"en_US", 9, Way::tab, "1 2 0 0 p", false, 12, 0},
      {"en_US", 9, Way::tab, "Tab Tab p m", false, 21, 5},
      {"en_US", 9, Way::tab, "Tab Tab Up", false, 21, 5},
      {"en_US", 8, Way::tab, sevenThirtyPM, true, 19, 30},
      {"en_US", 8, Way::clickHours, sevenThirtyPM, false, 19, 30},
      {"en_US", 8, Way::clickHours, sevenThirtyPM, true, 19, 30},
      {"en_US", 8, Way::selectAll, sevenThirtyPM, false, 19, 30},
      {"en_US", 8, Way::selectAll, sevenThirtyPM, true, 19, 30},
      {"en_US", 8, Way::doubleClickHours, sevenThirtyPM, true, 19, 30},
      {"en_US", 8, Way::clickPast, sevenThirtyPM, true, 19, 30},
      {"en_US", 8, Way::clickHours, "1 9 shift+semicolon 3 0", true, 19, 30},
      {"en_US", 8, Way::clickHours, "0 shift+semicolon 1 5", false, 0, 15},
      {"en_US", 20, Way::clickHours, "1 2 shift+semicolon 0 0", true, 12, 0},
      {"en_US", 8, Way::clickMinutes, "4 5", true, 8, 45},
      {"fi_FI", 8, Way::clickHours, "1 9 period 3 0", true, 19, 30},
      // The half of the day first: digits go on to the hour.
      {"ko_KR", 8, Way::selectAll, "7 shift+semicolon 3 0", true, 7, 30},
      {"en_US", 8, Way::clickHours, sevenThirtyPM, true, 19, 30, true},
      {"en_US", 8, Way::selectAll, "1 9 shift+semicolon 3 0", false, 19, 30, true},
  };
  const std::string id = uuid::make();
  std::unique_ptr<RoutinesSettings> page;
  std::string pageLocale;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.reversed ? " reversed" : "") + ", way " + std::to_string(int(c.way)) +
                 (c.hands ? ", hands: " : ": ") + c.keys);
    Routine r;
    r.id = id;
    r.name = "Brief";
    r.hour = c.fromHour;
    r.minute = 5;
    r.weekdays = {2};
    AppSettings::shared().setRoutines({r});
    const std::string pageKind = c.locale + std::string(c.reversed ? " reversed" : "");
    if (!page || pageLocale != pageKind) {
      page.reset();
      QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
      QGuiApplication::setLayoutDirection(c.reversed ? Qt::RightToLeft : Qt::LeftToRight);
      RoutinesSettings::Sources s;
      s.clock = routines::Clock{[] { return dates::now(); }, "Europe/Berlin", c.locale};
      page = std::make_unique<RoutinesSettings>(s);
      page->resize(640, 900);
      page->show();
      ASSERT_TRUE(waitUntil([&] { return activeWindow() == page->winId() || activate(page->winId()); }, 20s));
      page->rows()[0].header->click();
      pageLocale = pageKind;
    }
    TextField* name = page->rows()[0].nameField;
    QTimeEdit* time = page->rows()[0].time;
    ASSERT_EQ(time->time(), QTime(c.fromHour, 5));
    QLineEdit* line = time->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    name->setFocus();
    ASSERT_TRUE(waitUntil([&] { return name->hasFocus(); }));
    if (c.way == Way::tab) {
      run({"xdotool", "key", "Tab"});
    } else {
      const QString text = line->text();
      const int hour = int(text.indexOf(time->sectionText(QDateTimeEdit::HourSection)));
      const int minute = int(text.indexOf(time->sectionText(QDateTimeEdit::MinuteSection), hour + 1));
      const QPoint at = c.way == Way::clickPast      ? pastTheText(line)
                        : c.way == Way::clickMinutes ? characterMiddle(line, minute)
                                                     : characterMiddle(line, hour);
      ASSERT_TRUE(pointAt(line, at));
      run({"xdotool", "click", "--repeat", c.way == Way::doubleClickHours ? "2" : "1", "1"});
      if (c.way == Way::selectAll) run({"xdotool", "key", "ctrl+a"});
    }
    ASSERT_TRUE(waitUntil([&] { return time->hasFocus(); }));
    ASSERT_EQ(typeKeys(QString::fromLatin1(c.keys), c.hands), 0);
    ASSERT_TRUE(keysHandled());
    const QString typed = time->text();
    // Out of the field by Tab, past its sections to the days.
    ASSERT_TRUE(waitUntil([&] {
      if (qobject_cast<QAbstractButton*>(QApplication::focusWidget()) != nullptr) return true;
      run({"xdotool", "key", "Tab"});
      return false;
    }));
    ASSERT_TRUE(keysHandled());
    EXPECT_EQ(time->text(), typed) << "shown while typed: " << typed.toStdString();
    EXPECT_EQ(time->time(), QTime(c.hour, c.minute)) << time->text().toStdString();
    EXPECT_EQ(AppSettings::shared().routines()[0].hour, c.hour);
    EXPECT_EQ(AppSettings::shared().routines()[0].minute, c.minute);
  }
  QLocale::setDefault(QLocale::c());
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

// A mail port typed after Tab, a click past its digits, a double click or
// Ctrl+A, at once and as hands type, in a locale that groups digits with a
// comma, one with a period and C: once the field is left it shows the port
// that is stored. Digits typed with the locale's group separator are that
// number; a number no port is (70000, 0) is never stored: the field shows
// the stored port again.
TEST(DesktopNumberField, TypedPortsAreStoredAsShown) {
  struct Case {
    const char* locale;
    const char* way;   // "tab", "past", "double", "all"
    const char* keys;  // once the keyboard is in the field
    bool hands;
    const char* shown;
    std::optional<int> stored;
  };
  // A page per locale, shared by its rows.
  const Case cases[] = {
      {"en_US", "tab", "1 4 3", true, "143", 143},
      {"en_US", "past", "0", false, "9930", 9930},
      {"en_US", "all", "1 4 3", true, "143", 143},
      {"en_US", "all", "7 0 0 0 0", false, "7000", 7000},
      {"en_US", "all", "0", true, "993", 993},
      {"en_US", "double", "0", true, "993", 993},
      {"en_US", "all", "BackSpace", false, "", std::nullopt},
      {"en_US", "all", "9 comma 9 3 0", true, "9930", 9930},
      {"C", "tab", "5 8 7", false, "587", 587},
      {"C", "double", "1 4 3", true, "143", 143},
      {"C", "all", "9 comma 9 3 0", true, "9930", 9930},
      {"de_DE", "tab", "5 8 7", true, "587", 587},
      {"de_DE", "past", "0", true, "9930", 9930},
      {"de_DE", "all", "9 period 9 3 0", true, "9930", 9930},
  };
  const std::shared_ptr<SecretStore> before = Keychain::useStore(makeMemorySecretStore());
  const std::string file = std::string(std::getenv("HOME")) + "/number-field.json";
  std::filesystem::remove(file);
  AppSettings settings(UserDefaults(file), std::getenv("HOME"));
  settings.setMailEnabled(true);
  KeychainCache keychain;
  ASSERT_TRUE(waitUntil([&] { return keychain.isLoaded(); }));
  std::unique_ptr<AgentSettings> page;
  std::string pageLocale;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ", " + c.way + (c.hands ? ", hands: " : ": ") + c.keys);
    if (!page || pageLocale != c.locale) {
      page.reset();
      QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
      AgentSettings::Sources sources;
      sources.settings = &settings;
      sources.keychain = &keychain;
      sources.picturesFolder = QDir::homePath() + QStringLiteral("/Pictures/Velmo");
      page = std::make_unique<AgentSettings>(std::move(sources));
      page->resize(620, 1400);
      page->show();
      ASSERT_TRUE(waitUntil([&] { return activeWindow() == page->winId() || activate(page->winId()); }, 20s));
      for (QWidget* up = page->portField()->parentWidget(); up; up = up->parentWidget())
        if (auto* scroller = qobject_cast<QScrollArea*>(up)) scroller->ensureWidgetVisible(page->portField());
      pageLocale = c.locale;
    }
    TextField* port = page->portField();
    settings.defaults().set(mail_account::portKey, 993);
    port->setText(QStringLiteral("993"));
    page->serverField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return page->serverField()->hasFocus(); }));
    const std::string way = c.way;
    if (way == "tab") {
      run({"xdotool", "key", "Tab"});
    } else {
      ASSERT_TRUE(pointAt(port, way == "past" ? pastTheText(port) : characterMiddle(port, 1)));
      run({"xdotool", "click", "--repeat", way == "double" ? "2" : "1", "1"});
    }
    ASSERT_TRUE(waitUntil([&] { return port->hasFocus(); }));
    if (way == "all") run({"xdotool", "key", "ctrl+a"});
    ASSERT_EQ(typeKeys(QString::fromLatin1(c.keys), c.hands), 0);
    ASSERT_EQ(run({"xdotool", "key", "Tab"}).status, 0);
    ASSERT_TRUE(keysHandled());
    ASSERT_FALSE(port->hasFocus());
    EXPECT_EQ(port->text().toStdString(), c.shown);
    const std::int64_t stored = settings.defaults().integer(mail_account::portKey);
    EXPECT_EQ(stored > 0 ? std::optional<int>(int(stored)) : std::nullopt, c.stored);
  }
  page.reset();
  QLocale::setDefault(QLocale::c());
  Keychain::useStore(before);
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
