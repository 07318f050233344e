#include "app/quick/sticky_notes_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/held_keys.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/window_utilities.h"
#include "app/model/shortcut.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/mini_character_widget.h"
#include "app/quick/note_dictation.h"
#include "app/quick/quick_panel.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/voice/voice_recorder.h"
#include "core/relative_date.h"
#include "core/text.h"

namespace velmo {

namespace {

constexpr int kCardStep = StickyCard::kHeight + NotesGrid::kRowSpacing;
constexpr int kRevealMs = 420;
constexpr int kRevealDelayMs = 25;

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// A plain painted layer: a colour filled over the whole widget.
class Fill : public QWidget {
 public:
  Fill(std::function<QColor(const QWidget*)> color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_(this)); }

 private:
  std::function<QColor(const QWidget*)> color_;
};

// The board's 2-point edge, drawn over everything inside the card's shape.
class BoardBorder : public QWidget {
 public:
  explicit BoardBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::strokeInside(p, QRectF(rect()), QuickPanel::kRadius, Theme::edge.in(this), QuickPanel::kBorder);
  }
};

// The composer's box: paper, radius 12, a 2-point edge.
class ComposerBox : public QWidget {
 public:
  explicit ComposerBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, QRectF(rect()), 12, Theme::paper.in(this));
    Paint::strokeInside(p, QRectF(rect()), 12, Theme::edge.in(this), 2);
  }
};

// The well's content; it draws the listening ring around the composer.
class WellContent : public QWidget {
 public:
  explicit WellContent(QWidget* parent) : QWidget(parent) {}
  QPointer<QWidget> composer;
  qreal ringOpacity = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::well.in(this));
    if (!composer || ringOpacity <= 0) return;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(composer->geometry()).adjusted(-3, -3, 3, 3);
    Paint::strokeInside(p, ring, 15, Theme::signal.in(this, ringOpacity), 2);
  }
};

// The search box: paper, radius 8, a 1.5-point edge.
class SearchBox : public QWidget {
 public:
  explicit SearchBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, QRectF(rect()), 8, Theme::paper.in(this));
    Paint::strokeInside(p, QRectF(rect()), 8, Theme::edge.in(this), 1.5);
  }
};

// A symbol drawn at a size, in a colour given at paint time.
class Symbol : public QWidget {
 public:
  Symbol(QString name, qreal size, std::function<QColor(const QWidget*)> color, QWidget* parent)
      : QWidget(parent), name_(std::move(name)), size_(size), color_(std::move(color)) {
    const int side = int(std::ceil(SymbolIcon::boxSide(size)));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, QRectF(rect()), name_.toStdString(), size_, color_(this), QFont::DemiBold);
  }

 private:
  QString name_;
  qreal size_;
  std::function<QColor(const QWidget*)> color_;
};

// Lays out its one widget over its own rectangle and `bleed` beyond it on
// every side: the widget draws into its neighbours' margins while the
// others are laid out as if it were `bleed` smaller.
class BleedLayout : public QLayout {
 public:
  explicit BleedLayout(int bleed) : bleed_(bleed) {}
  ~BleedLayout() override { delete item_; }
  void addItem(QLayoutItem* item) override {
    delete item_;
    item_ = item;
  }
  int count() const override { return item_ ? 1 : 0; }
  QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
  QLayoutItem* takeAt(int index) override { return index == 0 ? std::exchange(item_, nullptr) : nullptr; }
  QSize sizeHint() const override { return item_ ? shrunk(item_->sizeHint()) : QSize(); }
  QSize minimumSize() const override { return item_ ? shrunk(item_->minimumSize()) : QSize(); }
  QSize maximumSize() const override { return item_ ? shrunk(item_->maximumSize()) : QLayout::maximumSize(); }
  Qt::Orientations expandingDirections() const override {
    return item_ ? item_->expandingDirections() : Qt::Orientations();
  }
  bool hasHeightForWidth() const override { return item_ && item_->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    return item_ ? std::max(0, item_->heightForWidth(width + 2 * bleed_) - 2 * bleed_) : -1;
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    if (item_) item_->setGeometry(rect.adjusted(-bleed_, -bleed_, bleed_, bleed_));
  }

 private:
  QSize shrunk(QSize size) const {
    return {std::max(0, size.width() - 2 * bleed_), std::max(0, size.height() - 2 * bleed_)};
  }
  int bleed_;
  QLayoutItem* item_ = nullptr;
};

QWidget* paddedIn(QWidget* child, int left, int top, int right, int bottom, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  child->setParent(box);
  layout->addWidget(child);
  return box;
}

// A key cap with a text label 30 points high, padded 4 more on each side.
KeyButton* textKey(const QString& title, const QString& help, QWidget* parent) {
  auto* key = new KeyButton(title, true, parent);
  key->setToolTip(help);
  // Tab reaches it; a click leaves the keyboard in the text.
  key->setFocusPolicy(Qt::TabFocus);
  key->setFixedSize(key->sizeHint().width() + 8, 30 + int(KeyButton::kLedge));
  return key;
}

}  // namespace

// --- NotesGrid ----------------------------------------------------------------------------

