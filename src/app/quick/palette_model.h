// PaletteModel: the model behind the command palette. From the one line the
// user types it computes the rows: a new sticky note, a calculation, a unit
// conversion, a timer, matching commands, installed apps, clipboard entries,
// sticky notes and, always last, the line as a question to the assistant;
// perform() carries out the row the user picks.
//
// items() is computed afresh on every read from the query and the stores it
// consults. The installed apps (the desktop entries of the XDG application
// folders) are read on a worker thread the first time a query needs them,
// and again whenever those folders change (an app installed, renamed or
// removed), watched from then on; appsChanged() says a reading arrived. An
// app that fails to start says so in a toast. GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/model/captured_context.h"
#include "core/desktop_entries.h"
#include "core/sound_design.h"
#include "core/sticky_notes.h"

class QFileSystemWatcher;
class QTimer;

namespace velmo {

class AppSettings;
class ClipboardStore;
class Pasteboard;
class StickyNoteStore;
class TimerCenter;

class PaletteModel : public QObject {
  Q_OBJECT

 public:
  struct Item {
    struct Copy {
      std::string text;
    };
    struct Timer {
      std::int64_t seconds = 0;
      std::string label;
    };
    // An installed app, by its desktop entry file.
    struct Open {
      std::string desktopFile;
    };
    struct Run {
      std::function<void()> run;
    };
    struct Ask {
      std::string text;
    };
    struct Paste {
      std::string text;
    };
    using Action = std::variant<Copy, Timer, Open, Run, Ask, Paste>;

    std::string id;
    std::string symbol;
    std::string title;
    std::string detail;
    Action action;
  };

  // Everything the model reads and opens; standard() gives the running
  // app's. Entry points that later parts of the app provide are hooks here.
  struct Services {
    AppSettings* settings = nullptr;
    ClipboardStore* clipboard = nullptr;
    StickyNoteStore* stickyNotes = nullptr;
    TimerCenter* timers = nullptr;
    Pasteboard* pasteboard = nullptr;
    std::function<void(SoundDesign::Sound)> playCue;
    std::function<void(const QString& text, const QString& symbol, double seconds)> showToast;
    // The installed apps; called on a worker thread.
    std::function<std::vector<desktop_entries::Application>()> listApps;
    // The folders whose changes make the apps be read again; called on a
    // worker thread. None: the apps are read once.
    std::function<std::vector<std::string>()> appFolders;
    // Starts the app; `done` gets false and the sentence to show when it
    // could not be started (on the GUI thread).
    std::function<void(const std::string& desktopFile, std::function<void(bool ok, std::string message)> done)>
        launchApp;
    // Puts the text after the context's selection (or at its caret) in the
    // context's app; leaves it on the clipboard when the app cannot be
    // brought back.
    std::function<void(const std::string& text, const CapturedContext& context)> insertText;
    // Orders the palette's panel out.
    std::function<void()> hidePalette;
    // Shows the orb for the context and sends the prompt when there is one.
    std::function<void(const CapturedContext& context, const std::optional<std::string>& prompt)> openOrb;
    std::function<void()> showSearch;
    std::function<void()> showClipboardHistory;
    std::function<void()> showStickyNotes;
    std::function<void()> showMeetingNotes;
    std::function<void()> startMeetingNotes;
    std::function<void()> grabText;
    std::function<void()> translateScreen;
    std::function<void()> showSettings;
    std::function<void()> showGuide;
    std::function<void(std::string_view text, StickyNote::Color color)> saveNoteQuietly;
    std::string locale;  // of numbers and durations; empty: the user's

    static Services standard();
    // The settings window and the feature guide stand above the palette;
    // the shell hands their openers over at start, and standard() calls
    // whatever was handed over last.
    static void setWindowOpeners(std::function<void()> showSettings, std::function<void()> showGuide);
  };

  // One fixed command: its title, lower-case keywords, symbol and action.
  struct Command {
    std::string title;
    std::string words;
    std::string symbol;
    std::function<void()> run;
  };

  static constexpr std::size_t maxApps = 4;
  // Changes of the app folders come in bursts (a package installs many
  // files): the apps are read again once this long passed without one.
  static constexpr int rescanDelayMs = 300;
  static constexpr double launchFailureSeconds = 5.0;
  static constexpr std::size_t maxClipboardRows = 3;
  static constexpr std::size_t maxNoteRows = 3;
  static constexpr std::size_t titleLength = 80;

  explicit PaletteModel(Services services = Services::standard(), QObject* parent = nullptr);
  ~PaletteModel() override;

  const std::string& query() const { return query_; }
  void setQuery(std::string query);
  int selection() const { return selection_; }
  void setSelection(int selection);
  const std::optional<CapturedContext>& context() const { return context_; }
  void setContext(std::optional<CapturedContext> context);

  // The rows for the current query.
  std::vector<Item> items();
  // The ten commands, in their order.
  std::vector<Command> commands();
  // Hides the palette, then carries out the row's action.
  void perform(const Item& item);
  // Hides the palette and opens the orb for the captured context, sending
  // the prompt when one is given; without a context it only hides.
  void openVelmo(const std::optional<std::string>& prompt = std::nullopt);

  // The installed apps as last read; empty before the first reading.
  const std::vector<desktop_entries::Application>& apps() const { return apps_; }
  bool appsLoaded() const { return appsLoaded_; }
  // The folders being watched for changes.
  std::vector<std::string> watchedFolders() const;

 signals:
  void queryChanged();
  void selectionChanged();
  void appsChanged();

 private:
  void loadApps();
  void appsRead(std::vector<desktop_entries::Application> found, std::vector<std::string> folders);
  void foldersChanged();
  void hide();

  Services services_;
  std::string query_;
  int selection_ = 0;
  std::optional<CapturedContext> context_;
  std::vector<desktop_entries::Application> apps_;
  bool appsRequested_ = false;
  bool appsLoaded_ = false;
  bool scanning_ = false;
  bool rescanWanted_ = false;
  std::unique_ptr<QFileSystemWatcher> watcher_;
  QTimer* rescanTimer_ = nullptr;
  std::jthread appScan_;
};

}  // namespace velmo
