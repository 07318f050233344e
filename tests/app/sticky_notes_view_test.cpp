#include "app/quick/sticky_notes_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAbstractAnimation>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/look/menu_style.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/model/shortcut.h"
#include "app/quick/note_dictation.h"
#include "app/quick/quick_panel.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "core/relative_date.h"
#include "platform/boot_clock.h"
#include "app/look/painting.h"
#include "qt/fake_voice.h"
#include "qt/pictures.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Color = StickyNote::Color;
using testing::waitUntil;

// --- pure parts ----------------------------------------------------------------------------

TEST(StickyNotesView, TheComposerGrowsByRowsOf52CharactersUpToFive) {
  struct Case {
    const char* name;
    std::string draft;
    int height;
  };
  const std::string accented = "é";
  std::string fiftyTwoAccented;
  for (int i = 0; i < 52; ++i) fiftyTwoAccented += "e\xCC\x81";  // e + combining acute: one character
  for (const Case& c : {Case{"empty", "", 23}, Case{"52 characters", std::string(52, 'x'), 23},
                        Case{"53 characters", std::string(53, 'x'), 42},
                        Case{"52 combined characters", fiftyTwoAccented, 23},
                        Case{"six short lines", "a\nb\nc\nd\ne\nf", 99}, Case{"spaces and a newline", "   \n  ", 42},
                        Case{"one long line", std::string(400, 'x'), 99}}) {
    EXPECT_EQ(StickyNotesView::composerHeight(c.draft), c.height) << c.name;
  }
}

TEST(StickyCard, TiltComesFromTheIdsFirstAndSixthBytes) {
  struct Case {
    const char* id;
    int index;
    qreal degrees;
  };
  for (const Case& c : {Case{"3A000000-003A-4000-8000-000000000000", 0, -1.2},   // equal bytes
                        Case{"01000000-0000-4000-8000-000000000000", 1, 0.8},    // 1 ^ 0
                        Case{"07000000-0001-4000-8000-000000000000", 6, 0},      // 7 ^ 1
                        Case{"FF000000-00F0-4000-8000-000000000000", 1, 0.8},    // 0x0F = 15 → 1
                        Case{"00000000-00050000-0000-000000000000", 0, -1.2}}) {  // not a UUID
    EXPECT_EQ(StickyCard::tiltIndex(c.id), c.index) << c.id;
    EXPECT_DOUBLE_EQ(StickyCard::tilt(c.id), c.degrees) << c.id;
  }
  // The fourth and fifth bytes do not count.
  EXPECT_EQ(StickyCard::tiltIndex("12000000-AB34-4000-8000-000000000000"),
            StickyCard::tiltIndex("12000000-CD34-4000-8000-000000000000"));
}

TEST(StickyCard, DayLabelsCountCalendarDaysInTheUsersZone) {
  const DayLabels labels("Europe/Berlin", "en_GB");
  const dates::Calendar berlin("Europe/Berlin", "en_GB");
  // Wednesday 5 March 2025, 09:00 in Berlin.
  const dates::TimePoint now = *berlin.date(2025, 3, 5, 9, 0);
  struct Case {
    const char* name;
    dates::TimePoint date;
    QString label;
  };
  for (const Case& c : {Case{"10 minutes ago", now - 600s, "Today"},
                        Case{"yesterday evening, under 24 hours", *berlin.date(2025, 3, 4, 22, 0), "Yesterday"},
                        Case{"6 days ago", *berlin.date(2025, 2, 27, 8, 0), "Thu"},
                        Case{"7 days ago", *berlin.date(2025, 2, 26, 23, 0), "26 Feb"}}) {
    EXPECT_EQ(labels.label(c.date, now), c.label) << c.name;
  }
  // Across the spring clock change (30 March) the 23-hour day is one whole
  // day: seven calendar days are only 167 hours.
  const dates::TimePoint after = *berlin.date(2025, 4, 1, 0, 30);
  EXPECT_EQ(labels.label(*berlin.date(2025, 3, 26, 0, 30), after), QStringLiteral("Wed"));
  EXPECT_EQ(labels.label(*berlin.date(2025, 3, 25, 0, 30), after), QStringLiteral("25 Mar"));
  // The order of day and month follows the locale.
  EXPECT_EQ(DayLabels("Europe/Berlin", "en_US").label(*berlin.date(2025, 2, 3, 12, 0), now), QStringLiteral("Feb 3"));
}

TEST(StickyNotesView, TheFooterNamesTheFirstNotesShortcut) {
  const Shortcut open = Shortcut::make(38, 0x1000, Shortcut::Action::of(Shortcut::Action::Kind::open));
  const Shortcut notesA = Shortcut::make(45, 0x1000 | 0x0800, Shortcut::Action::of(Shortcut::Action::Kind::stickyNotes));
  const Shortcut notesB = Shortcut::make(46, 0x1000, Shortcut::Action::of(Shortcut::Action::Kind::stickyNotes));
  EXPECT_EQ(StickyNotesView::shortcutHint({open}), QString());
  EXPECT_EQ(StickyNotesView::shortcutHint({open, notesA, notesB}),
            QString::fromStdString(notesA.label()) + QStringLiteral(" opens · hold it to dictate"));
}