NotesGrid::NotesGrid(StickyPanelModel& model, StickyNoteStore& store, StickyCard::Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), store_(store), actions_(std::move(actions)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int NotesGrid::heightFor(std::size_t count) {
  if (count == 0) return 0;
  const int rows = int((count + kColumns - 1) / kColumns);
  return 2 * kBleed + kTop + rows * StickyCard::kHeight + (rows - 1) * kRowSpacing;
}

int NotesGrid::heightForWidth(int) const { return heightFor(notes_.size()); }

QSize NotesGrid::sizeHint() const {
  return {StickyNotesView::kWidth - 48 + 2 * kBleed, heightFor(notes_.size())};
}

QRect NotesGrid::cell(std::size_t index) const {
  const int column = int(index % kColumns);
  const int row = int(index / kColumns);
  const double columnWidth = (width() - 2 * kBleed - (kColumns - 1) * kColumnSpacing) / double(kColumns);
  const int x = kBleed + int(std::lround(column * (columnWidth + kColumnSpacing)));
  // Every column as wide as the others: a card moving to another column
  // keeps its size, and so the picture it paints from.
  return QRect(x, kBleed + kTop + row * kCardStep, int(columnWidth), StickyCard::kHeight);
}

StickyCard* NotesGrid::card(const std::string& id) const {
  const auto it = cards_.find(id);
  return it == cards_.end() ? nullptr : it->second;
}

std::vector<StickyCard*> NotesGrid::leavingCards() const {
  std::vector<StickyCard*> cards;
  for (const Leaving& leaving : leaving_) cards.push_back(leaving.card);
  return cards;
}

QAbstractAnimation* NotesGrid::moves() const {
  return move_ != nullptr && move_->state() != QAbstractAnimation::Stopped ? move_ : nullptr;
}

QRectF NotesGrid::shownCell(std::size_t index) const {
  const QRectF end = cell(index);
  if (starts_.empty()) return end;
  const QRectF& start = starts_[index].cell;
  const qreal t = moveProgress_;
  return QRectF(start.x() + (end.x() - start.x()) * t, start.y() + (end.y() - start.y()) * t,
                start.width() + (end.width() - start.width()) * t,
                start.height() + (end.height() - start.height()) * t);
}

qreal NotesGrid::shownPresence(std::size_t index) const {
  if (starts_.empty()) return 1;
  const qreal start = starts_[index].presence;
  return start + (1 - start) * moveProgress_;
}

void NotesGrid::setNotes(std::vector<StickyNote> notes, bool animated) {
  // The card with the keyboard whose note goes: the keyboard moves to the
  // card that takes its place (or the one before, at the end), never to
  // whatever Tab would reach next.
  std::optional<std::size_t> orphaned;
  Qt::FocusReason reason = Qt::OtherFocusReason;
  if (const auto focused = focusedIndex()) {
    const std::string& id = notes_[*focused].id;
    if (std::none_of(notes.begin(), notes.end(), [&](const StickyNote& n) { return n.id == id; })) {
      orphaned = focused;
      StickyCard* leaving = card(id);
      if (ButtonKeys::showsFocus(leaving)) reason = Qt::ShortcutFocusReason;
      leaving->clearFocus();
    }
  }
  placeNotes(std::move(notes), animated);
  if (!orphaned) return;
  if (notes_.empty()) {
    emit keyboardLeftEmpty();
    return;
  }
  focusCard(std::min(*orphaned, notes_.size() - 1), reason);
}

void NotesGrid::placeNotes(std::vector<StickyNote> notes, bool animated) {
  bool sameOrder = notes.size() == notes_.size();
  for (std::size_t i = 0; sameOrder && i < notes.size(); ++i) sameOrder = notes[i].id == notes_[i].id;
  const int before = heightFor(notes_.size());
  if (sameOrder) {
    // Only texts, colours or pins changed: a running move goes on.
    notes_ = std::move(notes);
    relayout();
    return;
  }
  if (!animated || Motion::reduced() || !isVisible() || width() <= 0) {
    notes_ = std::move(notes);
    if (move_ != nullptr) move_->stop();
    settle();
    if (heightFor(notes_.size()) != before) updateGeometry();
    return;
  }
  // Every card starts its move where it is drawn now, so a change in the
  // middle of a move carries on from there.
  std::unordered_map<std::string, std::size_t> was;
  was.reserve(notes_.size());
  for (std::size_t i = 0; i < notes_.size(); ++i) was.emplace(notes_[i].id, i);
  std::vector<Start> starts(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto it = was.find(notes[i].id);
    if (it == was.end()) {
      starts[i] = {QRectF(cell(i)), 0};
      continue;
    }
    starts[i] = {shownCell(it->second), shownPresence(it->second)};
    was.erase(it);
  }
  std::vector<Leaving> leaving;
  for (const Leaving& l : leaving_) {
    const qreal presence = l.presence * (1 - moveProgress_);
    if (presence > 0) {
      leaving.push_back({l.card, l.cell, presence});
    } else {
      l.card->hide();
      spare_.push_back(l.card);
    }
  }
  // Removed notes whose cards exist fade out where they are drawn.
  for (const auto& [id, index] : was) {
    const auto it = cards_.find(id);
    if (it == cards_.end()) continue;
    StickyCard* card = it->second;
    cards_.erase(it);
    card->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    card->setHovering(false);
    leaving.push_back({card, shownCell(index), shownPresence(index)});
  }
  notes_ = std::move(notes);
  starts_ = std::move(starts);
  leaving_ = std::move(leaving);
  moveProgress_ = 0;
  if (move_ == nullptr) {
    move_ = new QVariantAnimation(this);
    move_->setStartValue(0.0);
    move_->setEndValue(1.0);
    move_->setDuration(kMoveMs);
    move_->setEasingCurve(QEasingCurve::OutCubic);
    connect(move_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      if (starts_.empty()) return;
      moveProgress_ = value.toDouble();
      relayout();
    });
    connect(move_, &QVariantAnimation::finished, this, &NotesGrid::settle);
  }
  move_->stop();
  // The grid keeps room for the cards that leave its end until they are gone.
  const int during = std::max(before, heightFor(notes_.size()));
  if (during != height()) {
    setFixedHeight(during);
    updateGeometry();
  }
  relayout();
  move_->start();
}

void NotesGrid::settle() {
  moveProgress_ = 1;
  starts_.clear();
  for (const Leaving& l : leaving_) {
    l.card->hide();
    spare_.push_back(l.card);
  }
  leaving_.clear();
  if (height() != heightFor(notes_.size())) {
    setFixedHeight(heightFor(notes_.size()));
    updateGeometry();
  }
  relayout();
}

void NotesGrid::setVisibleArea(const QRect& area) {
  if (area == visible_) return;
  visible_ = area;
  relayout();
}

void NotesGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

qreal NotesGrid::revealed(std::size_t position) const {
  if (revealTime_ < 0) return 1;
  const double delay = double(std::min<std::size_t>(position, 9)) * kRevealDelayMs;
  const double t = std::clamp((revealTime_ - delay) / kRevealMs, 0.0, 1.0);
  return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
}

void NotesGrid::reveal() {
  if (Motion::reduced() || !isVisible()) {
    revealTime_ = -1;
    for (auto& [id, card] : cards_) card->setReveal(1);
    return;
  }
  if (!reveal_) {
    reveal_ = new QVariantAnimation(this);
    reveal_->setStartValue(0.0);
    reveal_->setEndValue(double(kRevealMs + 9 * kRevealDelayMs));
    reveal_->setDuration(kRevealMs + 9 * kRevealDelayMs);
    connect(reveal_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      revealTime_ = value.toDouble();
      relayout();
    });
    connect(reveal_, &QVariantAnimation::finished, this, [this] {
      revealTime_ = -1;
      relayout();
    });
  }
  reveal_->stop();
  revealTime_ = 0;
  reveal_->start();
  relayout();
}

