// StickyNotesView: the board of the sticky-notes panel. Top to bottom: a
// header (character, "Notes", the number of notes, the close key), the
// scrolling well with the composer (text, microphone, "Stick It"), the
// toolbar (the next note's colour, the search box) and the grid of cards,
// then a footer with the dictation state or a hint and the notes shortcut.
// A note opens in place in the editor overlay (StickyNoteEditor).
//
// The board keeps no notes of its own: it shows the store through the panel
// model and sends every change to them. The grid is lazy: only the cards in
// view, plus one row, exist. Keys: Escape closes the open note, else the
// panel; Ctrl+Return is the open note's Done, else "Stick It". GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/quick/sticky_card.h"
#include "core/dates.h"
#include "core/sticky_notes.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAbstractAnimation;
class QGraphicsEffect;
class QScrollArea;
class QKeyEvent;
class QVariantAnimation;

namespace velmo {

class AppSettings;
class KeyButton;
class RelativeDateFormatter;
struct Shortcut;
class SignalLight;
class StickyNoteStore;
class StickyPanelModel;

// The grid of cards: three equal columns 16 apart, rows 156 high and 18
// apart, 4 points above the first row. Cards are made for the rows in view
// and one more, and reused as the view scrolls. Around the cells the grid
// keeps a bleed where the cards' shadows, tilt and keyboard ring are drawn;
// the board lets it stand that far into its margins.
//
// When the notes change, the cards move to their new cells in one eased
// 0.35 s animation, new cards fade in growing from 85 %, and removed ones
// fade out shrinking to 85 % where they were; under reduced motion, or while
// hidden, the grid shows the end at once.
class NotesGrid : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumns = 3;
  static constexpr int kColumnSpacing = 16;
  static constexpr int kRowSpacing = 18;
  static constexpr int kTop = 4;
  static constexpr int kBleed = 6;
  static constexpr int kLift = 14;
  static constexpr int kMoveMs = 350;

  NotesGrid(StickyPanelModel& model, StickyNoteStore& store, StickyCard::Actions actions, QWidget* parent = nullptr);

  // `animated`: cards move, come and go (a change of the store); else
  // they are put in place at once (a search).
  void setNotes(std::vector<StickyNote> notes, bool animated = false);
  const std::vector<StickyNote>& notes() const { return notes_; }
  // The part of the grid that shows now (grid coordinates).
  void setVisibleArea(const QRect& area);
  // Cards alive now, by note id (leaving cards not counted).
  const std::map<std::string, StickyCard*>& cards() const { return cards_; }
  StickyCard* card(const std::string& id) const;
  // Cards of removed notes still fading out.
  std::vector<StickyCard*> leavingCards() const;
  // The cell of the note at `index` (grid coordinates, without the card's
  // margin).
  QRect cell(std::size_t index) const;
  static int heightFor(std::size_t count);
  // Flies the cards in: each from 14 points up and transparent, delayed by
  // min(position, 9) × 0.025 s.
  void reveal();
  // How far the card at `position` is revealed now (0 to 1).
  qreal revealed(std::size_t position) const;
  // The running move of a change of the notes (nullptr when none is
  // running); tests drive it with setCurrentTime().
  QAbstractAnimation* moves() const;

  // The keyboard among the cards: one card stands in Tab's way (the one
  // the keyboard was on last, else the first), the arrows, Home and End
  // move to another. The card given the keyboard is scrolled into view
  // first (cellWanted). False when there is no card.
  bool focusCard(std::size_t index, Qt::FocusReason reason);
  bool focusCurrent(Qt::FocusReason reason);
  // The index of the note whose card has the keyboard, if one has.
  std::optional<std::size_t> focusedIndex() const;
  // The note the keyboard was on last among the cards.
  const std::string& current() const { return current_; }

 signals:
  // A cell (grid coordinates) to be scrolled into view.
  void cellWanted(const QRect& cell);
  // The card that had the keyboard went with its note and no card is left
  // to take it.
  void keyboardLeftEmpty();
  // A card opened its note by the keyboard (the keyboard comes back to it
  // when the note closes).
  void openedByKeys(const std::string& id);
  // Up from the first row.
  void leftUpwards();

