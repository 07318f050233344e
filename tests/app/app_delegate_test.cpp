// The running app's delegate on the shell kit: the launch order, the first
// run, the typed-trigger upkeep, the tray menu, the hotkey routing, the
// avatar and the quit. Nothing here opens a real window but the tray menu.
#include "app/shell/app_delegate.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/shell/status_item.h"
#include "core/file_io.h"
#include "qt/test_home.h"
#include "shell_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::ShellKit;
using test::waitUntil;
using Kind = Shortcut::Action::Kind;
using Phase = MeetingNotes::Phase;

std::string folder(const std::string& name) {
  static int n = 0;
  return velmo::testing::testHome() + "/delegate-" + name + "-" + std::to_string(++n);
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class RecordingTrigger : public TriggerMonitor {
 public:
  explicit RecordingTrigger(std::vector<std::string>& calls) : calls_(calls) {}
  bool start() override {
    calls_.push_back("trigger.start");
    running_ = true;
    return true;
  }
  void stop() override {
    calls_.push_back("trigger.stop");
    running_ = false;
  }

 private:
  std::vector<std::string>& calls_;
};

struct Shell {
  explicit Shell(const std::string& name) : kit(folder(name)) {}
  ShellKit kit;
  std::unique_ptr<AppDelegate> delegate;

  AppDelegate& make() {
    delegate = std::make_unique<AppDelegate>(kit.services(), std::make_unique<RecordingTrigger>(kit.calls));
    return *delegate;
  }
  AppDelegate& launch() {
    make().applicationDidFinishLaunching();
    return *delegate;
  }
  GlobalHotkeys::Combination keys(const Shortcut& shortcut) { return *HotKeyCenter::combination(shortcut); }
  Shortcut first(Kind kind) {
    for (const Shortcut& s : kit.settings().shortcuts())
      if (s.action.kind == kind) return s;
    ADD_FAILURE() << "no shortcut of that kind";
    return {};
  }
  void press(const Shortcut& s) {
    ASSERT_TRUE(kit.hotkeys.press(keys(s)));
    settle();
  }
  void release(const Shortcut& s) {
    ASSERT_TRUE(kit.hotkeys.release(keys(s)));
    settle();
  }
};

// --- Launch ------------------------------------------------------------------------

TEST(AppDelegate, LaunchRunsItsStepsInOrder) {
  Shell shell("order");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();

  // The steps that act at once, in the order of the launch.
  EXPECT_EQ(kit.calls, (std::vector<std::string>{
                           "installStarterSkills",     // 2
                           "startUpdates",             // 3
                           "followMeetingPhase",       // 13
                           "startRoutines",            // 14
                           "registerServices",         // 15
                           "followWatchedFolders",     // 16
                           "updateClipboardHistory",   // 17
                           "installAvatarHandlers",    // 18
                           "setAvatarVisible",         // 18
                           "applyTheme",               // 19
                           "showOnboarding",           // 20
                       }));
  // 1: the tray icon came first and shows the asterisk.
  ASSERT_NE(delegate.statusItem(), nullptr);
  EXPECT_EQ(delegate.statusItem()->symbol(), "asterisk");
  EXPECT_EQ(delegate.statusItem()->description(), "Velmo");
  // 4-5: the four shortcuts of a new user are registered, 1 to 4.
  EXPECT_EQ(kit.hotKeyCenter.registered().size(), 4u);
  EXPECT_TRUE(kit.hotKeyCenter.onPress && kit.hotKeyCenter.onRelease);
  // 11: the re-check runs every minute while access is granted.
  EXPECT_EQ(delegate.triggerRetryInterval(), 60);
  EXPECT_EQ(kit.clipboardHistory, (std::vector<bool>{false}));
  EXPECT_EQ(kit.themes, (std::vector<ThemeMode>{ThemeMode::system}));
  EXPECT_EQ(kit.avatarVisible, true);
  EXPECT_EQ(kit.onboardingSteps, (std::vector<OnboardingStep>{OnboardingStep::welcome}));

  // The handlers that read the settings run on the next turn, in their order.
  kit.calls.clear();
  settle();
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"trigger.start",            // 7
                                                 "updateDictateAnywhere",    // 10
                                                 "updateMeetingDetector",    // 12
                                                 "updateMeetingDetector"}));  // 13
  EXPECT_EQ(delegate.trigger().triggers, kit.settings().triggers());

  // Then, once the launch's own work is done, the first orb's parts are
  // made ahead of its shortcut.
  EXPECT_TRUE(waitUntil([&] { return kit.orbPrepared == 1; }));

  // A second call launches nothing again.
  kit.calls.clear();
  delegate.applicationDidFinishLaunching();
  settle();
  EXPECT_TRUE(kit.calls.empty());
  EXPECT_EQ(kit.orbPrepared, 1);
}

TEST(AppDelegate, FirstRunGoesToSetupSettingsOrTheGuide) {
  struct Case {
    bool onboarded;
    bool ready;
    bool guideSeen;
    const char* opens;  // nullptr: nothing
  };
  const Case cases[] = {
      {false, true, true, "showOnboarding"},  {false, false, false, "showOnboarding"},
      {true, false, false, "showSettings"},   {true, false, true, "showSettings"},
      {true, true, false, "showFeatureGuide"}, {true, true, true, nullptr},
  };
  for (const Case& c : cases) {
    Shell shell("first-run");
    shell.kit.settings().setOnboardingCompleted(c.onboarded);
    shell.kit.settings().setGuideSeen(c.guideSeen);
    shell.kit.providerReady = c.ready;
    shell.launch();
    int windows = 0;
    for (const char* call : {"showOnboarding", "showSettings", "showFeatureGuide"}) {
      const int n = shell.kit.count(call);
      windows += n;
      if (c.opens != nullptr && std::string(call) == c.opens) {
        EXPECT_EQ(n, 1) << call;
      }
    }
    EXPECT_EQ(windows, c.opens ? 1 : 0) << c.onboarded << c.ready << c.guideSeen;
  }
}

