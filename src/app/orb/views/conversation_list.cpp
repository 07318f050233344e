#include "app/orb/views/conversation_list.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "app/orb/views/turn_view.h"

namespace velmo {

namespace {

// The turns' column inside the scroll area, sized by the list to its turns.
class TurnColumn : public QWidget {
 public:
  // Laid out from the top: growing with a streamed answer, it repaints only
  // the new strip at its bottom, not every turn on screen.
  TurnColumn() { setAttribute(Qt::WA_StaticContents); }
  QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

ConversationList::ConversationList(OrbSession& session, bool snapshot, QWidget* parent)
    : QWidget(parent), session_(session), snapshot_(snapshot), scroll_(new QScrollArea(this)),
      content_(new TurnColumn) {
  setObjectName(QStringLiteral("conversationList"));
  // No layout of its own: a layout would answer the height for a width in
  // place of heightForWidth() below. The turns stand where arrange() puts
  // them, in a column it sizes.
  scroll_->setAccessibleName(QStringLiteral("Conversation"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(snapshot ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  scroll_->setWidget(content_);
  // A view that changed its own height asks its holder for a new layout;
  // a new width of the viewport (its scroll bar came or went) measures
  // every turn again.
  content_->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  // A scroll by the user: what comes into sight is made, and the list
  // follows the end again only from the end.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (arranging_) return;
    following_ = value >= scroll_->verticalScrollBar()->maximum();
    arrange();
  });
  connect(&session_, &OrbSession::turnsChanged, this, &ConversationList::rebuild);
  connect(&session_, &OrbSession::turnChanged, this, &ConversationList::followTurn);
  connect(&session_, &OrbSession::isRunningChanged, this, &ConversationList::followRunning);
  rebuild();
}

TurnView* ConversationList::turnView(std::size_t index) const {
  return index < entries_.size() ? entries_[index].view : nullptr;
}

std::size_t ConversationList::viewCount() const {
  return std::size_t(std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.view; }));
}

bool ConversationList::runningAt(std::size_t index) const {
  return !snapshot_ && session_.isRunning() && index + 1 == session_.turns().size();
}

void ConversationList::forget(Entry& entry) {
  entry.measured = false;
  entry.guesses.fill({-1, 0});
}

void ConversationList::rebuild() {
  const auto& turns = session_.turns();
  // A view stays with its turn: the list only grows or is replaced in
  // practice (a new chat, a saved one opened), so turns are matched by
  // position and id.
  while (entries_.size() > turns.size()) {
    letGo(entries_.size() - 1);
    entries_.pop_back();
  }
  entries_.resize(turns.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.turnID != turns[i].id) {
      letGo(i);
      forget(entry);
      entry.turnID = turns[i].id;
    } else if (entry.view) {
      entry.view->setTurn(turns[i], runningAt(i));
    }
  }
  otherWidth_ = {-1, 0};
  arranged_ = false;
  following_ = true;
  arrange();
  updateGeometry();
}

void ConversationList::followTurn(int index) {
  if (index < 0 || std::size_t(index) >= entries_.size() || std::size_t(index) >= session_.turns().size()) {
    rebuild();
    return;
  }
  const auto i = std::size_t(index);
  Entry& entry = entries_[i];
  if (entry.view) entry.view->setTurn(session_.turns()[i], runningAt(i));
  forget(entry);
  otherWidth_ = {-1, 0};
  arranged_ = false;
  // A change of the last turn brings its newest text into sight.
  if (i + 1 == entries_.size()) following_ = true;
  arrange();
}

void ConversationList::followRunning() {
  for (std::size_t i = 0; i < entries_.size() && i < session_.turns().size(); ++i)
    if (entries_[i].view) entries_[i].view->setTurn(session_.turns()[i], runningAt(i));
  otherWidth_ = {-1, 0};
  arranged_ = false;
  arrange();
}

int ConversationList::heightOf(std::size_t index, int width) const {
  const Entry& entry = entries_[index];
  if (entry.view) {
    ++turnMeasures_;
    return entry.view->heightForWidth(width);
  }
  if (entry.measured && width == laidWidth_) return entry.height;
  for (const auto& [w, h] : entry.guesses)
    if (w == width) return h;
  const int guess = TurnView::guessedHeight(session_.turns()[index], width);
  entry.guesses[1] = entry.guesses[0];
  entry.guesses[0] = {width, guess};
  return guess;
}

bool ConversationList::measure() {
  bool changed = false;
  int y = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    const int height = heightOf(i, laidWidth_);
    changed = changed || height != entry.height || y != entry.top;
    entry.height = height;
    entry.top = y;
    if (entry.view) entry.measured = true;
    y += height + kSpacing;
  }
  total_ = entries_.empty() ? 0 : y - kSpacing;
  if (content_->size() != QSize(laidWidth_, total_)) content_->resize(laidWidth_, total_);
  for (const Entry& entry : entries_) {
    if (!entry.view) continue;
    const QRect place(0, entry.top, laidWidth_, entry.height);
    if (entry.view->geometry() == place) continue;
    entry.view->setGeometry(place);
    // Its parts take their places now, so what shows of it is known.
    if (QLayout* layout = entry.view->layout()) layout->activate();
  }
  return changed;
}

