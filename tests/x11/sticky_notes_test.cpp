// The sticky-notes board over a real desktop with two monitors: it opens on
// the pointer's screen with the keyboard in the composer, sticks a typed
// note, opens, edits, empties and deletes notes, asks the orb about one, and
// takes dictation from the private sound server's microphone, recognised on
// this computer; and the whole app sticks a note spoken while its notes
// shortcut is held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/model/shortcut.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/look/form_controls.h"
#include "app/quick/note_dictation.h"
#include "app/quick/quick_panel.h"
#include "app/quick/sticky_card.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/quick/sticky_notes_view.h"
#include "app/shell/app_delegate.h"
#include "app/shell/hot_key_center.h"
#include "app/shell/shell_services.h"
#include "app/voice/transcription.h"
#include "app/voice/voice_recorder.h"
#include "core/file_io.h"
#include "platform/audio_recorder.h"
#include "platform/boot_clock.h"
#include "process_setup.h"
#include "pulse/pulse_server.h"
#include "desktop_helpers.h"
#include "focus_pictures.h"
#include "hand_keys.h"
#include "keyboard_helpers.h"
#include "typed_keys_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

constexpr const char* kMicrophone = "velmo_notes_mic";
const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

PulseServer* gPulse = nullptr;

class PulseEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    AudioRecorder::shutdown();
    delete gPulse;
    gPulse = nullptr;
  }
};
VELMO_PROCESS_SETUP(startSoundServer) { ::testing::AddGlobalTestEnvironment(new PulseEnvironment); }

Transcription::Setup onDevice() {
  Transcription::Setup setup;
  setup.engine = VoiceEngine::onDevice;
  setup.language = "en_US";
  return setup;
}

// Clicks at a point of a widget, as the user.
void clickAt(QWidget* widget, QPoint point) {
  const QPoint global = widget->mapToGlobal(point);
  xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
  xdotool({"click", "1"});
}

// The private sound server with the speech source as the default microphone.
void startPulse() {
  if (gPulse) return;
  gPulse = new PulseServer;
  ASSERT_TRUE(gPulse->isRunning()) << gPulse->log();
  gPulse->exportEnvironment();
  ASSERT_TRUE(gPulse->addSpeechSource(kMicrophone));
  ASSERT_TRUE(gPulse->setDefaultSource(kMicrophone));
}

void speak() {
  const auto speech = gPulse->playIntoSource(kMicrophone, kGoForward);
  ASSERT_TRUE(speech->waitForEnd(15s));
}

class StickyNotesDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPulse());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(std::getenv("HOME")) + "/sticky-desktop-" + info->name();
    std::filesystem::remove_all(dir_);
    file_ = dir_ + "/StickyNotes.json";
    store_ = std::make_unique<StickyNoteStore>(file_);
    ASSERT_TRUE(waitUntil([&] { return store_->isLoaded(); }));

    NoteDictation::Services voice = NoteDictation::Services::standard();
    voice.transcribe = [](const std::string& file, auto done) {
      Transcription::transcribe(file, onDevice(), {}, [done](Transcription::Result result) {
        done(std::move(result.text), std::move(result.error));
      });
    };
    voice.playCue = [](SoundDesign::Sound) {};
    dictation_ = std::make_unique<NoteDictation>(nullptr, voice);

    StickyPanelModel::Services model = StickyPanelModel::Services::standard();
    model.store = store_.get();
    model.dictation = dictation_.get();
    model.playCue = [](SoundDesign::Sound) {};
    StickyNotesPanel::Services panel = StickyNotesPanel::Services::standard();
    panel_ = std::make_unique<StickyNotesPanel>(panel, model);
  }
  void TearDown() override {
    if (panel_) panel_->close();
    panel_.reset();
    dictation_.reset();
    Toast::shared().hide();
  }

  StickyNotesView* view() const { return panel_->view(); }
  bool fileHolds(const std::string& text) const {
    try {
      return file_io::readFile(file_).find(text) != std::string::npos;
    } catch (...) {
      return false;
    }
  }
  // Opens the board and waits until it has the keyboard.
  void open() {
    panel_->show(std::nullopt, std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return panel_->isVisible() && activeWindow() == panel_->panel()->winId(); }, 20s))
        << "the window manager kept another window active";
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->composer(); }, 20s))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus")
        << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
  }
  std::string dir_;
  std::string file_;
  std::unique_ptr<StickyNoteStore> store_;
  std::unique_ptr<NoteDictation> dictation_;
  std::unique_ptr<StickyNotesPanel> panel_;
};

