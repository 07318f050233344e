#include "app/orb/views/saved_chats_list.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/history/history_library.h"
#include "app/look/accessible_lists.h"
#include "app/look/button_keys.h"
#include "app/look/held_keys.h"
#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/view_styles.h"

namespace velmo {

namespace {

// The search row: a magnifying glass and a plain field on the well, in a
// rounded rectangle with a border inside it.
class SearchRow : public QWidget {
 public:
  static constexpr int kPadding = 8;
  static constexpr int kSpacing = 8;
  static constexpr qreal kRadius = 8;
  static constexpr qreal kBorder = 1.5;
  static constexpr qreal kTextSize = 13;

  explicit SearchRow(QWidget* parent) : QWidget(parent) {
    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setFont(Fonts::system(kTextSize));
    field_->setPlaceholderText(QStringLiteral("Search chats"));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    auto* layout = new QHBoxLayout(this);
    const int symbol = int(std::ceil(SymbolIcon::boxSide(kTextSize)));
    layout->setContentsMargins(kPadding + symbol + kSpacing, kPadding, kPadding, kPadding);
    layout->addWidget(field_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    recolor();
  }

  QLineEdit* field() const { return field_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect());
    Paint::fillRounded(p, body, kRadius, Theme::well.in(this));
    Paint::strokeInside(p, body, kRadius, Theme::edge.in(this), kBorder);
    const qreal side = SymbolIcon::boxSide(kTextSize);
    const QRectF symbol(kPadding, (height() - side) / 2, side, side);
    SymbolIcon::paint(p, symbol, "magnifyingglass", kTextSize, Theme::secondary(this));
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
  }

 private:
  void recolor() {
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Text, Theme::ink.in(this));
    palette.setColor(QPalette::PlaceholderText, Theme::secondary(this));
    field_->setPalette(palette);
  }

  QLineEdit* field_;
};

}  // namespace

// --- The list ----------------------------------------------------------------------

HistoryListView::HistoryListView(HistoryLibrary& library, OpenHandler onOpen, QWidget* parent)
    : QWidget(parent), library_(library), onOpen_(std::move(onOpen)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);

  auto* search = new SearchRow(this);
  field_ = search->field();
  field_->installEventFilter(this);
  layout->addWidget(search);

  rows_ = new HistoryRows(this);
  rows_->setOnOpen([this](const ConversationRecord& record) {
    if (onOpen_) onOpen_(record);
  });
  rows_->setOnDelete([this](const std::string& id) { library_.deleteRecord(id); });
  layout->addWidget(rows_);

  empty_ = new QLabel(this);
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setMinimumHeight(kEmptyHeight);
  empty_->setFont(Fonts::system(13));
  empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  layout->addWidget(empty_);

  connect(field_, &QLineEdit::textChanged, this, [this] { refresh(false); });
  connect(&library_, &HistoryLibrary::recordsChanged, this, [this] { refresh(true); });
  setClock({});
  refresh(false);
}

HistoryListView::~HistoryListView() = default;

void HistoryListView::setClock(std::function<dates::TimePoint()> now, const std::string& timeZone,
                               const std::string& locale) {
  std::unique_ptr<RelativeDateFormatter> formatter;
  try {
    formatter = std::make_unique<RelativeDateFormatter>(timeZone, locale);
  } catch (const dates::CalendarError&) {
    formatter = std::make_unique<RelativeDateFormatter>();
  }
  rows_->setClock(now ? std::move(now) : [] { return dates::now(); }, std::move(formatter));
}

QString HistoryListView::query() const { return field_->text(); }

void HistoryListView::setQuery(const QString& query) { field_->setText(query); }

std::vector<const ConversationRecord*> HistoryListView::results() const {
  std::vector<const ConversationRecord*> out;
  out.reserve(results_.size());
  for (std::size_t i : results_) out.push_back(&library_.records()[i]);
  return out;
}

std::optional<QString> HistoryListView::emptyText() const {
  if (empty_->isHidden() || empty_->text().isEmpty()) return std::nullopt;
  return empty_->text();
}

