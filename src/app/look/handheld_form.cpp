#include "app/look/handheld_form.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEngine>
#include <QPaintEvent>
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

// The box around one row of a card. It keeps the row's height at each width
// it was asked for until something in the row changes: the scroll area
// tries a long form at a dozen widths in one pass (one for each pixel a
// scroll bar may take), and each row would lay out its wrapped text again
// at every one of them, however little changed.
class RowBox : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;

  int heightForWidth(int width) const override {
    for (const Height& known : heights_)
      if (known.width == width) return known.height;
    const int height = QVBoxLayout::heightForWidth(width);
    if (heights_.size() >= kWidths) heights_.erase(heights_.begin());
    heights_.push_back({width, height});
    return height;
  }

  void invalidate() override {
    heights_.clear();
    ++generation_;
    QVBoxLayout::invalidate();
  }

  // Counts the times something in the row changed.
  unsigned generation() const { return generation_; }

 private:
  static constexpr std::size_t kWidths = 24;
  struct Height {
    int width;
    int height;
  };
  mutable std::vector<Height> heights_;
  unsigned generation_ = 0;
};

// A layout item's heights at the last few widths it was asked at (the
// oldest forgotten first), until cleared.
class KeptHeights {
 public:
  struct Heights {
    int width;
    int height;
    int minimum;
  };
  explicit KeptHeights(std::size_t widths) : widths_(widths) {}
  void clear() { kept_.clear(); }
  // The heights at `width`, asked of `height` and `minimum` the first time.
  // The height is kept before the minimum is asked for, which may ask for
  // the height again.
  template <class Height, class Minimum>
  const Heights& at(int width, Height&& height, Minimum&& minimum) {
    if (const Heights* known = find(width)) return *known;
    const int h = height(width);
    if (kept_.size() >= widths_) kept_.erase(kept_.begin());
    kept_.push_back({width, h, -1});
    const int m = minimum(width);
    Heights* made = find(width);
    if (made == nullptr) {
      // Forgotten meanwhile, under the heights of other widths.
      kept_.push_back({width, h, m});
      return kept_.back();
    }
    made->minimum = m;
    return *made;
  }

 private:
  Heights* find(int width) {
    for (Heights& known : kept_)
      if (known.width == width) return &known;
    return nullptr;
  }
  std::size_t widths_;
  std::vector<Heights> kept_;
};

// The card's item for a row's box. The card's column asks each row for its
// height at every width the page is tried at (the form's, the card's own
// hint, with and without a scroll bar) each time any row changes; Qt keeps
// three widths per row and asks the row's layouts again for the others,
// which made one row's change cost a walk through every row's layouts. The
// heights are kept here until the row's own layout changes, or the box's
// limits (a row easing open or closed) or its visibility do.
class HolderItem : public QWidgetItemV2 {
 public:
  HolderItem(QWidget* holder, const RowBox* box) : QWidgetItemV2(holder), box_(box) {}

  int heightForWidth(int width) const override { return heights(width).height; }
  int minimumHeightForWidth(int width) const override { return heights(width).minimum; }

 private:
  struct Stamp {
    unsigned generation;
    int minimum;
    int maximum;
    bool empty;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp() const {
    return {box_->generation(), widget()->minimumHeight(), widget()->maximumHeight(), isEmpty()};
  }
  const KeptHeights::Heights& heights(int width) const {
    if (!(stamp_ == stamp())) {
      kept_.clear();
      stamp_ = stamp();
    }
    return kept_.at(
        width, [this](int w) { return QWidgetItemV2::heightForWidth(w); },
        [this](int w) { return QWidgetItemV2::minimumHeightForWidth(w); });
  }

  const RowBox* box_;
  mutable Stamp stamp_{};
  mutable KeptHeights kept_{24};
};

// The card's column: rows go in as HolderItems, and its height at each
// width it was asked for is kept until a row changes (the page asks at four
// or so widths in one pass, and Qt keeps one).
class CardColumn : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;