// Typing steadily into an open note, 8 keys a second and never a pause of
// half a second: the note is written while the typing goes on (at least
// every 2 s), so a crash would lose only its last moments.
TEST_F(StickyNotesDesktop, SteadyTypingInANoteIsWrittenWhileItGoesOn) {
  const StickyNote note = *store_->add("Steady:", StickyNote::Color::yellow);
  store_->waitForWrites();
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(waitUntil([&] { return view()->grid()->card(note.id) != nullptr; }));
  StickyCard* card = view()->grid()->card(note.id);
  clickAt(card, card->body().center().toPoint() - QPoint(0, 30));
  ASSERT_TRUE(waitUntil([&] { return view()->editor()->isVisible(); }));
  clickAt(view()->editor()->text(), QPoint(200, 10));
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->editor()->text(); }));
  xdotool({"key", "End"});
  const std::string typed = " one two three four five six seven eight nine ten eleven twelve";
  auto typing = std::async(std::launch::async, [&] { return run({"xdotool", "type", "--delay", "125", typed}, 60s); });
  const auto typingEnded = [&] { return typing.wait_for(0s) == std::future_status::ready; };
  bool writtenWhileTyping = false;
  ASSERT_TRUE(waitUntil([&] {
    if (!fileHolds("Steady:" + typed.substr(0, 12))) return false;
    writtenWhileTyping = !typingEnded();
    return true;
  }, 60s));
  EXPECT_TRUE(writtenWhileTyping) << "written only once the typing stopped";
  ASSERT_TRUE(waitUntil(typingEnded, 60s));
  EXPECT_EQ(typing.get().status, 0);
  ASSERT_TRUE(waitUntil([&] { return store_->note(note.id)->text == "Steady:" + typed; }));
}

TEST_F(StickyNotesDesktop, OpensOnThePointersScreenAndSticksEditsAndDeletesNotes) {
  ASSERT_EQ(run({"xrandr", "--setmonitor", "left", "640/169x800/254+0+0", "screen"}).status, 0);
  ASSERT_EQ(run({"xrandr", "--setmonitor", "right", "640/169x800/254+640+0", "none"}).status, 0);
  struct Restore {
    ~Restore() {
      run({"xrandr", "--delmonitor", "right"});
      run({"xrandr", "--delmonitor", "left"});
    }
  } restore;
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::screens().size() == 2; }, 20s));
  xdotool({"mousemove", "900", "400"});
  ASSERT_TRUE(waitUntil([] { return QCursor::pos().x() == 900; }));

  open();
  const QRect frame = panel_->panel()->geometry();
  EXPECT_EQ(frame.x() + frame.width() / 2, 640 + 320);
  EXPECT_EQ(frame.y(), 80);  // a tenth of the 800-point height below the top

  // Typing and Ctrl+Return stick the note; the file is written at once.
  xdotool({"type", "--delay", "20", "milk and eggs"});
  ASSERT_TRUE(waitUntil([&] { return panel_->model().draft() == "milk and eggs"; }));
  xdotool({"key", "ctrl+Return"});
  ASSERT_TRUE(waitUntil([&] { return store_->notes().size() == 1; }));
  EXPECT_EQ(panel_->model().draft(), "");
  store_->waitForWrites();
  EXPECT_TRUE(fileHolds("\"text\":\"milk and eggs\""));

  // A click on the card opens the note; an edit is written 0.5 s later.
  const std::string id = store_->notes()[0].id;
  ASSERT_TRUE(waitUntil([&] { return view()->grid()->card(id) != nullptr; }));
  StickyCard* card = view()->grid()->card(id);
  clickAt(card, card->body().center().toPoint() - QPoint(0, 30));
  ASSERT_TRUE(waitUntil([&] { return view()->editor()->isVisible(); }));
  clickAt(view()->editor()->text(), QPoint(200, 10));
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->editor()->text(); }));
  xdotool({"key", "End"});
  xdotool({"type", "--delay", "20", " today"});
  ASSERT_TRUE(waitUntil([&] { return store_->note(id)->text == "milk and eggs today"; }));
  EXPECT_TRUE(store_->hasPendingSave());
  EXPECT_TRUE(waitUntil([&] {
    store_->waitForWrites();
    return fileHolds("milk and eggs today");
  }));

  // Escape closes the note and leaves the board up.
  xdotool({"key", "Escape"});
  ASSERT_TRUE(waitUntil([&] { return !view()->editor()->isVisible(); }));
  EXPECT_TRUE(panel_->isVisible());

  // Emptied and Done (Ctrl+Return with a note open): the note is gone.
  panel_->model().setEditing(id);
  ASSERT_TRUE(waitUntil([&] { return view()->editor()->isVisible(); }));
  view()->editor()->text()->selectAll();
  view()->editor()->text()->textCursor().removeSelectedText();
  xdotool({"key", "ctrl+Return"});
  ASSERT_TRUE(waitUntil([&] { return store_->notes().empty(); }));
  // The note is closed at once; its card then shrinks away.
  EXPECT_EQ(panel_->model().editing(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !view()->editor()->isVisible(); }));
  store_->waitForWrites();
  EXPECT_FALSE(fileHolds("milk"));

  // The trash key, the toast, and its Undo.
  const StickyNote kept = *store_->add("call the plumber", StickyNote::Color::blue);
  panel_->model().setEditing(kept.id);
  ASSERT_TRUE(waitUntil([&] { return view()->editor()->isVisible(); }));
  SquareKey* trash = view()->editor()->deleteKey();
  clickAt(trash, QPoint(16, 16));
  ASSERT_TRUE(waitUntil([&] { return store_->notes().empty(); }));
  EXPECT_FALSE(view()->editor()->isVisible());
  ASSERT_TRUE(Toast::shared().model().action.has_value());
  EXPECT_EQ(Toast::shared().model().text.toStdString(), "Note deleted");
  EXPECT_EQ(Toast::shared().model().action->title.toStdString(), "Undo");
  Toast::shared().model().action->run();
  ASSERT_EQ(store_->notes().size(), 1u);
  EXPECT_EQ(store_->notes()[0].id, kept.id);

  // With no note open, Escape closes the board.
  ASSERT_TRUE(activate(panel_->panel()->winId()));
  xdotool({"key", "Escape"});
  EXPECT_TRUE(waitUntil([&] { return !panel_->isVisible(); }));
}