void ConversationList::letGo(std::size_t index) {
  Entry& entry = entries_[index];
  if (!entry.view) return;
  entry.view->hide();
  entry.view->deleteLater();
  entry.view = nullptr;
}

void ConversationList::arrange() {
  if (arranging_ || laidWidth_ <= 0 || !isVisible()) return;
  arranging_ = true;
  QScrollBar* bar = scroll_->verticalScrollBar();
  // What shows stays where it was: the first turn in sight, and how far
  // into it the view begins; and finer, a part near the top of what shows
  // (a block of an answer, a question), as blocks above it in the same
  // answer may take their measured heights in place of their guesses too.
  std::size_t anchor = entries_.size();
  int into = 0;
  for (std::size_t i = 0; i < entries_.size() && !following_; ++i) {
    if (entries_[i].top + entries_[i].height + kSpacing > bar->value()) {
      anchor = i;
      into = bar->value() - entries_[i].top;
      break;
    }
  }
  QPointer<QWidget> mark = following_ ? nullptr : partInSight(bar->value());
  const int markAt = mark ? mark->mapTo(content_, QPoint()).y() - bar->value() : 0;
  int top = 0, bottom = 0;
  constexpr int kPasses = 8;
  for (int pass = 0;; ++pass) {
    const int measuredAt = laidWidth_;
    bool changed = measure();
    // The viewport's width is the one laid out at: a scroll bar that came
    // or went measures again.
    if (scroll_->viewport()->width() != laidWidth_ && scroll_->viewport()->width() > 0 && pass < kPasses) {
      laidWidth_ = scroll_->viewport()->width();
      for (Entry& entry : entries_) entry.measured = false;
      continue;
    }
    // The range from the turns as measured now (the scroll area hears of
    // the column's new size only once it is shown).
    const int maximum = std::max(0, total_ - scroll_->viewport()->height());
    if (bar->maximum() != maximum) bar->setRange(0, maximum);
    // A scroll bar that comes or goes takes or gives its room now, not on
    // the next turn of the event loop: the turns in sight are then made and
    // measured at the width they keep (a long paragraph laid out at a width
    // only to be laid out again costs as much as its text).
    if (!snapshot_ && (maximum > 0) != bar->isVisible()) {
      scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      const int width = scroll_->viewport()->width();
      if (width > 0 && width != measuredAt && pass < kPasses) {
        laidWidth_ = width;
        for (Entry& entry : entries_) entry.measured = false;
        continue;
      }
    }
    const int value = following_                  ? maximum
                      : mark                        ? mark->mapTo(content_, QPoint()).y() - markAt
                      : anchor < entries_.size() ? entries_[anchor].top + into
                                                    : 0;
    bar->setValue(std::clamp(value, 0, maximum));
    top = snapshot_ ? INT_MIN / 2 : bar->value() - kMadeAround;
    bottom = snapshot_ ? INT_MAX / 2 : bar->value() + scroll_->viewport()->height() + kMadeAround;
    // The turns in sight get their views, and every view the lines in sight
    // (its answer makes the blocks there and lets go of those far away);
    // both may change heights, measured on the next pass. A view just made
    // is measured and placed first.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& entry = entries_[i];
      const bool inSight = entry.top <= bottom && entry.top + entry.height >= top;
      if (!entry.view && inSight && pass < kPasses) {
        entry.view = new TurnView(session_.turns()[i], runningAt(i), &session_, content_, !snapshot_);
        entry.view->setGeometry(0, entry.top, laidWidth_, entry.view->heightForWidth(laidWidth_));
        entry.view->show();
        changed = true;
      } else if (entry.view && entry.view->setShownLines(top + kMadeAround - kBlocksAround - entry.top,
                                                         bottom - kMadeAround + kBlocksAround - entry.top)) {
        changed = true;
      }
    }
    if (!changed || pass >= kPasses) break;
  }
  // Views far out of sight go, unless the user selected text in one or its
  // answer is still coming; their measured heights stay.
  for (std::size_t i = 0; i < entries_.size() && !snapshot_; ++i) {
    const Entry& entry = entries_[i];
    const bool far = entry.top + entry.height < top - kKeptAround || entry.top > bottom + kKeptAround;
    if (entry.view && far && !runningAt(i) && !entry.view->holdsSelection()) letGo(i);
  }
  arranging_ = false;
  arranged_ = true;
  otherWidth_ = {-1, 0};
  // Only a new height of the list concerns the orb around it.
  const int height = snapshot_ ? std::max(total_, int(kMinimumHeight))
                               : std::clamp(total_, int(kMinimumHeight), int(kMaximumHeight));
  if (height != shownHeight_) {
    shownHeight_ = height;
    updateGeometry();
  }
}