  void insertHolder(int index, QWidget* holder, const RowBox* box) {
    addChildWidget(holder);
    insertItem(index, new HolderItem(holder, box));
  }

  int heightForWidth(int width) const override { return heights(width).height; }
  int minimumHeightForWidth(int width) const override { return heights(width).minimum; }

  void invalidate() override {
    kept_.clear();
    QVBoxLayout::invalidate();
  }

 private:
  // Qt's minimum asks for the height again (which finds it kept) and reads
  // what the pass at this width left behind.
  const KeptHeights::Heights& heights(int width) const {
    return kept_.at(
        width, [this](int w) { return QVBoxLayout::heightForWidth(w); },
        [this](int w) { return QVBoxLayout::minimumHeightForWidth(w); });
  }
  mutable KeptHeights kept_{8};
};

// Holds the layouts from a card up to its window still while its rows
// change. Qt lays out every layout above a widget it shows, at once: a row
// or a rule shown would lay out the whole card, its section and the form
// there and then, and again for the next, and again once the change is
// done. Held, they are laid out once, by the event loop, before anything is
// painted.
class HeldLayouts {
 public:
  // `layOut`: laid out at once as they are let go, not by the event loop.
  explicit HeldLayouts(QWidget* from, bool layOut = false) : layOut_(layOut) {
    for (QWidget* w = from; w && w->isVisible() && w->layout() && w->layout()->isEnabled(); w = w->parentWidget()) {
      w->layout()->setEnabled(false);
      held_.push_back(w->layout());
      if (w->isWindow()) break;
    }
  }
  ~HeldLayouts() {
    for (QLayout* layout : held_) {
      layout->setEnabled(true);
      layout->invalidate();
    }
    if (layOut_)
      for (QLayout* layout : held_) layout->activate();
  }
  HeldLayouts(const HeldLayouts&) = delete;
  HeldLayouts& operator=(const HeldLayouts&) = delete;

 private:
  std::vector<QLayout*> held_;
  bool layOut_;
};

// Lays out a widget and each one around it up to its window, at once.
void layOutUpFrom(QWidget* widget) {
  for (QWidget* w = widget; w && w->layout() && w->layout()->isEnabled(); w = w->parentWidget()) {
    w->layout()->activate();
    if (w->isWindow()) break;
  }
}

QLabel* plainLabel(const QString& text) {
  auto* label = new SteadyLabel(text);
  label->setFont(Fonts::system(13));
  return label;
}

}  // namespace

// --- HandheldSectionCard ----------------------------------------------------------

HandheldSectionCard::HandheldSectionCard(QWidget* parent) : QWidget(parent), layout_(new CardColumn(this)) {
  // The shadow lies inside the card's own rectangle, below and to the right.
  layout_->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding + kShadow,
                              kVerticalPadding + kShadow);
  layout_->setSpacing(0);
  // The card is given the height its rows ask for, so this takes none; but
  // with nothing in the column that may grow, Qt shares the height out over
  // the rows again and again until each has its own, a walk over a long
  // list for every row that holds one pixel less than it asked for.
  layout_->addStretch(1);
}

void HandheldSectionCard::addRow(QWidget* row) { insertRow(rowCount(), row); }

void HandheldSectionCard::insertRow(int index, QWidget* row) {
  endEasing();
  const HeldLayouts held(this);
  if (index < 0 || index > rowCount()) index = rowCount();
  auto* holder = new QWidget(this);
  auto* outer = new RowBox(holder);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The holder may be held lower than its rows while it opens or closes;
  // what does not fit is cut off at its edge.
  outer->setSizeConstraint(QLayout::SetNoConstraint);
  auto* box = new QVBoxLayout;
  box->setContentsMargins(0, kRowPadding, 0, kRowPadding);
  box->addWidget(row);
  outer->addLayout(box);
  static_cast<CardColumn*>(layout_)->insertHolder(index, holder, outer);
  rows_.insert(rows_.begin() + index, Row{row, holder});
  row->installEventFilter(this);
  updateRulesFrom(std::size_t(index));
  placeStops(std::size_t(index));
}