int HistoryListView::listHeight(std::size_t count) {
  return static_cast<int>(std::min<std::size_t>(kMaxListHeight, kRowPitch * count));
}

bool HistoryListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return QWidget::eventFilter(watched, event);
    switch (key->key()) {
      case Qt::Key_Down:
      case Qt::Key_Up:
        // The field keeps the keyboard, so typing goes on narrowing the
        // list; the row the arrows reach shows.
        if (!results_.empty()) {
          // The first press shows the row a Return would open.
          const int step = !rows_->isCurrentShown() ? 0 : key->key() == Qt::Key_Down ? 1 : -1;
          rows_->setCurrent(rows_->current() + step);
        }
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Opening may end the list: nothing of it is touched after.
        rows_->openCurrent();
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void HistoryListView::refresh(bool keepCurrent) {
  results_ = library_.search(field_->text().toStdString());
  rows_->setRecords(results(), keepCurrent);
  const bool any = !results_.empty();
  // The last row deleted from the list: the keyboard goes back to the
  // search field (Qt would hand it on with the field's text selected).
  if (!any && rows_->hasFocus()) field_->setFocus(Qt::OtherFocusReason);
  rows_->setVisible(any);
  rows_->setFixedHeight(listHeight(results_.size()));
  empty_->setVisible(!any);
  if (!any) {
    QPalette palette = empty_->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary(this));
    empty_->setPalette(palette);
    // Until the folder is read, "no chats yet" may not be true.
    if (!library_.records().empty())
      empty_->setText(QStringLiteral("No chats match."));
    else
      empty_->setText(library_.isLoaded() ? QStringLiteral("No saved chats yet.") : QString());
  }
}

// --- The rows ----------------------------------------------------------------------

HistoryRows::HistoryRows(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Saved chats"));
  // A held Return opens one chat.
  HeldKeys::watch();
  verticalScrollBar()->setSingleStep(rowHeight() / 2);
  // A long history: a reader's question makes only the row it asks about.
  AccessibleRows::install(
      this, [this] { return int(records_.size()); },
      [this](int row) {
        const ConversationRecord& record = *records_[std::size_t(row)];
        QString detail = QString::fromStdString(record.preview());
        if (record.appName) detail = QString::fromStdString(*record.appName) + QStringLiteral(" · ") + detail;
        return AccessibleRows::Row{accessibleName(row), detail,
                                   rowRect(row).translated(viewport()->geometry().topLeft())};
      },
      [this] { return current_; });
}

void HistoryRows::setRecords(std::vector<const ConversationRecord*> records, bool keepCurrent) {
  records_ = std::move(records);
  if (hovered_ >= int(records_.size())) hovered_ = -1;
  pressed_ = -1;
  const int count = int(records_.size());
  current_ = count == 0 ? -1 : keepCurrent ? std::clamp(current_, 0, count - 1) : 0;
  if (!keepCurrent) currentShown_ = false;
  updateScrollRange();
  viewport()->update();
  AccessibleRows::changed(this);
}

QString HistoryRows::accessibleName(int row) const {
  if (row < 0 || row >= int(records_.size())) return {};
  const ConversationRecord& record = *records_[std::size_t(row)];
  const QString date = dateText(record);
  const QString title = QString::fromStdString(record.title());
  return date.isEmpty() ? title : title + QStringLiteral(", ") + date;
}

void HistoryRows::setCurrent(int row) {
  if (records_.empty()) return;
  row = std::clamp(row, 0, int(records_.size()) - 1);
  const bool changed = row != current_ || !currentShown_;
  current_ = row;
  currentShown_ = true;
  // Into sight, whole.
  const QRect rect = rowRect(row);
  QScrollBar* bar = verticalScrollBar();
  if (rect.top() < 0) bar->setValue(bar->value() + rect.top());
  else if (rect.bottom() >= viewport()->height()) bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1);
  if (!changed) return;
  viewport()->update();
  AccessibleRows::selectionChanged(this);
}

