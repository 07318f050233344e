#include "app/look/handheld_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/look/focus_order.h"
#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/steady_label.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// A plain-text label in the secondary colour, which follows the appearance of
// the window it is drawn in.
class SecondaryLabel : public SteadyLabel {
 public:
  explicit SecondaryLabel(const QString& text, QWidget* parent = nullptr) : SteadyLabel(text, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Theme::secondary(this));
    if (p != palette()) setPalette(p);
    SteadyLabel::paintEvent(event);
  }
};

QLabel* plainLabel(const QString& text) {
  auto* label = new SteadyLabel(text);
  label->setFont(Fonts::system(13));
  return label;
}

}  // namespace

// --- HandheldSectionCard ----------------------------------------------------------

HandheldSectionCard::HandheldSectionCard(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  // The shadow lies inside the card's own rectangle, below and to the right.
  layout_->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding + kShadow,
                              kVerticalPadding + kShadow);
  layout_->setSpacing(0);
}

void HandheldSectionCard::addRow(QWidget* row) { insertRow(rowCount(), row); }

void HandheldSectionCard::insertRow(int index, QWidget* row) {
  if (index < 0 || index > rowCount()) index = rowCount();
  auto* holder = new QWidget(this);
  auto* outer = new QVBoxLayout(holder);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The holder may be held lower than its rows while it opens or closes;
  // what does not fit is cut off at its edge.
  outer->setSizeConstraint(QLayout::SetNoConstraint);
  auto* box = new QVBoxLayout;
  box->setContentsMargins(0, kRowPadding, 0, kRowPadding);
  box->addWidget(row);
  outer->addLayout(box);
  layout_->insertWidget(index, holder);
  rows_.insert(rows_.begin() + index, Row{row, holder});
  row->installEventFilter(this);
  updateRulesFrom(std::size_t(index));
  placeStops(std::size_t(index));
}

void HandheldSectionCard::insertRows(int index, const std::vector<QWidget*>& rows) {
  if (index < 0 || index > rowCount()) index = rowCount();
  // A row that comes into a card on screen is shown at once, and showing it
  // lays out the card, its section and the form again: a long list would be
  // laid out once per row. Those layouts stand still while the rows come in
  // and are laid out once, before anything is painted.
  std::vector<QLayout*> still;
  for (QWidget* w = this; w && w->isVisible() && w->layout() && w->layout()->isEnabled(); w = w->parentWidget()) {
    w->layout()->setEnabled(false);
    still.push_back(w->layout());
    if (w->isWindow()) break;
  }
  for (QWidget* row : rows) insertRow(index++, row);
  for (QLayout* layout : still) {
    layout->setEnabled(true);
    layout->invalidate();
  }
  for (QLayout* layout : still) layout->activate();
}

void HandheldSectionCard::placeStops(std::size_t index) {
  if (index + 1 >= rows_.size()) return;
  // A row joins its window's Tab chain at the end, its holder first, in one
  // run. Inserted above other rows, the whole run moves to just before the
  // next row's holder: moving its stops alone would leave its other widgets
  // behind, and Qt looks back over such widgets at each move, so a long
  // list would cost every row a walk over the rows made before it.
  QWidget* holder = rows_[index].holder;
  std::vector<QWidget*> run;
  for (QWidget* w = holder; w == holder || holder->isAncestorOf(w); w = w->nextInFocusChain()) {
    run.push_back(w);
    if (w->nextInFocusChain() == holder) break;
  }
  if (run.size() != std::size_t(holder->findChildren<QWidget*>().size()) + 1) {
    // Not in one run (a row that was in this window before): sorted anew.
    restack();
    return;
  }
  // setTabOrder() moves only widgets that take focus: the others are lent a
  // click focus meanwhile.
  std::vector<QWidget*> lent;
  const auto movable = [&lent](QWidget* w) {
    if (w->focusPolicy() != Qt::NoFocus) return true;
    if (w->focusProxy() != nullptr) return false;
    w->setFocusPolicy(Qt::ClickFocus);
    lent.push_back(w);
    return true;
  };
  QWidget* previous = rows_[index + 1].holder->previousInFocusChain();
  if (previous != nullptr && movable(previous)) {
    for (QWidget* w : run) {
      if (!movable(w)) continue;
      QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }
  for (QWidget* w : lent) w->setFocusPolicy(Qt::NoFocus);
}

void HandheldSectionCard::restack() {
  std::unordered_map<const QWidget*, std::size_t> rowOfHolder;
  for (std::size_t i = 0; i < rows_.size(); ++i) rowOfHolder.emplace(rows_[i].holder, i);
  std::vector<std::vector<QWidget*>> stops(rows_.size());
  for (QWidget* stop : FocusOrder::stops(this)) {
    for (const QWidget* w = stop; w && w != this; w = w->parentWidget()) {
      const auto found = rowOfHolder.find(w);
      if (found == rowOfHolder.end()) continue;
      stops[found->second].push_back(stop);
      break;
    }
  }
  std::vector<QWidget*> order;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    order.insert(order.end(), stops[i].begin(), stops[i].end());
  }
  FocusOrder::chain(order);
}

