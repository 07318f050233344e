#include "app/history/history_list_view.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/history/history_library.h"
#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// One chat: its title, and its preview under it, on a hover highlight.
class ChatRow : public QAbstractButton {
 public:
  ChatRow(QString title, QString preview, QWidget* parent)
      : QAbstractButton(parent), title_(std::move(title)), preview_(std::move(preview)) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title_);
  }

  QSize sizeHint() const override {
    const qreal h = QFontMetricsF(Fonts::system(13, QFont::Medium)).height() +
                    (preview_.isEmpty() ? 0 : QFontMetricsF(Fonts::system(12)).height() + 2);
    return {300, int(std::ceil(h)) + 12};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) Paint::fillRounded(p, QRectF(rect()), 8, Theme::ink.in(this, 0.07));
    const QRectF content = QRectF(rect()).adjusted(8, 6, -8, -6);
    const QFont titleFont = Fonts::system(13, QFont::Medium);
    const QFontMetricsF tm(titleFont);
    p.setFont(titleFont);
    p.setPen(Theme::ink.in(this));
    p.drawText(QRectF(content.left(), content.top(), content.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(title_, Qt::ElideRight, content.width()));
    if (!preview_.isEmpty()) {
      const QFont previewFont = Fonts::system(12);
      const QFontMetricsF pm(previewFont);
      p.setFont(previewFont);
      p.setPen(Theme::ink.in(this, 0.55));
      p.drawText(QRectF(content.left(), content.top() + tm.height() + 2, content.width(), pm.height()),
                 Qt::AlignLeft | Qt::AlignVCenter, pm.elidedText(preview_, Qt::ElideRight, content.width()));
    }
  }

 private:
  QString title_;
  QString preview_;
};

}  // namespace

HistoryListView::HistoryListView(HistoryLibrary& library, std::function<void(const ConversationRecord&)> onOpen,
                                 QWidget* parent)
    : QWidget(parent), library_(library), onOpen_(std::move(onOpen)), content_(new QWidget) {
  setObjectName(QStringLiteral("historyList"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  stack_ = new QVBoxLayout(content_);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->setSpacing(2);
  scroll->setWidget(content_);
  box->addWidget(scroll);
  connect(&library_, &HistoryLibrary::recordsChanged, this, &HistoryListView::rebuild);
  rebuild();
}

void HistoryListView::rebuild() {
  for (QWidget* row : rows_) {
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  while (QLayoutItem* item = stack_->takeAt(0)) delete item;
  for (const ConversationRecord& record : library_.records()) {
    auto* row = new ChatRow(QString::fromStdString(record.title()), QString::fromStdString(record.preview()), content_);
    connect(row, &QAbstractButton::clicked, this, [this, record] {
      if (onOpen_) onOpen_(record);
    });
    stack_->addWidget(row);
    rows_.push_back(row);
  }
  if (rows_.empty()) {
    auto* empty = new ChatRow(QStringLiteral("No saved chats yet."), QString(), content_);
    empty->setEnabled(false);
    stack_->addWidget(empty);
    rows_.push_back(empty);
  }
  updateGeometry();
}

QSize HistoryListView::sizeHint() const {
  const int content = stack_->sizeHint().height();
  return {400, std::clamp(content, 24, kMaximumHeight)};
}

}  // namespace velmo
