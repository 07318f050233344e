#include "app/quick/palette_model.h"

#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "app/foundation/app_settings.h"
#include "app/foundation/sound_player.h"
#include "app/foundation/text_inserter.h"
#include "app/foundation/toast.h"
#include "app/meetings/meeting_notes.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/command_palette.h"
#include "app/quick/screen_region.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/quick/timer_center.h"
#include "app/search/search_panel.h"
#include "core/log.h"
#include "core/quick_answers.h"
#include "core/text.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

namespace fs = std::filesystem;

// The folders to watch for the app folders: each that exists with its
// subfolders (entries there count too), and for one not made yet the
// nearest folder above it that is, to see it made. File work: off the GUI
// thread.
std::vector<std::string> watchable(const std::vector<std::string>& folders) {
  constexpr std::size_t limit = 512;
  std::set<std::string> seen;
  std::vector<std::string> out;
  auto add = [&](const fs::path& path) {
    if (out.size() < limit && seen.insert(path.string()).second) out.push_back(path.string());
  };
  for (const std::string& folder : folders) {
    std::error_code error;
    if (fs::is_directory(folder, error)) {
      add(folder);
      fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
      for (; !error && it != fs::recursive_directory_iterator() && out.size() < limit; it.increment(error))
        if (it->is_directory(error)) add(it->path());
      continue;
    }
    for (fs::path above = fs::path(folder).parent_path(); !above.empty(); above = above.parent_path()) {
      if (fs::is_directory(above, error)) {
        add(above);
        break;
      }
      if (above == above.parent_path()) break;
    }
  }
  return out;
}

struct WindowOpeners {
  std::function<void()> showSettings;
  std::function<void()> showGuide;
};

WindowOpeners& windowOpeners() {
  static WindowOpeners openers;
  return openers;
}

// Calls the opener the shell handed over, or says in the log that none was.
std::function<void()> handedOver(std::function<void()> WindowOpeners::*opener, std::string what) {
  return [opener, what = std::move(what)] {
    if (const auto& open = windowOpeners().*opener) open();
    else logLine("nothing opens " + what + " in this process");
  };
}

// Line breaks as single spaces, cut to the first `length` characters.
std::string oneLine(std::string_view text, std::size_t length) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CRLF is one break
    flat += text[i] == '\n' ? ' ' : text[i];
  }
  return text::graphemePrefix(flat, length);
}

}  // namespace

void PaletteModel::Services::setWindowOpeners(std::function<void()> showSettings, std::function<void()> showGuide) {
  windowOpeners() = {std::move(showSettings), std::move(showGuide)};
}

PaletteModel::Services PaletteModel::Services::standard() {
  Services s;
  s.settings = &AppSettings::shared();
  s.clipboard = &ClipboardStore::shared();
  s.stickyNotes = &StickyNoteStore::shared();
  s.timers = &TimerCenter::shared();
  s.pasteboard = &Pasteboard::general();
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.showToast = [](const QString& text, const QString& symbol, double seconds) {
    Toast::shared().show(text, symbol, false, seconds);
  };
  s.listApps = [] {
    return desktop_entries::scan(desktop_entries::applicationDirectories(), desktop_entries::currentOptions());
  };
  s.appFolders = [] { return desktop_entries::applicationDirectories(); };
  s.launchApp = [](const std::string& desktopFile, std::function<void(bool, std::string)> done) {
    Workspace::launchApplication(desktopFile, std::move(done));
  };
  s.insertText = [](const std::string& text, const CapturedContext& context) {
    TextInserter::insert(text, context, TextInserter::Mode::insert, {});
  };
  s.hidePalette = [] { CommandPalette::shared().hide(); };
  s.openOrb = [](const CapturedContext& context, const std::optional<std::string>& prompt) {
    OrbController& orb = OrbController::shared();
    orb.show(context);
    // Without a session the orb still opens; the question is dropped.
    OrbSession* session = orb.session();
    if (!prompt || session == nullptr) return;
    session->setDraft(*prompt);
    session->submitDraft();
  };
  s.showSearch = [] { SearchPanel::shared().show(); };
  s.showClipboardHistory = [] { ClipboardPanel::shared().show(); };
  s.showStickyNotes = [] { StickyNotesPanel::shared().show(std::nullopt, std::nullopt, false); };
  s.showMeetingNotes = [] { MeetingWindowController::shared().show(); };
  s.startMeetingNotes = [] { MeetingNotes::shared().start(); };
  s.grabText = [] { ScreenRegion::run(ScreenRegion::Purpose::grabText); };
  s.translateScreen = [] { ScreenRegion::run(ScreenRegion::Purpose::translate); };
  s.showSettings = handedOver(&WindowOpeners::showSettings, "the settings window");
  s.showGuide = handedOver(&WindowOpeners::showGuide, "the feature guide");
  s.saveNoteQuietly = [](std::string_view text, StickyNote::Color color) {
    StickyNotesPanel::saveQuietly(text, color);
  };
  return s;
}