// A settings file that can't be read makes the start look like a new
// user's: the setup opens, and a toast says why and where the old file is.
TEST(AppDelegate, SettingsThatCouldNotBeReadAreToldWithWhereTheyWereKept) {
  Shell shell("unreadable-settings");
  const std::string file = shell.kit.settings().defaults().path();
  shell.kit.settings().defaults().flush();  // no write of the kit's own comes after the damage
  {
    std::ofstream damaged(file, std::ios::binary | std::ios::trunc);
    damaged << "{\"onboardingCompleted\": tr";
  }
  shell.launch();
  EXPECT_EQ(shell.kit.count("showOnboarding"), 1);
  ASSERT_TRUE(waitUntil([&] { return !shell.kit.toasts.empty(); }));
  const std::string home = std::getenv("HOME");
  ASSERT_TRUE(file.starts_with(home + "/")) << file;
  EXPECT_EQ(shell.kit.toasts[0].text, "Velmo couldn't read its settings, so it starts as new. The old file is kept as ~" +
                                          file.substr(home.size()) + ".unreadable.");
  EXPECT_EQ(shell.kit.toasts[0].symbol, "exclamationmark.triangle");
  EXPECT_TRUE(shell.kit.toasts[0].whole) << "the place it names is never cut";
  EXPECT_EQ(file_io::readFile(file + ".unreadable"), "{\"onboardingCompleted\": tr");

  // Readable settings say nothing.
  Shell later("readable-settings");
  later.launch();
  ASSERT_TRUE(waitForDetachedWork(std::chrono::seconds(30)));
  settle();
  EXPECT_TRUE(later.kit.toasts.empty());
}

