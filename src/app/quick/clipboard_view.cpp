#include "app/quick/clipboard_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>

#include "app/look/accessible_lists.h"
#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/keyed_rows.h"
#include "app/look/menu_style.h"
#include "app/look/symbol_icon.h"
#include "app/look/text_lines.h"
#include "app/look/theme.h"
#include "app/quick/quick_list.h"
#include "app/quick/quick_panel.h"
#include "core/relative_date.h"
#include "core/text.h"

namespace velmo {

namespace {

// Three caption lines fill the 40-point footer.
constexpr int kStatusLines = 3;
// More than two lines' worth of any text; what is past it is never drawn.
constexpr std::size_t kShownCharacters = 400;

// One entry: its text (up to two lines, the second cut with "…") and,
// below, where and when it was copied.
class ClipRow : public QuickRow {
 public:
  ClipRow() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); }

  void setEntry(const QString& text, const QString& caption) {
    text_ = text;
    caption_ = caption;
    setAccessibleName(text);
    setAccessibleDescription(caption);
    width_ = -1;
    updateGeometry();
    update();
  }
  const QString& text() const { return text_; }
  const QString& caption() const { return caption_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const qreal lines = std::max<qsizetype>(1, textLines(width).size());
    return int(std::ceil(2 * kPadV + lines * QFontMetricsF(textFont()).lineSpacing() + 3 +
                         QFontMetricsF(captionFont()).height()));
  }
  QSize sizeHint() const override { return {400, heightForWidth(ClipboardView::kWidth - 16)}; }

 protected:
  void paintContent(QPainter& p) override {
    const qreal w = width() - 2 * kPadH;
    const qreal spacing = QFontMetricsF(textFont()).lineSpacing();
    p.setFont(textFont());
    p.setPen(Theme::ink.in(this));
    qreal y = kPadV;
    for (const QString& line : textLines(width())) {
      p.drawText(QRectF(kPadH, y, w, spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += spacing;
    }
    y += 3;
    p.setFont(captionFont());
    p.setPen(Theme::secondary(this));
    p.drawText(QRectF(kPadH, y, w, QFontMetricsF(captionFont()).height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(captionFont()).elidedText(caption_, Qt::ElideRight, w));
  }

 private:
  static QFont textFont() { return Fonts::system(13); }
  static QFont captionFont() { return Fonts::system(kCaptionSize); }
  const QStringList& textLines(int width) const {
    if (width != width_) {
      width_ = width;
      lines_ = TextLines::wrappedLines(text_, textFont(), std::max(40, width - 2 * kPadH), 2, /*flatten=*/true);
    }
    return lines_;
  }

  QString text_;
  QString caption_;
  mutable int width_ = -1;
  mutable QStringList lines_;
};

ClipRow* asRow(QWidget* widget) { return static_cast<ClipRow*>(widget); }

}  // namespace

ClipboardView::ClipboardView(ClipboardPanelModel& model, ClipboardStore& store, QWidget* parent)
    : QWidget(parent), model_(model), store_(store), dates_(std::make_unique<RelativeDateFormatter>()) {
  setObjectName(QStringLiteral("clipboardView"));
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const QuickHeader header = makeQuickHeader(QStringLiteral("Search what you've copied"),
                                             QStringLiteral("clipboardField"));
  symbol_ = header.symbol;
  field_ = header.field;
  field_->installEventFilter(this);
  column->addWidget(header.widget);
  column->addWidget(new QuickDivider);

  scroll_ = makeQuickList(rowsBox_);
  rowsBox_->addStretch(1);
  // Readers see the entries as a list of selectable items.
  scroll_->widget()->setAccessibleName(QStringLiteral("Clipboard History"));
  AccessibleRows::install(
      scroll_->widget(),
      [this] {
        std::vector<AccessibleRows::Row> rows;
        for (int i = 0; i < drawnRows(); ++i) {
          const ClipRow* row = asRow(rows_[std::size_t(i)].row);
          rows.push_back({row->text(), row->caption(), row->geometry()});
        }
        return rows;
      },
      [this] { return model_.selection() < drawnRows() ? model_.selection() : -1; });
  column->addWidget(scroll_, 1);

  empty_ = new QLabel;
  empty_->setObjectName(QStringLiteral("clipboardEmpty"));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setFont(Fonts::system(13));
  column->addWidget(empty_, 1);

  column->addWidget(new QuickDivider);
  auto* footer = new QWidget;
  footer->setFixedHeight(40);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(12, 0, 12, 0);
  footerRow->setSpacing(4);
  // The status wraps onto a second and third line rather than being cut
  // mid-word beside the four keys; what still does not fit ends in "…".
  status_ = new CaptionLabel;
  status_->setObjectName(QStringLiteral("clipboardStatus"));
  status_->setFont(Fonts::system(kCaptionSize));
  status_->setMaximumLines(kStatusLines);
  status_->setMinimumWidth(0);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  footerRow->addWidget(status_, 1);
  for (ClipboardPanelModel::Change change : ClipboardPanelModel::allChanges) {
    auto* button = new KeyButton(ClipboardPanelModel::title(change));
    button->setFocusPolicy(Qt::NoFocus);
    // The keys keep their titles whole; the status takes what is left.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setToolTip(ClipboardPanelModel::title(change) +
                       QStringLiteral(" (Ctrl+%1)").arg(ClipboardPanelModel::key(change)));
    connect(button, &QAbstractButton::clicked, this, [this, change] { pasteSelected(change); });
    auto* key = new QShortcut(QKeySequence(Qt::CTRL | (Qt::Key_0 + ClipboardPanelModel::key(change))), this);
    key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, this, [this, change] { pasteSelected(change); });
    buttons_.push_back(button);
    footerRow->addWidget(button);
  }
  column->addWidget(footer);

  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text.toStdString()); });
  connect(&model_, &ClipboardPanelModel::queryChanged, this, [this] {
    if (field_->text().toStdString() != model_.query()) field_->setText(QString::fromStdString(model_.query()));
    refilter();
  });
  connect(&model_, &ClipboardPanelModel::selectionChanged, this, [this] { followSelection(); });
  connect(&model_, &ClipboardPanelModel::statusChanged, this, [this] { refreshStatus(); });
  connect(&store_, &ClipboardStore::itemsChanged, this, [this] { refilter(); });
  refilter();
  refreshStatus();
}

