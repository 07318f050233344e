// ConversationList: the turns of the orb's conversation, scrolling once they
// are taller than 400 points and following the newest text as it streams in.
//
// Only the turns in sight, and a little around it, have views: the others
// stand as a guess of their height from their texts until they are scrolled
// to, and a view far out of sight is let go again unless text in it is
// selected or its answer is still coming. Inside a view, too, the answer
// makes only the blocks in sight. A saved chat of any length so opens at
// the cost of what shows of it. When a turn above what shows gets its
// measured height in place of its guess, the scroll moves with it, so what
// shows stays where it was. A still picture (snapshot) makes every turn.
#pragma once

#include <QWidget>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/orb/orb_session.h"
#include "app/orb/views/markdown_view.h"

class QScrollArea;

namespace velmo {

class TurnView;

class ConversationList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumHeight = 24;
  static constexpr int kMaximumHeight = 400;
  static constexpr int kSpacing = 18;
  // How far above and below what shows turns get their views, and their
  // answers' blocks (a wheel notch's worth: a notch then makes about what
  // it brings into sight, and a view coming near makes no blocks yet); how
  // far out of sight a view may be before it is let go (as far as an
  // answer keeps its blocks).
  static constexpr int kMadeAround = 200;
  static constexpr int kBlocksAround = 60;
  static constexpr int kKeptAround = MarkdownView::kKeptAround;

  explicit ConversationList(OrbSession& session, bool snapshot = false, QWidget* parent = nullptr);

  // The view of the turn at an index, or nullptr while it has none.
  TurnView* turnView(std::size_t index) const;
  // How many turns have a view now.
  std::size_t viewCount() const;
  // How many times a turn's view has been measured (tests: a new height of
  // the card around the list measures the few turns in sight at most).
  std::size_t turnMeasures() const { return turnMeasures_; }
  // The height of all turns, and of the list (24 to 400).
  int contentHeight() const;
  QScrollArea* scrollArea() const { return scroll_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    std::string turnID;
    TurnView* view = nullptr;
    // At the width laid out at: measured while it has a view (and kept
    // after it is let go), else guessed.
    int height = 0;
    int top = 0;
    bool measured = false;
    // Guesses by width: the list is asked at its own width and laid out at
    // its viewport's.
    mutable std::array<std::pair<int, int>, 2> guesses{{{-1, 0}, {-1, 0}}};
  };

  void rebuild();
  void followTurn(int index);
  void followRunning();
  // Measures and places the turns, keeps what shows where it was (or at
  // the end while following it), makes the views of the turns in sight and
  // lets go of those far out of it.
  void arrange();
  // Measures every turn at the width laid out at and places the views; true
  // when a height changed.
  bool measure();
  int heightOf(std::size_t index, int width) const;
  int contentHeightAt(int width) const;
  bool runningAt(std::size_t index) const;
  // A part of a turn near the top of what shows at a scroll value (not a
  // gap between parts), or nullptr.
  QWidget* partInSight(int value) const;
  void letGo(std::size_t index);
  void forget(Entry& entry);

  OrbSession& session_;
  bool snapshot_;
  QScrollArea* scroll_;
  QWidget* content_;
  std::vector<Entry> entries_;
  bool sized_ = false;   // its holder gave it a size
  int laidWidth_ = -1;  // the viewport's
  int total_ = 0;
  // The end shows and stays in sight as the conversation grows.
  bool following_ = true;
  bool arranging_ = false;
  bool arranged_ = false;  // total_ holds the turns as they are now
  int shownHeight_ = -1;   // the list's height after the last arrange()
  mutable std::pair<int, int> otherWidth_{-1, 0};  // the last height asked for at another width
  mutable std::size_t turnMeasures_ = 0;
};

}  // namespace velmo