// Every showing takes the keyboard, not only the first: after the board
// closed (by Escape, or by its owner) it opens active for Qt as well as for
// the window manager, and typing reaches the composer.
TEST_F(StickyNotesDesktop, EachShowingTakesTheKeyboard) {
  for (int showing = 1; showing <= 4; ++showing) {
    SCOPED_TRACE("showing " + std::to_string(showing));
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(QGuiApplication::focusWindow(), panel_->panel()->windowHandle());
    const std::string typed = "note " + std::to_string(showing);
    xdotool({"type", "--delay", "20", typed});
    ASSERT_TRUE(waitUntil([&] { return panel_->model().draft() == typed; })) << panel_->model().draft();
    panel_->model().setDraft({});
    if (showing == 3) {
      panel_->close();
    } else {
      xdotool({"key", "Escape"});
    }
    ASSERT_TRUE(waitUntil([&] { return !panel_->isVisible(); }));
  }
}

// The colour is picked first, then typed at once: the keyboard stays in the
// composer, so no keystroke is lost; the same with the colours of an open
// note and its text.
TEST_F(StickyNotesDesktop, PickingAColourFirstLosesNoTyping) {
  open();
  QAbstractButton* pink = view()->draftSwatches()->chip(StickyNote::Color::pink);
  clickAt(pink, QPoint(14, 14));
  ASSERT_TRUE(waitUntil([&] { return panel_->model().draftColor() == StickyNote::Color::pink; }));
  EXPECT_EQ(QApplication::focusWidget(), view()->composer());
  xdotool({"type", "--delay", "20", "water plants"});
  ASSERT_TRUE(waitUntil([&] { return panel_->model().draft() == "water plants"; }))
      << panel_->model().draft();
  xdotool({"key", "ctrl+Return"});
  ASSERT_TRUE(waitUntil([&] { return store_->notes().size() == 1; }));
  EXPECT_EQ(store_->notes()[0].color, StickyNote::Color::pink);

  const std::string id = store_->notes()[0].id;
  panel_->model().setEditing(id);
  ASSERT_TRUE(waitUntil([&] { return view()->editor()->isVisible(); }));
  clickAt(view()->editor()->text(), QPoint(200, 10));
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->editor()->text(); }));
  clickAt(view()->editor()->swatches()->chip(StickyNote::Color::green), QPoint(14, 14));
  ASSERT_TRUE(waitUntil([&] { return store_->note(id)->color == StickyNote::Color::green; }));
  xdotool({"key", "End"});
  xdotool({"type", "--delay", "20", " today"});
  EXPECT_TRUE(waitUntil([&] { return store_->note(id)->text == "water plants today"; })) << store_->note(id)->text;
}