TEST(StickyNoteEditor, TheDatesLineAddsTheChangeOnlyAfterAMinute) {
  const RelativeDateFormatter formatter("UTC", "en_US");
  const dates::TimePoint now = dates::fromUnixSeconds(1'750'000'000);
  StickyNote note("3A000000-003A-4000-8000-000000000000", "x", Color::yellow, false, now - 3h, now - 3h + 60s);
  EXPECT_EQ(StickyNoteEditor::datesLine(note, now, formatter), QStringLiteral("Written 3 hours ago"));
  note.edited = now - 10min;
  EXPECT_EQ(StickyNoteEditor::datesLine(note, now, formatter),
            QStringLiteral("Written 3 hours ago, changed 10 minutes ago"));
}

// --- the board -----------------------------------------------------------------------------

class StickyBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = testing::testHome() + "/sticky-board-" + info->name();
    fs::remove_all(dir);
    store_ = std::make_unique<StickyNoteStore>(dir + "/StickyNotes.json", &toast_);
    ASSERT_TRUE(waitUntil([&] { return store_->isLoaded(); }));
    StickyPanelModel::Services s;
    s.store = store_.get();
    s.dictation = voice_.dictation.get();
    s.clock = &clock_;
    s.playCue = [](SoundDesign::Sound) {};
    s.putOnClipboard = [this](const std::string& text) { clipboard_.push_back(text); };
    model_ = std::make_unique<StickyPanelModel>(s);
    StickyNotesView::Services vs;
    vs.closePanel = [this] { ++closes_; };
    vs.askOrb = [this](std::string draft) { asked_.push_back(draft); };
    vs.now = [this] { return now_; };
    view_ = std::make_unique<StickyNotesView>(*model_, *store_, AppSettings::shared(), vs);
    view_->setDayLabels([this] { return now_; }, std::make_unique<DayLabels>("UTC", "en_US"));
    view_->resize(StickyNotesView::kWidth, StickyNotesView::kHeight);
  }
  void TearDown() override {
    view_.reset();
    Motion::setReduced(false);
  }

  // Notes made `minutes` apart, older first.
  void fill(int count, int pinnedEvery = 0) {
    for (int i = 0; i < count; ++i) {
      const Color color = sticky_color::allCases[std::size_t(i) % 6];
      std::string text = "Note " + std::to_string(i + 1);
      if (i % 7 == 3) text += " with a longer text that wraps over several lines of the card and is cut at five";
      const auto note = store_->add(text, color);
      const bool pin = pinnedEvery > 0 && i % pinnedEvery == 0;
      store_->update(note->id, [pin](StickyNote& n) { n.pinned = pin; });
    }
  }
  void show() {
    view_->show();
    QApplication::processEvents();
  }

  Toast toast_;
  std::unique_ptr<StickyNoteStore> store_;
  testing::FakeVoice voice_;
  ManualBootClock clock_;
  std::unique_ptr<StickyPanelModel> model_;
  std::unique_ptr<StickyNotesView> view_;
  dates::TimePoint now_ = dates::now();
  int closes_ = 0;
  std::vector<std::string> asked_;
  std::vector<std::string> clipboard_;
};

TEST_F(StickyBoardTest, EmptyTextsCountAndSearch) {
  show();
  EXPECT_FALSE(view_->countLabel()->isVisible());
  EXPECT_TRUE(view_->emptyLabel()->isVisible());
  EXPECT_EQ(view_->emptyLabel()->text(), QStringLiteral("Your notes will stack up here."));

  store_->add("buy milk", Color::blue);
  store_->add("call mum", Color::pink);
  EXPECT_EQ(view_->countLabel()->text(), QStringLiteral("2"));
  EXPECT_FALSE(view_->emptyLabel()->isVisible());
  EXPECT_EQ(view_->grid()->notes().size(), 2u);

  struct Case {
    const char* query;
    std::size_t shown;
  };
  for (const Case& c : {Case{"milk", 1}, Case{"pink", 1}, Case{"   ", 2}, Case{"nothing", 0}}) {
    QTest::keyClicks(view_->searchField(), QString());
    view_->searchField()->setText(QString::fromLatin1(c.query));
    EXPECT_EQ(view_->shownNotes().size(), c.shown) << c.query;
    EXPECT_EQ(view_->countLabel()->text(), QStringLiteral("2")) << c.query;
  }
  EXPECT_EQ(view_->emptyLabel()->text(), QStringLiteral("No note matches."));
  view_->searchField()->clear();
  EXPECT_EQ(view_->grid()->notes().size(), 2u);
}

TEST_F(StickyBoardTest, ComposerPlaceholderStickKeyAndListening) {
  show();
  EXPECT_TRUE(view_->placeholder()->isVisible());
  EXPECT_EQ(view_->placeholder()->text(), QStringLiteral("Write a note, or press the mic and talk"));
  EXPECT_FALSE(view_->stickKey()->isEnabled());
  EXPECT_EQ(view_->stickKey()->toolTip(), QStringLiteral("Stick it (Ctrl+Return)"));
  EXPECT_EQ(view_->composer()->height(), 23);

  model_->setDraft("   \n  ");
  EXPECT_FALSE(view_->placeholder()->isVisible());
  EXPECT_FALSE(view_->stickKey()->isEnabled());
  EXPECT_EQ(view_->composer()->height(), 42);

  model_->setDraft("");
  view_->composerMic()->click();
  EXPECT_TRUE(view_->isListening());
  EXPECT_EQ(view_->placeholder()->text(), QStringLiteral("Listening… press the mic again when you're done"));
  EXPECT_TRUE(view_->composerMic()->isActive());
  EXPECT_EQ(view_->composerMic()->toolTip(), QStringLiteral("Stop and write it down"));
  // A second press while still starting stops rather than starting anew.
  view_->composerMic()->click();
  EXPECT_EQ(voice_.recorder->starts, 1);
  voice_.recorder->comeUp();
  EXPECT_FALSE(voice_.dictation->isRecording());
}

TEST_F(StickyBoardTest, FooterShowsTheErrorBeforeTheWritingDownAndTheHint) {
  show();
  EXPECT_EQ(view_->footerLeft()->text(), QStringLiteral("Click a note to edit it. Right-click for more."));
  EXPECT_FALSE(view_->footerLight()->isVisible());
  model_->dictateIntoDraft();
  voice_.recorder->comeUp(std::string("Couldn't start recording."));
  EXPECT_EQ(view_->footerLeft()->text(), QStringLiteral("Couldn't start recording."));
  EXPECT_TRUE(view_->footerLight()->isVisible());
  model_->dictateIntoDraft();
  voice_.recorder->comeUp();
  voice_.dictation->stop();
  EXPECT_TRUE(voice_.dictation->isTranscribing());
  EXPECT_TRUE(view_->composerMic()->isBusy());
  EXPECT_FALSE(view_->composerMic()->isEnabled());
  EXPECT_EQ(view_->footerLeft()->text(), QStringLiteral("Writing down what you said…"));
}

