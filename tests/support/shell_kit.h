// Test kit for the shell: ShellServices whose every call is written down in
// order and acts on a small stand-in of the app (an orb with a real session
// on an OrbKit, panels that are visible or not, sticky notes, the avatar),
// and a hotkey centre over grabs in memory. Header only.
#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/shell/hot_key_center.h"
#include "app/shell/shell_services.h"
#include "orb_kit.h"
#include "platform/global_hotkeys.h"

namespace velmo::test {

class ShellKit {
 public:
  struct ToastRecord {
    std::string text;
    std::string symbol;
    bool busy = false;
    std::optional<double> seconds;
    std::optional<Toast::Action> action;
    bool whole = false;  // shown whole, not cut to two lines
  };

  // Sessions answer from a script: nothing here reaches a model service.
  explicit ShellKit(const std::string& root) : orb(root) {
    orb.backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{ScriptedBackend::answer({"Done."})});
  }

  OrbKit orb;
  InMemoryGlobalHotkeys hotkeys;
  HotKeyCenter hotKeyCenter{hotkeys};

  // Every call the shell made, in order ("showOrb", "startRoutines", ...).
  std::vector<std::string> calls;
  std::vector<ToastRecord> toasts;

  // The orb.
  bool orbVisible = false;
  // How often the first orb's parts were made ahead (its own count: it comes
  // a while after the launch, whenever the event loop gets there).
  int orbPrepared = 0;
  std::unique_ptr<OrbSession> session;
  CapturedContext context;  // what a capture gives
  std::vector<bool> captureFallbacks;
  // The app in front as the shell asks for it, and the apps it asked to
  // capture by name (nothing: the one in front).
  std::optional<RunningApplication> frontApp;
  std::vector<std::optional<RunningApplication>> capturedApps;
  std::optional<CapturedContext> shownContext;
  std::optional<QRectF> shownAnchor;
  bool shownFromAvatar = false;
  // A capture answers from the event loop, as the real one does.
  bool captureLater = true;

  // The avatar.
  ShellServices::AvatarHandlers avatarHandlers;
  std::optional<QRectF> avatarFrame;
  std::optional<bool> avatarVisible;

  // Panels.
  bool searchVisible = false;
  bool clipboardVisible = false;
  bool stickyVisible = false;
  std::vector<std::tuple<std::optional<std::string>, std::optional<StickyNote::Color>, bool>> stickyShows;
  std::vector<ScreenRegion::Purpose> regions;
  std::vector<StickyNote> notes;
  std::function<void(std::string)> noteThen;
  bool noteBusy = false;
  std::optional<std::string> noteError;

  // Meetings.
  std::function<void(MeetingNotes::Phase)> phaseHandler;
  bool takingNotes = false;

  // Windows, launch steps, the desktop.
  std::vector<std::string> pageTitles = {"General", "Appearance", "Voice", "Privacy & Legal"};
  std::optional<std::string> selectedPage;
  std::vector<OnboardingStep> onboardingSteps;
  std::vector<LegalDocument> legalShown;
  bool providerReady = true;
  // Until true, readiness waits are kept in `readinessWaiters`.
  bool readinessKnown = true;
  std::vector<std::function<void()>> readinessWaiters;
  bool trusted = true;
  bool trayAvailable = false;
  bool wayland = false;
  bool updater = false;
  std::vector<Routine> routinesRun;
  std::vector<bool> clipboardHistory;
  std::vector<ThemeMode> themes;
  std::vector<std::string> expanded;
  std::vector<std::string> openedURLs;
  bool urlsOpen = true;  // whether an app takes the links opened
  int quits = 0;

  AppSettings& settings() { return orb.settings; }

  void addCall(const std::string& name) { calls.push_back(name); }
  // The calls named `name`.
  int count(const std::string& name) const {
    int n = 0;
    for (const std::string& call : calls) n += call == name;
    return n;
  }
  // The calls with the launch's own ones only (no state reads).
  const ToastRecord* lastToast() const { return toasts.empty() ? nullptr : &toasts.back(); }