bool HistoryRows::openCurrent() {
  if (current_ < 0 || current_ >= int(records_.size())) return false;
  // Opening may end the list (the orb leaves its history view): nothing of
  // this object is touched after the call.
  const ConversationRecord record = *records_[std::size_t(current_)];
  if (auto open = onOpen_) open(record);
  return true;
}

void HistoryRows::keyPressEvent(QKeyEvent* event) {
  if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || records_.empty())
    return QAbstractScrollArea::keyPressEvent(event);
  const int page = std::max(1, viewport()->height() / (rowHeight() + kRowSpacing));
  switch (event->key()) {
    case Qt::Key_Down:
      return setCurrent(current_ + 1);
    case Qt::Key_Up:
      return setCurrent(current_ - 1);
    case Qt::Key_Home:
      return setCurrent(0);
    case Qt::Key_End:
      return setCurrent(int(records_.size()) - 1);
    case Qt::Key_PageDown:
      return setCurrent(current_ + page);
    case Qt::Key_PageUp:
      return setCurrent(current_ - page);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      openCurrent();
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

void HistoryRows::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  if (current_ >= 0) setCurrent(current_);
  viewport()->update();
  AccessibleRows::selectionChanged(this);
}

void HistoryRows::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void HistoryRows::setClock(std::function<dates::TimePoint()> now, std::unique_ptr<RelativeDateFormatter> formatter) {
  now_ = std::move(now);
  formatter_ = std::move(formatter);
  viewport()->update();
}

int HistoryRows::rowHeight() const {
  const QFontMetrics title(ViewStyle::callout(QFont::Medium));
  const QFontMetrics caption(ViewStyle::caption());
  return kVerticalPadding + title.height() + kLineSpacing + caption.height() + kVerticalPadding;
}

QRect HistoryRows::rowRect(int row) const {
  const int pitch = rowHeight() + kRowSpacing;
  return QRect(0, row * pitch - verticalScrollBar()->value(), viewport()->width(), rowHeight());
}

int HistoryRows::rowAt(QPoint point) const {
  const int pitch = rowHeight() + kRowSpacing;
  const int y = point.y() + verticalScrollBar()->value();
  if (y < 0 || point.x() < 0 || point.x() >= viewport()->width()) return -1;
  const int row = y / pitch;
  if (row >= int(records_.size()) || y - row * pitch >= rowHeight()) return -1;
  return row;
}

void HistoryRows::setHovered(int row) {
  if (row == hovered_) return;
  hovered_ = row;
  viewport()->update();
}

QString HistoryRows::dateText(const ConversationRecord& record) const {
  if (!formatter_ || !now_) return {};
  return QString::fromStdString(formatter_->format(record.updated, now_()));
}

void HistoryRows::updateScrollRange() {
  const int pitch = rowHeight() + kRowSpacing;
  const int content = records_.empty() ? 0 : int(records_.size()) * pitch - kRowSpacing;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void HistoryRows::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollRange();
}

void HistoryRows::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const int pitch = rowHeight() + kRowSpacing;
  const int offset = verticalScrollBar()->value();
  const int first = std::max(0, offset / pitch);
  const int last = std::min(int(records_.size()) - 1, (offset + viewport()->height()) / pitch);
  const bool showCurrent = currentShown_ || hasFocus();
  for (int row = first; row <= last; ++row) {
    const bool marked = row == hovered_ || (showCurrent && row == current_);
    paintRow(p, rowRect(row), *records_[std::size_t(row)], marked);
    // The keyboard's row, once it came to the list by the keyboard.
    if (row == current_ && ButtonKeys::showsFocus(this))
      ButtonKeys::paintRing(p, QRectF(rowRect(row)), kHoverRadius, this);
  }
}