QWidget* ConversationList::partInSight(int value) const {
  const int height = scroll_->viewport()->height();
  for (int y = 0; y < height; y += 4) {
    for (const int x : {laidWidth_ / 2, laidWidth_ - 40, 20}) {
      QWidget* part = content_->childAt(x, value + y);
      // Between the parts of a turn or the blocks of an answer: what stands
      // there moves with what is measured above it.
      if (!part || part == content_ || qobject_cast<TurnView*>(part) || qobject_cast<MarkdownView*>(part) ||
          qobject_cast<MarkdownView*>(part->parentWidget()))
        continue;
      return part;
    }
  }
  return nullptr;
}

void ConversationList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Its holder gave it a size: from now on its viewport's width is the one
  // the turns are laid out at.
  sized_ = true;
  scroll_->setGeometry(rect());
}

void ConversationList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  arrange();
}

bool ConversationList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize && sized_) {
    const int width = static_cast<QResizeEvent*>(event)->size().width();
    if (width > 0 && width != laidWidth_) {
      laidWidth_ = width;
      for (Entry& entry : entries_) entry.measured = false;
    }
    arrange();
  } else if (watched == content_ && event->type() == QEvent::LayoutRequest) {
    arrange();
  }
  return QWidget::eventFilter(watched, event);
}

int ConversationList::contentHeightAt(int width) const {
  if (entries_.empty()) return 0;
  // At the viewport's width, or at the list's own while a scroll bar takes
  // some of it (the content is taller than the list then, and measuring it
  // again at the wider width would only say so again).
  if (arranged_ && (width == laidWidth_ || (sized_ && width == this->width()))) return total_;
  if (otherWidth_.first == width) return otherWidth_.second;
  // Asked for a width it is not laid out at: measured, not laid out.
  int total = -kSpacing;
  for (std::size_t i = 0; i < entries_.size(); ++i) total += heightOf(i, width) + kSpacing;
  otherWidth_ = {width, total};
  return total;
}

int ConversationList::contentHeight() const { return contentHeightAt(sized_ ? width() : 508); }

int ConversationList::heightForWidth(int width) const {
  const int content = contentHeightAt(width);
  // A still picture shows every turn; the live list scrolls past 400 points.
  if (snapshot_) return std::max(content, int(kMinimumHeight));
  return std::clamp(content, int(kMinimumHeight), int(kMaximumHeight));
}

QSize ConversationList::sizeHint() const {
  // Before its holder sized it, the width it has in the orb.
  const int w = sized_ ? width() : 508;
  return {w, heightForWidth(w)};
}

}  // namespace velmo