// The start says why it can't use its lock file, and how to mend that, and
// what it put back of what the last quit kept in another folder, or why it
// didn't; it says nothing of what still waits for room (the save notice
// does) or when all is well.
TEST(AppDelegate, TheStartSaysWhyItsLockCantBeUsedAndWhatItPutBack) {
  const std::string home = std::getenv("HOME");
  const std::string lock = home + "/.local/share/Velmo.lock";
  const std::string kept = home + "/.local/state/Velmo/Unsaved/1-Memory.json";
  struct Case {
    const char* name;
    std::optional<VelmoFolder::LockTrouble> trouble;
    KeptUnsaved::Report report;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"all is well", std::nullopt, {}, {}},
      {"a folder at the lock's path", VelmoFolder::LockTrouble{lock, "a folder", "Is a directory", "", true}, {},
       {"Velmo can't use its lock file ~/.local/share/Velmo.lock: it is a folder. To mend it, move that folder "
        "elsewhere."}},
      {"a lock left by a start with sudo", VelmoFolder::LockTrouble{lock, "", "Permission denied", "root", true}, {},
       {"Velmo can't use its lock file ~/.local/share/Velmo.lock: it belongs to root. To mend it, run "
        "\u201Csudo rm ~/.local/share/Velmo.lock\u201D."}},
      // The command names that one file however the path is spelt.
      {"a lock whose path has a space and a quote",
       VelmoFolder::LockTrouble{home + "/my data/it's/Velmo.lock", "", "Permission denied", "root", true}, {},
       {"Velmo can't use its lock file ~/my data/it's/Velmo.lock: it belongs to root. To mend it, run "
        "\u201Csudo rm ~/'my data/it'\\''s/Velmo.lock'\u201D."}},
      {"a link at a lock's path outside the home folder",
       VelmoFolder::LockTrouble{"/srv/a b/Velmo.lock", "a link", "Too many levels of symbolic links", "", true}, {},
       {"Velmo can't use its lock file /srv/a b/Velmo.lock: it is a link. To mend it, run "
        "\u201Crm '/srv/a b/Velmo.lock'\u201D."}},
      {"nothing locks there", VelmoFolder::LockTrouble{lock, "", "No locks available", "", false}, {},
       {"Velmo can't lock its data, so a second Velmo could use it at the same time: ~/.local/share/Velmo.lock "
        "can't be locked (No locks available)."}},
      {"put back", std::nullopt, {{home + "/.local/share/Velmo/Memory.json"}, {}, {}},
       {"What Velmo couldn't save as it last quit is saved now."}},
      {"still waiting for room", std::nullopt, {{}, {home + "/.local/share/Velmo/Memory.json"}, {}}, {}},
      {"changed since", std::nullopt, {{}, {}, {{home + "/.local/share/Velmo/Memory.json", kept}}},
       {"What Velmo couldn't save as it last quit wasn't put back, because its file changed since: it is kept in "
        "~/.local/state/Velmo/Unsaved."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell(std::string("start-says-") + c.name);
    ShellServices services = shell.kit.services();
    services.lockTrouble = [&] { return c.trouble; };
    services.keptReport = [&] { return c.report; };
    AppDelegate delegate(services, std::make_unique<RecordingTrigger>(shell.kit.calls));
    delegate.applicationDidFinishLaunching();
    settle();
    std::vector<std::string> said;
    for (const auto& toast : shell.kit.toasts) said.push_back(toast.text);
    EXPECT_EQ(said, c.said);
  }
}

// A settings file damaged while Velmo runs is kept aside at the next write,
// and a toast says so, with where it went; the settings stay as they were.
TEST(AppDelegate, SettingsDamagedWhileVelmoRunsAreToldWithWhereTheyWereKept) {
  Shell shell("damaged-settings");
  shell.kit.settings().setOnboardingCompleted(true);
  shell.kit.settings().defaults().flush();
  shell.launch();
  ASSERT_TRUE(waitForDetachedWork(std::chrono::seconds(30)));
  settle();
  ASSERT_TRUE(shell.kit.toasts.empty());
  const std::string file = shell.kit.settings().defaults().path();
  {
    std::ofstream damaged(file, std::ios::binary | std::ios::trunc);
    damaged << "{\"onboardingCompleted\": tr";
  }
  shell.kit.settings().setSoundsEnabled(!shell.kit.settings().soundsEnabled());
  ASSERT_TRUE(waitUntil([&] { return !shell.kit.toasts.empty(); }));
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(shell.kit.toasts[0].text,
            "Velmo's settings file was damaged while Velmo ran. Your settings are kept and written again; the "
            "damaged file is kept as ~" +
                file.substr(home.size()) + ".unreadable.");
  EXPECT_TRUE(shell.kit.toasts[0].whole);
  EXPECT_EQ(file_io::readFile(file + ".unreadable"), "{\"onboardingCompleted\": tr");
  shell.kit.settings().defaults().flush();
  EXPECT_EQ(defaults_file::decode(file_io::readFile(file)).at("onboardingCompleted"), DefaultsValue(true))
      << "the next start is no new user's";
}

TEST(AppDelegate, TheFirstRunWaitsForTheKeyringBeforeJudgingTheProvider) {
  Shell shell("first-run-keyring");
  ShellKit& kit = shell.kit;
  kit.settings().setOnboardingCompleted(true);
  kit.readinessKnown = false;
  kit.providerReady = false;  // as it looks before the keyring was read
  shell.launch();
  settle();
  EXPECT_EQ(kit.count("showSettings"), 0);
  ASSERT_EQ(kit.readinessWaiters.size(), 1u);
  // The key was in the keyring after all: the guide, not the settings.
  kit.providerReady = true;
  kit.readinessWaiters[0]();
  EXPECT_EQ(kit.count("showSettings"), 0);
  EXPECT_EQ(kit.count("showFeatureGuide"), 1);
}

TEST(AppDelegate, SettingsChangesReachTheirServices) {
  Shell shell("follow");
  ShellKit& kit = shell.kit;
  shell.launch();
  settle();
  kit.calls.clear();

  kit.settings().setClipboardHistory(true);
  kit.settings().setTheme(ThemeMode::dark);
  kit.settings().setShowAvatar(false);
  EXPECT_EQ(kit.clipboardHistory.back(), true);
  EXPECT_EQ(kit.themes.back(), ThemeMode::dark);
  EXPECT_EQ(kit.avatarVisible, false);

  kit.calls.clear();
  kit.settings().setDictationKey(DictationKey::rightCommand);
  kit.settings().setUseCalendar(true);
  EXPECT_EQ(kit.count("updateDictateAnywhere"), 0);  // deferred
  settle();
  EXPECT_EQ(kit.count("updateDictateAnywhere"), 1);
  EXPECT_EQ(kit.count("updateMeetingDetector"), 1);

  // A new shortcut list is registered at once.
  kit.settings().setShortcuts({Shortcut::defaultOpen()});
  EXPECT_EQ(kit.hotKeyCenter.registered().size(), 1u);
}

TEST(AppDelegate, TheMeetingPhaseShowsInTheTrayIcon) {
  Shell shell("phase");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();
  settle();
  struct Case {
    Phase phase;
    const char* symbol;
    const char* description;
  };
  const Case cases[] = {
      {Phase::starting, "waveform.circle.fill", "Velmo is taking meeting notes"},
      {Phase::recording, "waveform.circle.fill", "Velmo is taking meeting notes"},
      {Phase::finishing, "waveform.circle.fill", "Velmo is taking meeting notes"},
      {Phase::idle, "asterisk", "Velmo"},
  };
  for (const Case& c : cases) {
    kit.calls.clear();
    kit.phaseHandler(c.phase);
    EXPECT_EQ(delegate.statusItem()->symbol(), c.symbol);
    EXPECT_EQ(delegate.statusItem()->description(), c.description);
    settle();
    EXPECT_EQ(kit.count("updateMeetingDetector"), 1);
  }
}

TEST(AppDelegate, TypedTriggersFollowTheSettingsAndTheAccessibilityPermission) {
  Shell shell("trigger");
  ShellKit& kit = shell.kit;
  kit.trusted = false;
  AppDelegate& delegate = shell.launch();
  settle();
  TriggerMonitor& trigger = delegate.trigger();
  // No access: off, and checked every 3 seconds.
  EXPECT_FALSE(trigger.isRunning());
  EXPECT_EQ(delegate.triggerRetryInterval(), 3);
  EXPECT_TRUE(trigger.opensWithTriggers);
  std::vector<std::string> starters;
  for (const Snippet& s : kit.settings().snippets()) starters.push_back(s.trigger);
  EXPECT_EQ(trigger.snippetTriggers, starters);

  // Access granted: the next tick starts it and slows to once a minute.
  kit.trusted = true;
  kit.calls.clear();
  delegate.retryTick();
  EXPECT_TRUE(trigger.isRunning());
  EXPECT_EQ(delegate.triggerRetryInterval(), 60);
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"trigger.start", "updateDictateAnywhere"}));

  // Nothing to watch: it stops on the next turn, though access is granted.
  kit.settings().setAtAtTrigger(false);
  kit.settings().setSnippetsEnabled(false);
  settle();
  EXPECT_FALSE(trigger.isRunning());
  EXPECT_FALSE(trigger.opensWithTriggers);
  EXPECT_TRUE(trigger.snippetTriggers.empty());
  // Snippets on again: running on the next turn.
  kit.settings().setSnippetsEnabled(true);
  EXPECT_FALSE(trigger.isRunning());
  settle();
  EXPECT_TRUE(trigger.isRunning());

  // Access revoked: the next tick stops it and checks every 3 seconds again.
  kit.trusted = false;
  delegate.retryTick();
  EXPECT_FALSE(trigger.isRunning());
  EXPECT_EQ(delegate.triggerRetryInterval(), 3);
  ASSERT_NE(delegate.triggerRetry(), nullptr);
  EXPECT_TRUE(delegate.triggerRetry()->isActive());
  EXPECT_EQ(delegate.triggerRetry()->interval(), 3000);

  // The open trigger toggles the orb; a snippet trigger expands.
  trigger.onTrigger();
  ASSERT_TRUE(waitUntil([&] { return kit.orbVisible; }));
  EXPECT_EQ(kit.captureFallbacks.back(), false);
  trigger.onTrigger();
  EXPECT_FALSE(kit.orbVisible);
  bool reported = false;
  trigger.onSnippet(";sig", [&](SnippetExpansion) { reported = true; });
  EXPECT_EQ(kit.expanded, (std::vector<std::string>{";sig"}));
  EXPECT_TRUE(reported) << "the monitor hears back, so the keys typed meanwhile go on";
}