void HistoryRows::paintRow(QPainter& p, const QRect& rect, const ConversationRecord& record, bool hover) {
  if (hover) Paint::fillRounded(p, QRectF(rect), kHoverRadius, Theme::ink.in(this, kHoverOpacity));
  const QRect inner = rect.adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
  const QFont titleFont = ViewStyle::callout(QFont::Medium);
  const QFont captionFont = ViewStyle::caption();
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics captionMetrics(captionFont);

  // First line: title … date.
  const QString date = dateText(record);
  const int dateWidth = captionMetrics.horizontalAdvance(date);
  const QRect line1(inner.left(), inner.top(), inner.width(), titleMetrics.height());
  p.setFont(captionFont);
  p.setPen(ViewStyle::tertiary(this));
  p.drawText(line1, Qt::AlignRight | Qt::AlignVCenter, date);
  const int titleWidth = std::max(0, inner.width() - dateWidth - 8);
  p.setFont(titleFont);
  p.setPen(ViewStyle::primary(this));
  p.drawText(QRect(line1.left(), line1.top(), titleWidth, line1.height()), Qt::AlignLeft | Qt::AlignVCenter,
             titleMetrics.elidedText(QString::fromStdString(record.title()), Qt::ElideRight, titleWidth));

  // Second line: app name · preview.
  QRect line2(inner.left(), line1.bottom() + 1 + kLineSpacing, inner.width(), captionMetrics.height());
  p.setFont(captionFont);
  int x = line2.left();
  if (record.appName) {
    const QString app = captionMetrics.elidedText(QString::fromStdString(*record.appName), Qt::ElideRight,
                                                  std::max(0, line2.width() * 2 / 5));
    p.setPen(ViewStyle::secondary(this));
    p.drawText(QRect(x, line2.top(), line2.right() - x + 1, line2.height()), Qt::AlignLeft | Qt::AlignVCenter, app);
    x += captionMetrics.horizontalAdvance(app) + 4;
    const QString dot = QStringLiteral("·");
    p.setPen(ViewStyle::tertiary(this));
    p.drawText(QRect(x, line2.top(), line2.right() - x + 1, line2.height()), Qt::AlignLeft | Qt::AlignVCenter, dot);
    x += captionMetrics.horizontalAdvance(dot) + 4;
  }
  const int previewWidth = std::max(0, line2.right() - x + 1);
  p.setPen(ViewStyle::secondary(this));
  p.drawText(QRect(x, line2.top(), previewWidth, line2.height()), Qt::AlignLeft | Qt::AlignVCenter,
             captionMetrics.elidedText(QString::fromStdString(record.preview()), Qt::ElideRight, previewWidth));
}

void HistoryRows::mouseMoveEvent(QMouseEvent* event) {
  setHovered(rowAt(event->position().toPoint()));
  QAbstractScrollArea::mouseMoveEvent(event);
}

void HistoryRows::leaveEvent(QEvent* event) {
  setHovered(-1);
  QAbstractScrollArea::leaveEvent(event);
}

void HistoryRows::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
  QAbstractScrollArea::mousePressEvent(event);
}

void HistoryRows::mouseReleaseEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  const bool click = event->button() == Qt::LeftButton && row >= 0 && row == pressed_;
  pressed_ = -1;
  if (!click) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  // Opening may end the list (the orb leaves its history view): nothing of
  // this object is touched after the call.
  const ConversationRecord record = *records_[std::size_t(row)];
  if (auto open = onOpen_) open(record);
}

void HistoryRows::contextMenuEvent(QContextMenuEvent* event) {
  // The Menu key acts on the keyboard's row, wherever the pointer is; the
  // menu opens under that row.
  const bool byKeyboard = event->reason() == QContextMenuEvent::Keyboard;
  const int row = byKeyboard ? current_ : rowAt(event->pos());
  if (row < 0 || row >= int(records_.size())) return;
  if (byKeyboard) setCurrent(row);
  const std::string id = records_[std::size_t(row)]->id;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* remove = menu->addAction(QStringLiteral("Delete"));
  connect(remove, &QAction::triggered, this, [this, id] {
    if (onDelete_) onDelete_(id);
  });
  const QPoint at = byKeyboard ? viewport()->mapToGlobal(rowRect(row).bottomLeft() + QPoint(kHorizontalPadding, 0))
                               : event->globalPos();
  menu->popup(at);
}

void HistoryRows::deleteRow(int row) {
  if (row < 0 || row >= int(records_.size()) || !onDelete_) return;
  const std::string id = records_[std::size_t(row)]->id;
  onDelete_(id);
}

}  // namespace velmo
