// AppDelegate: the running desktop app. At launch it starts every
// long-lived service in a fixed order, follows the settings that steer them,
// shows the tray icon with its menu, registers the global shortcuts and
// routes their presses and holds, wires the avatar to the orb and routes the
// first run to the setup, the settings or the feature guide. It hands every
// velmo:// link to VelmoLinks and, at quit, saves what must survive.
//
// One object for the life of the process, made by the process entry on the
// GUI thread; everything here runs on that thread. What it calls of the rest
// of the app goes through ShellServices.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/shell/shell_services.h"
#include "app/model/shortcut.h"
#include "app/shell/trigger_monitor.h"
#include "core/contact.h"

class QMenu;
class QTimer;

namespace velmo {

class StatusItem;
class TriggerMonitor;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // Hold thresholds of the two shortcuts that act differently when held.
  static constexpr int openHoldMs = 400;
  static constexpr int openHoldTickMs = 100;
  static constexpr int notesHoldMs = 350;
  // The accessibility re-check while access is missing, and once granted.
  static constexpr int retryWhileUntrustedSeconds = 3;
  static constexpr int retryWhileTrustedSeconds = 60;
  // After the launch, when the orb's first window and views are made.
  static constexpr int prepareOrbDelayMs = 200;
  // The square around the avatar's centre that a summoned orb grows from.
  static constexpr double avatarAnchorSide = 64;

  // `trigger`: the typed-trigger monitor (nothing: a new one of its own).
  explicit AppDelegate(ShellServices services, std::unique_ptr<TriggerMonitor> trigger = nullptr,
                       QObject* parent = nullptr);
  ~AppDelegate() override;

  // Step 1 of the launch alone, the tray icon; once. The process's start
  // shows it before it loads the app and makes the delegate
  // (`StatusItem::standard`) and hands it over here, so that the icon is
  // out before the rest of the launch.
  void showStatusItem(std::unique_ptr<StatusItem> shown = nullptr);
  // The launch sequence; once.
  void applicationDidFinishLaunching();
  // The quit sequence; once.
  void applicationWillTerminate();
  // The process ends without the quit sequence (the X server went away, as
  // at a logout, and Qt or Xlib ends the process): what the quit would write
  // is written, or kept elsewhere, all the same; nothing of the desktop is
  // touched. From another thread than the GUI thread (`onGuiThread` false)
  // only the stores' own writers are waited for: the notes' and the
  // meeting's last changes stay where they are. Nothing once the quit
  // sequence ran.
  void applicationWillExit(bool onGuiThread);
  // Each link in order to VelmoLinks, then a service command ("--service
  // ask") to VelmoServices.
  void application(const QStringList& urls);

  // --- The tray menu ---------------------------------------------------------
  // A new menu with every item (the avatar's context menu).
  QMenu* makeMenu();
  // Empties the menu and builds its items anew (each time it opens).
  void menuNeedsUpdate(QMenu& menu);
  void openOrb();
  void toggleMeetingNotes();
  void openMeetingNotes();
  void openSearch();
  void openPalette();
  void openStickyNotes();
  void openClipboard();
  void toggleAvatar();
  void toggleSounds();
  void openSettings();
  void checkForUpdates();
  void openFeatureGuide();
  void openSetupGuide();
  void openLegal(int tag);
  void reportProblem();
  // The mail link of reportProblem() for an app version.
  static std::string problemReportURL(const std::string& version);
  // What reportProblem() says when no mail app took the link.
  static QString problemReportFailureText();
  static constexpr const char* supportAddress = contact::supportAddress.data();

  // --- Hotkey routing ----------------------------------------------------------
  void shortcutPressed(const Shortcut& shortcut);
  void hotKeyPressed();
  void hotKeyReleased();
  void notesKeyPressed();
  void notesKeyReleased();
  void runQuickAction(const std::string& actionID);
  void summon(bool copyFallback, std::optional<QRectF> anchor, std::optional<std::string> droppedText,
              bool fromAvatar);

  // --- State (tests look at it) ------------------------------------------------
  StatusItem* statusItem() const { return statusItem_.get(); }
  TriggerMonitor& trigger() const { return *trigger_; }
  QTimer* triggerRetry() const { return triggerRetry_; }
  int triggerRetryInterval() const { return triggerRetryInterval_; }
  bool isHoldDictating() const { return isHoldDictating_; }
  bool isHoldingForNote() const { return isHoldingForNote_; }
  bool isHoldTimerRunning() const;
  const ShellServices& services() const { return services_; }

  // The typed-trigger monitor follows the settings and the permission.
  void updateTrigger();
  // Replaces the accessibility re-check with one every `seconds`.
  void startTriggerRetry(int seconds);
  // One tick of the re-check.
  void retryTick();

  // Texts of the shell's own.
  static QString takenShortcutText(const std::string& label);
  static QString waylandText();
  // `keptAs` is where the settings file that could not be read now lies.
  static QString unreadableSettingsText(const std::string& keptAs);
  // The same for a settings file damaged while the app ran.
  static QString damagedSettingsText(const std::string& keptAs);
  // What the start says when the data folder's lock file can't be used.
  static QString lockTroubleText(const VelmoFolder::LockTrouble& trouble);
  // What the start says of what the last quit kept elsewhere: put back, or
  // left where it is because its file changed since. Nothing to say while
  // it waits for room (the save notice says so) or when nothing was kept.
  static QString keptText(const KeptUnsaved::Report& report);

 private:
  void setUpAvatar();
  void routeFirstRun();
  void setStatusPhase(MeetingNotes::Phase phase);
  void deferred(std::function<void()> work);
  void shortcutReleased(const Shortcut& shortcut);
  void pollNoteOutcome(int generation);
  void tellAboutShortcuts();
  void tellAboutUnreadableSettings();
  void tellAboutLock();
  void tellAboutKept();
  std::optional<QRectF> avatarAnchor() const;
  void fillMenu(QMenu& menu);
  void toast(const QString& text, const QString& symbol, bool busy, std::optional<double> seconds,
             std::optional<Toast::Action> action = std::nullopt);
  // A warning that names a place: shown whole, for 15 s.
  void toastWhole(const QString& text);

  ShellServices services_;
  // The app in front when the menu was last filled (as it opened).
  std::optional<RunningApplication> menuFront_;
  std::unique_ptr<TriggerMonitor> trigger_;
  std::unique_ptr<StatusItem> statusItem_;
  QTimer* triggerRetry_ = nullptr;
  int triggerRetryInterval_ = 0;
  QTimer* holdTimer_ = nullptr;
  bool isHoldDictating_ = false;
  bool pressedWhileOpen_ = false;
  // The open shortcut went down with the orb closed: the orb comes when the
  // key comes up, or at the hold threshold, whichever is first.
  bool summonPending_ = false;
  QTimer* notesHoldTimer_ = nullptr;
  bool isHoldingForNote_ = false;
  int noteOutcomeGeneration_ = 0;
  // The notes there were as a dictated note's key came up.
  std::set<std::string> notesBeforeDictation_;
  // Other shortcuts act when their key comes up (ids of those down now).
  std::set<std::string> pendingShortcuts_;
  bool toldAboutTakenShortcut_ = false;
  bool launched_ = false;
  bool terminated_ = false;
};

}  // namespace velmo