TEST(AppDelegate, QuitSavesInOrderAndLetsTheKeysGo) {
  Shell shell("quit");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();
  settle();
  ASSERT_FALSE(kit.hotkeys.grabs().empty());
  kit.calls.clear();
  delegate.applicationWillTerminate();
  EXPECT_EQ(kit.calls,
            (std::vector<std::string>{"saveMeetingForQuit", "saveStickyNotes", "stopToolServers", "trigger.stop",
                                      "finishWork"}));
  EXPECT_TRUE(kit.hotkeys.grabs().empty());
  EXPECT_FALSE(delegate.triggerRetry()->isActive());
  delegate.applicationWillTerminate();
  EXPECT_EQ(kit.count("finishWork"), 1);
}

TEST(AppDelegate, LinksAreHandledInTheirOrder) {
  Shell shell("links");
  AppDelegate& delegate = shell.launch();
  shell.kit.calls.clear();
  delegate.application({"velmo://palette", "https://example.com", "velmo://search", "velmo://notes"});
  EXPECT_EQ(shell.kit.calls, (std::vector<std::string>{"showPalette", "showSearch", "showStickyNotes"}));
}

TEST(AppDelegate, ATakenOpenShortcutIsToldOncePerRun) {
  Shell shell("taken");
  ShellKit& kit = shell.kit;
  kit.hotkeys.heldElsewhere.insert(*HotKeyCenter::combination(Shortcut::defaultOpen()));
  shell.launch();
  ASSERT_EQ(kit.toasts.size(), 1u);
  EXPECT_EQ(kit.toasts[0].text, "Alt+Space is taken. Choose another in Settings \u2192 General.");
  EXPECT_EQ(kit.toasts[0].symbol, "keyboard");
  ASSERT_TRUE(kit.toasts[0].action.has_value());
  kit.calls.clear();
  kit.toasts[0].action->run();
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"selectSettingsPage", "showSettings"}));
  EXPECT_EQ(kit.selectedPage, "General");

  // Registered again and still refused: not told again.
  kit.settings().setShortcuts(kit.settings().shortcuts());
  EXPECT_EQ(kit.toasts.size(), 1u);
  // The other shortcuts work.
  EXPECT_EQ(kit.hotKeyCenter.registered().size(), 3u);
}

// The toast keeps both facts, the key and where to change it, within its two
// lines beside its "Settings" button: nothing is cut, for long labels too.
TEST(AppDelegate, TheTakenShortcutToastFitsItsTwoLines) {
  Fonts::installAppFont();
  Toast toast;
  for (const char* label : {"Alt+Space", "Ctrl+Alt+Shift+Space", "Ctrl+Alt+Shift+Super+Page Down"}) {
    SCOPED_TRACE(label);
    const QString text = AppDelegate::takenShortcutText(label);
    toast.show(text, QStringLiteral("keyboard"), false, 10.0, Toast::Action{QStringLiteral("Settings"), [] {}});
    const QStringList lines = toast.lines();
    ASSERT_LE(lines.size(), 2);
    EXPECT_EQ(lines.join(QLatin1Char(' ')), text) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(label)));
    EXPECT_TRUE(text.endsWith(QStringLiteral("Settings \u2192 General.")));
  }
  toast.hide();
}

TEST(AppDelegate, OnWaylandTheShortcutsLimitIsToldOnceForGood) {
  const std::string root = folder("wayland");
  for (int run = 0; run < 2; ++run) {
    ShellKit kit(root);
    kit.wayland = true;
    AppDelegate delegate(kit.services(), std::make_unique<RecordingTrigger>(kit.calls));
    delegate.applicationDidFinishLaunching();
    if (run == 0) {
      ASSERT_EQ(kit.toasts.size(), 1u);
      EXPECT_EQ(kit.toasts[0].text,
                "On Wayland, Velmo's shortcuts work only while an X11 window is in front. To open Velmo from "
                "anywhere, bind a desktop shortcut to \u201Cvelmo velmo://open\u201D.");
    } else {
      EXPECT_TRUE(kit.toasts.empty());
    }
    kit.settings().defaults().flush();
  }
}

