// The sticky-notes board worked by real hands (keys held 80-120 ms and
// overlapping, Shift held, keys held into the server's repeats) while its
// cards move: a note stuck, opened, recoloured or deleted moves the others
// for 0.35 s, and the keys go on meanwhile. Shared by the board's desktop
// tests at scale 1 and on a screen scaled by a fraction, where each card's
// kept picture is made at the painter's scale.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/toast.h"
#include "app/quick/note_dictation.h"
#include "app/quick/sticky_card.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/quick/sticky_notes_view.h"
#include "hand_keys.h"
#include "hand_typing.h"
#include "keyboard_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {

class StickyBoardHands : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(std::getenv("HOME")) + "/sticky-hands-" + info->test_suite_name() + "-" + info->name();
    std::filesystem::remove_all(dir_);
    store_ = std::make_unique<StickyNoteStore>(dir_ + "/StickyNotes.json");
    ASSERT_TRUE(waitUntil([&] { return store_->isLoaded(); }));
    NoteDictation::Services voice = NoteDictation::Services::standard();
    voice.playCue = [](SoundDesign::Sound) {};
    dictation_ = std::make_unique<NoteDictation>(nullptr, voice);
    StickyPanelModel::Services model = StickyPanelModel::Services::standard();
    model.store = store_.get();
    model.dictation = dictation_.get();
    model.playCue = [](SoundDesign::Sound) {};
    panel_ = std::make_unique<StickyNotesPanel>(StickyNotesPanel::Services::standard(), model);
  }
  void TearDown() override {
    if (panel_) panel_->close();
    panel_.reset();
    dictation_.reset();
    Toast::shared().hide();
  }

  StickyNotesView* view() const { return panel_->view(); }
  NotesGrid* grid() const { return view()->grid(); }
  StickyPanelModel& model() const { return panel_->model(); }

  void addNotes(int count, const std::string& stem = "Note") {
    for (int i = 0; i < count; ++i)
      store_->add(stem + " " + std::to_string(i), StickyNote::Color(i % 6));
  }
  // Opens the board, the keyboard in the composer, the cards flown in.
  void open() {
    panel_->show(std::nullopt, std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return panel_->isVisible() && activeWindow() == panel_->panel()->winId(); }, 20s))
        << "the window manager kept another window active";
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->composer(); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return atRest(); }));
  }
  bool atRest() const {
    for (std::size_t i = 0; i < grid()->notes().size(); ++i)
      if (grid()->revealed(i) < 1) return false;
    return grid()->moves() == nullptr && grid()->leavingCards().empty();
  }
  static StickyCard* focusedCard() { return qobject_cast<StickyCard*>(QApplication::focusWidget()); }
  static std::string focusedName() { return named(QApplication::focusWidget()); }
  std::optional<StickyNote> noteWith(const std::string& text) const {
    for (const StickyNote& n : store_->notes())
      if (n.text == text) return n;
    return std::nullopt;
  }
  std::size_t indexOf(const std::string& id) const {
    const auto& notes = grid()->notes();
    return std::size_t(std::find_if(notes.begin(), notes.end(), [&](const StickyNote& n) { return n.id == id; }) -
                       notes.begin());
  }
  // The keyboard on the card of the note with this text, by Tab from the
  // composer and the arrows, as hands press them.
  void reach(const std::string& text) {
    for (int tabs = 0; tabs < 10 && !focusedCard(); ++tabs) {
      QWidget* before = QApplication::focusWidget();
      ASSERT_EQ(pressLikeHands({"Tab"}), 0);
      ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; }))
          << "Tab stayed on " << focusedName();
    }
    ASSERT_NE(focusedCard(), nullptr) << "ten Tabs never reached a card; the keyboard is on " << focusedName();
    const auto note = noteWith(text);
    ASSERT_TRUE(note.has_value()) << text;
    std::vector<std::string> keys = {"Home"};
    keys.insert(keys.end(), indexOf(note->id), "Right");
    ASSERT_EQ(pressLikeHands(keys), 0);
    ASSERT_TRUE(waitUntil([&] { return focusedCard() && focusedCard()->note().id == note->id; }))
        << "the keyboard is on " << focusedName();
  }
  // The card with the keyboard is a live one showing the note of its cell:
  // not one still fading out, nor one handed on to another note.
  ::testing::AssertionResult keyboardOnALiveCard() const {
    StickyCard* card = focusedCard();
    if (card == nullptr) return ::testing::AssertionFailure() << "the keyboard is on " << focusedName();
    const auto leaving = grid()->leavingCards();
    if (std::find(leaving.begin(), leaving.end(), card) != leaving.end())
      return ::testing::AssertionFailure() << "the keyboard is on a card fading out";
    const auto index = grid()->focusedIndex();
    if (!index || *index >= grid()->notes().size())
      return ::testing::AssertionFailure() << "the grid knows no card with the keyboard";
    const StickyNote& note = grid()->notes()[*index];
    if (grid()->card(note.id) != card || card->note().id != note.id)
      return ::testing::AssertionFailure() << "the card with the keyboard shows \"" << card->note().text
                                           << "\", its cell \"" << note.text << "\"";
    if (!card->isVisible()) return ::testing::AssertionFailure() << "the card with the keyboard is hidden";
    return ::testing::AssertionSuccess();
  }
  // Every card at rest stands in its cell.
  std::string cardsOutOfPlace() const {
    std::string out;
    for (const auto& [id, card] : grid()->cards()) {
      const QRect cell = grid()->cell(indexOf(id));
      const QRect body = card->body().translated(card->pos()).toAlignedRect();
      if (std::abs(body.x() - cell.x()) > 1 || std::abs(body.y() - cell.y()) > 1 ||
          std::abs(body.width() - cell.width()) > 1)
        out += "\"" + card->note().text + "\" at " + std::to_string(body.x()) + "," + std::to_string(body.y()) +
               ", its cell at " + std::to_string(cell.x()) + "," + std::to_string(cell.y()) + "; ";
    }
    return out;
  }

  // The notes keep changing while `during` runs: every `everyMs` a note is
  // added at the front, or the last one added is pinned or unpinned (it
  // leads the board while pinned), so the cards are moving most of the
  // time.
  void whileCardsMove(const std::function<void()>& during, int everyMs = 220) {
    QTimer churn;
    std::string last;
    int turn = 0;
    QObject::connect(&churn, &QTimer::timeout, [&] {
      if (turn++ % 3 == 0 || last.empty()) {
        if (auto note = store_->add("Churn " + std::to_string(turn), StickyNote::Color::green)) last = note->id;
      } else {
        store_->update(last, [](StickyNote& n) { n.pinned = !n.pinned; });
      }
    });
    churn.start(everyMs);
    during();
    churn.stop();
    moved_ = turn;
  }

  std::string dir_;
  std::unique_ptr<StickyNoteStore> store_;
  std::unique_ptr<NoteDictation> dictation_;
  std::unique_ptr<StickyNotesPanel> panel_;
  int moved_ = 0;

 public:
  // The cases, each a test of the board at every scale.

  // A held Return, Enter or Space on a card opens its note once, at rest and
  // while the cards move: the repeats the server makes of the key neither
  // open it again nor type into the note that took the keyboard.
  void aKeyHeldOnACardOpensItsNoteOnce() {
    addNotes(6);
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
      const char* key;
      bool moving;
    };
    for (const Case c : {Case{"Return", false}, Case{"space", false}, Case{"KP_Enter", false}, Case{"Return", true},
                         Case{"space", true}}) {
      SCOPED_TRACE(std::string(c.key) + (c.moving ? " while the cards move" : " at rest"));
      ASSERT_NO_FATAL_FAILURE(reach("Note 2"));
      const StickyNote before = *noteWith("Note 2");
      int opens = 0;
      const auto counting = QObject::connect(&model(), &StickyPanelModel::editingChanged, [&] {
        if (model().editing() == before.id) ++opens;
      });
      const auto hold = [&] { ASSERT_EQ(holdKey(c.key, "1.5"), 0); };
      if (c.moving) whileCardsMove(hold);
      else hold();
      ASSERT_TRUE(keysHandled());
      QObject::disconnect(counting);
      EXPECT_EQ(opens, 1);
      EXPECT_EQ(model().editing(), before.id);
      ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->editor()->text(); })) << focusedName();
      EXPECT_EQ(view()->editor()->text()->toPlainText().toStdString(), before.text);
      EXPECT_EQ(store_->note(before.id)->text, before.text);
      store_->update(before.id, [&](StickyNote& n) { n.text = before.text; });
      // Escape gives the keyboard back to the card.
      ASSERT_EQ(pressLikeHands({"Escape"}), 0);
      ASSERT_TRUE(waitUntil([&] { return !model().editing() && focusedCard() != nullptr; })) << focusedName();
      EXPECT_EQ(focusedCard()->note().id, before.id);
      EXPECT_TRUE(panel_->isVisible());
      view()->composer()->setFocus();
      ASSERT_TRUE(waitUntil([&] { return atRest(); }));
    }
  }

  // Typed by hand right after the key that opens a note, as fast as 30 ms a
  // key with the keys overlapping, while the note eases open (and, in some
  // rows, while the cards move): every letter lands in the note, in order and
  // case, after its text.
  void typingRightAfterOpeningANoteLandsInIt() {
    addNotes(6);
    ASSERT_NO_FATAL_FAILURE(open());
    Pace fast;
    fast.gap = 30;
    fast.dwells = {60, 85, 70, 95, 65, 80};
    struct Case {
      const char* name;
      const char* typed;
      Pace pace;
      bool moving;
    };
    const Case cases[] = {
        {"Return, then 55 ms a key", "<Return> Quick BROWN fox, jumps", Pace{}, false},
        {"Return, then 30 ms a key", "<Return> quick brown Fox jumps over", fast, false},
        {"Space, then 30 ms a key", "<space> over the LAZY dog", fast, false},
        {"Return, then 30 ms a key, the cards moving", "<Return> Quick brown fox JUMPS", fast, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_NO_FATAL_FAILURE(reach("Note 3"));
      const StickyNote before = *noteWith("Note 3");
      const auto type = [&] { ASSERT_TRUE(HandTyping(c.typed, c.pace).finished()); };
      if (c.moving) whileCardsMove(type);
      else type();
      ASSERT_TRUE(keysHandled());
      EXPECT_EQ(model().editing(), before.id);
      const std::string shown = store_->note(before.id)->text;
      EXPECT_TRUE(shown.starts_with(before.text) && showsTyped(shown.substr(before.text.size()), c.typed))
          << "the note holds \"" << shown << "\"; the composer \"" << model().draft() << "\"";
      // The note is put back as it was, for the next row.
      store_->update(before.id, [&](StickyNote& n) { n.text = before.text; });
      ASSERT_EQ(pressLikeHands({"Escape"}), 0);
      ASSERT_TRUE(waitUntil([&] { return !model().editing(); }));
      model().setDraft({});
      view()->composer()->setFocus();
      ASSERT_TRUE(waitUntil([&] { return atRest(); }));
    }
  }

  // The arrows and Tab held into the server's repeats, or pressed by hand,
  // while the cards move: the keyboard ends on a live card that shows the
  // note of its cell, never on one fading out or handed on to another note;
  // nothing walked over opens or changes; at rest every card is in its cell.
  void keysWalkTheBoardWhileItsCardsMove() {
    addNotes(12);
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
      const char* name;
      std::function<int()> keys;
      bool onACard;  // where the keys end: a card, else anywhere on the board
    };
    const Case cases[] = {
        {"Right held", [] { return holdKey("Right", "1.5"); }, true},
        {"Left held", [] { return holdKey("Left", "1.5"); }, true},
        {"Down held", [] { return holdKey("Down", "1.2"); }, true},
        // Up from the first row goes on to the search field.
        {"Up held", [] { return holdKey("Up", "1.2"); }, false},
        {"End, Home and the arrows by hand",
         [] { return pressLikeHands({"End", "Left", "Left", "Up", "Home", "Right", "Down", "Right", "Down"}); }, true},
        {"Tab round the board and Shift+Tab back",
         [] { return pressLikeHands({"Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab"}); }, true},
        {"Tab held", [] { return holdKey("Tab", "1.5"); }, false},
        {"Shift+Tab held", [] { return holdKey("Tab", "1.5", "shift"); }, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_NO_FATAL_FAILURE(reach("Note 5"));
      const std::string from = focusedCard()->note().id;
      const std::vector<StickyNote> notes = store_->notes();
      int status = -1;
      whileCardsMove([&] { status = c.keys(); });
      ASSERT_EQ(status, 0);
      ASSERT_TRUE(keysHandled());
      EXPECT_GE(moved_, 2) << "the cards hardly moved";
      if (c.onACard) {
        EXPECT_TRUE(keyboardOnALiveCard());
      }
      EXPECT_FALSE(model().editing().has_value());
      EXPECT_EQ(model().draft(), "");
      EXPECT_EQ(model().query(), "");
      ASSERT_TRUE(waitUntil([&] { return atRest(); }));
      EXPECT_EQ(cardsOutOfPlace(), "");
      if (c.onACard) {
        EXPECT_TRUE(keyboardOnALiveCard());
        // A walk that comes back comes back to the card it left.
        if (std::string(c.name).starts_with("Tab round") && focusedCard()) {
          EXPECT_EQ(focusedCard()->note().id, from);
        }
      }
      for (const StickyNote& n : notes) EXPECT_EQ(store_->note(n.id)->text, n.text);
      // The churn's notes go, for the next row.
      ASSERT_NO_FATAL_FAILURE(backToTheComposer());
    }
  }

  // The notes a churn added go, and the keyboard is back in the composer
  // with every card at rest.
  void backToTheComposer() {
    // From a copy: each deletion changes the store's list.
    const std::vector<StickyNote> notes = store_->notes();
    for (const StickyNote& n : notes)
      if (n.text.starts_with("Churn")) store_->deleteNote(n.id);
    ASSERT_TRUE(std::none_of(store_->notes().begin(), store_->notes().end(),
                             [](const StickyNote& n) { return n.text.starts_with("Churn"); }));
    Toast::shared().hide();
    view()->composer()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return atRest() && QApplication::focusWidget() == view()->composer(); }));
  }

  // The Menu key on a card while the cards move, then the menu worked by
  // hand: Delete removes that card's note and no other, the keyboard goes to
  // a live card; Escape leaves everything as it was, the keyboard on the card.
  void theMenuKeyMidMoveWorksOnItsOwnCard() {
    addNotes(9);
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
      const char* name;
      std::vector<std::string> keys;
      bool deletes;
    };
    const Case cases[] = {
        {"Menu, then Delete", {"Menu", "Up", "Return"}, true},
        {"Shift+F10, then Delete", {"shift+F10", "Up", "Return"}, true},
        {"Menu, then Escape", {"Menu", "Down", "Escape"}, false},
    };
    int row = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string text = "Note " + std::to_string(2 + row++);
      ASSERT_NO_FATAL_FAILURE(reach(text));
      const std::string id = focusedCard()->note().id;
      const std::size_t count = store_->notes().size();
      int status = -1;
      whileCardsMove([&] { status = pressLikeHands(c.keys); }, 150);
      ASSERT_EQ(status, 0);
      ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
      ASSERT_TRUE(keysHandled());
      // The churn added its notes meanwhile.
      std::size_t churned = 0;
      for (const StickyNote& n : store_->notes()) churned += n.text.starts_with("Churn") ? 1 : 0;
      EXPECT_EQ(store_->notes().size(), count + churned - (c.deletes ? 1 : 0));
      EXPECT_EQ(store_->note(id).has_value(), !c.deletes);
      ASSERT_TRUE(waitUntil([&] { return atRest(); }));
      EXPECT_TRUE(keyboardOnALiveCard());
      if (!c.deletes && focusedCard()) {
        EXPECT_EQ(focusedCard()->note().id, id);
      }
      ASSERT_NO_FATAL_FAILURE(backToTheComposer());
    }
  }

  // Notes typed by hand into the composer and stuck with Ctrl+Return one
  // after the other, the second typed while the cards still move for the
  // first: each note is stuck as typed, the composer empty after.
  void notesStuckOneAfterTheOtherWhileTheCardsMove() {
    addNotes(7);
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(HandTyping("Buy MILK and eggs<ctrl+Return>call Mum at six<ctrl+Return>Pay the RENT").finished());
    ASSERT_TRUE(keysHandled());
    EXPECT_TRUE(noteWith("Buy MILK and eggs").has_value());
    EXPECT_TRUE(noteWith("call Mum at six").has_value());
    EXPECT_EQ(model().draft(), "Pay the RENT");
    EXPECT_EQ(store_->notes().size(), 9u);
    // Stuck, then opened as it lands and closed while the others still move.
    std::string id;
    bool midMove = false;
    const auto opening = QObject::connect(store_.get(), &StickyNoteStore::notesChanged, [&] {
      if (!id.empty() || !noteWith("Pay the RENT")) return;
      id = noteWith("Pay the RENT")->id;
      QTimer::singleShot(0, [&] {
        midMove = grid()->moves() != nullptr;
        model().setEditing(id, true);
      });
    });
    ASSERT_TRUE(HandTyping("<ctrl+Return>").finished());
    ASSERT_TRUE(waitUntil([&] { return model().editing().has_value(); }));
    QObject::disconnect(opening);
    EXPECT_TRUE(midMove) << "the cards were not moving as the note opened";
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view()->editor()->text(); }));
    ASSERT_TRUE(HandTyping(" today<Escape>").finished());
    ASSERT_TRUE(waitUntil([&] { return !model().editing() && atRest(); }));
    EXPECT_EQ(store_->note(id)->text, "Pay the RENT today");
    EXPECT_EQ(cardsOutOfPlace(), "");
  }
};

}  // namespace velmo::test::x11