StickyCard* NotesGrid::takeCard() {
  if (spare_.empty()) {
    auto* card = new StickyCard(model_, store_, actions_, this);
    connect(card, &StickyCard::navigate, this, [this, card](int key) { navigate(card, key); });
    connect(card, &StickyCard::openedByKeys, this, [this, card] { emit openedByKeys(card->note().id); });
    return card;
  }
  StickyCard* card = spare_.back();
  spare_.pop_back();
  card->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  card->setPresence(1);
  return card;
}

std::optional<std::size_t> NotesGrid::focusedIndex() const {
  for (const auto& [id, card] : cards_) {
    if (!card->hasFocus()) continue;
    for (std::size_t i = 0; i < notes_.size(); ++i)
      if (notes_[i].id == id) return i;
  }
  return std::nullopt;
}

bool NotesGrid::focusCard(std::size_t index, Qt::FocusReason reason) {
  if (index >= notes_.size()) return false;
  current_ = notes_[index].id;
  // Scrolled into view first: the cards in view (and the current one) are
  // the ones that exist.
  emit cellWanted(cell(index));
  relayout();
  StickyCard* target = card(current_);
  if (target == nullptr) return false;
  target->setFocus(reason);
  return true;
}

bool NotesGrid::focusCurrent(Qt::FocusReason reason) {
  for (std::size_t i = 0; i < notes_.size(); ++i)
    if (notes_[i].id == current_) return focusCard(i, reason);
  return focusCard(0, reason);
}

void NotesGrid::navigate(StickyCard* from, int key) {
  std::size_t at = notes_.size();
  for (std::size_t i = 0; i < notes_.size(); ++i)
    if (notes_[i].id == from->note().id) at = i;
  if (at == notes_.size()) return;
  const std::size_t last = notes_.size() - 1;
  std::size_t to = at;
  switch (key) {
    case Qt::Key_Left:
      if (at > 0) to = at - 1;
      break;
    case Qt::Key_Right:
      to = std::min(last, at + 1);
      break;
    case Qt::Key_Up:
      if (at < std::size_t(kColumns)) {
        emit leftUpwards();
        return;
      }
      to = at - kColumns;
      break;
    case Qt::Key_Down:
      // Down from a row above a shorter last row lands on its last card.
      if (at / kColumns < last / kColumns) to = std::min(last, at + kColumns);
      break;
    case Qt::Key_Home:
      to = 0;
      break;
    case Qt::Key_End:
      to = last;
      break;
    default:
      return;
  }
  focusCard(to, Qt::ShortcutFocusReason);
}

void NotesGrid::place(StickyCard* card, const QRectF& at) {
  const QRect cellRect = at.toRect();
  card->setGeometry(
      cellRect.adjusted(-StickyCard::kMargin, -StickyCard::kMargin, StickyCard::kMargin, StickyCard::kMargin));
}

void NotesGrid::relayout() {
  if (width() <= 0) return;
  // The cards in view, and one row more below them; while cards move, those
  // whose cell now lies there.
  std::vector<std::size_t> wanted;
  if (!notes_.empty() && !visible_.isEmpty()) {
    if (!starts_.empty()) {
      const QRectF area(visible_.adjusted(0, 0, 0, kCardStep));
      for (std::size_t i = 0; i < notes_.size(); ++i) {
        if (shownCell(i).intersects(area)) wanted.push_back(i);
      }
    } else {
      const int firstRow = std::max(0, (visible_.top() - kBleed - kTop) / kCardStep);
      const int lastRow = std::max(0, (visible_.bottom() - kBleed - kTop) / kCardStep) + 1;
      const std::size_t first = std::min(notes_.size(), std::size_t(firstRow) * kColumns);
      const std::size_t last = std::min(notes_.size(), std::size_t(lastRow + 1) * kColumns);
      for (std::size_t i = first; i < last; ++i) wanted.push_back(i);
    }
    // The card the keyboard is on stays, also scrolled out of view.
    for (std::size_t i = 0; i < notes_.size(); ++i) {
      if (notes_[i].id != current_) continue;
      if (std::find(wanted.begin(), wanted.end(), i) == wanted.end()) wanted.push_back(i);
      break;
    }
  }
  std::map<std::string, StickyCard*> kept;
  for (std::size_t i : wanted) {
    const auto it = cards_.find(notes_[i].id);
    if (it != cards_.end()) {
      kept.insert(*it);
      cards_.erase(it);
    }
  }
  for (auto& [id, card] : cards_) {
    card->hide();
    card->setHovering(false);
    spare_.push_back(card);
  }
  cards_ = std::move(kept);
  for (std::size_t i : wanted) {
    const StickyNote& note = notes_[i];
    StickyCard*& card = cards_[note.id];
    if (card == nullptr) card = takeCard();
    card->setNote(note);
    place(card, shownCell(i));
    card->setMoving(!starts_.empty());
    card->setPresence(shownPresence(i));
    card->setReveal(model_.revealed() ? revealed(i) : 0);
    if (!card->isVisible()) card->show();
  }
  for (const Leaving& l : leaving_) {
    place(l.card, l.cell);
    l.card->setMoving(true);
    l.card->setPresence(l.presence * (1 - moveProgress_));
    if (!l.card->isVisible()) l.card->show();
  }
  // Spares beyond one row's worth are let go.
  while (spare_.size() > std::size_t(kColumns) * 2) {
    delete spare_.back();
    spare_.pop_back();
  }
}

// --- StickyNotesView ----------------------------------------------------------------------

StickyNotesView::Services StickyNotesView::Services::standard() {
  Services s;
  s.closePanel = [] { StickyNotesPanel::shared().close(); };
  s.askOrb = [](std::string draft) {
    ContextCapture::capture(false, [draft = std::move(draft)](CapturedContext context) {
      OrbController& orb = OrbController::shared();
      orb.show(std::move(context), std::nullopt, false);
      if (OrbSession* session = orb.session()) session->setDraft(draft);
    });
  };
  s.now = [] { return dates::now(); };
  return s;
}

int StickyNotesView::composerHeight(const std::string& draft) {
  const QString text = QString::fromStdString(draft);
  int rows = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // User-perceived characters.
    int characters = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    while (finder.toNextBoundary() != -1) ++characters;
    rows += std::max(1, (characters + kCharactersPerRow - 1) / kCharactersPerRow);
    if (rows >= 5) break;
  }
  rows = std::clamp(rows, 1, 5);
  return 19 * rows + 4;
}

QString StickyNotesView::shortcutHint(const std::vector<Shortcut>& shortcuts) {
  for (const Shortcut& shortcut : shortcuts) {
    if (shortcut.action.kind == Shortcut::Action::Kind::stickyNotes)
      return QString::fromStdString(shortcut.label()) + QStringLiteral(" opens · hold it to dictate");
  }
  return {};
}

