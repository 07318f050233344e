#include "app/orb/views/conversation_list.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/orb/views/turn_view.h"

namespace velmo {

namespace {

// The turns' column inside the scroll area: exactly as tall as its turns
// need at its width. Without this the scroll area would keep it at least as
// tall as the sum of its children's smallest heights (word-wrapped text
// measured at a narrow width), which leaves gaps and scrolls the first
// question out of view.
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
      content_(new TurnColumn), stack_(new QVBoxLayout(content_)) {
  setObjectName(QStringLiteral("conversationList"));
  // No layout of its own: a layout would answer the height for a width in
  // place of heightForWidth() below, and the scroll area has none.
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(kSpacing);
  stack_->setSizeConstraint(QLayout::SetNoConstraint);
  // Height the scroll area gives beyond the turns' own goes below them.
  stack_->addStretch(1);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(snapshot ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  scroll_->setWidget(content_);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  connect(&session_, &OrbSession::turnsChanged, this, &ConversationList::rebuild);
  connect(&session_, &OrbSession::turnChanged, this, &ConversationList::followTurn);
  connect(&session_, &OrbSession::isRunningChanged, this, &ConversationList::followRunning);
  rebuild();
}

bool ConversationList::runningAt(std::size_t index) const {
  return !snapshot_ && session_.isRunning() && index + 1 == session_.turns().size();
}

void ConversationList::rebuild() {
  const auto& turns = session_.turns();
  // Views of turns that stay are kept; the list only grows or is cleared in
  // practice, so the views are matched by position and id.
  while (views_.size() > turns.size()) {
    TurnView* view = views_.back();
    views_.pop_back();
    stack_->removeWidget(view);
    view->deleteLater();
  }
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (i < views_.size()) {
      views_[i]->setTurn(turns[i], runningAt(i));
    } else {
      auto* view = new TurnView(turns[i], runningAt(i), &session_, content_);
      stack_->insertWidget(int(views_.size()), view);
      views_.push_back(view);
    }
  }
  updateGeometry();
  scrollToBottom();
}

void ConversationList::followTurn(int index) {
  if (index < 0 || std::size_t(index) >= views_.size() || std::size_t(index) >= session_.turns().size()) {
    rebuild();
    return;
  }
  views_[std::size_t(index)]->setTurn(session_.turns()[std::size_t(index)], runningAt(std::size_t(index)));
  updateGeometry();
  if (std::size_t(index) + 1 == views_.size()) scrollToBottom();
}

void ConversationList::followRunning() {
  for (std::size_t i = 0; i < views_.size() && i < session_.turns().size(); ++i)
    views_[i]->setTurn(session_.turns()[i], runningAt(i));
  updateGeometry();
}

void ConversationList::scrollToBottom() {
  QPointer<QScrollArea> scroll(scroll_);
  QTimer::singleShot(0, this, [scroll] {
    if (scroll) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  });
}

void ConversationList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scroll_->setGeometry(rect());
}

int ConversationList::contentHeight() const { return stack_->totalHeightForWidth(width() > 0 ? width() : 508); }

int ConversationList::heightForWidth(int width) const {
  const int content = stack_->totalHeightForWidth(width);
  // A still picture shows every turn; the live list scrolls past 400 points.
  if (snapshot_) return std::max(content, int(kMinimumHeight));
  return std::clamp(content, int(kMinimumHeight), int(kMaximumHeight));
}

QSize ConversationList::sizeHint() const {
  const int w = width() > 0 ? width() : 508;
  return {w, heightForWidth(w)};
}

}  // namespace velmo