TEST_F(StickyBoardTest, KeysStickOpenAndCloseInTheirOrder) {
  show();
  view_->composer()->setFocus();
  QTest::keyClicks(view_->composer(), QStringLiteral("first line"));
  QTest::keyClick(view_->composer(), Qt::Key_Return);  // a line break, not a note
  QTest::keyClicks(view_->composer(), QStringLiteral("second"));
  EXPECT_EQ(model_->draft(), "first line\nsecond");
  view_->stickIfEnabled();
  ASSERT_EQ(store_->notes().size(), 1u);
  EXPECT_EQ(store_->notes()[0].text, "first line\nsecond");
  EXPECT_EQ(view_->composer()->toPlainText(), QString());

  // Escape with a note open closes only the note; the next one the panel.
  model_->setEditing(store_->notes()[0].id);
  EXPECT_TRUE(view_->editor()->isVisible());
  view_->escape();
  EXPECT_FALSE(view_->editor()->isVisible());
  EXPECT_EQ(closes_, 0);
  view_->escape();
  EXPECT_EQ(closes_, 1);
}

TEST_F(StickyBoardTest, TheGridMakesOnlyTheCardsInViewAndOneRowMore) {
  fill(500, 25);
  show();
  const std::size_t alive = view_->grid()->cards().size();
  // The well shows about two and a half rows of three.
  EXPECT_GE(alive, 6u);
  EXPECT_LE(alive, 15u);
  QScrollBar* bar = view_->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  QApplication::processEvents();
  EXPECT_LE(view_->grid()->cards().size(), 15u);
  // The cards alive are the ones around the middle.
  const std::size_t middle = view_->shownNotes().size() / 2;
  EXPECT_NE(view_->grid()->card(view_->shownNotes()[middle].id), nullptr);
  EXPECT_EQ(view_->grid()->card(view_->shownNotes()[0].id), nullptr);
  // Pinned notes first.
  EXPECT_TRUE(view_->shownNotes().front().pinned);
}

TEST_F(StickyBoardTest, CardsOpenCopyAndOfferTheirMenuAndActions) {
  const StickyNote note = *store_->add("Pick up the parcel", Color::yellow);
  show();
  StickyCard* card = view_->grid()->card(note.id);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->body().height(), StickyCard::kHeight);
  EXPECT_EQ(card->copyTitle(), QStringLiteral("Copy"));

  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(card);
  ASSERT_NE(a11y, nullptr);
  EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Yellow note: Pick up the parcel"));
  ASSERT_NE(a11y->actionInterface(), nullptr);
  EXPECT_EQ(a11y->actionInterface()->actionNames(),
            (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction(),
                         "Copy", "Delete"}));
  a11y->actionInterface()->doAction(QStringLiteral("Copy"));
  EXPECT_EQ(clipboard_, std::vector<std::string>{"Pick up the parcel"});
  EXPECT_EQ(card->copyTitle(), QStringLiteral("Copied"));
  clock_.advance(1500ms);
  EXPECT_EQ(card->copyTitle(), QStringLiteral("Copy"));

  QMenu menu;
  card->fillMenu(menu);
  QStringList titles;
  for (QAction* action : menu.actions()) titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(titles, (QStringList{"Copy", "Edit", "Colour", "Pin to the Front", "Ask Velmo About It", "-", "Delete"}));
  EXPECT_TRUE(MenuStyle::isDestructive(menu.actions()[6]));
  EXPECT_FALSE(MenuStyle::isDestructive(menu.actions()[0]));
  QStringList colours;
  for (QAction* action : menu.actions()[2]->menu()->actions()) colours << action->text();
  EXPECT_EQ(colours, (QStringList{"Yellow", "Pink", "Blue", "Green", "Orange", "Purple"}));

  menu.actions()[2]->menu()->actions()[3]->trigger();
  EXPECT_EQ(store_->note(note.id)->color, Color::green);
  menu.actions()[3]->trigger();
  EXPECT_TRUE(store_->note(note.id)->pinned);
  menu.actions()[4]->trigger();
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(asked_, std::vector<std::string>{"About my note “Pick up the parcel”: "});

  // A click on the card opens the editor.
  card = view_->grid()->card(note.id);
  QTest::mouseClick(card, Qt::LeftButton, {}, card->body().center().toPoint() - QPoint(0, 30));
  EXPECT_EQ(model_->editing(), note.id);
  EXPECT_TRUE(view_->editor()->isVisible());
}

TEST_F(StickyBoardTest, TheEditorWritesPinsRecoloursCopiesAndDeletes) {
  const StickyNote note = *store_->add("draft of a plan", Color::yellow);
  show();
  model_->setEditing(note.id);
  StickyNoteEditor* editor = view_->editor();
  ASSERT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->text()->toPlainText(), QStringLiteral("draft of a plan"));
  EXPECT_EQ(editor->card()->width(), StickyNoteEditor::kCardWidth + 5);

  editor->text()->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor->text(), QStringLiteral(" B"));
  EXPECT_EQ(store_->note(note.id)->text, "draft of a plan B");
  EXPECT_TRUE(store_->hasPendingSave());

  editor->pinKey()->click();
  EXPECT_TRUE(store_->note(note.id)->pinned);
  EXPECT_TRUE(editor->pinKey()->isOn());
  EXPECT_EQ(editor->pinKey()->symbol(), QStringLiteral("pin.fill"));
  EXPECT_EQ(editor->pinKey()->toolTip(), QStringLiteral("Unpin"));
  EXPECT_TRUE(editor->pinnedLabel()->isVisible());
  editor->swatches()->chip(Color::purple)->click();
  EXPECT_EQ(store_->note(note.id)->color, Color::purple);
  editor->copyKey()->click();
  EXPECT_EQ(editor->copyKey()->symbol(), QStringLiteral("checkmark"));

  // Deleting while dictating into the note turns the microphone off.
  editor->mic()->click();
  voice_.recorder->comeUp();
  EXPECT_TRUE(voice_.dictation->isRecording());
  editor->deleteKey()->click();
  EXPECT_FALSE(voice_.dictation->isActive());
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(store_->note(note.id), std::nullopt);
  EXPECT_EQ(toast_.model().text, QStringLiteral("Note deleted"));
}