std::string StickyNotesView::askDraft(const StickyNote& note) { return "About my note “" + note.text + "”: "; }

StickyNotesView::StickyNotesView(StickyPanelModel& model, StickyNoteStore& store, AppSettings& settings,
                                 Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      store_(store),
      settings_(settings),
      services_(std::move(services)),
      now_(services_.now ? services_.now : [] { return dates::now(); }),
      days_(std::make_unique<DayLabels>()) {
  setObjectName(QStringLiteral("stickyNotesBoard"));
  resize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  header->setFixedHeight(50);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 0, 14, 0);
  headerRow->setSpacing(10);
  headerRow->addWidget(makeMiniCharacter(AssistantStatus::shared(), settings_, header), 0, Qt::AlignVCenter);
  auto* title = plainLabel(QStringLiteral("Notes"), Fonts::system(15, QFont::DemiBold), header);
  headerRow->addWidget(title, 0, Qt::AlignVCenter);
  count_ = plainLabel({}, Fonts::monospaced(11, QFont::Medium), header);
  headerRow->addWidget(count_, 0, Qt::AlignVCenter);
  headerRow->addStretch(1);
  close_ = new KeyButton({}, false, header);
  // The mark is smaller and bolder than a key's own symbols.
  constexpr qreal kCloseMark = 11;
  const qreal closeSide = SymbolIcon::boxSide(kCloseMark);
  close_->setContent(QSizeF(closeSide, closeSide), [](QPainter& p, const QRectF& content, const QColor& color) {
    SymbolIcon::paint(p, content, "xmark", kCloseMark, color, QFont::Bold);
  });
  close_->setToolTip(QStringLiteral("Close (Esc)"));
  close_->setAccessibleName(QStringLiteral("Close"));
  close_->setFocusPolicy(Qt::TabFocus);
  headerRow->addWidget(close_, 0, Qt::AlignVCenter);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (services_.closePanel) services_.closePanel();
  });
  WindowDragArea::install(header, false);
  column->addWidget(header);
  auto* rule = new Fill([](const QWidget* w) { return Theme::edge.in(w); }, this);
  rule->setFixedHeight(2);
  column->addWidget(rule);

  // The well.
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A click on the well's colours, keys or empty space leaves the keyboard
  // in the text field: the scroll area would take it for itself otherwise.
  scroll_->setFocusPolicy(Qt::NoFocus);
  auto* content = new WellContent(scroll_);
  scrollContent_ = content;
  auto* well = new QVBoxLayout(content);
  well->setContentsMargins(20, 20, 24, 24);
  well->setSpacing(14);

  // Composer.
  composerBox_ = new ComposerBox(content);
  content->composer = composerBox_;
  auto* composerRow = new QHBoxLayout(composerBox_);
  composerRow->setContentsMargins(12, 0, 9, 0);
  composerRow->setSpacing(10);
  composer_ = new QPlainTextEdit(composerBox_);
  composer_->setObjectName(QStringLiteral("stickyComposer"));
  composer_->setFrameShape(QFrame::NoFrame);
  composer_->setFont(Fonts::system(15));
  composer_->document()->setDocumentMargin(0);
  composer_->setContentsMargins(5, 0, 0, 0);
  composer_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  composer_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  composer_->setTabChangesFocus(true);
  // Its placeholder is a label of its own, which readers do not tie to it.
  composer_->setAccessibleName(QStringLiteral("Write a note, or press the mic and talk"));
  QuickPanel::clearBackground(composer_);
  QuickPanel::clearBackground(composer_->viewport());
  placeholder_ = plainLabel({}, Fonts::system(15), composer_);
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeholder_->move(5, 0);
  composerRow->addWidget(paddedIn(composer_, 0, 15, 0, 12, composerBox_), 1, Qt::AlignBottom);
  mic_ = new MicKey(composerBox_);
  composerRow->addWidget(paddedIn(mic_, 0, 0, 0, 9, composerBox_), 0, Qt::AlignBottom);
  mic_->setRingHost(composerBox_);
  stick_ = textKey(QStringLiteral("Stick It"), QStringLiteral("Stick it (Ctrl+Return)"), composerBox_);
  composerRow->addWidget(paddedIn(stick_, 0, 0, 0, 8, composerBox_), 0, Qt::AlignBottom);
  well->addWidget(composerBox_);
  connect(composer_, &QPlainTextEdit::textChanged, this, [this] {
    if (settingDraft_) return;
    model_.setDraft(composer_->toPlainText().toStdString());
  });
  connect(mic_, &QAbstractButton::clicked, this, [this] { model_.dictateIntoDraft(); });
  connect(stick_, &QAbstractButton::clicked, this, [this] { model_.stick(); });

  // Toolbar.
  auto* toolbar = new QWidget(content);
  auto* toolRow = new QHBoxLayout(toolbar);
  toolRow->setContentsMargins(0, 0, 0, 0);
  toolRow->setSpacing(10);
  swatches_ = new Swatches(toolbar);
  toolRow->addWidget(swatches_, 0, Qt::AlignVCenter);
  toolRow->addStretch(1);
  auto* searchBox = new SearchBox(toolbar);
  searchBox->setFixedHeight(28);
  auto* searchRow = new QHBoxLayout(searchBox);
  searchRow->setContentsMargins(10, 0, 10, 0);
  searchRow->setSpacing(7);
  searchRow->addWidget(
      new Symbol(QStringLiteral("magnifyingglass"), 11, [](const QWidget* w) { return Theme::ink.in(w, 0.5); },
                 searchBox),
      0, Qt::AlignVCenter);
  search_ = new QLineEdit(searchBox);
  search_->setObjectName(QStringLiteral("stickySearch"));
  search_->setFrame(false);
  search_->setPlaceholderText(QStringLiteral("Search notes"));
  search_->setAccessibleName(search_->placeholderText());
  search_->setFont(Fonts::system(13));
  search_->setFixedWidth(140);
  QuickPanel::clearBackground(search_);
  searchRow->addWidget(search_, 0, Qt::AlignVCenter);
  toolRow->addWidget(searchBox, 0, Qt::AlignVCenter);
  well->addWidget(toolbar);
  connect(swatches_, &Swatches::chosen, this, [this](StickyNote::Color color) {
    model_.setDraftColor(color);
    // A clicked colour comes first, the typing right after; one chosen with
    // the keys leaves the keyboard on the colours.
    if (!editor_->isVisible() && !swatches_->isAncestorOf(QApplication::focusWidget()))
      composer_->setFocus(Qt::OtherFocusReason);
  });
  connect(search_, &QLineEdit::textChanged, this,
          [this](const QString& text) { model_.setQuery(text.toStdString()); });
  search_->installEventFilter(this);

  // Grid, or the empty text.
  StickyCard::Actions actions;
  actions.askAbout = [this](const StickyNote& note) {
    if (services_.closePanel) services_.closePanel();
    if (services_.askOrb) services_.askOrb(askDraft(note));
  };
  actions.day = [this](dates::TimePoint date) { return day(date); };
  grid_ = new NotesGrid(model_, store_, std::move(actions), content);
  // The grid stands out into the well's margins by its bleed, so what the
  // cards draw beyond their cells is not cut at its edges.
  auto* gridBox = new BleedLayout(NotesGrid::kBleed);
  gridBox->addWidget(grid_);
  well->addLayout(gridBox);
  connect(grid_, &NotesGrid::cellWanted, this, [this](const QRect& cell) {
    const QRect inContent = cell.translated(grid_->pos());
    // The card with its ring and shadow, and a little of the well around it.
    constexpr int kAround = StickyCard::kMargin + 6;
    scroll_->ensureVisible(inContent.center().x(), inContent.center().y(), inContent.width() / 2 + kAround,
                           inContent.height() / 2 + kAround);
  });
  connect(grid_, &NotesGrid::keyboardLeftEmpty, this, [this] {
    (model_.query().empty() ? static_cast<QWidget*>(composer_) : search_)->setFocus(Qt::OtherFocusReason);
  });
  connect(grid_, &NotesGrid::openedByKeys, this, [this](const std::string& id) { returnTo_ = id; });
  connect(grid_, &NotesGrid::leftUpwards, this, [this] { search_->setFocus(Qt::ShortcutFocusReason); });
  empty_ = plainLabel({}, Fonts::system(13), content);
  empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  empty_->setContentsMargins(0, 36, 0, 0);
  well->addWidget(empty_);
  well->addStretch(1);
  scroll_->setWidget(content);
  QuickPanel::clearBackground(scroll_);
  scroll_->viewport()->setAutoFillBackground(true);
  column->addWidget(scroll_, 1);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisibleArea(); });
  scroll_->viewport()->installEventFilter(this);

  // Footer.
  column->addWidget(new DottedRule(std::nullopt, this));
  auto* footer = new QWidget(this);
  footer->setFixedHeight(34);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 0, 16, 0);
  footerRow->setSpacing(6);
  light_ = new SignalLight(std::nullopt, 7, footer);
  footerRow->addWidget(light_, 0, Qt::AlignVCenter);
  footerLeft_ = plainLabel({}, Fonts::monospaced(11), footer);
  footerRow->addWidget(footerLeft_, 0, Qt::AlignVCenter);
  footerRow->addStretch(1);
  footerRight_ = plainLabel({}, Fonts::monospaced(11), footer);
  footerRow->addWidget(footerRight_, 0, Qt::AlignVCenter);
  column->addWidget(footer);

  border_ = new BoardBorder(this);
  editor_ = new StickyNoteEditor(model_, store_, [this] { closeEditor(); }, now_, this);
  editor_->hide();

  // Keys.
  // A held key acts once: Escape closes the open note, not the board too;
  // Ctrl+Return ends the note without sticking the draft under it.
  HeldKeys::watch();
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    if (!HeldKeys::lastPressRepeated(Qt::Key_Escape)) this->escape();
  });
  for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* done = new QShortcut(keys, this);
    done->setContext(Qt::WindowShortcut);
    const int key = keys[0].key();
    connect(done, &QShortcut::activated, this, [this, key] {
      if (HeldKeys::lastPressRepeated(key)) return;
      // With a note open its Done takes the key; else "Stick It".
      if (editor_->isVisible()) {
        closeEditor();
        return;
      }
      stickIfEnabled();
    });
  }

  // Follow the model, the store, the dictation and the settings.
  connect(&model_, &StickyPanelModel::draftChanged, this, &StickyNotesView::refreshDraft);
  connect(&model_, &StickyPanelModel::draftColorChanged, this,
          [this] { swatches_->setSelection(model_.draftColor()); });
  connect(&model_, &StickyPanelModel::queryChanged, this, [this] {
    const QString query = QString::fromStdString(model_.query());
    if (search_->text() != query) search_->setText(query);
    refreshNotes();
  });
  connect(&model_, &StickyPanelModel::editingChanged, this, &StickyNotesView::refreshEditor);
  connect(&model_, &StickyPanelModel::revealedChanged, this, [this] {
    if (model_.revealed()) {
      grid_->reveal();
    } else {
      for (auto& [id, card] : grid_->cards()) card->setReveal(0);
    }
  });
  connect(&model_, &StickyPanelModel::focusComposerRequested, this, [this] {
    composer_->setFocus(Qt::OtherFocusReason);
    composer_->moveCursor(QTextCursor::End);
  });
  connect(&store_, &StickyNoteStore::notesChanged, this, [this] {
    // A change of the notes themselves moves the cards; a search does not.
    refreshNotes(true);
    refreshEditor(false);
  });
  connect(&store_, &StickyNoteStore::loaded, this, [this] { refreshNotes(); });
  NoteDictation& dictation = model_.dictation();
  connect(&dictation, &NoteDictation::changed, this, &StickyNotesView::refreshDictation);
  connect(&dictation.recorder(), &VoiceRecorder::levelChanged, this, &StickyNotesView::refreshDictation);
  connect(&settings_, &AppSettings::shortcutsChanged, this, &StickyNotesView::refreshFooterHint);

  swatches_->setSelection(model_.draftColor());
  refreshDraft();
  refreshNotes();
  refreshDictation();
  refreshFooterHint();
}