// A note opened with a click, also after a search, takes the keyboard with
// its caret after its text: what the user types goes into the note and not
// into the composer under the backdrop (or the search field), Tab goes round
// the note, and Done gives the keyboard back to the composer.
TEST_F(StickyNotesDesktop, AnOpenedNoteTakesTheKeyboard) {
  for (int i = 0; i < 50; ++i)
    store_->add("note " + std::to_string(i) + (i == 17 ? " lighthouse" : ""), StickyNote::Color::yellow);
  open();
  struct Case {
    const char* name;
    const char* search;  // typed into "Search notes" first
    bool byMenu;         // "Edit" in the card's menu
  };
  for (const Case& c : {Case{"a click", "", false}, Case{"a search, then a click", "lighthouse", false},
                        Case{"the card's menu", "", true}}) {
    SCOPED_TRACE(c.name);
    if (*c.search) {
      clickAt(view()->searchField(), view()->searchField()->rect().center());
      ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->searchField(); }));
      xdotool({"type", "--delay", "20", c.search});
      ASSERT_TRUE(waitUntil([&] { return view()->shownNotes().size() == 1; }));
    }
    const StickyNote note = view()->shownNotes().front();
    ASSERT_TRUE(waitUntil([&] { return view()->grid()->card(note.id) != nullptr; }));
    StickyCard* card = view()->grid()->card(note.id);
    const QPoint global = card->mapToGlobal(card->body().center().toPoint() - QPoint(0, 30));
    xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
    if (c.byMenu) {
      // The menu runs a loop of its own: "Edit" is clicked once it shows.
      bool picked = false;
      QTimer pick;
      QObject::connect(&pick, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (picked || menu == nullptr || !menu->isVisible()) return;
        for (QAction* action : menu->actions()) {
          if (action->text() != QStringLiteral("Edit")) continue;
          picked = true;
          const QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
          xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())});
          xdotool({"click", "1"});
        }
      });
      pick.start(20);
      xdotool({"click", "3"});
      ASSERT_TRUE(waitUntil([&] { return picked; }));
    } else {
      xdotool({"click", "1"});
    }
    ASSERT_TRUE(waitUntil([&] { return panel_->model().editing() == note.id && view()->editor()->isVisible(); }));
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    // Tab and Shift+Tab between the words go round the note's own keys and
    // back into its text, never onto the board under it.
    xdotool({"type", "--delay", "20", " typed"});
    xdotool({"key", "--delay", "20", "Tab", "Tab", "shift+Tab", "Tab", "shift+Tab", "shift+Tab"});
    xdotool({"type", "--delay", "20", " here"});
    const std::string typed = note.text + " typed here";
    ASSERT_TRUE(waitUntil([&] { return store_->note(note.id)->text == typed; }))
        << store_->note(note.id)->text << " / draft: " << panel_->model().draft()
        << " / search: " << view()->searchField()->text().toStdString();

    xdotool({"key", "ctrl+Return"});
    ASSERT_TRUE(waitUntil([&] { return !panel_->model().editing().has_value(); }));
    EXPECT_EQ(store_->note(note.id)->text, typed);
    EXPECT_EQ(panel_->model().draft(), "");
    // The keyboard is back in the composer.
    xdotool({"type", "--delay", "20", "next"});
    EXPECT_TRUE(waitUntil([&] { return panel_->model().draft() == "next"; })) << panel_->model().draft();
    panel_->model().setDraft({});
    panel_->model().setQuery({});
  }
}

// The keys that reach a note from the composer: Tab until a card has the
// keyboard (the board's colours and search field come first), then the
// arrows to the note, pressed as `hands` press them or at once.
StickyCard* focusedCard() { return qobject_cast<StickyCard*>(QApplication::focusWidget()); }

std::string focusedName() {
  QWidget* w = QApplication::focusWidget();
  return w ? std::string(w->metaObject()->className()) + " \"" + w->accessibleName().toStdString() + "\"" : "nothing";
}

class StickyNotesKeyboard : public StickyNotesDesktop {
 protected:
  void press(bool hands, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    if (hands) {
      ASSERT_EQ(pressLikeHands(keys), 0);
    } else {
      std::vector<std::string> arguments = {"key", "--delay", "30"};
      arguments.insert(arguments.end(), keys.begin(), keys.end());
      xdotool(arguments);
    }
  }
  // Tab from wherever the keyboard is until `there` holds; at most ten
  // stops on the way.
  void tabUntil(const std::function<bool()>& there, const char* what) {
    for (int tabs = 0; tabs < 10 && !there(); ++tabs) {
      QWidget* before = QApplication::focusWidget();
      xdotool({"key", "Tab"});
      ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; })) << "Tab stayed on " << focusedName();
    }
    ASSERT_TRUE(there()) << "ten Tabs never reached " << what << "; the keyboard is on " << focusedName();
  }
  void tabToCards() { tabUntil([] { return focusedCard() != nullptr; }, "a card"); }
  // The keyboard on the card of the note with this text.
  void reach(const std::string& text, bool hands) {
    ASSERT_NO_FATAL_FAILURE(tabToCards());
    const auto& shown = view()->shownNotes();
    const auto target = std::find_if(shown.begin(), shown.end(), [&](const StickyNote& n) { return n.text == text; });
    ASSERT_NE(target, shown.end()) << text;
    std::vector<std::string> keys = {"Home"};
    keys.insert(keys.end(), std::size_t(target - shown.begin()), "Right");
    ASSERT_NO_FATAL_FAILURE(press(hands, keys));
    ASSERT_TRUE(waitUntil([&] { return focusedCard() != nullptr && focusedCard()->note().id == target->id; }))
        << "the keyboard is on " << focusedName();
  }
  std::optional<StickyNote> noteWith(const std::string& text) const {
    for (const StickyNote& n : store_->notes())
      if (n.text == text) return n;
    return std::nullopt;
  }
  // The open note, its text having the keyboard.
  bool noteOpen(const std::string& text) const {
    const auto note = noteWith(text);
    return note && panel_->model().editing() == note->id && view()->editor()->isVisible() &&
           QApplication::focusWidget() == view()->editor()->text();
  }
};