void HandheldSectionCard::insertRows(int index, const std::vector<QWidget*>& rows) {
  if (index < 0 || index > rowCount()) index = rowCount();
  endEasing();
  // Laid out once for them all, before anything is painted.
  const HeldLayouts held(this, true);
  for (QWidget* row : rows) insertRow(index++, row);
}

void HandheldSectionCard::placeStops(std::size_t index) {
  if (index >= rows_.size() || rows_.size() < 2) return;
  // A row joins its window's Tab chain at the end, its holder first, in one
  // run. Put among other rows, the whole run moves to just before the next
  // row's holder (or after the run of the row before it, at the end):
  // moving its stops alone would leave its other widgets behind, and Qt
  // looks back over such widgets at each move, so a long list would cost
  // every row a walk over the rows made before it.
  QWidget* holder = rows_[index].holder;
  const auto runOf = [](QWidget* first) {
    std::vector<QWidget*> run;
    for (QWidget* w = first; w == first || first->isAncestorOf(w); w = w->nextInFocusChain()) {
      run.push_back(w);
      if (w->nextInFocusChain() == first) break;
    }
    return run;
  };
  const std::vector<QWidget*> run = runOf(holder);
  if (run.size() != std::size_t(holder->findChildren<QWidget*>().size()) + 1) {
    // Not in one run (widgets made in the row later, such as an editor's
    // fields, joined the chain at its end): its stops alone are put in place.
    moveStops(index);
    return;
  }
  QWidget* previous = index + 1 < rows_.size() ? rows_[index + 1].holder->previousInFocusChain()
                                               : runOf(rows_[index - 1].holder).back();
  // Already there.
  if (previous == nullptr || previous == holder || holder->isAncestorOf(previous) ||
      previous->nextInFocusChain() == holder)
    return;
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
  if (movable(previous)) {
    for (QWidget* w : run) {
      if (!movable(w)) continue;
      QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }
  for (QWidget* w : lent) w->setFocusPolicy(Qt::NoFocus);
}

void HandheldSectionCard::moveStops(std::size_t index) {
  // A row's stops in the order its widgets were put in it, which is the
  // order they show in.
  const auto stopsOf = [](const QWidget* holder) {
    std::vector<QWidget*> stops;
    for (QWidget* w : holder->findChildren<QWidget*>())
      if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr) stops.push_back(w);
    return stops;
  };
  const std::vector<QWidget*> own = stopsOf(rows_[index].holder);
  if (own.empty()) return;
  // After the last stop of the nearest row above that has one; at the top,
  // after the stop before the next row's first one.
  QWidget* anchor = nullptr;
  for (std::size_t j = index; j-- > 0 && anchor == nullptr;) {
    const std::vector<QWidget*> above = stopsOf(rows_[j].holder);
    if (!above.empty()) anchor = above.back();
  }
  if (anchor == nullptr) {
    QWidget* next = nullptr;
    for (std::size_t j = index + 1; j < rows_.size() && next == nullptr; ++j) {
      const std::vector<QWidget*> below = stopsOf(rows_[j].holder);
      if (!below.empty()) next = below.front();
    }
    if (next == nullptr) return;
    QWidget* holder = rows_[index].holder;
    QWidget* top = window();
    anchor = next->previousInFocusChain();
    while (anchor != top && (holder->isAncestorOf(anchor) || (anchor->focusPolicy() & Qt::TabFocus) == 0))
      anchor = anchor->previousInFocusChain();
  }
  FocusOrder::follow(anchor, own);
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

void HandheldSectionCard::moveRow(QWidget* row, int index) {
  const int from = indexOf(row);
  if (from < 0) return;
  endEasing();
  const HeldLayouts held(this);
  if (index < 0 || index > rowCount()) index = rowCount();
  // Counted before the move: the row leaves its place first.
  const int to = index > from ? index - 1 : index;
  if (to == from) return;
  const Row moved = rows_[std::size_t(from)];
  rows_.erase(rows_.begin() + from);
  rows_.insert(rows_.begin() + to, moved);
  // The layout's item goes with its holder, widget and all: the holder is
  // never hidden meanwhile, so the keyboard it holds stays.
  QLayoutItem* item = layout_->takeAt(from);
  layout_->insertItem(to, item);
  // The row that followed it where it was, then the row and its follower
  // where it is.
  updateRulesFrom(std::size_t(from < to ? from : from + 1));
  updateRulesFrom(std::size_t(to));
  moveStops(std::size_t(to));
}

void HandheldSectionCard::removeRow(QWidget* row) {
  const int index = indexOf(row);
  if (index < 0) return;
  endEasing();
  const HeldLayouts held(this);
  QWidget* holder = rows_[std::size_t(index)].holder;
  rows_.erase(rows_.begin() + index);
  row->removeEventFilter(this);
  layout_->removeWidget(holder);
  holder->hide();
  holder->deleteLater();
  updateRulesFrom(std::size_t(index));
}

void HandheldSectionCard::clearRows() {
  endEasing();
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

std::pair<HandheldSectionCard*, QWidget*> HandheldSectionCard::cardOf(QWidget* inner) {
  for (QWidget* w = inner; w != nullptr; w = w->parentWidget())
    if (auto* card = qobject_cast<HandheldSectionCard*>(w->parentWidget())) return {card, w};
  return {nullptr, nullptr};
}

void HandheldSectionCard::easeFrame(QWidget* inner) {
  auto [card, holder] = cardOf(inner);
  // A row on its way out (removed, not yet deleted) is no longer the card's.
  if (card == nullptr || std::none_of(card->rows_.begin(), card->rows_.end(),
                                      [holder](const Row& r) { return r.holder == holder; }))
    return;
  if (!card->easing_ && !card->beginEasing()) return;
  auto& rows = card->easing_->rows;
  if (std::none_of(rows.begin(), rows.end(), [holder](const Easing::Row& r) { return r.holder == holder; }))
    rows.push_back({holder, inner, holder->height(), false});
  card->placeEasing();
}

void HandheldSectionCard::easeDone(QWidget* inner) {
  auto [card, holder] = cardOf(inner);
  if (card == nullptr) return;
  // The row's own layouts take its height at rest now, up to its holder's.
  // Left to the layout requests they post, they could reach the card while
  // it eases another row and drops them, and the card, laid out whole once
  // that row is done, would keep this one at its height mid-way: a gap or
  // an overlap below it until the next change. (A card not on screen is
  // laid out as it shows.)
  for (QWidget* w = inner; w != nullptr && card->isVisible(); w = w->parentWidget()) {
    if (w->layout()) w->layout()->activate();
    if (w == holder) break;
  }
  if (!card->easing_) return;
  auto& rows = card->easing_->rows;
  // A row done easing keeps its place among them until the last is done.
  bool all = true;
  for (Easing::Row& r : rows) {
    r.done = r.done || r.holder == holder;
    all = all && r.done;
  }
  if (all)
    card->endEasing();
  else
    card->placeEasing();
}

bool HandheldSectionCard::beginEasing() {
  if (!isVisible() || !layout_->isEnabled()) return false;
  // Every row in its place first (a row just added has none yet).
  layOutUpFrom(this);
  const QRect view = shownRect();
  if (!view.isEmpty() && view.bottom() >= rowsBottom()) return false;
  easing_.emplace();
  layout_->setEnabled(false);
  const auto end = [this] { endEasing(); };
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
      for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        easing_->watches.push_back(connect(bar, &QScrollBar::valueChanged, this, end));
    }
  }
  easing_->watches.push_back(connect(qApp, &QApplication::focusChanged, this, [this, end](QWidget*, QWidget* now) {
    if (now != nullptr && isAncestorOf(now)) end();
  }));
  return true;
}