TEST_F(StickyBoardTest, DoneOnAnEmptiedNoteRemovesItAndWritesAtOnce) {
  const StickyNote note = *store_->add("to be emptied", Color::yellow);
  show();
  model_->setEditing(note.id);
  view_->editor()->text()->clear();
  EXPECT_TRUE(store_->hasPendingSave());
  view_->editor()->doneKey()->click();
  EXPECT_FALSE(view_->editor()->isVisible());
  EXPECT_TRUE(store_->notes().empty());
  EXPECT_FALSE(store_->hasPendingSave());
}

// --- motion -------------------------------------------------------------------------------

// The board with motion on: each change's animation is paused as it starts
// and driven to chosen times.
class StickyBoardMotion : public StickyBoardTest {
 protected:
  void SetUp() override {
    StickyBoardTest::SetUp();
    Motion::setReduced(false);
  }
  // Where the shown note with this id sits in the grid.
  std::size_t indexOf(const std::string& id) const {
    const auto& notes = view_->shownNotes();
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (notes[i].id == id) return i;
    ADD_FAILURE() << "not shown: " << id;
    return 0;
  }
  QRect placeOf(std::size_t index) const {
    const QRect cell = view_->grid()->cell(index);
    return cell.adjusted(-StickyCard::kMargin, -StickyCard::kMargin, StickyCard::kMargin, StickyCard::kMargin);
  }
  QAbstractAnimation* pausedMoves() const {
    QAbstractAnimation* moves = view_->grid()->moves();
    if (moves != nullptr) moves->pause();
    return moves;
  }
  void checkOneChangeDrawsOneCard();
};

TEST_F(StickyBoardMotion, ANewNoteFadesInGrowingWhileTheOthersMoveToTheirNewCells) {
  const StickyNote a = *store_->add("first", Color::blue);
  const StickyNote b = *store_->add("second", Color::pink);
  show();
  ASSERT_EQ(view_->grid()->moves(), nullptr);
  const std::size_t bBefore = indexOf(b.id);
  const QRect bFrom = view_->grid()->card(b.id)->geometry();
  ASSERT_EQ(bFrom, placeOf(bBefore));

  const StickyNote c = *store_->add("third", Color::green);
  QAbstractAnimation* moves = pausedMoves();
  ASSERT_NE(moves, nullptr);
  EXPECT_EQ(moves->duration(), 350);
  const std::size_t bAfter = indexOf(b.id);
  ASSERT_NE(bAfter, bBefore);
  const QRect bTo = placeOf(bAfter);

  struct Case {
    int ms;
    bool atStart, atEnd;
  };
  for (const Case& t : {Case{0, true, false}, Case{175, false, false}, Case{350, false, true}}) {
    moves->setCurrentTime(t.ms);
    StickyCard* added = view_->grid()->card(c.id);
    StickyCard* moved = view_->grid()->card(b.id);
    ASSERT_NE(added, nullptr) << t.ms;
    ASSERT_NE(moved, nullptr) << t.ms;
    if (t.atStart) {
      EXPECT_DOUBLE_EQ(added->drawnOpacity(), 0);
      EXPECT_DOUBLE_EQ(added->drawnScale(), 0.85);
      EXPECT_EQ(moved->geometry(), bFrom);
    } else if (t.atEnd) {
      EXPECT_DOUBLE_EQ(added->drawnOpacity(), 1);
      EXPECT_DOUBLE_EQ(added->drawnScale(), 1);
      EXPECT_EQ(moved->geometry(), bTo);
      EXPECT_EQ(view_->grid()->moves(), nullptr);
    } else {
      EXPECT_GT(added->drawnOpacity(), 0);
      EXPECT_LT(added->drawnOpacity(), 1);
      EXPECT_GT(added->drawnScale(), 0.85);
      EXPECT_LT(added->drawnScale(), 1);
      // On its way: strictly between its old and its new cell.
      const QPoint at = moved->geometry().topLeft();
      EXPECT_NE(at, bFrom.topLeft());
      EXPECT_NE(at, bTo.topLeft());
      EXPECT_GE(at.x(), std::min(bFrom.x(), bTo.x()));
      EXPECT_LE(at.x(), std::max(bFrom.x(), bTo.x()));
      EXPECT_GE(at.y(), std::min(bFrom.y(), bTo.y()));
      EXPECT_LE(at.y(), std::max(bFrom.y(), bTo.y()));
    }
  }
  EXPECT_EQ(view_->grid()->card(a.id)->geometry(), placeOf(indexOf(a.id)));
}