// A keyboard-only user reaches the notes by Tab and the arrows, opens one
// with Return (or from the search field with Down or Return), edits it,
// and copies, pins, recolours and deletes notes from a card's menu (the
// Menu key or Shift+F10) or the open note's keys: each row one such use,
// with keys pressed at once or as hands press them (held 80-120 ms, the
// next going down before the last is up).
TEST_F(StickyNotesKeyboard, EveryNoteIsOpenedAndWorkedByTheKeys) {
  for (const auto& [text, color] : std::vector<std::pair<std::string, StickyNote::Color>>{
           {"Buy stamps", StickyNote::Color::pink},
           {"Call the bakery", StickyNote::Color::yellow},
           {"Water the ferns", StickyNote::Color::blue},
           {"Book the dentist", StickyNote::Color::green},
           {"Plan the trip", StickyNote::Color::orange}})
    store_->add(text, color);
  ASSERT_NO_FATAL_FAILURE(open());
  struct Row {
    const char* name;
    const char* note;   // the card the arrows go to ("": none, the search field)
    const char* typed;  // typed into "Search notes" first
    bool hands;
    std::vector<std::string> keys;
    std::function<void()> check;
  };
  const auto clipboardHolds = [](const std::string& text) {
    return waitUntil([&] { return clipboardBytes("UTF8_STRING") == text; });
  };
  const Row rows[] = {
      {"Return opens the card; typing goes into it; Escape gives the keyboard back to the card", "Water the ferns", "",
       false, {"Return"},
       [&] {
         ASSERT_TRUE(waitUntil([&] { return noteOpen("Water the ferns"); })) << focusedName();
         xdotool({"type", "--delay", "20", " today"});
         ASSERT_TRUE(waitUntil([&] { return noteWith("Water the ferns today").has_value(); }));
         xdotool({"key", "Escape"});
         ASSERT_TRUE(waitUntil([&] { return !panel_->model().editing(); }));
         EXPECT_TRUE(waitUntil([&] { return focusedCard() && focusedCard()->note().text == "Water the ferns today"; }))
             << focusedName();
         EXPECT_TRUE(panel_->isVisible());
       }},
      {"the same by hands", "Book the dentist", "", true, {"Return"},
       [&] {
         ASSERT_TRUE(waitUntil([&] { return noteOpen("Book the dentist"); })) << focusedName();
         ASSERT_EQ(pressLikeHands(keysOf(" Soon")), 0);
         ASSERT_TRUE(waitUntil([&] { return noteWith("Book the dentist Soon").has_value(); }))
             << store_->note(*panel_->model().editing())->text;
         ASSERT_EQ(pressLikeHands({"Escape"}), 0);
         EXPECT_TRUE(waitUntil([&] { return focusedCard() && focusedCard()->note().text == "Book the dentist Soon"; }))
             << focusedName();
       }},
      {"the Menu key, then Copy", "Call the bakery", "", false, {"Menu", "Down", "Return"},
       [&] { EXPECT_TRUE(clipboardHolds("Call the bakery")); }},
      {"the Menu key, then Pin to the Front", "Buy stamps", "", true, {"Menu", "Down", "Down", "Down", "Down", "Return"},
       [&] {
         EXPECT_TRUE(waitUntil([&] { return noteWith("Buy stamps")->pinned; }));
         // Pinned, the note leads the board; the keyboard went with it.
         EXPECT_TRUE(waitUntil([&] { return view()->shownNotes().front().text == "Buy stamps"; }));
         EXPECT_TRUE(focusedCard() && focusedCard()->note().text == "Buy stamps") << focusedName();
       }},
      {"Shift+F10, then Colour, Green", "Call the bakery", "", true,
       {"shift+F10", "Down", "Down", "Down", "Right", "Down", "Down", "Down", "Return"},
       [&] { EXPECT_TRUE(waitUntil([&] { return noteWith("Call the bakery")->color == StickyNote::Color::green; })); }},
      {"the Menu key, then Delete: the keyboard goes to the card in its place", "Water the ferns today", "", false,
       {"Menu", "Up", "Return"},
       [&] {
         ASSERT_TRUE(waitUntil([&] { return !noteWith("Water the ferns today"); }));
         EXPECT_TRUE(waitUntil([&] { return focusedCard() != nullptr; })) << focusedName();
         EXPECT_TRUE(panel_->isVisible());
       }},
      {"a search, then Down and Return", "", "dentist", false, {"Down", "Return"},
       [&] { EXPECT_TRUE(waitUntil([&] { return noteOpen("Book the dentist Soon"); })) << focusedName(); }},
      {"a search, then Return, by hands", "", "bakery", true, {"Return"},
       [&] { EXPECT_TRUE(waitUntil([&] { return noteOpen("Call the bakery"); })) << focusedName(); }},
      // In the open note: Tab reaches its colours (the arrows choose), its
      // microphone, pin, copy and delete keys and Done.
      {"an open note's colours and pin key", "Plan the trip", "", true, {"Return", "Tab", "Right", "Tab", "Tab", "space"},
       [&] {
         EXPECT_TRUE(waitUntil([&] {
           const auto note = noteWith("Plan the trip");
           return note->pinned && note->color == StickyNote::Color::purple;
         }));
         EXPECT_EQ(QApplication::focusWidget(), view()->editor()->pinKey()) << focusedName();
       }},
      {"an open note's delete key", "Plan the trip", "", false, {"Return", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"},
       [&] {
         ASSERT_TRUE(waitUntil([&] { return !noteWith("Plan the trip"); }));
         EXPECT_FALSE(panel_->model().editing());
         EXPECT_TRUE(waitUntil([&] { return focusedCard() != nullptr; })) << focusedName();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the composer, no note open.
    if (panel_->model().editing()) view()->closeEditor();
    ASSERT_TRUE(waitUntil([&] { return !view()->editor()->isVisible(); }));
    panel_->model().setQuery({});
    view()->composer()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->composer(); }));
    if (*row.note) {
      ASSERT_NO_FATAL_FAILURE(reach(row.note, row.hands));
    } else {
      ASSERT_NO_FATAL_FAILURE(
          tabUntil([&] { return QApplication::focusWidget() == view()->searchField(); }, "the search field"));
      xdotool({"type", "--delay", "20", row.typed});
      ASSERT_TRUE(waitUntil([&] { return view()->shownNotes().size() == 1; }));
    }
    ASSERT_NO_FATAL_FAILURE(press(row.hands, row.keys));
    ASSERT_NO_FATAL_FAILURE(row.check());
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  }
}