// --- The tray menu ---------------------------------------------------------------------

std::vector<std::string> titles(const QMenu& menu) {
  std::vector<std::string> result;
  for (QAction* action : menu.actions()) result.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  return result;
}

QAction* item(QMenu& menu, const QString& title) {
  for (QAction* action : menu.actions()) {
    if (action->text() == title) return action;
    if (action->menu() != nullptr)
      if (QAction* inner = item(*action->menu(), title)) return inner;
  }
  return nullptr;
}

// The process entry shows the icon before it makes the delegate: the
// delegate keeps that icon (the launch makes no second one) and fills its
// menu, which stays empty until then.
TEST(AppDelegate, TheIconShownBeforeTheDelegateIsTheOneItKeepsAndFills) {
  Shell shell("early-icon");
  std::unique_ptr<StatusItem> early = StatusItem::standard();
  StatusItem* item = early.get();
  EXPECT_EQ(item->symbol(), "asterisk");
  EXPECT_EQ(item->description(), "Velmo");
  settle();
  item->rebuildMenu();
  EXPECT_TRUE(item->menu().actions().isEmpty());

  AppDelegate& delegate = shell.make();
  delegate.showStatusItem(std::move(early));
  delegate.applicationDidFinishLaunching();
  settle();
  EXPECT_EQ(delegate.statusItem(), item);
  item->rebuildMenu();
  const std::vector<std::string> menu = titles(item->menu());
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().rfind("Open Velmo", 0), 0u) << menu.front();
  EXPECT_EQ(menu.back(), "Quit Velmo");
}

TEST(AppDelegate, TheMenuHasItsItemsInOrder) {
  Shell shell("menu");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();
  std::unique_ptr<QMenu> menu(delegate.makeMenu());
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{
                               "Open Velmo (Alt+Space)", "-", "Take Meeting Notes", "Meeting Notes…",
                               "Search Everything…", "Command Palette…", "Sticky Notes…", "-", "Show Floating Avatar",
                               "Play Sounds", "-", "Settings…", "Help", "-", "Quit Velmo"}));
  EXPECT_TRUE(item(*menu, "Show Floating Avatar")->isChecked());
  EXPECT_TRUE(item(*menu, "Play Sounds")->isChecked());
  EXPECT_EQ(item(*menu, "Settings…")->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
  EXPECT_EQ(item(*menu, "Quit Velmo")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) {
      EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    }
  }
  QMenu* help = item(*menu, "Help")->menu();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(titles(*help),
            (std::vector<std::string>{"What Velmo Can Do…", "Setup Guide…", "-", "Privacy Policy…", "Terms of Use…",
                                      "Security…", "Open-Source Software…", "-", "Report a Problem…"}));

  // The state of the moment: notes recording, three sticky notes, clipboard
  // history on, an updater, no open shortcut, avatar and sounds off.
  kit.takingNotes = true;
  kit.notes.resize(3);
  kit.updater = true;
  kit.settings().setClipboardHistory(true);
  kit.settings().setShortcuts({Shortcut::defaultGrabText()});
  kit.settings().setShowAvatar(false);
  kit.settings().setSoundsEnabled(false);
  // The status item's own menu is emptied and built again when it opens.
  QMenu& trayMenu = delegate.statusItem()->menu();
  delegate.statusItem()->rebuildMenu();
  EXPECT_EQ(titles(trayMenu), (std::vector<std::string>{
                                  "Open Velmo", "-", "Stop Meeting Notes", "Meeting Notes…", "Search Everything…",
                                  "Command Palette…", "Sticky Notes (3)…", "Clipboard History…", "-",
                                  "Show Floating Avatar", "Play Sounds", "-", "Settings…", "Check for Updates…",
                                  "Help", "-", "Quit Velmo"}));
  EXPECT_FALSE(item(trayMenu, "Show Floating Avatar")->isChecked());
  EXPECT_FALSE(item(trayMenu, "Play Sounds")->isChecked());
  // Rebuilt again, nothing piles up.
  delegate.statusItem()->rebuildMenu();
  settle();
  EXPECT_EQ(titles(trayMenu).size(), 17u);
  EXPECT_EQ(trayMenu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

  // An item that changes what the menu shows: the menu is built again once
  // the click has been reported, not under it.
  item(trayMenu, "Play Sounds")->trigger();
  EXPECT_TRUE(kit.settings().soundsEnabled());
  settle();
  ASSERT_NE(item(trayMenu, "Play Sounds"), nullptr);
  EXPECT_TRUE(item(trayMenu, "Play Sounds")->isChecked());
}