ClipboardView::~ClipboardView() = default;

void ClipboardView::refilter() {
  filtered_ = ClipboardPanelModel::filtered(store_, model_.query());
  fillRows();
}

ClipboardView::Slot ClipboardView::makeSlot(const ClipboardStore::Item& item, dates::TimePoint now) {
  ClipRow* row = nullptr;
  if (!spare_.empty()) {
    row = asRow(spare_.back());
    spare_.pop_back();
  } else {
    row = new ClipRow;
    // A click pastes that entry as it is, whatever the selection.
    row->clicked = [this, row] {
      const int index = indexOf(row);
      if (index >= 0 && index < int(filtered_.size()))
        model_.paste(store_.items()[filtered_[std::size_t(index)]], ClipboardPanelModel::Change::plain);
    };
    row->menu = [this, row](QPoint global) {
      if (const int index = indexOf(row); index >= 0) showMenu(index, global);
    };
  }
  fillRow(row, item, now);
  return Slot{item.id, row};
}

void ClipboardView::fillRow(QWidget* row, const ClipboardStore::Item& item, dates::TimePoint now) {
  const std::string when = dates_->format(item.copied, now);
  const std::string caption = item.app && !item.app->empty() ? *item.app + " · " + when : when;
  asRow(row)->setEntry(QString::fromStdString(text::graphemePrefix(text::trim(item.text), kShownCharacters)),
                       QString::fromStdString(caption));
}

int ClipboardView::indexOf(const QWidget* row) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].row == row) return int(i);
  return -1;
}

void ClipboardView::fillRows(bool all) {
  const auto& items = store_.items();
  const dates::TimePoint now = dates::now();
  std::vector<const ClipboardStore::Item*> drawn;
  for (std::size_t i = 0; i < filtered_.size() && i < kDrawnRows; ++i) drawn.push_back(&items[filtered_[i]]);
  // A row per drawn entry, kept while its entry stays drawn: an entry copied
  // or deleted makes or lets go of one row, not all of them.
  keyed_rows::reconcile(
      drawn, rows_, [](const ClipboardStore::Item* item) -> const std::string& { return item->id; },
      [this](const Slot& slot) {
        slot.row->hide();
        asRow(slot.row)->setSelected(false);
        rowsBox_->removeWidget(slot.row);
        spare_.push_back(slot.row);
      },
      [this, now](const ClipboardStore::Item* item) { return makeSlot(*item, now); },
      [this](Slot& slot, const Slot* before) {
        rowsBox_->removeWidget(slot.row);
        rowsBox_->insertWidget(before ? rowsBox_->indexOf(before->row) : rowsBox_->count() - 1, slot.row);
        slot.row->show();
      });
  // Relative times move on while the panel is away.
  if (all)
    for (std::size_t i = 0; i < rows_.size(); ++i) fillRow(rows_[i].row, *drawn[i], now);
  const bool any = !filtered_.empty();
  scroll_->setVisible(any);
  empty_->setVisible(!any);
  empty_->setText(items.empty() ? QStringLiteral("Nothing copied yet.") : QStringLiteral("Nothing matches."));
  for (KeyButton* button : buttons_) button->setEnabled(any);
  followSelection();
}