PaletteModel::PaletteModel(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

PaletteModel::~PaletteModel() = default;

void PaletteModel::setQuery(std::string query) {
  query_ = std::move(query);
  emit queryChanged();
}

void PaletteModel::setSelection(int selection) {
  selection_ = selection;
  emit selectionChanged();
}

void PaletteModel::setContext(std::optional<CapturedContext> context) { context_ = std::move(context); }

std::vector<PaletteModel::Command> PaletteModel::commands() {
  QPointer<PaletteModel> self(this);
  const Services& s = services_;
  return {
      {"Open Velmo", "ask chat open", "sparkle",
       [self] {
         if (self) self->openVelmo();
       }},
      {"Search Everything", "search find meetings chats files", "magnifyingglass", s.showSearch},
      {"Clipboard History", "clipboard copied paste history", "doc.on.clipboard", s.showClipboardHistory},
      {"Sticky Notes", "notes sticky post-it memo remember", "note.text", s.showStickyNotes},
      {"Meeting Notes", "meeting notes calls transcripts", "list.bullet.rectangle", s.showMeetingNotes},
      {"Take Meeting Notes", "record meeting start notes", "waveform.badge.mic", s.startMeetingNotes},
      {"Grab Text from the Screen", "ocr grab text screen copy", "text.viewfinder", s.grabText},
      {"Translate Part of the Screen", "translate screen language", "character.bubble", s.translateScreen},
      {"Settings", "settings preferences options", "gearshape", s.showSettings},
      {"What Velmo Can Do", "guide help features tour", "square.grid.2x2", s.showGuide},
  };
}

std::vector<PaletteModel::Item> PaletteModel::items() {
  auto commandItem = [](const Command& command) {
    return Item{command.title, command.symbol, command.title, "Velmo", Item::Run{command.run}};
  };
  std::vector<Item> rows;
  const std::string q = text::trimHorizontal(query_);
  const std::vector<Command> all = commands();
  if (q.empty()) {
    for (std::size_t i = 0; i < 5; ++i) rows.push_back(commandItem(all[i]));
    return rows;
  }
  const std::string lower = text::lowercased(q);

  if (const auto value = QuickAnswers::calculate(q)) {
    const std::string shown = QuickAnswers::format(*value, services_.locale);
    rows.push_back({"calc", "equal", shown, "Copy the result", Item::Copy{shown}});
  }
  if (const auto conversion = QuickAnswers::convert(q)) {
    const double rounded = std::round(conversion->value * 10000) / 10000;
    const std::string shown = QuickAnswers::format(rounded, services_.locale) + " " + conversion->unit;
    rows.push_back({"convert", "arrow.left.arrow.right", shown, "Copy the result", Item::Copy{shown}});
  }
  if (const auto timer = QuickAnswers::timer(q)) {
    rows.push_back({"timer", "timer", "Start a " + TimerCenter::describe(timer->seconds, services_.locale) + " timer",
                    timer->label.empty() ? "Velmo tells you when it's done" : timer->label,
                    Item::Timer{timer->seconds, timer->label}});
  }

  for (const Command& command : all) {
    bool matches = text::lowercased(command.title).find(lower) != std::string::npos;
    for (const std::string& word : text::split(command.words, " ")) {
      if (!word.empty() && text::startsWith(word, lower)) matches = true;
    }
    if (matches) rows.push_back(commandItem(command));
  }

  if (!appsRequested_) loadApps();
  std::vector<const desktop_entries::Application*> apps;
  for (const auto& app : apps_)
    if (text::startsWith(text::lowercased(app.name), lower)) apps.push_back(&app);
  std::stable_sort(apps.begin(), apps.end(), [](const auto* a, const auto* b) {
    return text::graphemeCount(a->name) < text::graphemeCount(b->name);
  });
  for (std::size_t i = 0; i < apps.size() && i < maxApps; ++i)
    rows.push_back({apps[i]->path, "app", apps[i]->name, "Open the app", Item::Open{apps[i]->path}});

  if (services_.settings->clipboardHistory() && services_.clipboard != nullptr) {
    std::size_t added = 0;
    const std::string folded = text::foldCaseAndDiacritics(q);
    for (const auto& entry : services_.clipboard->items()) {
      if (added == maxClipboardRows) break;
      if (!services_.clipboard->matchesFolded(entry, folded)) continue;
      rows.push_back({"clip-" + entry.id, "doc.on.clipboard", oneLine(text::trim(entry.text), titleLength),
                      "Paste from the clipboard history", Item::Paste{entry.text}});
      ++added;
    }
  }

  if (text::startsWith(lower, "note ")) {
    // "note" and a space are five ASCII bytes, whatever their case.
    auto [noteText, color] = StickyNotes::parse(q.substr(5));
    if (!noteText.empty()) {
      const StickyNote::Color chosen = color.value_or(StickyNote::Color::yellow);
      QPointer<PaletteModel> self(this);
      rows.insert(rows.begin(), Item{"note", "note.text", "Stick a note: " + noteText,
                                     sticky_color::label(chosen) + " note",
                                     Item::Run{[self, noteText = noteText, chosen] {
                                       if (self && self->services_.saveNoteQuietly)
                                         self->services_.saveNoteQuietly(noteText, chosen);
                                     }}});
    }
  }

  if (services_.stickyNotes != nullptr) {
    const auto notes = StickyNotes::matching(StickyNotes::sorted(services_.stickyNotes->notes()), q);
    for (std::size_t i = 0; i < notes.size() && i < maxNoteRows; ++i)
      rows.push_back({"note-" + notes[i].id, "note.text", oneLine(notes[i].text, titleLength), "Copy this note",
                      Item::Copy{notes[i].text}});
  }

  // The key that asks from anywhere in the list.
  rows.push_back({"ask", "asterisk", "Ask Velmo: " + q, "Ctrl+Return", Item::Ask{q}});
  return rows;
}

void PaletteModel::hide() {
  if (services_.hidePalette) services_.hidePalette();
}

void PaletteModel::perform(const Item& item) {
  hide();
  std::visit(
      [&](const auto& action) {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, Item::Copy>) {
          services_.pasteboard->clearContents();
          services_.pasteboard->writeString(action.text);
          services_.playCue(SoundDesign::Sound::copy);
          services_.showToast(QString::fromStdString("Copied " + action.text), QStringLiteral("doc.on.doc"), 2.0);
        } else if constexpr (std::is_same_v<A, Item::Timer>) {
          services_.timers->start(action.seconds, action.label);
        } else if constexpr (std::is_same_v<A, Item::Open>) {
          if (!services_.launchApp) return;
          QPointer<PaletteModel> self(this);
          services_.launchApp(action.desktopFile, [self, file = action.desktopFile](bool ok, std::string message) {
            if (ok || !self) return;
            logLine("couldn't start " + file + ": " + message);
            self->services_.playCue(SoundDesign::Sound::error);
            self->services_.showToast(QString::fromStdString(message), QStringLiteral("exclamationmark.circle"),
                                      launchFailureSeconds);
            // Its entry may be gone: the list is read again.
            self->foldersChanged();
          });
        } else if constexpr (std::is_same_v<A, Item::Run>) {
          if (action.run) action.run();
        } else if constexpr (std::is_same_v<A, Item::Ask>) {
          openVelmo(action.text);
        } else if constexpr (std::is_same_v<A, Item::Paste>) {
          if (!context_) {
            services_.pasteboard->clearContents();
            services_.pasteboard->writeString(action.text);
          } else {
            services_.insertText(action.text, *context_);
          }
        }
      },
      item.action);
}