// What a screen reader finds of the board, read from another process: the
// card with the keyboard is a focused push button named after its note,
// its action "Press" opens the note, and the open note's text is a named
// field that has the keyboard.
TEST_F(StickyNotesKeyboard, AReaderOpensANoteByItsCard) {
  store_->add("Call the bakery", StickyNote::Color::yellow);
  store_->add("Water the ferns", StickyNote::Color::blue);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(tabToCards());
  const auto focusedNode = [] {
    for (const AccessibleNode& node : accessibleTree(getpid()))
      if (node.has("focused")) return node;
    return AccessibleNode{};
  };
  EXPECT_TRUE(waitUntil([&] {
    const AccessibleNode node = focusedNode();
    return node.role == "push button" && node.name == "Blue note: Water the ferns" && node.has("focusable");
  })) << focusedNode().role << " \"" << focusedNode().name << "\"";
  // The ring around the card with the keyboard, in the tint, clear of its
  // edge (the middle of its top side), once the cards have flown in: on a
  // busy machine the keyboard can reach a card that is still transparent.
  NotesGrid* grid = view()->grid();
  ASSERT_TRUE(waitUntil([grid] {
    for (std::size_t i = 0; i < grid->notes().size(); ++i)
      if (grid->revealed(i) < 1) return false;
    return grid->moves() == nullptr;
  }));
  StickyCard* card = focusedCard();
  const QRectF body = card->body();
  expectRingPictures(panel_->panel(), QStringLiteral("sticky-board-card"), card,
                     QPointF(body.center().x(), body.top() - 3), [card] { return Tint::of(card); });

  ASSERT_TRUE(accessibleAction(getpid(), "push button", "Yellow note: Call the bakery", "Press"));
  ASSERT_TRUE(waitUntil([&] { return noteOpen("Call the bakery"); })) << focusedName();
  const AccessibleNode field = focusedNode();
  EXPECT_EQ(field.role, "text");
  EXPECT_EQ(field.name, "Yellow note");
  EXPECT_TRUE(field.has("editable"));
  // Tab to the note's colours: the chosen one shows the keyboard's mark.
  xdotool({"key", "Tab"});
  QAbstractButton* chip = view()->editor()->swatches()->chip(StickyNote::Color::yellow);
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == chip; })) << focusedName();
  expectRingPictures(panel_->panel(), QStringLiteral("sticky-note-colours"), chip, QRectF(chip->rect()).center(),
                     [chip] { return Tint::of(chip); });
  xdotool({"key", "shift+Tab"});
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->editor()->text(); })) << focusedName();
  // Typed into, it is the note that changes.
  xdotool({"key", "End"});
  xdotool({"type", "--delay", "20", " at nine"});
  EXPECT_TRUE(waitUntil([&] { return noteWith("Call the bakery at nine").has_value(); }));
}