TEST_F(StickyBoardMotion, ARemovedNoteFadesOutShrinkingWhereItWasAndTheRestCloseUp) {
  std::vector<StickyNote> notes;
  for (const char* text : {"one", "two", "three"}) notes.push_back(*store_->add(text, Color::yellow));
  show();
  const std::string gone = view_->shownNotes()[1].id;
  const std::string last = view_->shownNotes()[2].id;
  const QRect goneAt = placeOf(1);
  const QRect lastFrom = placeOf(2);

  model_->deleteNote(gone);
  QAbstractAnimation* moves = pausedMoves();
  ASSERT_NE(moves, nullptr);
  EXPECT_EQ(view_->grid()->card(gone), nullptr);
  ASSERT_EQ(view_->grid()->leavingCards().size(), 1u);
  StickyCard* leaving = view_->grid()->leavingCards()[0];
  EXPECT_EQ(leaving->note().id, gone);
  EXPECT_TRUE(leaving->testAttribute(Qt::WA_TransparentForMouseEvents));

  moves->setCurrentTime(0);
  EXPECT_DOUBLE_EQ(leaving->drawnOpacity(), 1);
  EXPECT_DOUBLE_EQ(leaving->drawnScale(), 1);
  EXPECT_EQ(leaving->geometry(), goneAt);
  EXPECT_EQ(view_->grid()->card(last)->geometry(), lastFrom);
  moves->setCurrentTime(175);
  EXPECT_GT(leaving->drawnOpacity(), 0);
  EXPECT_LT(leaving->drawnOpacity(), 1);
  EXPECT_GT(leaving->drawnScale(), 0.85);
  EXPECT_LT(leaving->drawnScale(), 1);
  EXPECT_EQ(leaving->geometry(), goneAt);
  // The grid keeps its old height until the card is gone.
  EXPECT_EQ(view_->grid()->height(), NotesGrid::heightFor(3));
  moves->setCurrentTime(350);
  EXPECT_TRUE(view_->grid()->leavingCards().empty());
  EXPECT_FALSE(leaving->isVisible());
  EXPECT_EQ(view_->grid()->card(last)->geometry(), placeOf(1));
  EXPECT_EQ(view_->grid()->height(), NotesGrid::heightFor(2));

  // Undo brings it back fading in.
  store_->undoDelete();
  moves = pausedMoves();
  ASSERT_NE(moves, nullptr);
  moves->setCurrentTime(0);
  ASSERT_NE(view_->grid()->card(gone), nullptr);
  EXPECT_DOUBLE_EQ(view_->grid()->card(gone)->presence(), 0);
  moves->setCurrentTime(350);
  EXPECT_DOUBLE_EQ(view_->grid()->card(gone)->presence(), 1);
}

TEST_F(StickyBoardMotion, ReducedMotionASearchAndAnEditInPlaceShowTheEndAtOnce) {
  store_->add("milk", Color::yellow);
  const StickyNote other = *store_->add("bread", Color::blue);
  show();
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"reduced motion", [&] {
         Motion::setReduced(true);
         store_->add("eggs", Color::pink);
       }},
      {"a search", [&] { view_->searchField()->setText(QStringLiteral("milk")); }},
      {"the search cleared", [&] { view_->searchField()->clear(); }},
      {"a recolour in place", [&] { store_->update(other.id, [](StickyNote& n) { n.color = Color::green; }); }},
  };
  for (const Case& c : cases) {
    Motion::setReduced(false);
    c.change();
    EXPECT_EQ(view_->grid()->moves(), nullptr) << c.what;
    EXPECT_TRUE(view_->grid()->leavingCards().empty()) << c.what;
    for (std::size_t i = 0; i < view_->shownNotes().size(); ++i) {
      StickyCard* card = view_->grid()->card(view_->shownNotes()[i].id);
      ASSERT_NE(card, nullptr) << c.what;
      EXPECT_EQ(card->geometry(), placeOf(i)) << c.what;
      EXPECT_DOUBLE_EQ(card->drawnOpacity(), 1) << c.what;
      EXPECT_DOUBLE_EQ(card->drawnScale(), 1) << c.what;
    }
  }
}

TEST_F(StickyBoardMotion, AChangeInTheMiddleOfAMoveCarriesOnFromWhereTheCardsAre) {
  store_->add("one", Color::yellow);
  show();
  const StickyNote two = *store_->add("two", Color::pink);
  QAbstractAnimation* moves = pausedMoves();
  ASSERT_NE(moves, nullptr);
  moves->setCurrentTime(175);
  const qreal halfway = view_->grid()->card(two.id)->presence();
  ASSERT_GT(halfway, 0);
  ASSERT_LT(halfway, 1);
  store_->add("three", Color::blue);
  moves = pausedMoves();
  ASSERT_NE(moves, nullptr);
  moves->setCurrentTime(0);
  EXPECT_DOUBLE_EQ(view_->grid()->card(two.id)->presence(), halfway);
  moves->setCurrentTime(350);
  EXPECT_DOUBLE_EQ(view_->grid()->card(two.id)->presence(), 1);
}