void PaletteModel::openVelmo(const std::optional<std::string>& prompt) {
  hide();
  if (!context_) return;
  services_.openOrb(*context_, prompt);
}

void PaletteModel::loadApps() {
  appsRequested_ = true;
  if (!services_.listApps) {
    appsLoaded_ = true;
    return;
  }
  if (scanning_) {
    rescanWanted_ = true;
    return;
  }
  scanning_ = true;
  rescanWanted_ = false;
  // Reading every desktop entry is file work: off the GUI thread. The
  // thread is the model's, joined when it goes; a new reading starts only
  // once the last one has ended.
  appScan_ = std::jthread([this, list = services_.listApps, folders = services_.appFolders] {
    std::vector<desktop_entries::Application> found = list();
    std::vector<std::string> watched = folders ? watchable(folders()) : std::vector<std::string>{};
    QMetaObject::invokeMethod(
        this,
        [this, found = std::move(found), watched = std::move(watched)]() mutable {
          appsRead(std::move(found), std::move(watched));
        },
        Qt::QueuedConnection);
  });
}

void PaletteModel::appsRead(std::vector<desktop_entries::Application> found, std::vector<std::string> folders) {
  scanning_ = false;
  apps_ = std::move(found);
  appsLoaded_ = true;
  if (!folders.empty()) {
    if (!watcher_) {
      watcher_ = std::make_unique<QFileSystemWatcher>();
      QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, this, [this] { foldersChanged(); });
    }
    QStringList wanted;
    for (const std::string& folder : folders) wanted << QString::fromStdString(folder);
    QStringList gone;
    for (const QString& path : watcher_->directories())
      if (!wanted.contains(path)) gone << path;
    if (!gone.isEmpty()) watcher_->removePaths(gone);
    QStringList added;
    for (const QString& path : wanted)
      if (!watcher_->directories().contains(path)) added << path;
    if (!added.isEmpty()) watcher_->addPaths(added);
  }
  emit appsChanged();
  if (rescanWanted_) loadApps();
}

void PaletteModel::foldersChanged() {
  if (!appsRequested_) return;
  if (!rescanTimer_) {
    rescanTimer_ = new QTimer(this);
    rescanTimer_->setSingleShot(true);
    rescanTimer_->setInterval(rescanDelayMs);
    QObject::connect(rescanTimer_, &QTimer::timeout, this, [this] { loadApps(); });
  }
  rescanTimer_->start();
}

std::vector<std::string> PaletteModel::watchedFolders() const {
  std::vector<std::string> out;
  if (watcher_)
    for (const QString& path : watcher_->directories()) out.push_back(path.toStdString());
  return out;
}

}  // namespace velmo
