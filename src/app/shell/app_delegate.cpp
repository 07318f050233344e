#include "app/shell/app_delegate.h"

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/look/held_keys.h"
#include "app/shell/hot_key_center.h"
#include "app/shell/status_item.h"
#include "app/shell/trigger_monitor.h"
#include "app/shell/velmo_services.h"
#include "app/shell/velmo_links.h"
#include "core/log.h"
#include "core/paths.h"

namespace velmo {

namespace {

constexpr const char* kWaylandNoticeKey = "waylandShortcutNoticeShown";

// A path in the home folder as "~/…".
std::string shownPath(const std::string& path) {
  const std::string home = paths::homeDirectory();
  return !home.empty() && path.starts_with(home + "/") ? "~" + path.substr(home.size()) : path;
}

// The same, as a shell reads it in a command the user is told to run: a
// space or a quote in the path must not make it name other files.
std::string pathForShell(const std::string& path) {
  const std::string shown = shownPath(path);
  const bool plain = std::all_of(shown.begin(), shown.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%~", c) != nullptr;
  });
  if (plain) return shown;
  const bool inHome = shown.starts_with("~/");
  std::string quoted = "'";
  for (const char c : inHome ? shown.substr(2) : shown) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return (inHome ? "~/" : "") + quoted + "'";
}

}  // namespace