 public:
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Where a note's card starts its move and how present it is then.
  struct Start {
    QRectF cell;
    qreal presence = 1;
  };
  struct Leaving {
    StickyCard* card = nullptr;
    QRectF cell;
    qreal presence = 1;
  };
  void placeNotes(std::vector<StickyNote> notes, bool animated);
  void relayout();
  void settle();
  // The cell the note at `index` is drawn in now, and its presence.
  QRectF shownCell(std::size_t index) const;
  qreal shownPresence(std::size_t index) const;
  StickyCard* takeCard();
  void place(StickyCard* card, const QRectF& cell);
  void navigate(StickyCard* card, int key);

  StickyPanelModel& model_;
  StickyNoteStore& store_;
  StickyCard::Actions actions_;
  std::vector<StickyNote> notes_;
  QRect visible_;
  std::map<std::string, StickyCard*> cards_;
  std::vector<StickyCard*> spare_;
  QVariantAnimation* reveal_ = nullptr;
  qreal revealTime_ = -1;  // ms since the reveal began; <0: all shown
  QVariantAnimation* move_ = nullptr;
  qreal moveProgress_ = 1;  // eased, 1: at rest
  std::vector<Start> starts_;  // by index into notes_ while moving
  std::vector<Leaving> leaving_;
  std::string current_;
};

class StickyNoteEditor;

class StickyNotesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 615;
  static constexpr int kHeight = 595;
  static constexpr int kCharactersPerRow = 52;

  struct Services {
    // Closes the panel (the close key, Escape without an open note, "Ask
    // Velmo About It").
    std::function<void()> closePanel;
    // Opens the orb on what the user works in, with this draft unsent.
    std::function<void(std::string draft)> askOrb;
    std::function<dates::TimePoint()> now;
    static Services standard();
  };

  StickyNotesView(StickyPanelModel& model, StickyNoteStore& store, AppSettings& settings,
                  Services services = Services::standard(), QWidget* parent = nullptr);
  ~StickyNotesView() override;

  // 19 × rows + 4, rows from 52 characters a row per line, 1 to 5.
  static int composerHeight(const std::string& draft);
  // The footer's right part for these shortcuts: the first notes
  // shortcut's label and " opens · hold it to dictate", else nothing.
  static QString shortcutHint(const std::vector<Shortcut>& shortcuts);
  // "About my note “…”: ".
  static std::string askDraft(const StickyNote& note);

  // The notes the grid shows: sorted, then matched against the query.
  const std::vector<StickyNote>& shownNotes() const;
  bool isListening() const;
  // Stops a dictation, closes the open note, drops blank notes and writes.
  void closeEditor();
  // Presses "Stick It" when it is enabled.
  void stickIfEnabled();
  // Escape: the open note, else the panel.
  void escape();
  // Uses another clock and zone for the day labels (tests, pictures).
  void setDayLabels(std::function<dates::TimePoint()> now, std::unique_ptr<DayLabels> labels);

  QPlainTextEdit* composer() const { return composer_; }
  QLineEdit* searchField() const { return search_; }
  KeyButton* stickKey() const { return stick_; }
  KeyButton* closeKey() const { return close_; }
  MicKey* composerMic() const { return mic_; }
  Swatches* draftSwatches() const { return swatches_; }
  NotesGrid* grid() const { return grid_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QLabel* countLabel() const { return count_; }
  QLabel* emptyLabel() const { return empty_; }
  QLabel* placeholder() const { return placeholder_; }
  QLabel* footerLeft() const { return footerLeft_; }
  QLabel* footerRight() const { return footerRight_; }
  SignalLight* footerLight() const { return light_; }
  StickyNoteEditor* editor() const { return editor_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void refreshNotes(bool animated = false);
  void refreshDraft();
  void refreshDictation();
  void refreshFooterHint();
  void refreshEditor(bool animated);
  void updateVisibleArea();
  // Tab's stops on the board (no note open), in reading order.
  std::vector<QWidget*> boardStops() const;
  bool searchKey(QKeyEvent* event);
  QString day(dates::TimePoint date) const;

  StickyPanelModel& model_;
  StickyNoteStore& store_;
  AppSettings& settings_;
  Services services_;
  std::vector<StickyNote> shown_;
  std::function<dates::TimePoint()> now_;
  std::unique_ptr<DayLabels> days_;

  QLabel* count_ = nullptr;
  KeyButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* scrollContent_ = nullptr;
  QWidget* composerBox_ = nullptr;
  QPlainTextEdit* composer_ = nullptr;
  QLabel* placeholder_ = nullptr;
  MicKey* mic_ = nullptr;
  KeyButton* stick_ = nullptr;
  Swatches* swatches_ = nullptr;
  QLineEdit* search_ = nullptr;
  NotesGrid* grid_ = nullptr;
  QLabel* empty_ = nullptr;
  SignalLight* light_ = nullptr;
  QLabel* footerLeft_ = nullptr;
  QLabel* footerRight_ = nullptr;
  QWidget* border_ = nullptr;
  StickyNoteEditor* editor_ = nullptr;
  bool settingDraft_ = false;
  // The note opened from its card by the keyboard: the keyboard goes back
  // to its card when the note closes.
  std::optional<std::string> returnTo_;
};

// The open note over the board: a 470 × 380 card on a dimmed backdrop with
// the note's text, its dates, and a key bar (colours, microphone, pin, copy,
// delete, "Done"). Every edit goes to the store at once.
class StickyNoteEditor : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCardWidth = 470;
  static constexpr int kCardHeight = 380;
  static constexpr qreal kAbsentScale = 0.9;
  static constexpr int kOpenMs = 320;
  static constexpr int kCloseMs = 300;

  StickyNoteEditor(StickyPanelModel& model, StickyNoteStore& store, std::function<void()> close,
                   std::function<dates::TimePoint()> now, QWidget* parent);
  ~StickyNoteEditor() override;

  // Shows the note (nothing: hides). Animated, the card comes and goes
  // with a fade and a scale from 90 % about its centre.
  void showNote(const std::optional<StickyNote>& note, bool animated);
  // How far the card is there (0 gone, 1 at rest), and what that draws.
  qreal shown() const { return shown_; }
  qreal cardOpacity() const { return shown_; }
  qreal cardScale() const { return kAbsentScale + (1 - kAbsentScale) * shown_; }
  bool isClosing() const { return closing_; }
  // The running transition (nullptr when none); tests drive it with
  // setCurrentTime().
  QAbstractAnimation* transition() const;
  const std::optional<std::string>& noteID() const { return id_; }
  // "Written …[, changed …]".
  static QString datesLine(const StickyNote& note, dates::TimePoint now, const RelativeDateFormatter& formatter);
  void refreshDictation();

  QWidget* card() const { return card_; }
  QPlainTextEdit* text() const { return text_; }
  QLabel* dates() const { return dates_; }
  QLabel* pinnedLabel() const { return pinned_; }
  Swatches* swatches() const { return swatches_; }
  MicKey* mic() const { return mic_; }
  SquareKey* pinKey() const { return pin_; }
  SquareKey* copyKey() const { return copy_; }
  SquareKey* deleteKey() const { return delete_; }
  KeyButton* doneKey() const { return done_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshCopied();
  void setShown(qreal shown);
  void transitionTo(qreal target, int ms);
  void finishTransition(qreal shown);

  StickyPanelModel& model_;
  StickyNoteStore& store_;
  std::function<void()> close_;
  std::function<dates::TimePoint()> now_;
  std::unique_ptr<RelativeDateFormatter> relative_;
  std::optional<std::string> id_;
  QWidget* card_ = nullptr;
  QWidget* writing_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QLabel* dates_ = nullptr;
  QLabel* pinned_ = nullptr;
  Swatches* swatches_ = nullptr;
  MicKey* mic_ = nullptr;
  SquareKey* pin_ = nullptr;
  SquareKey* copy_ = nullptr;
  SquareKey* delete_ = nullptr;
  KeyButton* done_ = nullptr;
  bool settingText_ = false;
  StickyNote::Color color_ = StickyNote::Color::yellow;
  qreal shown_ = 1;
  bool closing_ = false;
  QGraphicsEffect* effect_ = nullptr;
  QVariantAnimation* transition_ = nullptr;
};

}  // namespace velmo