StickyNotesView::~StickyNotesView() = default;

void StickyNotesView::setDayLabels(std::function<dates::TimePoint()> now, std::unique_ptr<DayLabels> labels) {
  now_ = std::move(now);
  days_ = std::move(labels);
  for (auto& [id, card] : grid_->cards()) card->update();
}

QString StickyNotesView::day(dates::TimePoint date) const { return days_->label(date, now_()); }

const std::vector<StickyNote>& StickyNotesView::shownNotes() const { return shown_; }

bool StickyNotesView::isListening() const { return model_.dictation().isActive(); }

void StickyNotesView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!border_ || !editor_) return;
  border_->setGeometry(rect());
  border_->raise();
  editor_->setGeometry(rect());
  updateVisibleArea();
}

void StickyNotesView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The labels' colours are resolved for the appearance they are shown in.
  if (event->type() == QEvent::PaletteChange && border_ != nullptr) {
    refreshNotes();
    refreshDictation();
    refreshFooterHint();
  }
}

bool StickyNotesView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress && searchKey(static_cast<QKeyEvent*>(event)))
    return true;
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) updateVisibleArea();
  return QWidget::eventFilter(watched, event);
}

void StickyNotesView::updateVisibleArea() {
  // The part of the grid inside the viewport.
  const QRect viewport(scrollContent_->mapFrom(scroll_->viewport(), QPoint(0, 0)), scroll_->viewport()->size());
  const QRect inGrid = viewport.translated(-grid_->pos()).intersected(QRect(QPoint(0, 0), grid_->size()));
  grid_->setVisibleArea(inGrid);
}