void HandheldSectionCard::removeRow(QWidget* row) {
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    if (it->row != row) continue;
    QWidget* holder = it->holder;
    const std::size_t index = std::size_t(it - rows_.begin());
    rows_.erase(it);
    row->removeEventFilter(this);
    layout_->removeWidget(holder);
    holder->hide();
    holder->deleteLater();
    updateRulesFrom(index);
    return;
  }
}

void HandheldSectionCard::clearRows() {
  const auto rows = rows_;
  rows_.clear();
  for (const Row& r : rows) {
    r.row->removeEventFilter(this);
    layout_->removeWidget(r.holder);
    r.holder->hide();
    r.holder->deleteLater();
  }
  updateRulesFrom(0);
}

HandheldSectionCard::Row* HandheldSectionCard::find(QWidget* row) {
  for (Row& r : rows_)
    if (r.row == row) return &r;
  return nullptr;
}

bool HandheldSectionCard::isRowMoving(QWidget* row) const {
  for (const Row& r : rows_)
    if (r.row == row) return r.motion && r.motion->state() == QAbstractAnimation::Running;
  return false;
}

void HandheldSectionCard::open(const Row& r, qreal fraction) {
  // The height the row wants now, so a row that grows meanwhile gets room.
  r.holder->setMaximumHeight(std::max(0, int(std::lround(r.holder->sizeHint().height() * fraction))));
  // The card, its section and the form take the new height before the next
  // frame: left to the event loop they would follow one a turn, the rows
  // squeezed meanwhile. Each layout, once done, asks its parent's over.
  for (QWidget* w = r.holder->parentWidget(); w && w->layout(); w = w->parentWidget()) w->layout()->activate();
}

void HandheldSectionCard::settle(const Row& r) {
  r.row->setVisible(r.shown);
  r.holder->setMaximumHeight(QWIDGETSIZE_MAX);
}

void HandheldSectionCard::setRowShown(QWidget* row, bool shown) {
  Row* r = find(row);
  if (!r) return;
  const bool moving = isRowMoving(row);
  if ((moving ? r->shown : !row->isHidden()) == shown) return;
  r->shown = shown;
  if (Motion::reduced() || !isVisible()) {
    if (r->motion) r->motion->stop();
    settle(*r);
    return;
  }
  const qreal from = moving ? r->motion->currentValue().toReal() : (shown ? 0.0 : 1.0);
  if (!r->motion) {
    r->motion = new QVariantAnimation(r->holder);
    r->motion->setDuration(kRowMotionMs);
    r->motion->setEasingCurve(QEasingCurve::InOutCubic);
    QWidget* key = row;
    connect(r->motion, &QVariantAnimation::valueChanged, this, [this, key](const QVariant& value) {
      if (Row* moved = find(key)) open(*moved, value.toReal());
    });
    connect(r->motion, &QVariantAnimation::finished, this, [this, key] {
      if (Row* moved = find(key)) settle(*moved);
    });
  }
  r->motion->stop();
  // Closed before it is shown, so it never flashes at full height.
  open(*r, from);
  row->show();
  r->motion->setStartValue(from);
  r->motion->setEndValue(shown ? 1.0 : 0.0);
  r->motion->start();
}

int HandheldSectionCard::visibleRowCount() const {
  int count = 0;
  for (const Row& r : rows_) count += r.row->isHidden() ? 0 : 1;
  return count;
}

QWidget* HandheldSectionCard::row(int index) const {
  return index >= 0 && index < rowCount() ? rows_[std::size_t(index)].row : nullptr;
}

bool HandheldSectionCard::anyRowShown() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return !r.row->isHidden(); });
}