  ShellServices services() {
    ShellServices s;
    s.settings = &orb.settings;
    s.hotKeys = &hotKeyCenter;

    s.captureContext = [this](bool fallback, std::function<void(CapturedContext)> done) {
      addCall("captureContext");
      captureFallbacks.push_back(fallback);
      if (!captureLater) {
        done(context);
        return;
      }
      QTimer::singleShot(0, [done = std::move(done), captured = context] { done(captured); });
    };
    s.frontmostApp = [this] { return frontApp; };
    s.captureContextOf = [this, capture = s.captureContext](std::optional<RunningApplication> app, bool fallback,
                                                           std::function<void(CapturedContext)> done) {
      capturedApps.push_back(app);
      capture(fallback, std::move(done));
    };
    s.showOrb = [this](CapturedContext captured, std::optional<QRectF> anchor, bool fromAvatar) {
      addCall("showOrb");
      if (session) session->stop();
      shownContext = captured;
      shownAnchor = anchor;
      shownFromAvatar = fromAvatar;
      session = std::make_unique<OrbSession>(std::move(captured), orb.services());
      orbVisible = true;
    };
    s.closeOrb = [this] {
      addCall("closeOrb");
      if (session) session->stop();
      session.reset();
      orbVisible = false;
    };
    s.isOrbVisible = [this] { return orbVisible; };
    s.orbSession = [this] { return session.get(); };
    s.orbTakesHeldKeys = [this] { addCall("orbTakesHeldKeys"); };
    s.prepareOrb = [this] { ++orbPrepared; };

    s.installAvatarHandlers = [this](ShellServices::AvatarHandlers handlers) {
      addCall("installAvatarHandlers");
      avatarHandlers = std::move(handlers);
    };
    s.avatarFrame = [this] { return avatarFrame; };
    s.setAvatarVisible = [this](bool visible) {
      addCall("setAvatarVisible");
      avatarVisible = visible;
    };

    s.showSearch = [this] { addCall("showSearch"); searchVisible = true; };
    s.isSearchVisible = [this] { return searchVisible; };
    s.hideSearch = [this] { addCall("hideSearch"); searchVisible = false; };
    s.showPalette = [this] { addCall("showPalette"); };
    s.togglePalette = [this] { addCall("togglePalette"); };
    s.showClipboard = [this] { addCall("showClipboard"); clipboardVisible = true; };
    s.isClipboardVisible = [this] { return clipboardVisible; };
    s.hideClipboard = [this] { addCall("hideClipboard"); clipboardVisible = false; };
    s.runScreenRegion = [this](ScreenRegion::Purpose purpose) {
      addCall("runScreenRegion");
      regions.push_back(purpose);
    };

    s.isStickyNotesVisible = [this] { return stickyVisible; };
    s.showStickyNotes = [this](std::optional<std::string> draft, std::optional<StickyNote::Color> color,
                               bool dictate) {
      addCall("showStickyNotes");
      stickyShows.emplace_back(draft, color, dictate);
      stickyVisible = true;
    };
    s.closeStickyNotes = [this] { addCall("closeStickyNotes"); stickyVisible = false; };
    s.saveNoteQuietly = [this](const std::string& text, StickyNote::Color color) {
      addCall("saveNoteQuietly");
      StickyNote note;
      note.text = text;
      note.color = color;
      note.created = dates::now();
      notes.push_back(note);
    };
    s.stickyNotes = [this] { return notes; };
    s.startNoteDictation = [this](std::function<void(std::string)> then) {
      addCall("startNoteDictation");
      noteThen = std::move(then);
      noteBusy = true;
    };
    s.stopNoteDictation = [this] { addCall("stopNoteDictation"); };
    s.isNoteDictationBusy = [this] { return noteBusy; };
    s.noteDictationError = [this] { return noteError; };

    s.followMeetingPhase = [this](std::function<void(MeetingNotes::Phase)> handler) {
      addCall("followMeetingPhase");
      phaseHandler = handler;
      handler(MeetingNotes::Phase::idle);
    };
    s.isTakingMeetingNotes = [this] { return takingNotes; };
    s.startMeetingNotes = [this] { addCall("startMeetingNotes"); };
    s.stopMeetingNotes = [this] { addCall("stopMeetingNotes"); };
    s.showMeetingWindow = [this] { addCall("showMeetingWindow"); };
    s.updateMeetingDetector = [this] { addCall("updateMeetingDetector"); };
    s.saveMeetingForQuit = [this] { addCall("saveMeetingForQuit"); };

    s.showSettings = [this] { addCall("showSettings"); };
    s.settingsPageTitles = [this] { return pageTitles; };
    s.selectSettingsPage = [this](const std::string& title) {
      addCall("selectSettingsPage");
      selectedPage = title;
    };
    s.showOnboarding = [this](OnboardingStep step) {
      addCall("showOnboarding");
      onboardingSteps.push_back(step);
    };
    s.showFeatureGuide = [this] { addCall("showFeatureGuide"); };
    s.showLegal = [this](LegalDocument document) {
      addCall("showLegal");
      legalShown.push_back(document);
    };

    s.isProviderReady = [this](Provider) { return providerReady; };
    s.whenReadinessKnown = [this](std::function<void()> then) {
      if (readinessKnown) {
        then();
      } else {
        readinessWaiters.push_back(std::move(then));
      }
    };
    s.installStarterSkills = [this] { addCall("installStarterSkills"); };
    s.startUpdates = [this] { addCall("startUpdates"); };
    s.hasUpdater = [this] { return updater; };
    s.checkForUpdates = [this] { addCall("checkForUpdates"); };
    s.updateDictateAnywhere = [this] { addCall("updateDictateAnywhere"); };
    s.accessibilityTrusted = [this] { return trusted; };
    s.startRoutines = [this] { addCall("startRoutines"); };
    s.runRoutine = [this](const Routine& routine) {
      addCall("runRoutine");
      routinesRun.push_back(routine);
    };
    s.registerServices = [this] { addCall("registerServices"); };
    s.followWatchedFolders = [this] { addCall("followWatchedFolders"); };
    s.updateClipboardHistory = [this](bool enabled) {
      addCall("updateClipboardHistory");
      clipboardHistory.push_back(enabled);
    };
    s.applyTheme = [this](ThemeMode mode) {
      addCall("applyTheme");
      themes.push_back(mode);
    };
    s.expandSnippet = [this](const std::string& trigger, std::function<void(SnippetExpansion)> done) {
      addCall("expandSnippet");
      expanded.push_back(trigger);
      if (done) done(SnippetExpansion::nothing);
    };

    s.saveStickyNotes = [this] { addCall("saveStickyNotes"); };
    s.stopToolServers = [this] { addCall("stopToolServers"); };
    s.finishWork = [this] { addCall("finishWork"); };

    s.openURL = [this](const std::string& url, std::function<void(bool, const std::string&)> done) {
      addCall("openURL");
      openedURLs.push_back(url);
      if (done) done(urlsOpen, urlsOpen ? "" : "Couldn't open it: no app on this computer opens it.");
    };
    s.quit = [this] { ++quits; };
    s.toast = [this](const QString& text, const QString& symbol, bool busy, std::optional<double> seconds,
                     std::optional<Toast::Action> action) {
      addCall("toast");
      toasts.push_back({text.toStdString(), symbol.toStdString(), busy, seconds, std::move(action)});
    };
    s.toastWhole = [this](const QString& text, const QString& symbol, std::optional<double> seconds) {
      addCall("toast");
      toasts.push_back({text.toStdString(), symbol.toStdString(), false, seconds, std::nullopt, true});
    };
    s.isTrayAvailable = [this] { return trayAvailable; };
    s.isWaylandSession = [this] { return wayland; };
    return s;
  }
};

}  // namespace velmo::test