TEST(AppDelegate, MenuItemsDoWhatTheySay) {
  Shell shell("menu-actions");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();
  settle();
  std::unique_ptr<QMenu> menu(delegate.makeMenu());
  kit.calls.clear();

  struct Case {
    const char* title;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"Take Meeting Notes", {"startMeetingNotes"}},
      {"Meeting Notes…", {"showMeetingWindow"}},
      {"Search Everything…", {"showSearch"}},
      {"Command Palette…", {"showPalette"}},
      {"Sticky Notes…", {"showStickyNotes"}},
      {"Settings…", {"showSettings"}},
      {"What Velmo Can Do…", {"showFeatureGuide"}},
      {"Setup Guide…", {"showOnboarding"}},
      {"Privacy Policy…", {"showLegal"}},
      {"Terms of Use…", {"showLegal"}},
      {"Security…", {"showLegal"}},
      {"Open-Source Software…", {"showLegal"}},
      {"Report a Problem…", {"openURL"}},
  };
  for (const Case& c : cases) {
    kit.calls.clear();
    QAction* action = item(*menu, QString::fromUtf8(c.title));
    ASSERT_NE(action, nullptr) << c.title;
    action->trigger();
    EXPECT_EQ(kit.calls, c.calls) << c.title;
  }
  EXPECT_EQ(kit.legalShown, (std::vector<LegalDocument>{LegalDocument::privacy, LegalDocument::terms,
                                                         LegalDocument::security, LegalDocument::openSource}));
  EXPECT_EQ(kit.onboardingSteps.back(), OnboardingStep::ready);
  EXPECT_EQ(kit.openedURLs.size(), 1u);
  EXPECT_EQ(std::get<0>(kit.stickyShows.back()), std::nullopt);
  delegate.openLegal(7);
  EXPECT_EQ(kit.legalShown.back(), LegalDocument::privacy);

  // The switches flip their settings.
  item(*menu, "Show Floating Avatar")->trigger();
  EXPECT_FALSE(kit.settings().showAvatar());
  EXPECT_EQ(kit.avatarVisible, false);
  item(*menu, "Play Sounds")->trigger();
  EXPECT_FALSE(kit.settings().soundsEnabled());
  item(*menu, "Quit Velmo")->trigger();
  EXPECT_EQ(kit.quits, 1);

  // "Open Velmo" captures without the copy, at the avatar when it shows,
  // the app that was in front when the menu opened.
  kit.avatarFrame = QRectF(100, 200, 80, 120);
  RunningApplication editor;
  editor.processIdentifier = 4242;
  editor.localizedName = "Text Editor";
  kit.frontApp = editor;
  menu.reset(delegate.makeMenu());
  kit.frontApp.reset();
  item(*menu, "Open Velmo (Alt+Space)")->trigger();
  ASSERT_TRUE(waitUntil([&] { return kit.orbVisible; }));
  EXPECT_EQ(kit.captureFallbacks.back(), false);
  ASSERT_FALSE(kit.capturedApps.empty());
  EXPECT_EQ(kit.capturedApps.back(), editor);
  EXPECT_EQ(kit.shownAnchor, QRectF(108, 228, 64, 64));
  EXPECT_FALSE(kit.shownFromAvatar);
  kit.avatarFrame.reset();
  kit.orbVisible = false;
  item(*menu, "Open Velmo (Alt+Space)")->trigger();
  ASSERT_TRUE(waitUntil([&] { return kit.orbVisible; }));
  EXPECT_EQ(kit.shownAnchor, std::nullopt);
}

// With no mail app to take the link, the user still learns where to write.
TEST(AppDelegate, AProblemReportWithoutAMailAppNamesTheAddress) {
  Shell shell("report-problem");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();
  settle();
  kit.toasts.clear();
  delegate.reportProblem();
  EXPECT_TRUE(kit.toasts.empty());
  kit.urlsOpen = false;
  delegate.reportProblem();
  ASSERT_EQ(kit.toasts.size(), 1u);
  EXPECT_EQ(kit.toasts[0].text, "No mail app opened. Write to support@velmo.org about the problem.");
  ASSERT_TRUE(kit.toasts[0].action.has_value());
  EXPECT_EQ(kit.toasts[0].action->title, "Copy Address");
  kit.toasts[0].action->run();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "support@velmo.org");
}

TEST(AppDelegate, TheProblemReportSubjectIsEncoded) {
  EXPECT_EQ(AppDelegate::problemReportURL("1.2"), "mailto:support@velmo.org?subject=Velmo%201.2");
  EXPECT_EQ(AppDelegate::problemReportURL(""), "mailto:support@velmo.org?subject=Velmo%20");
  EXPECT_EQ(AppDelegate::problemReportURL("1.2 beta&x"), "mailto:support@velmo.org?subject=Velmo%201.2%20beta&x");
}

// --- Hotkey routing ---------------------------------------------------------------------

TEST(AppDelegate, TheOpenKeyTogglesTheOrbOnATap) {
  Shell shell("open-tap");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();
  settle();
  const Shortcut open = shell.first(Kind::open);

  // Closed: nothing while the key is down, the orb once it is up.
  shell.press(open);
  EXPECT_EQ(kit.count("captureContext"), 0);
  EXPECT_TRUE(delegate.isHoldTimerRunning());
  shell.release(open);
  ASSERT_TRUE(waitUntil([&] { return kit.orbVisible; }));
  EXPECT_EQ(kit.captureFallbacks, (std::vector<bool>{true}));
  EXPECT_EQ(kit.shownAnchor, std::nullopt);
  EXPECT_FALSE(kit.shownFromAvatar);
  EXPECT_FALSE(delegate.isHoldTimerRunning());
  EXPECT_FALSE(delegate.isHoldDictating());

  // Open: the press does nothing, the release closes it.
  shell.press(open);
  EXPECT_TRUE(kit.orbVisible);
  shell.release(open);
  EXPECT_FALSE(kit.orbVisible);
  EXPECT_EQ(kit.count("showOrb"), 1);

  // The copy fallback follows the setting.
  kit.settings().setCopyFallback(false);
  shell.press(open);
  shell.release(open);
  ASSERT_TRUE(waitUntil([&] { return kit.orbVisible; }));
  EXPECT_EQ(kit.captureFallbacks.back(), false);
}

