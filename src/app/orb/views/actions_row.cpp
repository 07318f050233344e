#include "app/orb/views/actions_row.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/views/turn_view.h"
#include "app/foundation/permission_links.h"

namespace velmo {

// --- AccessibilityNotice ------------------------------------------------------------

namespace {

class ActionSymbol : public QWidget {
 public:
  ActionSymbol(const char* name, qreal size, QWidget* parent) : QWidget(parent), name_(name), size_(size) {
    const int side = int(SymbolIcon::boxSide(size));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, QRectF(rect()), name_, size_, Theme::secondary(this));
  }

 private:
  const char* name_;
  qreal size_;
};

}  // namespace

AccessibilityNotice::AccessibilityNotice(QWidget* parent)
    : QWidget(parent), allow_(new KeyButton(QStringLiteral("Allow…"), true, this)) {
  setObjectName(QStringLiteral("accessibilityNotice"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(8);
  row->addWidget(new ActionSymbol("eye.slash", 12, this), 0, Qt::AlignVCenter);
  auto* text = new ThemedLabel(QStringLiteral("Velmo can't see your window or selected text yet."), 12,
                               QFont::Normal, Theme::ink, 0.55, this);
  text->setWordWrap(true);
  row->addWidget(text, 1, Qt::AlignVCenter);
  row->addSpacing(8);
  allow_->setFocusPolicy(Qt::NoFocus);
  row->addWidget(allow_, 0, Qt::AlignVCenter);
  connect(allow_, &QAbstractButton::clicked, this, [this] {
    QPointer<AccessibilityNotice> self(this);
    Permissions::open(Permissions::Pane::accessibility, [self](bool, std::string) {
      if (self) emit self->trustAnswered();
    });
  });
}

void AccessibilityNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Paint::fillRounded(p, QRectF(rect()), 10, Theme::well.in(this));
  Paint::strokeInside(p, QRectF(rect()), 10, Theme::ink.in(this, 0.25), 1.5);
}

// --- ActionsRow -----------------------------------------------------------------------

ActionsRow::ActionsRow(OrbSession& session, AppSettings& settings, bool snapshot, QWidget* parent)
    : QWidget(parent), session_(session), settings_(settings), snapshot_(snapshot) {
  setObjectName(QStringLiteral("actionsRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  connect(&settings_, &AppSettings::actionsChanged, this, &ActionsRow::rebuild);
  rebuild();
}

QString ActionsRow::help(const SelectionAction& action, int position) {
  const QString what = action.output == SelectionAction::Output::replace ? QStringLiteral("Replaces the selection")
                                                                         : QStringLiteral("Shows the answer here");
  return what + QStringLiteral(" (Ctrl+%1)").arg(position);
}

void ActionsRow::rebuild() {
  auto* row = static_cast<QHBoxLayout*>(layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  keys_.clear();
  more_ = nullptr;
  const std::vector<SelectionAction>& actions = settings_.actions();
  QPointer<OrbSession> session(&session_);
  for (std::size_t i = 0; i < actions.size() && i < std::size_t(kKeys); ++i) {
    const SelectionAction& action = actions[i];
    auto* key = new KeyButton(QString::fromStdString(action.title), false, this);
    key->setSymbol(QString::fromStdString(action.symbol));
    key->setFocusPolicy(Qt::NoFocus);
    key->setToolTip(help(action, int(i) + 1));
    key->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + int(i))));
    connect(key, &QAbstractButton::clicked, this, [session, action] {
      if (session) session->run(action);
    });
    row->addWidget(key);
    keys_.push_back(key);
  }
  if (actions.size() > std::size_t(kKeys) && !snapshot_) {
    more_ = new KeyButton(QStringLiteral("More"), false, this);
    more_->setFocusPolicy(Qt::NoFocus);
    auto* menu = new QMenu(more_);
    for (std::size_t i = kKeys; i < actions.size(); ++i) {
      const SelectionAction action = actions[i];
      QAction* entry = menu->addAction(SymbolIcon::icon(action.symbol, 13, Theme::ink.in(this)),
                                       QString::fromStdString(action.title));
      connect(entry, &QAction::triggered, this, [session, action] {
        if (session) session->run(action);
      });
    }
    connect(more_, &QAbstractButton::clicked, this, [this, menu] {
      menu->popup(more_->mapToGlobal(QPoint(0, more_->height())));
    });
    row->addWidget(more_);
  }
  row->addStretch(1);
}

// --- ConversationList -------------------------------------------------------------------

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
