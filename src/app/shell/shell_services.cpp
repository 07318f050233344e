#include "app/shell/shell_services.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/automation/mcp_hub.h"
#include "app/automation/routine_runner.h"
#include "app/avatar/avatar_controller.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/save_notice.h"
#include "app/guides/feature_guide_controller.h"
#include "app/history/history_library.h"
#include "app/look/appearance.h"
#include "app/foundation/toast.h"
#include "app/meetings/meeting_detector.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/orb/voice_indicators.h"
#include "app/providers/provider_access.h"
#include "app/providers/usage_store.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/command_palette.h"
#include "app/quick/note_dictation.h"
#include "app/quick/palette_model.h"
#include "app/quick/snippet_expander.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/search/folder_index.h"
#include "app/search/local_search.h"
#include "app/search/memory_store.h"
#include "app/search/search_panel.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "app/foundation/desktop_session.h"
#include "app/shell/first_window.h"
#include "app/shell/hot_key_center.h"
#include "app/shell/quit_guard.h"
#include "app/shell/updates.h"
#include "app/shell/velmo_services.h"
#include "app/skills/velmo_skills.h"
#include "app/voice/dictate_anywhere.h"
#include "app/voice/voice_tasks.h"
#include "core/kept_unsaved.h"
#include "core/log.h"
#include "core/save_failures.h"
#include "platform/accessibility_reader.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

// The starter skills are written once per installation, off the GUI thread;
// the writer is waited for at quit.
std::mutex starterMutex;
std::jthread starterWriter;

void installStartersInBackground() {
  std::lock_guard lock(starterMutex);
  if (starterWriter.joinable()) return;
  starterWriter = std::jthread([] { VelmoSkills::installStartersIfNeeded(); });
}

void waitForStarters() {
  std::lock_guard lock(starterMutex);
  if (starterWriter.joinable()) starterWriter.join();
}

}  // namespace