void HandheldSectionCard::placeEasing() {
  Easing& e = *easing_;
  // Each easing row's height now, from its own layouts (laid out first, so
  // that they tell it).
  std::unordered_map<const QWidget*, std::pair<int, int>> heights;  // at the start, now
  int gained = 0;
  int moved = 0;
  for (const Easing::Row& r : e.rows) {
    if (r.holder.isNull() || r.inner.isNull()) return endEasing();
    // Up to the holder's own: activating a layout is what forgets the
    // sizes its nested layouts keep.
    for (QWidget* w = r.inner; w != nullptr; w = w->parentWidget()) {
      if (w->layout()) w->layout()->activate();
      if (w == r.holder) break;
    }
    const int wanted = r.holder->hasHeightForWidth() ? r.holder->heightForWidth(r.holder->width())
                                                     : r.holder->sizeHint().height();
    const int height = std::clamp(wanted, r.holder->minimumHeight(), r.holder->maximumHeight());
    heights.emplace(r.holder, std::pair(r.start, height));
    gained += height - r.start;
    moved += std::abs(height - r.start);
  }
  e.reach = std::max(e.reach, moved);
  // The rows below stand out of their places until the end: the card's end
  // stays out of view, also where its rows end now.
  const QRect view = shownRect();
  if (!view.isEmpty() && view.bottom() >= rowsBottom() + std::min(0, gained)) {
    endEasing();
    return;
  }
  // A row that stood, stands and belongs out of the view's reach is left
  // where it is.
  int shift = 0;
  for (const Row& r : rows_) {
    QWidget* holder = r.holder;
    if (holder->isHidden()) continue;
    const auto was = e.startY.find(holder);
    const int startY = was != e.startY.end() ? was->second : holder->y();
    QRect place(holder->x(), startY + shift, holder->width(), holder->height());
    if (const auto easing = heights.find(holder); easing != heights.end()) {
      place.setHeight(easing->second.second);
      shift += easing->second.second - easing->second.first;
    } else if (startY + holder->height() + e.reach < view.top() || startY - e.reach > view.bottom()) {
      continue;
    }
    if (place == holder->geometry()) continue;
    if (was == e.startY.end()) e.startY.emplace(holder, holder->y());
    holder->setGeometry(place);
  }
}