// A key held over an open note acts once: Escape closes the note and leaves
// the board up; Ctrl+Return ends the note and sticks nothing of the draft
// under it.
TEST_F(StickyNotesDesktop, AHeldKeyClosesTheNoteOnly) {
  const StickyNote note = *store_->add("Call the plumber", StickyNote::Color::blue);
  open();
  panel_->model().setDraft("half a thought");
  struct Held {
    const char* modifier;
    const char* key;
    int qtKey;
  };
  for (const Held held : {Held{"", "Escape", Qt::Key_Escape}, Held{"ctrl", "Return", Qt::Key_Return}}) {
    SCOPED_TRACE(held.key);
    panel_->model().setEditing(note.id);
    ASSERT_TRUE(waitUntil([&] { return view()->editor()->isVisible() && !view()->editor()->isClosing(); }));
    KeyPresses presses(held.qtKey);
    ASSERT_EQ(holdKey(held.key, "1.5", held.modifier), 0);
    ASSERT_TRUE(keysHandled());
    EXPECT_GE(presses.count, 10) << "the server did not repeat the key";
    EXPECT_FALSE(panel_->model().editing().has_value());
    EXPECT_TRUE(panel_->isVisible());
    EXPECT_EQ(store_->notes().size(), 1u);
    EXPECT_EQ(panel_->model().draft(), "half a thought");
  }
}

TEST_F(StickyNotesDesktop, AskingAboutANoteLeavesTheOrbsDraftUnsent) {
  const StickyNote note = *store_->add("Quarterly numbers", StickyNote::Color::green);
  open();
  ASSERT_TRUE(waitUntil([&] { return view()->grid()->card(note.id) != nullptr; }));
  QMenu menu;
  view()->grid()->card(note.id)->fillMenu(menu);
  menu.actions()[4]->trigger();
  EXPECT_FALSE(panel_->isVisible());
  OrbController& orb = OrbController::shared();
  ASSERT_TRUE(waitUntil([&] { return orb.session() != nullptr && !orb.session()->draft().empty(); }, 20s));
  EXPECT_EQ(orb.session()->draft(), "About my note “Quarterly numbers”: ");
  EXPECT_TRUE(orb.session()->turns().empty());
  orb.close();
}

TEST_F(StickyNotesDesktop, DictatesIntoTheDraftAndIntoANoteAndDeletingStopsTheMicrophone) {
  open();
  panel_->model().setDraft("Note:");
  view()->composerMic()->click();
  ASSERT_TRUE(waitUntil([&] { return dictation_->recorder().startedAt().has_value(); }, 10s));
  speak();
  view()->composerMic()->click();
  ASSERT_TRUE(waitUntil([&] { return !dictation_->isTranscribing() && !dictation_->isActive(); }, 60s));
  EXPECT_EQ(dictation_->error(), std::nullopt);
  EXPECT_NE(panel_->model().draft().find("Note: "), std::string::npos);
  EXPECT_NE(panel_->model().draft().find("forward"), std::string::npos) << panel_->model().draft();

  const StickyNote note = *store_->add("Plan", StickyNote::Color::pink);
  panel_->model().setEditing(note.id);
  ASSERT_TRUE(waitUntil([&] { return view()->editor()->isVisible(); }));
  view()->editor()->mic()->click();
  ASSERT_TRUE(waitUntil([&] { return dictation_->recorder().startedAt().has_value(); }, 10s));
  speak();
  view()->editor()->mic()->click();
  ASSERT_TRUE(waitUntil([&] { return !dictation_->isTranscribing() && !dictation_->isActive(); }, 60s));
  EXPECT_NE(store_->note(note.id)->text.find("Plan "), std::string::npos);
  EXPECT_NE(store_->note(note.id)->text.find("forward"), std::string::npos) << store_->note(note.id)->text;

  // Deleting the note while dictating into it turns the microphone off.
  view()->editor()->mic()->click();
  ASSERT_TRUE(waitUntil([&] { return dictation_->isRecording(); }, 10s));
  view()->editor()->deleteKey()->click();
  EXPECT_FALSE(dictation_->isRecording());
  EXPECT_FALSE(dictation_->recorder().isRecording());
  EXPECT_FALSE(view()->editor()->isVisible());
}