bool HandheldSectionCard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].row == watched) {
        updateRulesFrom(i);
        break;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void HandheldSectionCard::updateRulesFrom(std::size_t index) {
  // A row's rule depends only on whether a shown row comes before it: rows
  // above `index` keep theirs, and past it only the first shown row can
  // change, so a long card is not walked for each row.
  bool seenVisible = false;
  for (std::size_t j = std::min(index, rows_.size()); j-- > 0 && !seenVisible;)
    seenVisible = !rows_[j].row->isHidden();
  for (std::size_t i = index; i < rows_.size(); ++i) {
    const Row& r = rows_[i];
    const bool visible = !r.row->isHidden();
    r.holder->setHidden(!visible);
    auto* outer = static_cast<QVBoxLayout*>(r.holder->layout());
    DottedRule* rule = r.holder->findChild<DottedRule*>(QString(), Qt::FindDirectChildrenOnly);
    const bool wantsRule = visible && seenVisible;
    if (wantsRule && !rule) {
      auto* made = new DottedRule(std::nullopt, r.holder);
      outer->insertWidget(0, made);
      // Shown now rather than by the layout a turn later, when a long list's
      // rules would each lay out the page again.
      made->show();
    } else if (!wantsRule && rule) {
      outer->removeWidget(rule);
      delete rule;
    }
    if (visible && i > index) break;
    seenVisible = seenVisible || visible;
  }
  emit rowsChanged();
}

QRectF HandheldSectionCard::bodyRect() const { return QRectF(0, 0, width() - kShadow, height() - kShadow); }

void HandheldSectionCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Paint::card(p, bodyRect(), kRadius, Theme::paper.in(this), Theme::edge.in(this), kBorder, Theme::drop.in(this),
              QPointF(kShadow, kShadow));
}

// --- HandheldFormSection ----------------------------------------------------------

HandheldFormSection::HandheldFormSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent),
      header_(new Legend(header)),
      card_(new HandheldSectionCard),
      footer_(new SecondaryLabel(footer)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* headerRow = new QHBoxLayout;
  headerRow->setContentsMargins(2, 0, 0, 0);
  headerRow->addWidget(header_);
  layout->addLayout(headerRow);
  layout->addWidget(card_);
  footer_->setFont(Fonts::system(12));
  footer_->setWordWrap(true);
  footer_->setContentsMargins(2, 0, 2 + HandheldSectionCard::kShadow, 0);
  layout->addWidget(footer_);
  connect(card_, &HandheldSectionCard::rowsChanged, this, [this] { refresh(); });
  refresh();
}

void HandheldFormSection::addRow(QWidget* row) { card_->addRow(row); }
void HandheldFormSection::insertRow(int index, QWidget* row) { card_->insertRow(index, row); }
void HandheldFormSection::insertRows(int index, const std::vector<QWidget*>& rows) { card_->insertRows(index, rows); }
void HandheldFormSection::removeRow(QWidget* row) { card_->removeRow(row); }
void HandheldFormSection::clearRows() { card_->clearRows(); }
void HandheldFormSection::setRowShown(QWidget* row, bool shown) { card_->setRowShown(row, shown); }

void HandheldFormSection::setHeader(const QString& header) {
  header_->setText(header);
  refresh();
}

void HandheldFormSection::setFooter(const QString& footer) {
  footer_->setText(footer);
  refresh();
}

Legend* HandheldFormSection::header() const { return header_->isHidden() ? nullptr : header_; }
HandheldSectionCard* HandheldFormSection::card() const { return card_->isHidden() ? nullptr : card_; }
QLabel* HandheldFormSection::footer() const { return footer_->isHidden() ? nullptr : footer_; }

void HandheldFormSection::refresh() {
  header_->setHidden(header_->text().isEmpty());
  card_->setHidden(!card_->anyRowShown());
  footer_->setHidden(footer_->text().isEmpty());
}

// --- HandheldForm -----------------------------------------------------------------

HandheldForm::HandheldForm(QWidget* parent) : QScrollArea(parent), content_(new QWidget), sections_(nullptr) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(true);
  // The form lies on the window's own surface.
  viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(content_);
  // The cards carry their own 3-point shadows, so the padding stays 24.
  outer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  outer->setSpacing(kSectionSpacing);
  sections_ = outer;
  outer->addStretch(1);
  setWidget(content_);
}

HandheldFormSection* HandheldForm::addSection(const QString& header, const QString& footer) {
  return addSection(new HandheldFormSection(header, footer));
}

HandheldFormSection* HandheldForm::addSection(HandheldFormSection* section) {
  // Before the closing stretch.
  sections_->insertWidget(sections_->count() - 1, section);
  return section;
}

// --- HandheldLabeledRow -----------------------------------------------------------

HandheldLabeledRow::HandheldLabeledRow(const QString& label, QWidget* content, QWidget* parent)
    : QWidget(parent), label_(plainLabel(label)), content_(content) {
  // Readers name the control after its label, as the eye does.
  if (content_->accessibleName().isEmpty()) content_->setAccessibleName(label);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // Label, 12, a spacer of at least 12, 12, content: spelled out, since a Qt
  // layout puts no spacing next to a spacer.
  row->setSpacing(0);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addSpacing(12);
  row->addItem(new QSpacerItem(12, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
  row->addSpacing(12);
  row->addWidget(content_, 0, Qt::AlignVCenter);
}

HandheldLabeledRow::HandheldLabeledRow(const QString& label, const QString& value, QWidget* parent)
    : HandheldLabeledRow(label, new SecondaryLabel(value), parent) {
  content_->setFont(Fonts::system(13));
}

}  // namespace velmo