// Changes that come faster than the moves end, keys pressed and the board
// resized while cards fly: once the last move ends, each note shown has one
// card, in its cell, the keyboard is on a card that exists, and the cards
// drew a picture each for what changed, not for each frame.
TEST_F(StickyBoardMotion, ChangesKeysAndResizesInTheMiddleOfMovesEndWithEveryCardInItsCell) {
  fill(12);
  show();
  QApplication::setActiveWindow(view_.get());
  view_->setAttribute(Qt::WA_KeyboardFocusChange);
  NotesGrid* grid = view_->grid();
  const auto pictures = [&] {
    int drawn = 0;
    for (const StickyCard* card : grid->findChildren<StickyCard*>()) drawn += card->picturesDrawn();
    return drawn;
  };
  const auto focused = [] { return qobject_cast<StickyCard*>(QApplication::focusWidget()); };
  const auto settle = [&](const std::string& what) {
    if (QAbstractAnimation* moves = grid->moves()) moves->setCurrentTime(NotesGrid::kMoveMs);
    QApplication::processEvents();
    view_->grab();
    EXPECT_EQ(grid->moves(), nullptr) << what;
    EXPECT_TRUE(grid->leavingCards().empty()) << what;
    std::map<std::string, int> shown;
    for (const StickyCard* card : grid->findChildren<StickyCard*>())
      if (card->isVisible()) ++shown[card->note().id];
    for (const auto& [id, count] : shown) EXPECT_EQ(count, 1) << what << ": " << id;
    for (std::size_t i = 0; i < view_->shownNotes().size(); ++i) {
      if (const StickyCard* card = grid->card(view_->shownNotes()[i].id)) {
        EXPECT_EQ(card->geometry(), placeOf(i)) << what << ": " << i;
      }
    }
    EXPECT_EQ(grid->height(), NotesGrid::heightFor(view_->shownNotes().size())) << what;
    EXPECT_EQ(store_->notes().size(), view_->shownNotes().size()) << what;
  };
  const auto midway = [&](int ms) {
    QAbstractAnimation* moves = pausedMoves();
    ASSERT_NE(moves, nullptr);
    moves->setCurrentTime(ms);
    view_->grab();
  };

  // Twenty adds, each before the last one's move ends.
  view_->grab();
  const int before = pictures();
  for (int i = 0; i < 20; ++i) {
    store_->add("quick " + std::to_string(i), Color::green);
    ASSERT_NO_FATAL_FAILURE(midway(10 + 5 * i));
  }
  settle("twenty adds");
  EXPECT_LE(pictures() - before, 20 + int(grid->cards().size()));

  // A note removed while it flies in; an edit while the cards move.
  const StickyNote flying = *store_->add("flying in", Color::pink);
  ASSERT_NO_FATAL_FAILURE(midway(100));
  store_->deleteNote(flying.id);
  ASSERT_NO_FATAL_FAILURE(midway(50));
  store_->update(view_->shownNotes()[5].id, [](StickyNote& n) { n.text += " again"; });
  ASSERT_NO_FATAL_FAILURE(midway(100));
  settle("removed while flying in, edited while moving");

  // The board wider and narrower while the cards move.
  for (const int width : {700, 560, StickyNotesView::kWidth + 1}) {
    store_->add("resized at " + std::to_string(width), Color::blue);
    ASSERT_NO_FATAL_FAILURE(midway(120));
    view_->resize(width, StickyNotesView::kHeight);
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(midway(200));
    settle("resized to " + std::to_string(width));
  }

  // The keyboard on a card: a held arrow and a note added meanwhile, then
  // its note deleted, then Tab and Shift+Tab, all while cards move.
  ASSERT_TRUE(grid->focusCard(4, Qt::TabFocusReason));
  store_->add("meanwhile", Color::yellow);
  ASSERT_NO_FATAL_FAILURE(midway(100));
  for (int i = 0; i < 6; ++i) QTest::keyPress(QApplication::focusWidget(), Qt::Key_Right, {}, -1);
  ASSERT_NE(focused(), nullptr);
  EXPECT_EQ(focused()->note().id, view_->shownNotes()[11].id);
  const std::string gone = focused()->note().id;
  focused()->deleteNote();
  ASSERT_NO_FATAL_FAILURE(midway(60));
  ASSERT_NE(focused(), nullptr);
  EXPECT_NE(focused()->note().id, gone);
  EXPECT_EQ(grid->card(focused()->note().id), focused());
  const std::string on = focused()->note().id;
  store_->add("tabbing", Color::yellow);
  ASSERT_NO_FATAL_FAILURE(midway(100));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(focused(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_NE(focused(), nullptr);
  EXPECT_EQ(focused()->note().id, on);
  settle("keys");
  EXPECT_EQ(focused(), grid->card(on));
}

// Every card in view is painted again on each frame of a move; what each
// one shows is drawn only when it changes, so one change costs one card.
// Also where the board's width does not split into whole columns: a card
// moving to another column keeps its size.
TEST_F(StickyBoardMotion, OneChangeDrawsOnlyItsOwnCardAfreshWhileTheOthersMove) {
  fill(60);
  show();
  for (const int width : {StickyNotesView::kWidth, StickyNotesView::kWidth + 25, StickyNotesView::kWidth + 26}) {
    SCOPED_TRACE(width);
    view_->resize(width, StickyNotesView::kHeight);
    QApplication::processEvents();
    checkOneChangeDrawsOneCard();
  }
}

void StickyBoardMotion::checkOneChangeDrawsOneCard() {
  NotesGrid* grid = view_->grid();
  const auto pictures = [&] {
    std::map<const StickyCard*, int> drawn;
    for (const StickyCard* card : grid->findChildren<StickyCard*>()) drawn[card] = card->picturesDrawn();
    return drawn;
  };
  // Nine cards or more in view, all moving on an add.
  ASSERT_GE(grid->cards().size(), 9u);
  const auto middle = [&] { return view_->shownNotes()[4].id; };
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a note added", [&] { store_->add("a new one", Color::green); }},
      {"a note removed", [&] { store_->deleteNote(middle()); }},
      // An edit brings the note to the front.
      {"a note edited", [&] { store_->update(middle(), [](StickyNote& n) { n.text += " and eggs"; }); }},
  };
  for (const Case& c : cases) {
    view_->grab();
    const std::map<const StickyCard*, int> before = pictures();
    c.change();
    QAbstractAnimation* moves = pausedMoves();
    ASSERT_NE(moves, nullptr) << c.what;
    int painted = 0;
    for (int ms = 0; ms <= 350; ms += 50) {
      moves->setCurrentTime(ms);
      view_->grab();
      ++painted;
    }
    int drawn = 0;
    for (const auto& [card, count] : pictures()) {
      const auto was = before.find(card);
      drawn += count - (was == before.end() ? 0 : was->second);
    }
    // Its own card, and one coming into the row kept below the view.
    EXPECT_LE(drawn, 2) << c.what << ": cards drawn afresh over " << painted << " frames";
  }
  // The edited note leads and its card shows the new text.
  StickyCard* edited = grid->card(view_->shownNotes()[0].id);
  ASSERT_NE(edited, nullptr);
  EXPECT_TRUE(edited->lines().back().endsWith(QStringLiteral("and eggs")));
}

// Where the board's width does not split into whole columns, and on a
// screen of 1.5 pixels a point, where a card can begin between two pixels:
// the cards line up in columns as wide as each other, within the grid and
// clear of their neighbours, and each one copied from its kept picture shows
// what it shows painted afresh. A move at that scale draws no card's
// picture at each frame.
TEST_F(StickyBoardMotion, CardsLineUpAndShowWhatTheyShowAtEveryWidthAndScale) {
  fill(30);
  show();
  NotesGrid* grid = view_->grid();
  for (const int width : {StickyNotesView::kWidth, StickyNotesView::kWidth + 1, StickyNotesView::kWidth + 2,
                          StickyNotesView::kWidth + 3, 560}) {
    view_->resize(width, StickyNotesView::kHeight);
    QApplication::processEvents();
    ASSERT_GE(grid->cards().size(), 9u) << width;
    for (std::size_t i = 0; i < 9; ++i) {
      const StickyCard* card = grid->card(view_->shownNotes()[i].id);
      ASSERT_NE(card, nullptr) << width << " " << i;
      EXPECT_EQ(card->geometry(), placeOf(i)) << width << " " << i;
      EXPECT_EQ(grid->cell(i).width(), grid->cell(0).width()) << width << " " << i;
      // The bleed around the cell, where its shadow, tilt and ring are drawn.
      const QRect cell = grid->cell(i);
      EXPECT_TRUE(grid->rect().contains(cell.adjusted(-NotesGrid::kBleed, -NotesGrid::kBleed, NotesGrid::kBleed,
                                                      NotesGrid::kBleed)))
          << width << " " << i;
      if (i % NotesGrid::kColumns > 0) {
        EXPECT_FALSE(card->geometry().intersects(placeOf(i - 1))) << width << " " << i;
      }
    }
    EXPECT_LE(grid->cell(2).right(), grid->width() - NotesGrid::kBleed) << width;
    for (const qreal scale : {1.0, 1.5}) {
      const QImage kept = testing::shown(*grid, scale, Qt::white);
      Paint::setPicturesKept(false);
      const QImage fresh = testing::shown(*grid, scale, Qt::white);
      Paint::setPicturesKept(true);
      QRect where;
      EXPECT_EQ(testing::differing(kept, fresh, 4, &where), 0) << width << " at " << scale << ": within " << where.x() << "," << where.y() << " "
                              << where.width() << "x" << where.height();
    }
  }

  // A note added at 1.5: the cards in view draw their pictures at most
  // twice (the new card once; a card that comes to rest between other
  // pixels once more), whatever the number of frames.
  std::map<const StickyCard*, int> before;
  testing::shown(*view_, 1.5, Qt::white);
  for (const StickyCard* card : grid->findChildren<StickyCard*>()) before[card] = card->picturesDrawn();
  store_->add("a new one", Color::green);
  QAbstractAnimation* moves = pausedMoves();
  ASSERT_NE(moves, nullptr);
  for (int ms = 0; ms <= 350; ms += 25) {
    moves->setCurrentTime(ms);
    testing::shown(*view_, 1.5, Qt::white);
  }
  testing::shown(*view_, 1.5, Qt::white);
  for (const StickyCard* card : grid->findChildren<StickyCard*>()) {
    const auto was = before.find(card);
    EXPECT_LE(card->picturesDrawn() - (was == before.end() ? 0 : was->second), 2) << card->note().text;
  }
}

// A kept picture never outlives what it shows.
TEST_F(StickyBoardTest, ACardsPictureFollowsEverythingItShows) {
  const StickyNote note = *store_->add("milk", Color::yellow);
  show();
  StickyCard* card = view_->grid()->card(note.id);
  ASSERT_NE(card, nullptr);
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"text", [&] { store_->update(note.id, [](StickyNote& n) { n.text = "milk and bread"; }); }},
      {"colour", [&] { store_->update(note.id, [](StickyNote& n) { n.color = Color::blue; }); }},
      {"pin", [&] { store_->update(note.id, [](StickyNote& n) { n.pinned = true; }); }},
      {"pointer over it", [&] { card->setHovering(true); }},
      {"copied", [&] { model_->copy(note); }},
      {"the keyboard on it", [&] {
         QApplication::setActiveWindow(view_.get());
         view_->setAttribute(Qt::WA_KeyboardFocusChange);
         ASSERT_TRUE(view_->grid()->focusCard(0, Qt::TabFocusReason));
         ASSERT_TRUE(card->hasFocus());
       }},
      {"dark", [&] { Theme::setAppearance(view_.get(), Appearance::dark); }},
      {"a day later", [&] {
         now_ += std::chrono::hours(24);
         card->update();
       }},
  };
  QImage shown = card->grab().toImage();
  for (const Case& c : cases) {
    const int before = card->picturesDrawn();
    c.change();
    ASSERT_EQ(view_->grid()->card(note.id), card) << c.what;
    const QImage now = card->grab().toImage();
    EXPECT_EQ(card->picturesDrawn(), before + 1) << c.what;
    EXPECT_NE(now, shown) << c.what;
    shown = now;
    // Painted again unchanged, it is not drawn again.
    card->grab();
    EXPECT_EQ(card->picturesDrawn(), before + 1) << c.what;
  }
  Theme::setAppearance(view_.get(), std::nullopt);
}