void StickyNotesView::refreshNotes(bool animated) {
  shown_ = StickyNotes::matching(StickyNotes::sorted(store_.notes()), model_.query());
  const std::size_t total = store_.notes().size();
  count_->setText(total > 0 ? QString::number(total) : QString());
  count_->setVisible(total > 0);
  setLabelColor(count_, Theme::secondary(this));
  grid_->setNotes(shown_, animated);
  grid_->setVisible(!shown_.empty());
  empty_->setVisible(shown_.empty());
  empty_->setText(total == 0 ? QStringLiteral("Your notes will stack up here.") : QStringLiteral("No note matches."));
  setLabelColor(empty_, Theme::secondary(this));
  updateVisibleArea();
}

void StickyNotesView::refreshDraft() {
  const QString draft = QString::fromStdString(model_.draft());
  if (composer_->toPlainText() != draft) {
    settingDraft_ = true;
    composer_->setPlainText(draft);
    composer_->moveCursor(QTextCursor::End);
    settingDraft_ = false;
  }
  composer_->setFixedHeight(composerHeight(model_.draft()));
  placeholder_->setVisible(draft.isEmpty());
  stick_->setEnabled(!text::trim(model_.draft()).empty());
  refreshDictation();
}

void StickyNotesView::refreshDictation() {
  NoteDictation& dictation = model_.dictation();
  const bool listening = dictation.isActive();
  mic_->setState(listening, dictation.isTranscribing(), dictation.recorder().level());
  placeholder_->setText(listening ? QStringLiteral("Listening… press the mic again when you're done")
                                  : QStringLiteral("Write a note, or press the mic and talk"));
  setLabelColor(placeholder_, listening ? Theme::signal.in(this) : Theme::ink.in(this, 0.4));
  placeholder_->adjustSize();
  auto* content = static_cast<WellContent*>(scrollContent_);
  const qreal ring = listening ? 0.6 : 0;
  if (content->ringOpacity != ring) {
    content->ringOpacity = ring;
    content->update();
  }
  // Footer: the error, else the writing down, else the hint.
  if (const std::optional<std::string>& error = dictation.error()) {
    light_->show();
    footerLeft_->setText(QString::fromStdString(*error).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    setLabelColor(footerLeft_, Theme::signal.in(this));
  } else if (dictation.isTranscribing()) {
    light_->show();
    footerLeft_->setText(QStringLiteral("Writing down what you said…"));
    setLabelColor(footerLeft_, Theme::secondary(this));
  } else {
    light_->hide();
    footerLeft_->setText(QStringLiteral("Click a note to edit it. Right-click for more."));
    setLabelColor(footerLeft_, Theme::secondary(this));
  }
  editor_->refreshDictation();
}

void StickyNotesView::refreshFooterHint() {
  footerRight_->setText(shortcutHint(settings_.shortcuts()));
  setLabelColor(footerRight_, Theme::secondary(this));
}

void StickyNotesView::refreshEditor(bool animated) {
  std::optional<StickyNote> note;
  if (const std::optional<std::string>& id = model_.editing()) note = store_.note(*id);
  // A closing note gives the keyboard back at once (to the card it was
  // opened from by the keys, else to the composer), not to whatever
  // follows the note in the focus chain once it has faded.
  const bool closing = !note && editor_->isVisible() && !editor_->isClosing();
  if (note && (!editor_->isVisible() || editor_->isClosing() || editor_->noteID() != note->id)) returnTo_.reset();
  // Moved before the note hides: hiding it would hand the keyboard on to
  // the next stop of the board first.
  if (closing && QApplication::focusWidget() && editor_->isAncestorOf(QApplication::focusWidget())) {
    const std::optional<std::string> back = std::exchange(returnTo_, std::nullopt);
    bool onCard = false;
    for (std::size_t i = 0; back && !onCard && i < shown_.size(); ++i)
      onCard = shown_[i].id == *back && grid_->focusCard(i, Qt::ShortcutFocusReason);
    if (!onCard) composer_->setFocus(Qt::OtherFocusReason);
  }
  editor_->showNote(note, animated);
  if (note) editor_->raise();
  border_->raise();
}

std::vector<QWidget*> StickyNotesView::boardStops() const {
  // The grid stands for its cards: Tab lands on the one the keyboard was on
  // last.
  return {close_, composer_, mic_, stick_, swatches_, search_, grid_};
}

bool StickyNotesView::searchKey(QKeyEvent* event) {
  if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || shown_.empty()) return false;
  switch (event->key()) {
    case Qt::Key_Down:
      // Down goes on to the notes found.
      return grid_->focusCard(0, Qt::ShortcutFocusReason);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Return opens the first note found (once for a held key).
      if (!HeldKeys::isRepeat(*event)) {
        const std::string id = shown_.front().id;
        model_.setEditing(id, true);
        returnTo_ = id;
      }
      return true;
    default:
      return false;
  }
}