TEST(AppDelegate, HoldingTheOpenKeyRecordsAQuestion) {
  Shell shell("open-hold");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();
  settle();
  const Shortcut open = shell.first(Kind::open);
  kit.settings().setSendAfterDictation(false);

  // Held past 0.4 s with the orb closed: the orb comes, then recording.
  shell.press(open);
  ASSERT_TRUE(waitUntil([&] { return delegate.isHoldDictating(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(kit.orbVisible);
  ASSERT_NE(kit.session, nullptr);
  // The key is still down: no simulated copy, which would come back to us.
  EXPECT_EQ(kit.captureFallbacks, (std::vector<bool>{false}));
  EXPECT_FALSE(delegate.isHoldTimerRunning());
  OrbSession* session = kit.session.get();
  EXPECT_TRUE(session->isListening() || session->isStartingRecording() || session->voiceError().has_value());
  shell.release(open);
  EXPECT_FALSE(delegate.isHoldDictating());
  // Released after a hold: the orb stays, and takes what was typed with
  // the key down.
  EXPECT_TRUE(kit.orbVisible);
  EXPECT_EQ(kit.session.get(), session);
  EXPECT_EQ(kit.count("orbTakesHeldKeys"), 1);

  // Held with the orb open: it stays open and records again, and the
  // keyboard is not held on for an orb that has it already.
  shell.press(open);
  ASSERT_TRUE(waitUntil([&] { return delegate.isHoldDictating(); }, std::chrono::seconds(10)));
  shell.release(open);
  EXPECT_TRUE(kit.orbVisible);
  EXPECT_EQ(kit.count("showOrb"), 1);
  EXPECT_EQ(kit.count("closeOrb"), 0);
  EXPECT_EQ(kit.count("orbTakesHeldKeys"), 2);
}

TEST(AppDelegate, TheStickyNoteKeyTogglesOnATapAndDictatesWhenHeld) {
  Shell shell("notes");
  ShellKit& kit = shell.kit;
  AppDelegate& delegate = shell.launch();
  settle();
  const Shortcut notes = shell.first(Kind::stickyNotes);

  shell.press(notes);
  EXPECT_EQ(kit.count("showStickyNotes"), 0);
  shell.release(notes);
  EXPECT_EQ(kit.count("showStickyNotes"), 1);
  EXPECT_TRUE(kit.stickyVisible);
  shell.press(notes);
  shell.release(notes);
  EXPECT_FALSE(kit.stickyVisible);
  EXPECT_EQ(kit.count("closeStickyNotes"), 1);
  EXPECT_TRUE(kit.toasts.empty());

  // Held: listening, then writing, then the note announces itself.
  shell.press(notes);
  ASSERT_TRUE(waitUntil([&] { return delegate.isHoldingForNote(); }, std::chrono::seconds(10)));
  ASSERT_EQ(kit.toasts.size(), 1u);
  EXPECT_EQ(kit.toasts[0].text, "Listening for a note… let go to stick it");
  EXPECT_EQ(kit.toasts[0].symbol, "mic.fill");
  EXPECT_TRUE(kit.toasts[0].busy);
  EXPECT_EQ(kit.toasts[0].seconds, std::nullopt);
  ASSERT_EQ(kit.count("startNoteDictation"), 1);
  shell.release(notes);
  ASSERT_EQ(kit.toasts.size(), 2u);
  EXPECT_EQ(kit.toasts[1].text, "Writing it down…");
  EXPECT_EQ(kit.toasts[1].symbol, "note.text");
  EXPECT_TRUE(kit.toasts[1].busy);
  EXPECT_EQ(kit.toasts[1].seconds, 20.0);
  EXPECT_EQ(kit.count("stopNoteDictation"), 1);
  EXPECT_FALSE(kit.stickyVisible);
  // The note arrives while the dictation still transcribes.
  kit.noteThen("Buy milk");
  kit.noteBusy = false;
  ASSERT_EQ(kit.notes.size(), 1u);
  EXPECT_EQ(kit.notes[0].color, StickyNote::Color::yellow);
  // The outcome check ends without a toast of its own.
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(kit.toasts.size(), 2u);

  // Held without a word: "Didn't catch that".
  kit.notes.clear();
  shell.press(notes);
  ASSERT_TRUE(waitUntil([&] { return delegate.isHoldingForNote(); }, std::chrono::seconds(10)));
  shell.release(notes);
  kit.noteBusy = false;
  ASSERT_TRUE(waitUntil([&] { return kit.toasts.size() == 5; }));
  EXPECT_EQ(kit.toasts[4].text, "Didn't catch that. Hold the shortcut while you talk.");
  EXPECT_EQ(kit.toasts[4].symbol, "mic.slash");
  EXPECT_FALSE(kit.toasts[4].busy);
  EXPECT_EQ(kit.toasts[4].seconds, 3.0);

  // A failed dictation says why.
  kit.noteError = "The microphone is off.";
  shell.press(notes);
  ASSERT_TRUE(waitUntil([&] { return delegate.isHoldingForNote(); }, std::chrono::seconds(10)));
  shell.release(notes);
  kit.noteBusy = false;
  ASSERT_TRUE(waitUntil([&] { return kit.toasts.size() == 8; }));
  EXPECT_EQ(kit.toasts[7].text, "The microphone is off.");
  EXPECT_EQ(kit.toasts[7].symbol, "exclamationmark.circle");
  EXPECT_EQ(kit.toasts[7].seconds, 4.0);
}

TEST(AppDelegate, OtherShortcutsActWhenTheirKeyComesUp) {
  Shell shell("others");
  ShellKit& kit = shell.kit;
  shell.launch();
  settle();
  const Shortcut search = Shortcut::make(1, Shortcut::command | Shortcut::option, Shortcut::Action::of(Kind::search));
  const Shortcut palette = Shortcut::make(35, Shortcut::command | Shortcut::option, Shortcut::Action::of(Kind::palette));
  const Shortcut clipboard =
      Shortcut::make(9, Shortcut::command | Shortcut::option, Shortcut::Action::of(Kind::clipboard));
  const Shortcut translate =
      Shortcut::make(17, Shortcut::command | Shortcut::option, Shortcut::Action::of(Kind::translateScreen));
  std::vector<Shortcut> list = kit.settings().shortcuts();
  for (const Shortcut& s : {search, palette, clipboard, translate}) list.push_back(s);
  kit.settings().setShortcuts(list);
  kit.calls.clear();

  struct Case {
    Shortcut shortcut;
    const char* call;
  };
  const Case cases[] = {
      {shell.first(Kind::grabText), "runScreenRegion"}, {shell.first(Kind::askScreen), "runScreenRegion"},
      {translate, "runScreenRegion"},                   {search, "showSearch"},
      {search, "hideSearch"},                           {palette, "togglePalette"},
      {clipboard, "showClipboard"},                     {clipboard, "hideClipboard"},
  };
  for (const Case& c : cases) {
    kit.calls.clear();
    shell.press(c.shortcut);
    EXPECT_TRUE(kit.calls.empty()) << c.call;
    shell.release(c.shortcut);
    EXPECT_EQ(kit.calls, (std::vector<std::string>{c.call})) << c.call;
  }
  EXPECT_EQ(kit.regions, (std::vector<ScreenRegion::Purpose>{ScreenRegion::Purpose::grabText,
                                                              ScreenRegion::Purpose::ask,
                                                              ScreenRegion::Purpose::translate}));
}

TEST(AppDelegate, QuickActionsRunOnTheSelection) {
  Shell shell("quick");
  ShellKit& kit = shell.kit;
  shell.launch();
  settle();
  const SelectionAction action = kit.settings().actions().front();
  const Shortcut quick = Shortcut::make(0, Shortcut::command | Shortcut::option, Shortcut::Action::quickAction(action.id));
  std::vector<Shortcut> list = kit.settings().shortcuts();
  list.push_back(quick);
  kit.settings().setShortcuts(list);

  // With a selection: the action runs on it.
  kit.context.selectedText = "teh text";
  shell.press(quick);
  shell.release(quick);
  ASSERT_TRUE(waitUntil([&] { return kit.session != nullptr; }));
  EXPECT_EQ(kit.captureFallbacks.back(), true);
  ASSERT_EQ(kit.session->turns().size(), 1u);
  EXPECT_EQ(kit.session->turns()[0].prompt, action.title);

  // Without one: an empty prompt and the hint naming the action.
  kit.context.selectedText = " \n";
  kit.settings().setCopyFallback(false);
  kit.session.reset();
  shell.press(quick);
  shell.release(quick);
  ASSERT_TRUE(waitUntil([&] { return kit.session != nullptr; }));
  EXPECT_EQ(kit.captureFallbacks.back(), false);
  EXPECT_TRUE(kit.session->turns().empty());
  EXPECT_EQ(kit.session->draft(), "");
  EXPECT_EQ(kit.session->voiceError(),
            "Select some text first, then press the shortcut for \u201C" + action.title + "\u201D.");

  // The action is gone: nothing happens.
  kit.calls.clear();
  shell.delegate->runQuickAction("00000000-0000-0000-0000-000000000000");
  settle();
  EXPECT_TRUE(kit.calls.empty());
}

TEST(AppDelegate, TheAvatarOpensAndClosesTheOrb) {
  Shell shell("avatar");
  ShellKit& kit = shell.kit;
  shell.launch();
  settle();
  ASSERT_TRUE(kit.avatarHandlers.onClick && kit.avatarHandlers.onDrop && kit.avatarHandlers.menuProvider);
  kit.avatarFrame = QRectF(1000, 40, 96, 96);

  kit.avatarHandlers.onClick();
  ASSERT_TRUE(waitUntil([&] { return kit.orbVisible; }));
  EXPECT_EQ(kit.captureFallbacks.back(), true);
  EXPECT_EQ(kit.shownAnchor, QRectF(1016, 56, 64, 64));
  EXPECT_TRUE(kit.shownFromAvatar);
  kit.avatarHandlers.onClick();
  EXPECT_FALSE(kit.orbVisible);

  // Dropped text is the selection, without the copy; an open orb is not
  // closed first.
  kit.avatarHandlers.onDrop("dropped words");
  ASSERT_TRUE(waitUntil([&] { return kit.orbVisible; }));
  EXPECT_EQ(kit.captureFallbacks.back(), false);
  EXPECT_EQ(kit.shownContext->selectedText, "dropped words");
  EXPECT_TRUE(kit.shownFromAvatar);
  kit.avatarHandlers.onDrop("more");
  ASSERT_TRUE(waitUntil([&] { return kit.count("showOrb") == 3; }));
  EXPECT_EQ(kit.count("closeOrb"), 1);

  // Hidden avatar: no anchor.
  kit.avatarFrame.reset();
  kit.orbVisible = false;
  kit.avatarHandlers.onClick();
  ASSERT_TRUE(waitUntil([&] { return kit.count("showOrb") == 4; }));
  EXPECT_EQ(kit.shownAnchor, std::nullopt);

  // The avatar's menu is the tray menu.
  std::unique_ptr<QMenu> menu(kit.avatarHandlers.menuProvider());
  EXPECT_EQ(titles(*menu), titles(shell.delegate->statusItem()->menu()));
}

}  // namespace
}  // namespace velmo