TEST_F(StickyBoardMotion, TheEditorCardFadesInGrowingFrom90PercentAndShrinksAwayOnClose) {
  const StickyNote note = *store_->add("a plan", Color::pink);
  show();
  StickyNoteEditor* editor = view_->editor();
  model_->setEditing(note.id, true);
  QAbstractAnimation* opening = editor->transition();
  ASSERT_NE(opening, nullptr);
  opening->pause();
  EXPECT_EQ(opening->duration(), 320);
  opening->setCurrentTime(0);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_DOUBLE_EQ(editor->cardOpacity(), 0);
  EXPECT_DOUBLE_EQ(editor->cardScale(), 0.9);
  EXPECT_NE(editor->card()->graphicsEffect(), nullptr);
  opening->setCurrentTime(160);
  EXPECT_GT(editor->cardScale(), 0.9);
  EXPECT_LT(editor->cardScale(), 1);
  EXPECT_GT(editor->cardOpacity(), 0);
  EXPECT_LT(editor->cardOpacity(), 1);
  opening->setCurrentTime(320);
  EXPECT_EQ(editor->transition(), nullptr);
  EXPECT_DOUBLE_EQ(editor->cardScale(), 1);
  EXPECT_DOUBLE_EQ(editor->cardOpacity(), 1);
  EXPECT_EQ(editor->card()->graphicsEffect(), nullptr);

  // Done: the card shrinks away; the save that follows at once does not cut
  // it short, and clicks go through to the board meanwhile.
  view_->closeEditor();
  QAbstractAnimation* closing = editor->transition();
  ASSERT_NE(closing, nullptr);
  closing->pause();
  EXPECT_EQ(closing->duration(), 300);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_TRUE(editor->testAttribute(Qt::WA_TransparentForMouseEvents));
  closing->setCurrentTime(150);
  EXPECT_GT(editor->cardScale(), 0.9);
  EXPECT_LT(editor->cardScale(), 1);
  EXPECT_EQ(model_->editing(), std::nullopt);
  closing->setCurrentTime(300);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_FALSE(editor->testAttribute(Qt::WA_TransparentForMouseEvents));

  // The menu's Edit and the trash key come and go at once.
  model_->setEditing(note.id, false);
  EXPECT_EQ(editor->transition(), nullptr);
  EXPECT_DOUBLE_EQ(editor->cardScale(), 1);
  EXPECT_TRUE(editor->isVisible());
  editor->deleteKey()->click();
  EXPECT_EQ(editor->transition(), nullptr);
  EXPECT_FALSE(editor->isVisible());

  // Under reduced motion a click opens it at rest.
  store_->undoDelete();
  Motion::setReduced(true);
  model_->setEditing(note.id, true);
  EXPECT_EQ(editor->transition(), nullptr);
  EXPECT_DOUBLE_EQ(editor->cardScale(), 1);
  EXPECT_DOUBLE_EQ(editor->cardOpacity(), 1);
}