bool StickyNotesView::focusNextPrevChild(bool next) {
  // While a note is open, Tab goes round the note's own controls: the board
  // under the backdrop is out of reach (a keyboard outside the note comes
  // into its text).
  QWidget* focus = QApplication::focusWidget();
  if (editor_->isVisible() && !editor_->isClosing() && (!focus || !editor_->isAncestorOf(focus))) {
    editor_->text()->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  if (!editor_->isVisible() || editor_->isClosing() || !focus || !editor_->isAncestorOf(focus)) {
    // On the board, Tab goes round its stops in reading order, the colours
    // and the cards each one stop (the arrows go on inside them).
    const std::vector<QWidget*> stops = boardStops();
    const int count = int(stops.size());
    int at = next ? -1 : count;
    for (int i = 0; focus && i < count; ++i)
      if (stops[std::size_t(i)] == focus || stops[std::size_t(i)]->isAncestorOf(focus)) at = i;
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    for (int step = 1; step <= count; ++step) {
      QWidget* stop = stops[std::size_t(((at + (next ? step : -step)) % count + count) % count)];
      if (!stop->isVisibleTo(this) || !stop->isEnabled()) continue;
      if (stop == grid_) {
        if (grid_->focusCurrent(reason)) return true;
        continue;
      }
      if (stop == swatches_) stop = swatches_->focusChip();
      stop->setFocus(reason);
      return true;
    }
    return true;
  }
  for (QWidget* w = next ? focus->nextInFocusChain() : focus->previousInFocusChain(); w && w != focus;
       w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
    if (editor_->isAncestorOf(w) && w->isVisibleTo(editor_) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        w->focusProxy() == nullptr) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return true;
}

void StickyNotesView::closeEditor() {
  NoteDictation& dictation = model_.dictation();
  if (dictation.isActive()) dictation.stop();
  model_.setEditing(std::nullopt, true);
  store_.removeEmpty();
  store_.saveNow();
}

void StickyNotesView::stickIfEnabled() {
  if (stick_->isEnabled()) model_.stick();
}

void StickyNotesView::escape() {
  if (!model_.editing()) {
    if (services_.closePanel) services_.closePanel();
    return;
  }
  closeEditor();
}

// --- StickyNoteEditor ---------------------------------------------------------------------

namespace {

// Draws a widget and its children faded and scaled about a point.
class ScaleFade : public QGraphicsEffect {
 public:
  ScaleFade(QPointF origin, QObject* parent) : QGraphicsEffect(parent), origin_(origin) {}
  void set(qreal opacity, qreal scale) {
    opacity_ = opacity;
    scale_ = scale;
    update();
  }

 protected:
  void draw(QPainter* painter) override {
    if (opacity_ <= 0) return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    painter->save();
    painter->setOpacity(painter->opacity() * opacity_);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(origin_);
    painter->scale(scale_, scale_);
    painter->translate(-origin_);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
  }

 private:
  QPointF origin_;
  qreal opacity_ = 1;
  qreal scale_ = 1;
};

// The editor's card: its shadow, its clip and its border.
class EditorCard : public QWidget {
 public:
  explicit EditorCard(QWidget* parent) : QWidget(parent) {}
  QRectF body() const {
    return QRectF(0, 0, StickyNoteEditor::kCardWidth, StickyNoteEditor::kCardHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, body().translated(5, 5), 8, Theme::drop.in(this));
    Paint::fillRounded(p, body(), 8, Theme::paper.in(this));
  }
};

// The rounded clip of the card, painted as its border over the children.
class EditorBorder : public QWidget {
 public:
  explicit EditorBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The corners outside the radius show the backdrop's card shadow colour
    // through; fill them with what lies beneath the clip: nothing.
    Paint::strokeInside(p, QRectF(rect()), 8, Theme::edge.in(this), 2);
  }
};

}  // namespace

StickyNoteEditor::StickyNoteEditor(StickyPanelModel& model, StickyNoteStore& store, std::function<void()> close,
                                   std::function<dates::TimePoint()> now, QWidget* parent)
    : QWidget(parent),
      model_(model),
      store_(store),
      close_(std::move(close)),
      now_(std::move(now)),
      relative_(std::make_unique<RelativeDateFormatter>()) {
  setObjectName(QStringLiteral("stickyNoteEditor"));
  auto* card = new EditorCard(this);
  card_ = card;
  card->setFixedSize(kCardWidth + 5, kCardHeight + 5);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 5, 5);
  column->setSpacing(0);

  // The colour last shown: a closing note keeps its paper while it fades.
  writing_ = new Fill([this](const QWidget* w) { return StickyPanelModel::paper(color_, Theme::appearanceOf(w)); },
                      card);
  auto* writingColumn = new QVBoxLayout(writing_);
  writingColumn->setContentsMargins(18, 18, 18, 18);
  writingColumn->setSpacing(10);
  text_ = new QPlainTextEdit(writing_);
  text_->setObjectName(QStringLiteral("stickyEditorText"));
  text_->setFrameShape(QFrame::NoFrame);
  text_->setFont(Fonts::system(17, QFont::DemiBold));
  text_->document()->setDocumentMargin(0);
  text_->setTabChangesFocus(true);
  QuickPanel::clearBackground(text_);
  QuickPanel::clearBackground(text_->viewport());
  {
    QPalette palette = text_->palette();
    palette.setColor(QPalette::Text, StickyPanelModel::ink());
    text_->setPalette(palette);
  }
  writingColumn->addWidget(text_, 1);
  auto* datesRow = new QHBoxLayout;
  datesRow->setSpacing(0);
  dates_ = plainLabel({}, Fonts::monospaced(11), writing_);
  pinned_ = plainLabel(QStringLiteral("Pinned"), Fonts::monospaced(11), writing_);
  QColor datesColor = StickyPanelModel::ink();
  datesColor.setAlphaF(0.6f);
  setLabelColor(dates_, datesColor);
  setLabelColor(pinned_, datesColor);
  datesRow->addWidget(dates_);
  datesRow->addStretch(1);
  datesRow->addWidget(pinned_);
  writingColumn->addLayout(datesRow);
  column->addWidget(writing_, 1);

  auto* rule = new Fill([](const QWidget* w) { return Theme::edge.in(w); }, card);
  rule->setFixedHeight(2);
  column->addWidget(rule);

  auto* bar = new QWidget(card);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(14, 10, 14, 8);
  barRow->setSpacing(8);
  swatches_ = new Swatches(bar);
  barRow->addWidget(swatches_, 0, Qt::AlignVCenter);
  barRow->addStretch(1);
  mic_ = new MicKey(bar);
  barRow->addWidget(mic_, 0, Qt::AlignVCenter);
  pin_ = new SquareKey(QStringLiteral("pin"), QStringLiteral("Pin to the front"), bar);
  barRow->addWidget(pin_, 0, Qt::AlignVCenter);
  copy_ = new SquareKey(QStringLiteral("doc.on.doc"), QStringLiteral("Copy the text"), bar);
  barRow->addWidget(copy_, 0, Qt::AlignVCenter);
  delete_ = new SquareKey(QStringLiteral("trash"), QStringLiteral("Delete"), bar);
  barRow->addWidget(delete_, 0, Qt::AlignVCenter);
  done_ = textKey(QStringLiteral("Done"), QStringLiteral("Done (Ctrl+Return)"), bar);
  barRow->addWidget(done_, 0, Qt::AlignVCenter);
  column->addWidget(bar);
  auto* border = new EditorBorder(card);
  border->setGeometry(0, 0, kCardWidth, kCardHeight);
  border->raise();

  connect(text_, &QPlainTextEdit::textChanged, this, [this] {
    if (settingText_ || !id_) return;
    const std::string text = text_->toPlainText().toStdString();
    store_.update(*id_, [&text](StickyNote& note) { note.text = text; });
  });
  connect(swatches_, &Swatches::chosen, this, [this](StickyNote::Color color) {
    if (id_) store_.update(*id_, [color](StickyNote& note) { note.color = color; });
  });
  connect(mic_, &QAbstractButton::clicked, this, [this] {
    if (id_) model_.dictateInto(*id_);
  });
  connect(pin_, &QAbstractButton::clicked, this, [this] {
    if (id_) store_.update(*id_, [](StickyNote& note) { note.pinned = !note.pinned; });
  });
  connect(copy_, &QAbstractButton::clicked, this, [this] {
    if (!id_) return;
    if (const std::optional<StickyNote> note = store_.note(*id_)) model_.copy(*note);
  });
  connect(delete_, &QAbstractButton::clicked, this, [this] {
    if (!id_) return;
    const std::string id = *id_;
    model_.setEditing(std::nullopt, false);
    model_.deleteNote(id);
  });
  connect(done_, &QAbstractButton::clicked, this, [this] {
    if (close_) close_();
  });
  connect(&model_, &StickyPanelModel::copiedChanged, this, &StickyNoteEditor::refreshCopied);
}