// Another app comes to the front while the board takes dictation: the board
// goes, and what was said so far still lands in the composer.
TEST_F(StickyNotesDesktop, TheBoardLosingTheFrontKeepsWhatWasDictated) {
  open();
  panel_->model().setDraft("Note:");
  view()->composerMic()->click();
  ASSERT_TRUE(waitUntil([&] { return dictation_->recorder().startedAt().has_value(); }, 10s));
  speak();
  QtFixture other;
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == other.window() && !panel_->isVisible(); }, 20s));
  ASSERT_TRUE(waitUntil([&] { return !dictation_->isTranscribing() && !dictation_->isActive(); }, 60s));
  EXPECT_EQ(dictation_->error(), std::nullopt);
  EXPECT_NE(panel_->model().draft().find("Note: "), std::string::npos) << panel_->model().draft();
  EXPECT_NE(panel_->model().draft().find("forward"), std::string::npos) << panel_->model().draft();
}

// The whole app, with folders of its own: holding the notes shortcut records
// from the microphone, and on letting go the words, recognised on this
// computer, are stuck as a yellow note without opening the board.
TEST(HeldNotesKey, SticksTheSpokenWordsAsANote) {
  ASSERT_NO_FATAL_FAILURE(startPulse());
  const std::string root = std::string(std::getenv("HOME")) + "/held-notes-key";
  std::filesystem::remove_all(root);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    setenv(name, (root + "/" + name).c_str(), 1);
  AppSettings& settings = AppSettings::shared();
  settings.setOnboardingCompleted(true);
  settings.setGuideSeen(true);
  settings.setDictationEngine(VoiceEngine::onDevice);
  settings.setDictationLanguage("en_US");
  const Shortcut& notesKey = Shortcut::defaultStickyNotes();
  ASSERT_TRUE(std::any_of(settings.shortcuts().begin(), settings.shortcuts().end(), [&](const Shortcut& s) {
    return s.action.kind == Shortcut::Action::Kind::stickyNotes && s.keyCode == notesKey.keyCode &&
           s.modifiers == notesKey.modifiers;
  }));
  StickyNoteStore& store = StickyNoteStore::shared();
  ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }, 10s));
  ASSERT_TRUE(store.notes().empty());

  AppDelegate delegate(ShellServices::standard());
  delegate.applicationDidFinishLaunching();
  ASSERT_TRUE(HotKeyCenter::shared().failed().empty());
  ASSERT_TRUE(waitUntil([] {
    for (const auto& [number, shortcut] : HotKeyCenter::shared().registered())
      if (shortcut.action.kind == Shortcut::Action::Kind::stickyNotes) return true;
    return false;
  }, 20s));
  NoteDictation& dictation = NoteDictation::shared();

  // Super+Alt+N, held.
  xdotool({"keydown", "super+alt+n"});
  ASSERT_TRUE(waitUntil([&] { return dictation.recorder().startedAt().has_value(); }, 20s))
      << (dictation.error() ? *dictation.error() : "no error");
  ASSERT_NO_FATAL_FAILURE(speak());
  xdotool({"keyup", "n", "keyup", "super", "keyup", "alt"});
  ASSERT_TRUE(waitUntil([&] { return !dictation.isActive() && !dictation.isTranscribing(); }, 60s));
  EXPECT_EQ(dictation.error(), std::nullopt);

  // Read back from the file the store wrote.
  std::vector<StickyNote> stuck;
  ASSERT_TRUE(waitUntil([&] {
    try {
      stuck = StickyNote::listFromJSON(JSON::parse(file_io::readFile(store.file())));
    } catch (...) {
      return false;
    }
    return !stuck.empty();
  }, 20s)) << store.file();
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_NE(stuck[0].text.find("forward"), std::string::npos) << stuck[0].text;
  EXPECT_EQ(stuck[0].color, StickyNote::Color::yellow);
  EXPECT_EQ(store.file().rfind(root, 0), 0u) << store.file();
  // A hold sticks the note without the board.
  EXPECT_FALSE(StickyNotesPanel::shared().isVisible());
  delegate.applicationWillTerminate();
}

}  // namespace
}  // namespace velmo::test::x11