AppDelegate::AppDelegate(ShellServices services, std::unique_ptr<TriggerMonitor> trigger, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      trigger_(trigger ? std::move(trigger) : std::make_unique<TriggerMonitor>()) {}

AppDelegate::~AppDelegate() {
  if (services_.hotKeys != nullptr) {
    services_.hotKeys->onPress = nullptr;
    services_.hotKeys->onRelease = nullptr;
  }
}

void AppDelegate::deferred(std::function<void()> work) {
  // The settings' change signals come once the new value is in place, but
  // the handlers that read other settings still run from the event loop, as
  // they did where a published value came before it was stored.
  QTimer::singleShot(0, this, std::move(work));
}

void AppDelegate::toast(const QString& text, const QString& symbol, bool busy, std::optional<double> seconds,
                        std::optional<Toast::Action> action) {
  if (services_.toast) services_.toast(text, symbol, busy, seconds, std::move(action));
}

void AppDelegate::showStatusItem(std::unique_ptr<StatusItem> shown) {
  if (statusItem_) return;
  statusItem_ = shown ? std::move(shown) : StatusItem::standard();
  statusItem_->setFill([this](QMenu& menu) { menuNeedsUpdate(menu); });
  // Whether a tray takes the icon is asked once the icon is on its way: the
  // answer takes round trips to the X server and the bus, and only this
  // note needs it.
  QTimer::singleShot(0, this, [this] {
    if (!services_.isTrayAvailable || !services_.isTrayAvailable())
      logLine("there is no system tray here; Velmo stays reachable through its shortcut and velmo:// links");
  });
}

void AppDelegate::applicationDidFinishLaunching() {
  if (launched_) return;
  launched_ = true;
  AppSettings& settings = *services_.settings;
  // A held key acts once on every control of every window from the start.
  HeldKeys::watch();

  // 1. The tray icon and its menu (the process entry may have shown it on
  //    an earlier turn of the event loop); saves that fail are told from
  //    now on (settings may have failed to save already).
  showStatusItem();
  if (services_.watchSaves) services_.watchSaves();
  // 2. The starter skills, once per installation.
  services_.installStarterSkills();
  // 3. Updates.
  services_.startUpdates();

  // 4. The hotkeys' presses and releases.
  QPointer<AppDelegate> self(this);
  services_.hotKeys->onPress = [self](const Shortcut& shortcut) {
    if (!self) return;
    using Kind = Shortcut::Action::Kind;
    // The open and sticky-note keys act on their press and again on their
    // release. The others act once their key is up: while a grabbed key is
    // down, the app in front has no keyboard focus to capture.
    if (shortcut.action.kind == Kind::open || shortcut.action.kind == Kind::stickyNotes) {
      self->shortcutPressed(shortcut);
    } else {
      self->pendingShortcuts_.insert(shortcut.id);
    }
  };
  services_.hotKeys->onRelease = [self](const Shortcut& shortcut) {
    if (self) self->shortcutReleased(shortcut);
  };

  // 5. The shortcut list, registered now and after every change. A taken
  //    open shortcut grabbed on a later try is no longer said to be taken.
  connect(services_.hotKeys, &HotKeyCenter::failedChanged, this, [this] {
    const auto open = services_.settings->openShortcut();
    if (toldAboutTakenShortcut_ && open && services_.hotKeys->failed().count(open->id) == 0 && services_.withdrawToast)
      services_.withdrawToast(takenShortcutText(open->label()));
  });
  services_.hotKeys->registerShortcuts(settings.shortcuts());
  connect(&settings, &AppSettings::shortcutsChanged, this, [this](const std::vector<Shortcut>& shortcuts) {
    services_.hotKeys->registerShortcuts(shortcuts);
    tellAboutShortcuts();
  });

  // 6. Typed triggers: an open trigger toggles the orb, a snippet trigger
  //    expands.
  trigger_->onTrigger = [self] {
    if (!self) return;
    if (self->services_.bringBackOrb && self->services_.bringBackOrb()) return;
    if (self->services_.isOrbVisible()) {
      self->services_.closeOrb();
    } else {
      self->summon(false, std::nullopt, std::nullopt, false);
    }
  };
  trigger_->onSnippet = [self](const std::string& typed, std::function<void(SnippetExpansion)> expanded) {
    if (self && self->services_.expandSnippet) {
      self->services_.expandSnippet(typed, std::move(expanded));
    } else if (expanded) {
      expanded(SnippetExpansion::nothing);
    }
  };
  // 7. Snippets and their switch.
  auto snippetsChanged = [this] { deferred([this] { updateTrigger(); }); };
  connect(&settings, &AppSettings::snippetsChanged, this, snippetsChanged);
  connect(&settings, &AppSettings::snippetsEnabledChanged, this, snippetsChanged);
  snippetsChanged();
  // 8. The open triggers.
  trigger_->triggers = settings.triggers();
  connect(&settings, &AppSettings::triggersChanged, this,
          [this](const std::vector<std::string>& triggers) { trigger_->triggers = triggers; });
  // 9. The typed-trigger switch.
  auto atAtChanged = [this] { deferred([this] { updateTrigger(); }); };
  connect(&settings, &AppSettings::atAtTriggerChanged, this, atAtChanged);
  atAtChanged();
  // 10. Dictation anywhere and its key.
  auto dictationChanged = [this] { deferred([this] { services_.updateDictateAnywhere(); }); };
  connect(&settings, &AppSettings::dictateAnywhereChanged, this, dictationChanged);
  connect(&settings, &AppSettings::dictationKeyChanged, this, dictationChanged);
  dictationChanged();
  // 11. The accessibility re-check.
  startTriggerRetry(services_.accessibilityTrusted() ? retryWhileTrustedSeconds : retryWhileUntrustedSeconds);

  // 12. Call detection follows its settings.
  auto meetingSettingsChanged = [this] { deferred([this] { services_.updateMeetingDetector(); }); };
  connect(&settings, &AppSettings::meetingDetectionChanged, this, meetingSettingsChanged);
  connect(&settings, &AppSettings::meetingBriefsChanged, this, meetingSettingsChanged);
  connect(&settings, &AppSettings::useCalendarChanged, this, meetingSettingsChanged);
  meetingSettingsChanged();
  // 13. The notes' phase: the tray icon at once, call detection after.
  services_.followMeetingPhase([self](MeetingNotes::Phase phase) {
    if (!self) return;
    self->setStatusPhase(phase);
    self->deferred([self] {
      if (self) self->services_.updateMeetingDetector();
    });
  });

  // 14. Routines.
  services_.startRoutines();
  // 15. Text sent from other apps.
  services_.registerServices();
  // 16. The watched folders.
  services_.followWatchedFolders();
  // 17. Clipboard history.
  services_.updateClipboardHistory(settings.clipboardHistory());
  connect(&settings, &AppSettings::clipboardHistoryChanged, this,
          [this](bool enabled) { services_.updateClipboardHistory(enabled); });
  // 18. The avatar.
  setUpAvatar();
  // 19. The theme.
  services_.applyTheme(settings.theme());
  connect(&settings, &AppSettings::themeChanged, this, [this](ThemeMode mode) { services_.applyTheme(mode); });

  // The tray menu also follows the settings it shows, for trays that show
  // an exported copy of it.
  for (auto signal : {&AppSettings::showAvatarChanged, &AppSettings::soundsEnabledChanged,
                      &AppSettings::clipboardHistoryChanged})
    connect(&settings, signal, this, [this] { statusItem_->setNeedsRebuild(); });
  connect(&settings, &AppSettings::shortcutsChanged, this, [this] { statusItem_->setNeedsRebuild(); });

  // 20. The first run, and why it came when the settings were lost.
  routeFirstRun();
  tellAboutUnreadableSettings();
  tellAboutLock();
  tellAboutKept();

  tellAboutShortcuts();

  // The first orb's window and views, made once the start's own work is
  // done and before any shortcut is likely.
  if (services_.prepareOrb)
    QTimer::singleShot(prepareOrbDelayMs, this, [self] {
      if (self) self->services_.prepareOrb();
    });
}

void AppDelegate::tellAboutShortcuts() {
  // X11 shortcuts reach the app on Wayland only while an X11 window has the
  // keyboard: said once for good, with the way around it.
  if (services_.isWaylandSession && services_.isWaylandSession()) {
    UserDefaults& defaults = services_.settings->defaults();
    if (!defaults.boolValue(kWaylandNoticeKey)) {
      defaults.set(kWaylandNoticeKey, DefaultsValue(true));
      toast(waylandText(), QStringLiteral("keyboard"), false, 12.0);
    }
    return;
  }
  // The open shortcut refused (Alt+Space is the window menu's key on
  // several desktops): said once per run, with where to change it.
  if (toldAboutTakenShortcut_) return;
  const auto open = services_.settings->openShortcut();
  if (!open || services_.hotKeys->failed().count(open->id) == 0) return;
  toldAboutTakenShortcut_ = true;
  ShellServices services = services_;
  toast(takenShortcutText(open->label()), QStringLiteral("keyboard"), false, 10.0,
        Toast::Action{QStringLiteral("Settings"), [services] {
                        if (services.selectSettingsPage) services.selectSettingsPage("General");
                        services.showSettings();
                      }});
}

void AppDelegate::tellAboutUnreadableSettings() {
  // A damaged settings file makes the start look like a new user's: said
  // once, with where the old file is. Keeping it aside waits for the disk.
  // One damaged while Velmo runs is kept aside at the next write, and the
  // settings held are written again: said too, with where it went.
  UserDefaults defaults = services_.settings->defaults();
  QPointer<AppDelegate> self(this);
  defaults.onKeptAside([self](const std::string& keptAs, bool startsAsNew) {
    if (startsAsNew) return;  // told below
    postToGui([self, keptAs] {
      if (self) self->toastWhole(damagedSettingsText(keptAs));
    });
  });
  runDetached([self, defaults]() mutable {
    const std::optional<std::string> kept = defaults.keepUnreadableAside();
    if (!kept) return;
    postToGui([self, kept = *kept] {
      if (self) self->toastWhole(unreadableSettingsText(kept));
    });
  });
}

void AppDelegate::toastWhole(const QString& text) {
  // Long enough to read a path of several lines.
  if (services_.toastWhole) services_.toastWhole(text, QStringLiteral("exclamationmark.triangle"), 15.0);
}

QString AppDelegate::unreadableSettingsText(const std::string& keptAs) {
  return QString::fromStdString("Velmo couldn't read its settings, so it starts as new. The old file is kept as " +
                                shownPath(keptAs) + ".");
}

QString AppDelegate::damagedSettingsText(const std::string& keptAs) {
  return QString::fromStdString(
      "Velmo's settings file was damaged while Velmo ran. Your settings are kept and written again; the damaged "
      "file is kept as " +
      shownPath(keptAs) + ".");
}

void AppDelegate::tellAboutLock() {
  if (!services_.lockTrouble) return;
  if (const std::optional<VelmoFolder::LockTrouble> trouble = services_.lockTrouble())
    toastWhole(lockTroubleText(*trouble));
}

void AppDelegate::tellAboutKept() {
  if (!services_.keptReport) return;
  const KeptUnsaved::Report report = services_.keptReport();
  const QString text = keptText(report);
  if (text.isEmpty()) return;
  if (!report.changed.empty()) {
    toastWhole(text);
  } else {
    toast(text, QStringLiteral("checkmark.circle"), false, 5.0);
  }
}

QString AppDelegate::keptText(const KeptUnsaved::Report& report) {
  if (!report.changed.empty()) {
    // Where the first one lies: they are kept side by side.
    const std::string folder = shownPath(paths::deletingLastComponent(report.changed.front().second));
    const bool one = report.changed.size() == 1;
    return QString::fromStdString("What Velmo couldn't save as it last quit wasn't put back, because " +
                                  std::string(one ? "its file" : "their files") + " changed since: " +
                                  (one ? "it is" : "they are") + " kept in " + folder + ".");
  }
  if (!report.putBack.empty() && report.waiting.empty())
    return QStringLiteral("What Velmo couldn't save as it last quit is saved now.");
  return {};
}

QString AppDelegate::lockTroubleText(const VelmoFolder::LockTrouble& trouble) {
  const std::string where = shownPath(trouble.path);
  const std::string found = !trouble.owner.empty() ? "belongs to " + trouble.owner
                            : !trouble.what.empty() ? "is " + trouble.what
                                                    : "can't be locked (" + trouble.reason + ")";
  // Without the folder's own lock, nothing keeps a second Velmo out.
  std::string text = trouble.guarded
                         ? "Velmo can't use its lock file " + where + ": it " + found + "."
                         : "Velmo can't lock its data, so a second Velmo could use it at the same time: " + where +
                               " " + found + ".";
  if (!trouble.owner.empty()) {
    text += " To mend it, run \u201Csudo rm " + pathForShell(trouble.path) + "\u201D.";
  } else if (trouble.what == "a folder") {
    text += " To mend it, move that folder elsewhere.";
  } else if (!trouble.what.empty()) {
    text += " To mend it, run \u201Crm " + pathForShell(trouble.path) + "\u201D.";
  }
  return QString::fromStdString(text);
}

QString AppDelegate::takenShortcutText(const std::string& label) {
  // Two lines of the toast: the page to go to must not be cut off.
  return QString::fromStdString(label + " is taken. Choose another in Settings → General.");
}

QString AppDelegate::waylandText() {
  return QStringLiteral(
      "On Wayland, Velmo's shortcuts work only while an X11 window is in front. To open Velmo from anywhere, "
      "bind a desktop shortcut to \u201Cvelmo velmo://open\u201D.");
}

void AppDelegate::setStatusPhase(MeetingNotes::Phase phase) {
  if (!statusItem_) return;
  if (phase == MeetingNotes::Phase::idle) {
    statusItem_->setSymbol(QStringLiteral("asterisk"), QStringLiteral("Velmo"));
  } else {
    statusItem_->setSymbol(QStringLiteral("waveform.circle.fill"), QStringLiteral("Velmo is taking meeting notes"));
  }
}

void AppDelegate::updateTrigger() {
  AppSettings& settings = *services_.settings;
  trigger_->opensWithTriggers = settings.atAtTrigger();
  trigger_->snippetTriggers.clear();
  if (settings.snippetsEnabled()) {
    for (const Snippet& snippet : settings.snippets()) trigger_->snippetTriggers.push_back(snippet.trigger);
  }
  const bool wanted = settings.atAtTrigger() || !trigger_->snippetTriggers.empty();
  if (wanted && services_.accessibilityTrusted()) {
    if (!trigger_->isRunning()) trigger_->start();
  } else if (trigger_->isRunning()) {
    trigger_->stop();
  }
}

void AppDelegate::startTriggerRetry(int seconds) {
  if (triggerRetry_ != nullptr) {
    triggerRetry_->stop();
    triggerRetry_->deleteLater();
  }
  triggerRetryInterval_ = seconds;
  triggerRetry_ = new QTimer(this);
  // A coarse timer: the tick may come a little late, as the interval allows.
  triggerRetry_->setTimerType(Qt::CoarseTimer);
  triggerRetry_->setInterval(seconds * 1000);
  connect(triggerRetry_, &QTimer::timeout, this, &AppDelegate::retryTick);
  triggerRetry_->start();
}

void AppDelegate::retryTick() {
  updateTrigger();
  services_.updateDictateAnywhere();
  const bool trusted = services_.accessibilityTrusted();
  if (trusted && triggerRetryInterval_ < retryWhileTrustedSeconds) {
    startTriggerRetry(retryWhileTrustedSeconds);
  } else if (!trusted && triggerRetryInterval_ >= retryWhileTrustedSeconds) {
    startTriggerRetry(retryWhileUntrustedSeconds);
  }
}

std::optional<QRectF> AppDelegate::avatarAnchor() const {
  const std::optional<QRectF> frame = services_.avatarFrame ? services_.avatarFrame() : std::nullopt;
  if (!frame) return std::nullopt;
  const QPointF centre = frame->center();
  return QRectF(centre.x() - avatarAnchorSide / 2, centre.y() - avatarAnchorSide / 2, avatarAnchorSide,
                avatarAnchorSide);
}

void AppDelegate::setUpAvatar() {
  QPointer<AppDelegate> self(this);
  ShellServices::AvatarHandlers handlers;
  handlers.onClick = [self] {
    if (!self) return;
    const auto anchor = self->avatarAnchor();
    if (self->services_.bringBackOrb && self->services_.bringBackOrb()) return;
    if (self->services_.isOrbVisible()) {
      self->services_.closeOrb();
      return;
    }
    self->summon(true, anchor, std::nullopt, true);
  };
  handlers.onDrop = [self](const std::string& text) {
    if (self) self->summon(false, self->avatarAnchor(), text, true);
  };
  handlers.menuProvider = [self]() -> QMenu* { return self ? self->makeMenu() : new QMenu; };
  if (services_.installAvatarHandlers) services_.installAvatarHandlers(std::move(handlers));

  AppSettings& settings = *services_.settings;
  services_.setAvatarVisible(settings.showAvatar());
  connect(&settings, &AppSettings::showAvatarChanged, this, [this](bool on) { services_.setAvatarVisible(on); });
}

void AppDelegate::routeFirstRun() {
  AppSettings& settings = *services_.settings;
  if (!settings.onboardingCompleted()) {
    services_.showOnboarding(OnboardingStep::welcome);
    return;
  }
  // A key in the keyring is known only once the keyring has been read: a
  // saved key must not be taken for a missing one.
  QPointer<AppDelegate> self(this);
  auto route = [self] {
    if (!self) return;
    AppSettings& settings = *self->services_.settings;
    if (!self->services_.isProviderReady(settings.provider())) {
      self->services_.showSettings();
    } else if (!settings.guideSeen()) {
      self->services_.showFeatureGuide();
    }
  };
  if (services_.whenReadinessKnown) {
    services_.whenReadinessKnown(route);
  } else {
    route();
  }
}

void AppDelegate::application(const QStringList& urls) {
  std::vector<std::string> arguments;
  for (const QString& url : urls) arguments.push_back(url.toStdString());
  // A service command ("--service ask") comes along with the links.
  VelmoServices::Arguments taken;
  try {
    taken = VelmoServices::take(arguments);
  } catch (const VelmoServices::Failure& failure) {
    logLine(failure.what());
    taken = VelmoServices::Arguments{arguments, std::nullopt};
  }
  for (const std::string& url : taken.others) VelmoLinks::handle(url, services_);
  if (taken.request) VelmoServices::perform(*taken.request, services_);
}

void AppDelegate::applicationWillExit(bool onGuiThread) {
  if (terminated_) return;
  terminated_ = true;
  if (onGuiThread) {
    services_.saveMeetingForQuit();
    services_.saveStickyNotes();
  }
  if (services_.finishWrites) services_.finishWrites();
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  services_.saveMeetingForQuit();
  services_.saveStickyNotes();
  services_.stopToolServers();
  // Then the app's own work ends before the application object goes: the
  // keys are let go, the timers stop, the workers end and the stores write.
  if (triggerRetry_ != nullptr) triggerRetry_->stop();
  if (holdTimer_ != nullptr) holdTimer_->stop();
  if (notesHoldTimer_ != nullptr) notesHoldTimer_->stop();
  if (trigger_->isRunning()) trigger_->stop();
  services_.hotKeys->unregisterAll();
  if (services_.finishWork) services_.finishWork();
}

}  // namespace velmo