QRect HandheldSectionCard::shownRect() const {
  // The card cut by each widget around it up to the window: what a scroll
  // area shows of it. (visibleRegion() would also weigh every row against
  // the others, a walk over a long list at each frame.)
  if (!isVisible()) return {};
  QRect shown = rect();
  QPoint offset;
  for (const QWidget* w = this; !w->isWindow() && w->parentWidget() != nullptr; w = w->parentWidget()) {
    offset += w->pos();
    shown = shown.translated(w->pos()) & w->parentWidget()->rect();
  }
  return shown.translated(-offset);
}

int HandheldSectionCard::rowsBottom() const { return height() - 1 - kVerticalPadding - kShadow; }

void HandheldSectionCard::endEasing() {
  if (!easing_) return;
  for (const QMetaObject::Connection& c : easing_->watches) disconnect(c);
  easing_.reset();
  layout_->setEnabled(true);
  layout_->invalidate();
  layOutUpFrom(this);
}

void HandheldSectionCard::layOutNow() {
  if (easing_ || !isVisible()) return;
  layOutUpFrom(this);
}

void HandheldSectionCard::resizeEvent(QResizeEvent* event) {
  endEasing();
  QWidget::resizeEvent(event);
}

void HandheldSectionCard::hideEvent(QHideEvent* event) {
  endEasing();
  QWidget::hideEvent(event);
}