StickyNoteEditor::~StickyNoteEditor() = default;

QString StickyNoteEditor::datesLine(const StickyNote& note, dates::TimePoint now,
                                    const RelativeDateFormatter& formatter) {
  QString line = QStringLiteral("Written ") + QString::fromStdString(formatter.format(note.created, now));
  if ((note.edited - note.created).count() > 60)
    line += QStringLiteral(", changed ") + QString::fromStdString(formatter.format(note.edited, now));
  return line;
}

void StickyNoteEditor::showNote(const std::optional<StickyNote>& note, bool animated) {
  if (!note) {
    id_.reset();
    if (!isVisible()) return;
    // A close already under way runs to its end.
    if (closing_) return;
    if (animated && !Motion::reduced()) {
      transitionTo(0, kCloseMs);
    } else {
      finishTransition(0);
    }
    return;
  }
  const bool opening = !isVisible() || closing_ || id_ != note->id;
  id_ = note->id;
  color_ = note->color;
  // Readers name the field after its note ("Yellow note"), as they name
  // the card.
  text_->setAccessibleName(QString::fromStdString(sticky_color::label(note->color)) + QStringLiteral(" note"));
  const QString text = QString::fromStdString(note->text);
  if (text_->toPlainText() != text) {
    settingText_ = true;
    text_->setPlainText(text);
    text_->moveCursor(QTextCursor::End);
    settingText_ = false;
  }
  dates_->setText(datesLine(*note, now_ ? now_() : dates::now(), *relative_));
  pinned_->setVisible(note->pinned);
  swatches_->setSelection(note->color);
  pin_->setSymbol(note->pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
  pin_->setHelp(note->pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to the front"));
  pin_->setOn(note->pinned);
  refreshCopied();
  refreshDictation();
  writing_->update();
  if (opening) {
    closing_ = false;
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    const bool wasHidden = !isVisible();
    show();
    raise();
    // The opened note takes the keyboard, its caret after its text: the
    // composer under the backdrop would otherwise keep what the user types.
    text_->setFocus(Qt::OtherFocusReason);
    text_->moveCursor(QTextCursor::End);
    // The card comes in fading and growing from 90 % (none under reduced
    // motion); a note reopened while it closed turns back from where it is.
    if (animated && !Motion::reduced()) {
      if (wasHidden) setShown(0);
      transitionTo(1, kOpenMs);
    } else {
      finishTransition(1);
    }
  }
  update();
}

QAbstractAnimation* StickyNoteEditor::transition() const {
  return transition_ != nullptr && transition_->state() != QAbstractAnimation::Stopped ? transition_ : nullptr;
}

void StickyNoteEditor::setShown(qreal shown) {
  shown_ = shown;
  if (shown_ >= 1) {
    card_->setGraphicsEffect(nullptr);
    effect_ = nullptr;
  } else {
    if (effect_ == nullptr) {
      effect_ = new ScaleFade(QRectF(0, 0, kCardWidth, kCardHeight).center(), card_);
      card_->setGraphicsEffect(effect_);
    }
    static_cast<ScaleFade*>(effect_)->set(cardOpacity(), cardScale());
  }
  update();
}

void StickyNoteEditor::transitionTo(qreal target, int ms) {
  if (transition_ == nullptr) {
    transition_ = new QVariantAnimation(this);
    transition_->setEasingCurve(QEasingCurve::OutCubic);
    connect(transition_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setShown(value.toDouble()); });
    connect(transition_, &QVariantAnimation::finished, this,
            [this] { finishTransition(transition_->endValue().toDouble()); });
  }
  transition_->stop();
  closing_ = target <= 0;
  // While it goes, the backdrop lets clicks through to the board.
  setAttribute(Qt::WA_TransparentForMouseEvents, closing_);
  transition_->setStartValue(shown_);
  transition_->setEndValue(target);
  transition_->setDuration(ms);
  transition_->start();
}

void StickyNoteEditor::finishTransition(qreal shown) {
  if (transition_ != nullptr) transition_->stop();
  setShown(shown);
  if (shown <= 0) {
    closing_ = false;
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    hide();
  }
}

void StickyNoteEditor::refreshCopied() {
  copy_->setSymbol(id_ && model_.copied() == id_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
}

void StickyNoteEditor::refreshDictation() {
  NoteDictation& dictation = model_.dictation();
  mic_->setState(dictation.isActive(), dictation.isTranscribing(), dictation.recorder().level());
  mic_->setHelp(QStringLiteral("Add to this note by talking"));
  mic_->setAccessibleName(dictation.isActive() ? QStringLiteral("Stop dictating") : QStringLiteral("Dictate"));
}

void StickyNoteEditor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  card_->move((width() - kCardWidth) / 2, (height() - kCardHeight) / 2);
}

void StickyNoteEditor::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Paint::fillRounded(p, QRectF(rect()), QuickPanel::kRadius, Theme::well.in(this, 0.75 * shown_));
}

void StickyNoteEditor::mousePressEvent(QMouseEvent* event) {
  // Only the backdrop around the card closes the note.
  if (event->button() == Qt::LeftButton && !card_->geometry().contains(event->position().toPoint())) {
    if (close_) close_();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace velmo
