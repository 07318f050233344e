// ShellServices: everything the shell (the launch, the tray menu, the
// hotkey routing and the links) uses of the rest of the app, as calls.
// standard() gives the running app's shared objects; tests fill in their
// own, so the shell's order and routing can be watched without opening
// windows. GUI thread.
#pragma once

#include <QRectF>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/settings_choices.h"
#include "app/foundation/toast.h"
#include "app/foundation/velmo_folder.h"
#include "app/guides/legal/legal_window_controller.h"
#include "app/guides/onboarding/onboarding_window_controller.h"
#include "app/meetings/meeting_notes.h"
#include "app/model/captured_context.h"
#include "app/model/snippet.h"
#include "app/quick/screen_region.h"
#include "core/backends.h"
#include "core/kept_unsaved.h"
#include "core/spaces.h"
#include "core/sticky_notes.h"

class QMenu;

namespace velmo {

class AppSettings;
class HotKeyCenter;
class OrbSession;

struct ShellServices {
  AppSettings* settings = nullptr;
  HotKeyCenter* hotKeys = nullptr;

  // --- The orb ---------------------------------------------------------------
  // Captures the app in front; `done` runs later on the GUI thread.
  std::function<void(bool copyFallback, std::function<void(CapturedContext)> done)> captureContext;
  // The app in front now (nothing without one), and the capture of a given
  // app's context: the tray menu notes the app in front as it opens and
  // reads that app's context once an item was chosen.
  std::function<std::optional<RunningApplication>()> frontmostApp;
  std::function<void(std::optional<RunningApplication> app, bool copyFallback,
                     std::function<void(CapturedContext)> done)>
      captureContextOf;
  // Shows the orb for the context, near `anchor` (placement coordinates)
  // when given; opens out of the avatar when `fromAvatar`.
  std::function<void(CapturedContext context, std::optional<QRectF> anchor, bool fromAvatar)> showOrb;
  std::function<void()> closeOrb;
  std::function<bool()> isOrbVisible;
  // An open orb the desktop put away ("show desktop") comes back as it was:
  // true when there was one.
  std::function<bool()> bringBackOrb;
  // The orb's conversation; null until the orb shows one.
  std::function<OrbSession*()> orbSession;
  // The keys the open shortcut held go into the orb if it stays ready for
  // them (OrbController::takeHeldKeys).
  std::function<void()> orbTakesHeldKeys;
  // Makes what the first orb needs (its window, its transition's, its views
  // drawn once), a step per turn of the event loop, so that the first orb
  // opens as quickly as later ones.
  std::function<void()> prepareOrb;

  // --- The avatar --------------------------------------------------------------
  struct AvatarHandlers {
    std::function<void()> onClick;
    std::function<void(const std::string& text)> onDrop;
    // A new menu for the avatar's context menu; the caller owns it.
    std::function<QMenu*()> menuProvider;
  };
  std::function<void(AvatarHandlers)> installAvatarHandlers;
  // The avatar window's frame (placement coordinates) while it shows.
  std::function<std::optional<QRectF>()> avatarFrame;
  std::function<void(bool)> setAvatarVisible;

  // --- Panels ----------------------------------------------------------------------
  std::function<void()> showSearch;
  std::function<bool()> isSearchVisible;
  std::function<void()> hideSearch;
  std::function<void()> showPalette;
  std::function<void()> togglePalette;
  std::function<void()> showClipboard;
  std::function<bool()> isClipboardVisible;
  std::function<void()> hideClipboard;
  std::function<void(ScreenRegion::Purpose)> runScreenRegion;

  // --- Sticky notes ----------------------------------------------------------------
  std::function<bool()> isStickyNotesVisible;
  std::function<void(std::optional<std::string> draft, std::optional<StickyNote::Color> color, bool dictate)>
      showStickyNotes;
  std::function<void()> closeStickyNotes;
  // Adds a note without opening the panel (with its own cue and toast).
  std::function<void(const std::string& text, StickyNote::Color color)> saveNoteQuietly;
  std::function<std::vector<StickyNote>()> stickyNotes;
  // Dictated notes: start (the text goes to `then`), stop, whether the
  // recorder records, is starting or transcribes, and the last error.
  std::function<void(std::function<void(std::string)> then)> startNoteDictation;
  std::function<void()> stopNoteDictation;
  std::function<bool()> isNoteDictationBusy;
  std::function<std::optional<std::string>()> noteDictationError;