void ClipboardView::followSelection() {
  const int selection = model_.selection();
  for (std::size_t i = 0; i < rows_.size(); ++i) asRow(rows_[i].row)->setSelected(int(i) == selection);
  if (selection >= 0 && selection < drawnRows()) scroll_->ensureWidgetVisible(rows_[std::size_t(selection)].row, 0, 0);
  AccessibleRows::changed(scroll_->widget());
}

void ClipboardView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) refreshStatus();
}

void ClipboardView::refreshStatus() {
  // Also the colours of the appearance the view is drawn in.
  symbol_->setPixmap(SymbolIcon::pixmap("doc.on.clipboard", 18, Theme::secondary(this)));
  QPalette emptyPalette = empty_->palette();
  emptyPalette.setColor(QPalette::WindowText, Theme::secondary(this));
  empty_->setPalette(emptyPalette);
  const std::optional<std::string>& status = model_.status();
  if (status) {
    status_->setText(QString::fromStdString(*status));
    status_->setTone(*status == ClipboardPanelModel::working ? CaptionLabel::Tone::secondary
                                                             : CaptionLabel::Tone::signal);
  } else {
    status_->setText(QStringLiteral("Return paste · Ctrl+1–4 paste changed"));
    status_->setTone(CaptionLabel::Tone::secondary);
  }
  status_->setToolTip(status_->text());
}

int ClipboardView::drawnRows() const { return int(rows_.size()); }

QWidget* ClipboardView::row(int index) const {
  return index >= 0 && index < drawnRows() ? rows_[std::size_t(index)].row : nullptr;
}

QString ClipboardView::emptyText() const { return empty_->isHidden() ? QString() : empty_->text(); }
QString ClipboardView::statusText() const { return status_->text(); }

KeyButton* ClipboardView::button(ClipboardPanelModel::Change change) const {
  return buttons_[static_cast<std::size_t>(change)];
}

void ClipboardView::focusField() { field_->setFocus(Qt::OtherFocusReason); }

void ClipboardView::pasteSelected(ClipboardPanelModel::Change change) {
  const int selection = model_.selection();
  if (selection < 0 || selection >= int(filtered_.size())) return;
  model_.paste(store_.items()[filtered_[selection]], change);
}

void ClipboardView::showMenu(int index, QPoint global) {
  if (index >= int(filtered_.size())) return;
  const ClipboardStore::Item item = store_.items()[filtered_[index]];
  QMenu menu(this);
  for (ClipboardPanelModel::Change change : ClipboardPanelModel::allChanges)
    menu.addAction(ClipboardPanelModel::title(change), this, [this, item, change] { model_.paste(item, change); });
  menu.addSeparator();
  MenuStyle::setDestructive(menu.addAction(QStringLiteral("Delete"), this, [this, item] { store_.deleteItem(item); }));
  menu.exec(global);
}

void ClipboardView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Relative times move on while the panel is away.
  fillRows(true);
}

bool ClipboardView::eventFilter(QObject* watched, QEvent* event) {
  // The Menu key and Shift+F10 in the field open the selected entry's menu
  // (not the field's own), under the entry.
  if (watched == field_ && ButtonKeys::asksForMenu(*event)) {
    const int selection = model_.selection();
    if (QWidget* shown = selection < int(filtered_.size()) ? row(selection) : nullptr) {
      scroll_->ensureWidgetVisible(shown);
      showMenu(selection, shown->mapToGlobal(QPoint(QuickRow::kPadH, shown->height())));
    }
    return true;
  }
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
      return QWidget::eventFilter(watched, event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        pasteSelected(ClipboardPanelModel::Change::plain);
        return true;
      case Qt::Key_Down: {
        const int last = filtered_.empty() ? 0 : int(filtered_.size()) - 1;
        model_.setSelection(std::min(model_.selection() + 1, last));
        return true;
      }
      case Qt::Key_Up:
        model_.setSelection(std::max(model_.selection() - 1, 0));
        return true;
      case Qt::Key_Escape:
        if (QWidget* window = this->window(); window != this) {
          if (auto* panel = qobject_cast<QuickPanel*>(window)) panel->orderOut();
        }
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velmo