ShellServices ShellServices::standard() {
  ShellServices s;
  s.settings = &AppSettings::shared();
  s.hotKeys = &HotKeyCenter::shared();

  s.captureContext = [](bool copyFallback, std::function<void(CapturedContext)> done) {
    ContextCapture::capture(copyFallback, std::move(done));
  };
  s.frontmostApp = [] { return Workspace::shared().frontmostApplication(); };
  s.captureContextOf = [](std::optional<RunningApplication> app, bool copyFallback,
                          std::function<void(CapturedContext)> done) {
    ContextCapture::capture(std::move(app), copyFallback, std::move(done));
  };
  s.showOrb = [](CapturedContext context, std::optional<QRectF> anchor, bool fromAvatar) {
    OrbController::shared().show(std::move(context), anchor, fromAvatar);
  };
  s.closeOrb = [] { OrbController::shared().close(); };
  s.isOrbVisible = [] { return OrbController::shared().isVisible(); };
  s.bringBackOrb = [] { return OrbController::shared().bringBack(); };
  s.orbSession = [] { return OrbController::shared().session(); };
  s.orbTakesHeldKeys = [] { OrbController::shared().takeHeldKeys(); };
  s.prepareOrb = [] { OrbController::shared().prepare(); };

  s.installAvatarHandlers = [](AvatarHandlers handlers) {
    AvatarController& avatar = AvatarController::shared();
    avatar.onClick = std::move(handlers.onClick);
    avatar.onDrop = std::move(handlers.onDrop);
    avatar.menuProvider = std::move(handlers.menuProvider);
    avatar.isOrbVisible = [] { return OrbController::shared().isVisible(); };
  };
  s.avatarFrame = [] { return AvatarController::shared().visibleFrame(); };
  s.setAvatarVisible = [](bool visible) { AvatarController::shared().setVisible(visible); };

  s.showSearch = [] { SearchPanel::shared().show(); };
  s.isSearchVisible = [] { return SearchPanel::shared().isVisible(); };
  s.hideSearch = [] { SearchPanel::shared().hide(); };
  s.showPalette = [] { CommandPalette::shared().show(); };
  s.togglePalette = [] { CommandPalette::shared().toggle(); };
  s.showClipboard = [] { ClipboardPanel::shared().show(); };
  s.isClipboardVisible = [] { return ClipboardPanel::shared().isVisible(); };
  s.hideClipboard = [] { ClipboardPanel::shared().hide(); };
  s.runScreenRegion = [](ScreenRegion::Purpose purpose) { ScreenRegion::run(purpose); };

  s.isStickyNotesVisible = [] { return StickyNotesPanel::shared().isVisible(); };
  s.showStickyNotes = [](std::optional<std::string> draft, std::optional<StickyNote::Color> color, bool dictate) {
    StickyNotesPanel::shared().show(draft, color, dictate);
  };
  s.closeStickyNotes = [] { StickyNotesPanel::shared().close(); };
  s.saveNoteQuietly = [](const std::string& text, StickyNote::Color color) {
    StickyNotesPanel::saveQuietly(text, color);
  };
  s.stickyNotes = [] { return StickyNoteStore::shared().notes(); };
  s.startNoteDictation = [](std::function<void(std::string)> then) { NoteDictation::shared().start(std::move(then)); };
  s.stopNoteDictation = [] { NoteDictation::shared().stop(); };
  s.isNoteDictationBusy = [] {
    NoteDictation& dictation = NoteDictation::shared();
    return dictation.isRecording() || dictation.starting() || dictation.isTranscribing();
  };
  s.noteDictationError = [] { return NoteDictation::shared().error(); };

  s.followMeetingPhase = [](std::function<void(MeetingNotes::Phase)> handler) {
    MeetingNotes& notes = MeetingNotes::shared();
    QObject::connect(&notes, &MeetingNotes::phaseChanged, &notes, handler);
    handler(notes.phase());
  };
  s.isTakingMeetingNotes = [] { return MeetingNotes::shared().isRecording(); };
  s.startMeetingNotes = [] { MeetingNotes::shared().start(); };
  s.stopMeetingNotes = [] { MeetingNotes::shared().stop(); };
  s.showMeetingWindow = [] { MeetingWindowController::shared().show(); };
  s.updateMeetingDetector = [] { MeetingDetector::shared().update(); };
  s.saveMeetingForQuit = [] { MeetingNotes::shared().saveForQuit(); };

  s.showSettings = [] { SettingsWindowController::shared().show(); };
  s.settingsPageTitles = [] {
    std::vector<std::string> titles;
    for (const SettingsPage& page : SettingsPage::all()) titles.push_back(page.title.toStdString());
    return titles;
  };
  s.selectSettingsPage = [](const std::string& title) {
    SettingsWindowController::shared().model().setSelected(QString::fromStdString(title));
  };
  s.showOnboarding = [](OnboardingStep step) { OnboardingWindowController::shared().show(step); };
  s.showFeatureGuide = [] { FeatureGuideController::shared().show(); };
  // The palette's rows open the same windows.
  PaletteModel::Services::setWindowOpeners(s.showSettings, s.showFeatureGuide);
  // The orb's better-voice tip leads to the Voice page.
  BetterVoiceTip::setDefaultOpener([] {
    SettingsWindowController& settings = SettingsWindowController::shared();
    settings.model().setSelected(SettingsPage::voiceTitle);
    settings.show();
  });
  // Search results (and the clipboard panel's "Open Settings") open where
  // they live.
  LocalSearch::Openers& openers = LocalSearch::openers();
  openers.chat = [](const ConversationRecord& record) {
    OrbController& orb = OrbController::shared();
    orb.show(CapturedContext{});
    if (OrbSession* session = orb.session()) session->open(record);
  };
  // show() may select the running meeting; the meeting found comes after.
  openers.meeting = [](const std::string& id) {
    MeetingWindowController& window = MeetingWindowController::shared();
    window.show();
    window.state().setSelection(MeetingSelection::meeting(id));
  };
  openers.settings = [](const std::string& page) {
    SettingsWindowController& settings = SettingsWindowController::shared();
    settings.model().setSelected(QString::fromStdString(page));
    settings.show();
  };
  openers.failed = [](const std::string& message) {
    Toast::shared().show(QString::fromStdString(message), QStringLiteral("exclamationmark.circle"), false, 4.0);
  };
  s.showLegal = [](LegalDocument document) { LegalWindowController::shared().show(document); };

  s.isProviderReady = [](Provider provider) { return ProviderAccess::isReady(provider); };
  s.whenReadinessKnown = [](std::function<void()> then) { FirstWindow::whenReadinessKnown(std::move(then)); };
  s.installStarterSkills = &installStartersInBackground;
  s.startUpdates = [] { Updates::shared().start(); };
  s.hasUpdater = [] { return Updates::shared().hasController(); };
  s.checkForUpdates = [] { Updates::shared().checkForUpdates(); };
  s.updateDictateAnywhere = [] { DictateAnywhere::shared().update(); };
  s.accessibilityTrusted = [] { return AccessibilityReader::shared().isTrusted(); };
  s.startRoutines = [] { RoutineRunner::shared().start(); };
  s.runRoutine = [](const Routine& routine) { RoutineRunner::shared().run(routine); };
  s.registerServices = [] { VelmoServices::shared().registerProvider(); };
  s.followWatchedFolders = [] { FolderIndex::shared().follow(AppSettings::shared()); };
  s.updateClipboardHistory = [](bool enabled) { ClipboardStore::shared().update(enabled); };
  s.applyTheme = [](ThemeMode mode) { AppearanceCenter::shared().setThemeMode(mode); };
  s.expandSnippet = [](const std::string& trigger, std::function<void(SnippetExpansion)> expanded) {
    SnippetExpander::expand(trigger, std::move(expanded));
  };

  s.saveStickyNotes = [] { StickyNoteStore::shared().saveNow(); };
  s.stopToolServers = [] { MCPHub::shared().stopAll(); };
  s.settleSaves = [] {
    // There may be room now for what could not be written.
    SaveFailures::shared().retryAll();
    StickyNoteStore::shared().waitForWrites();
    ClipboardStore::shared().waitForWrites();
    HistoryLibrary::shared().waitForWrites();
    MemoryStore::shared().waitForWrites();
    UsageStore::shared().flush();
    // Last: the stores above may have written settings.
    UserDefaults::standard().flush();
  };
  s.finishWrites = [settle = s.settleSaves] {
    // The stores' last writes, and what they can't write kept in another
    // folder, on a thread of their own: a disk that doesn't answer must not
    // hold the quit (or a logout) for long.
    auto written = std::make_shared<std::promise<void>>();
    std::future<void> done = written->get_future();
    runDetached([settle, written] {
      settle();
      if (std::vector<UnsavedFile> unsaved = SaveFailures::shared().unsavedFiles(); !unsaved.empty())
        KeptUnsaved::shared().keep(unsaved);
      written->set_value();
    });
    if (done.wait_for(quitWriteLimit) == std::future_status::timeout)
      logLine("quitting before every file was written: the disk doesn't answer");
  };
  s.finishWork = [writes = s.finishWrites] {
    // The orb's conversation ends its workers as it goes.
    OrbController::shared().close();
    VoiceTasks::stopAll();
    waitForStarters();
    writes();
  };

  s.openURL = [](const std::string& url, std::function<void(bool, const std::string&)> done) {
    Workspace::open(url, [url, done = std::move(done)](bool ok, std::string message) {
      if (!ok) logLine("couldn't open " + url + ": " + message);
      if (done) done(ok, message);
    });
  };
  // Asks first while something isn't saved.
  s.quit = [settle = s.settleSaves] {
    static QuitGuard* guard = new QuitGuard(QuitGuard::Services::standard(settle));
    guard->quit();
  };
  s.toast = [](const QString& text, const QString& symbol, bool busy, std::optional<double> seconds,
               std::optional<Toast::Action> action) {
    Toast::shared().show(text, symbol, busy, seconds, std::move(action));
  };
  s.toastWhole = [](const QString& text, const QString& symbol, std::optional<double> seconds) {
    Toast::shared().showWhole(text, symbol, seconds);
  };
  s.watchSaves = [] { SaveNotice::shared(); };
  s.keptReport = [] { return KeptUnsaved::shared().report(); };
  s.lockTrouble = [] { return VelmoFolder::lockTrouble(); };
  s.withdrawToast = [](const QString& text) {
    Toast& toast = Toast::shared();
    if (toast.isShowing() && toast.model().text == text) toast.hide();
  };
  s.isTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  s.isWaylandSession = [] { return DesktopSession::isWayland(); };
  return s;
}

}  // namespace velmo