int HandheldSectionCard::visibleRowCount() const {
  int count = 0;
  for (const Row& r : rows_) count += r.row->isHidden() ? 0 : 1;
  return count;
}

int HandheldSectionCard::indexOf(const QWidget* row) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].row == row) return int(i);
  return -1;
}

QWidget* HandheldSectionCard::row(int index) const {
  return index >= 0 && index < rowCount() ? rows_[std::size_t(index)].row : nullptr;
}

bool HandheldSectionCard::anyRowShown() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return !r.row->isHidden(); });
}

bool HandheldSectionCard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    endEasing();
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
  const QColor paper = Theme::paper.in(this);
  const QColor edge = Theme::edge.in(this);
  const QColor drop = Theme::drop.in(this);
  // The corners lie within these bands; every row between them is the same.
  constexpr int kTop = int(kRadius) + 4;
  constexpr int kBottom = kTop + kShadow;
  constexpr int kSmall = kTop + 1 + kBottom;
  // What is painted on (a window's store, or a picture made elsewhere).
  const qreal scale = p.paintEngine()->paintDevice()->devicePixelRatioF();
  // Kept to whole-pixel scales, where a row of points is whole rows of pixels
  // (and drawn whole where tests switch kept pictures off, to compare).
  if (height() <= kSmall || scale != std::floor(scale) || !Paint::picturesKept()) {
    Paint::card(p, bodyRect(), kRadius, paper, edge, kBorder, drop, QPointF(kShadow, kShadow));
    return;
  }
  if (picture_.width != width() || picture_.scale != scale || picture_.paper != paper.rgba() ||
      picture_.edge != edge.rgba() || picture_.drop != drop.rgba()) {
    picture_ = Picture{QImage(QSize(width(), kSmall) * scale, QImage::Format_ARGB32_Premultiplied), width(), scale,
                       paper.rgba(), edge.rgba(), drop.rgba()};
    picture_.image.setDevicePixelRatio(scale);
    picture_.image.fill(Qt::transparent);
    QPainter small(&picture_.image);
    Paint::card(small, QRectF(0, 0, width() - kShadow, kSmall - kShadow), kRadius, paper, edge, kBorder, drop,
                QPointF(kShadow, kShadow));
  }
  const int w = width();
  const int h = height();
  // From the picture: the top, the bottom, and down the sides (the border,
  // the pixel its edge shades, and the shadow) its middle row stretched;
  // between the sides, the paper.
  const QImage& picture = picture_.image;
  const int side = int(std::ceil(kBorder)) + 1;
  const int rightSide = side + kShadow;
  const int middle = h - kTop - kBottom;
  p.drawImage(QRectF(0, 0, w, kTop), picture, QRectF(0, 0, w * scale, kTop * scale));
  p.drawImage(QRectF(0, h - kBottom, w, kBottom), picture,
              QRectF(0, (kSmall - kBottom) * scale, w * scale, kBottom * scale));
  p.drawImage(QRectF(0, kTop, side, middle), picture, QRectF(0, kTop * scale, side * scale, 1));
  p.drawImage(QRectF(w - rightSide, kTop, rightSide, middle), picture,
              QRectF((w - rightSide) * scale, kTop * scale, rightSide * scale, 1));
  p.fillRect(QRect(side, kTop, w - side - rightSide, middle), paper);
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
void HandheldFormSection::moveRow(QWidget* row, int index) { card_->moveRow(row, index); }
void HandheldFormSection::removeRow(QWidget* row) { card_->removeRow(row); }
int HandheldFormSection::indexOf(const QWidget* row) const { return card_->indexOf(row); }

void HandheldFormSection::placeRow(QWidget* row, const QWidget* before) {
  const int at = before != nullptr ? card_->indexOf(before) : card_->rowCount();
  if (card_->indexOf(row) >= 0)
    card_->moveRow(row, at);
  else
    card_->insertRow(at, row);
}
int HandheldFormSection::rowCount() const { return card_->rowCount(); }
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