// The ink's extent along x of an image, in pixels (-1: none).
int inkWidth(const QImage& image, const QColor& ink) {
  int left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int distance = std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                           std::abs(c.blue() - ink.blue());
      if (c.alpha() > 128 && distance < 120) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  return right < 0 ? -1 : right - left + 1;
}

TEST_F(StickyBoardTest, TheCloseKeysMarkIsDrawnAt11PointsBold) {
  show();
  KeyButton* close = view_->closeKey();
  const QColor ink = Theme::ink.in(close);
  const QRect face = close->faceRect().toRect().adjusted(3, 3, -3, -3);
  const int drawn = inkWidth(close->grab(face).toImage(), ink);
  auto mark = [&](qreal size, QFont::Weight weight) {
    QImage image(face.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = SymbolIcon::boxSide(size);
    SymbolIcon::paint(p, QRectF((face.width() - side) / 2, (face.height() - side) / 2, side, side), "xmark", size,
                      ink, weight);
    p.end();
    return inkWidth(image, ink);
  };
  ASSERT_GT(drawn, 0);
  EXPECT_EQ(drawn, mark(11, QFont::Bold));
  EXPECT_LT(drawn, mark(13, QFont::DemiBold));
  EXPECT_EQ(close->toolTip(), QStringLiteral("Close (Esc)"));
}

// --- pictures -----------------------------------------------------------------------------

class StickyBoardPictures : public StickyBoardTest {
 protected:
  void shootBoth(const QString& name) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
      QuickPanel panel(view_.release(), QSize(620, 600), QStringLiteral("shot"), AppSettings::shared());
      Theme::setAppearance(&panel, appearance);
      panel.show();
      QApplication::processEvents();
      const QImage image = panel.grab().toImage();
      EXPECT_TRUE(image.save(testing::picturePath(
          QStringLiteral("sticky-%1-%2.png").arg(name, appearance == Appearance::dark ? "dark" : "light"))));
      view_.reset(static_cast<StickyNotesView*>(panel.content()));
      view_->setParent(nullptr);
    }
  }
};

TEST_F(StickyBoardPictures, EmptyFullEditorListeningAndError) {
  shootBoth(QStringLiteral("empty"));
  fill(30, 9);
  model_->setDraft("Pick up the dry cleaning before six");
  shootBoth(QStringLiteral("notes"));
  model_->setEditing(store_->notes()[3].id);
  shootBoth(QStringLiteral("editor"));
  model_->setEditing(std::nullopt);
  model_->setDraft("");
  model_->dictateIntoDraft();
  voice_.recorder->comeUp();
  shootBoth(QStringLiteral("listening"));
  voice_.dictation->cancel();
  model_->dictateIntoDraft();
  voice_.recorder->comeUp(std::string("Allow Microphone access for Velmo in Settings."));
  shootBoth(QStringLiteral("error"));
}

// Mid-transition: a card growing in while the others move and a removed
// one shrinks away; the editor's card coming in.
TEST_F(StickyBoardPictures, CardsAndTheEditorMidTransition) {
  fill(8, 4);
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    QuickPanel panel(view_.release(), QSize(620, 600), QStringLiteral("shot"), AppSettings::shared());
    auto* view = static_cast<StickyNotesView*>(panel.content());
    Theme::setAppearance(&panel, appearance);
    panel.show();
    QApplication::processEvents();
    Motion::setReduced(false);

    const StickyNote added = *store_->add("Fresh note, coming in", Color::orange);
    const std::string removed = view->shownNotes()[4].id;
    store_->deleteNote(removed);
    QAbstractAnimation* moves = view->grid()->moves();
    ASSERT_NE(moves, nullptr);
    moves->pause();
    moves->setCurrentTime(120);
    ASSERT_EQ(view->grid()->leavingCards().size(), 1u);
    const StickyCard* growing = view->grid()->card(added.id);
    ASSERT_NE(growing, nullptr);
    EXPECT_GT(growing->drawnScale(), 0.85);
    EXPECT_LT(growing->drawnScale(), 1);
    EXPECT_TRUE(panel.grab().toImage().save(testing::picturePath(QStringLiteral("sticky-moving-%1.png").arg(suffix))));
    moves->setCurrentTime(350);

    model_->setEditing(added.id, true);
    QAbstractAnimation* opening = view->editor()->transition();
    ASSERT_NE(opening, nullptr);
    opening->pause();
    opening->setCurrentTime(60);
    EXPECT_LT(view->editor()->cardScale(), 1);
    EXPECT_TRUE(
        panel.grab().toImage().save(testing::picturePath(QStringLiteral("sticky-opening-%1.png").arg(suffix))));
    opening->setCurrentTime(320);
    EXPECT_TRUE(panel.grab().toImage().save(testing::picturePath(QStringLiteral("sticky-opened-%1.png").arg(suffix))));
    model_->setEditing(std::nullopt, false);
    Motion::setReduced(true);
    view_.reset(view);
    view_->setParent(nullptr);
  }
}


}  // namespace
}  // namespace velmo