  // --- Meetings ------------------------------------------------------------------
  // Calls `handler` with the notes' phase now and on every change.
  std::function<void(std::function<void(MeetingNotes::Phase)> handler)> followMeetingPhase;
  std::function<bool()> isTakingMeetingNotes;
  std::function<void()> startMeetingNotes;
  std::function<void()> stopMeetingNotes;
  std::function<void()> showMeetingWindow;
  std::function<void()> updateMeetingDetector;
  std::function<void()> saveMeetingForQuit;

  // --- Windows --------------------------------------------------------------------
  std::function<void()> showSettings;
  // The settings pages' titles in order, and the page the window opens on.
  std::function<std::vector<std::string>()> settingsPageTitles;
  std::function<void(const std::string& title)> selectSettingsPage;
  std::function<void(OnboardingStep)> showOnboarding;
  std::function<void()> showFeatureGuide;
  std::function<void(LegalDocument)> showLegal;

  // --- Launch steps ------------------------------------------------------------------
  std::function<bool(Provider)> isProviderReady;
  // Calls back once isProviderReady can be trusted (the keyring's first
  // read is done; at once when it is).
  std::function<void(std::function<void()>)> whenReadinessKnown;
  std::function<void()> installStarterSkills;
  std::function<void()> startUpdates;
  std::function<bool()> hasUpdater;
  std::function<void()> checkForUpdates;
  std::function<void()> updateDictateAnywhere;
  std::function<bool()> accessibilityTrusted;
  std::function<void()> startRoutines;
  std::function<void(const Routine&)> runRoutine;
  std::function<void()> registerServices;
  // Follows the watched-folder list (a refresh on every different list) and
  // starts the periodic reading.
  std::function<void()> followWatchedFolders;
  std::function<void(bool enabled)> updateClipboardHistory;
  std::function<void(ThemeMode)> applyTheme;
  // Expands a typed snippet trigger; `expanded` as TriggerMonitor::onSnippet's.
  std::function<void(const std::string& trigger, std::function<void(SnippetExpansion)> expanded)> expandSnippet;

  // --- Quit ----------------------------------------------------------------------
  std::function<void()> saveStickyNotes;
  // Starts stopping every tool server; returns at once.
  std::function<void()> stopToolServers;
  // Ends the workers still running and writes what the stores hold, trying
  // the saves that failed once more; what still can't be written is kept in
  // another folder (KeptUnsaved). Waits at most quitWriteLimit for the disk.
  std::function<void()> finishWork;
  // Its last part: the stores' writes and the keeping of what can't be
  // written, waiting at most quitWriteLimit for the disk.
  std::function<void()> finishWrites;
  static constexpr std::chrono::seconds quitWriteLimit{5};
  // Tries the saves that failed once more and waits until every store has
  // written what it holds (never on the GUI thread while the app runs).
  std::function<void()> settleSaves;
  // From now on, saves that fail are told on screen and tried again now and
  // then (SaveNotice).
  std::function<void()> watchSaves;
  // Why the start could not use the data folder's lock file (VelmoFolder).
  std::function<std::optional<VelmoFolder::LockTrouble>()> lockTrouble;
  // What the start put back of what the last quit kept (KeptUnsaved).
  std::function<KeptUnsaved::Report()> keptReport;

  // --- The desktop ---------------------------------------------------------------
  // Opens a link with the desktop's default app; `done` runs on the GUI
  // thread with whether an app took it, and a sentence when none did.
  std::function<void(const std::string& url, std::function<void(bool ok, const std::string& message)> done)> openURL;
  std::function<void()> quit;
  std::function<void(const QString& text, const QString& symbol, bool busy, std::optional<double> seconds,
                     std::optional<Toast::Action> action)>
      toast;
  // The same for a text shown whole, on as many lines as it takes (it names
  // a place the user has to find).
  std::function<void(const QString& text, const QString& symbol, std::optional<double> seconds)> toastWhole;
  // Hides the toast if it still says `text`: what it said is no longer so.
  std::function<void(const QString& text)> withdrawToast;
  std::function<bool()> isTrayAvailable;
  std::function<bool()> isWaylandSession;

  static ShellServices standard();
};

}  // namespace velmo
