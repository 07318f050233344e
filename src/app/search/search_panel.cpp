#include "app/search/search_panel.h"

#include <QAccessible>
#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/foundation/app_settings.h"
#include "app/foundation/sound_player.h"
#include "app/look/accessible_lists.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/text_lines.h"
#include "app/look/theme.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/quick/quick_panel.h"
#include "app/search/local_search.h"
#include "core/text.h"

namespace velmo {

namespace {

constexpr qreal kSearchCaptionSize = 10;
constexpr qreal kTertiary = 0.30;

// A rule 1 point high in ink at 8 %.
class Rule : public QWidget {
 public:
  Rule() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::ink.in(this, 0.08));
  }
};

std::string_view symbolOf(SearchKind kind) {
  switch (kind) {
    case SearchKind::meeting:
      return "person.2.wave.2";
    case SearchKind::chat:
      return "bubble.left";
    case SearchKind::memory:
      return "brain";
    case SearchKind::file:
      return "doc";
  }
  return "doc";
}

}  // namespace

// The results as one painted list under their kinds' legends. The rows' text
// is laid out once per result and width, and a paint draws only the rows in
// view: one widget per row made each repaint cost a paint of every row and
// its transparent holders.
class SearchResultList : public QAbstractScrollArea {
 public:
  // A row's insets: the rounded back inside the list, the content inside it.
  static constexpr int kOuter = 8;
  static constexpr int kInnerH = 12;
  static constexpr int kInnerV = 8;
  static constexpr int kBadge = 22;
  // A legend's insets and the gaps between the list's entries.
  static constexpr int kLegendLeft = 20;
  static constexpr int kLegendTop = 12;
  static constexpr int kLegendBottom = 4;
  static constexpr int kSpacing = 2;
  static constexpr int kBottom = 8;

  std::function<void(int index)> clicked;

  SearchResultList() {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(20);
    QuickPanel::clearBackground(this);
    QuickPanel::clearBackground(viewport());
    // Readers see the results as a list of selectable items.
    AccessibleRows::install(
        this,
        [this] {
          std::vector<AccessibleRows::Row> rows;
          for (int i = 0; results_ && i < int(rows_.size()) && i < int(results_->size()); ++i) {
            const SearchResult& result = (*results_)[std::size_t(i)];
            rows.push_back({resultName(result), QString::fromStdString(result.snippet),
                            rowRect(i).translated(viewport()->pos())});
          }
          return rows;
        },
        [this] { return selection_; });
  }

  void setResults(const SearchView::Results& results, int selection) {
    results_ = &results;
    selection_ = selection;
    pressed_ = -1;
    rows_.assign(results.size(), Row{});
    relayout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    announceSelection();
    AccessibleRows::changed(this);
  }

  void setSelection(int selection) {
    if (selection == selection_) return;
    viewport()->update(rowRect(selection_));
    selection_ = selection;
    viewport()->update(rowRect(selection_));
    announceSelection();
    AccessibleRows::changed(this);
  }

  static QString resultName(const SearchResult& result) {
    QString name = QString::fromStdString(result.title);
    if (!result.detail.empty()) name += QStringLiteral(", ") + QString::fromStdString(result.detail);
    return name;
  }

  // The rows are painted, not widgets: the list itself tells assistive
  // technology which result is selected, by its name.
  void announceSelection() {
    QString name;
    if (results_ && selection_ >= 0 && selection_ < int(results_->size())) name = resultName((*results_)[selection_]);
    if (name == accessibleName()) return;
    setAccessibleName(name);
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }

  // The row in viewport coordinates.
  QRect rowRect(int index) const {
    if (index < 0 || index >= int(rows_.size())) return {};
    const Row& row = rows_[index];
    return QRect(0, row.top - verticalScrollBar()->value(), laidOutWidth_, row.height);
  }

  // Scrolls the least that brings the row wholly into view.
  void ensureVisible(int index) {
    if (index < 0 || index >= int(rows_.size())) return;
    const Row& row = rows_[index];
    QScrollBar* bar = verticalScrollBar();
    const int top = bar->value(), height = viewport()->height();
    if (row.top >= top && row.top + row.height <= top + height) return;
    if (row.height > height) bar->setValue(row.top + row.height / 2 - height / 2);
    else if (row.top + row.height > top + height) bar->setValue(row.top + row.height - height);
    else if (row.top < top) bar->setValue(row.top);
  }

 protected:
  // A new height can also settle whether the rows need the scroll bar.
  void resizeEvent(QResizeEvent*) override { relayout(); }

  void scrollContentsBy(int, int) override { viewport()->update(); }

  void paintEvent(QPaintEvent* event) override {
    if (!results_) return;
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    const QRect dirty = event->rect().translated(0, offset);
    p.translate(0, -offset);
    for (const LegendEntry& legend : legends_) {
      const QRect r(kLegendLeft, legend.top + kLegendTop, laidOutWidth_ - 2 * kLegendLeft, legendHeight());
      if (!r.intersects(dirty)) continue;
      p.setFont(Legend::legendFont());
      p.setPen(Theme::secondary(this));
      p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, legend.text);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      if (row.top + row.height <= dirty.top() || row.top >= dirty.bottom() + 1) continue;
      paintRow(p, (*results_)[i], row, int(i) == selection_);
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const int pressed = std::exchange(pressed_, -1);
    if (event->button() == Qt::LeftButton && pressed >= 0 && rowAt(event->position().toPoint()) == pressed && clicked)
      clicked(pressed);
  }

 private:
  // A result's row as laid out for the list's width: its place and height,
  // the title and detail as elided and the snippet's lines as wrapped.
  struct Row {
    int top = 0;
    int height = 0;
    QString title;
    QString detail;
    qreal detailX = 0;
    QStringList lines;
  };
  struct LegendEntry {
    int top = 0;
    QString text;
  };

  static QFont titleFont() { return Fonts::system(14, QFont::Medium); }
  static QFont captionFont() { return Fonts::system(kSearchCaptionSize); }
  static QFont snippetFont() { return Fonts::system(12.5); }
  static int titleHeight() { return int(std::ceil(QFontMetricsF(titleFont()).height())); }
  static int legendHeight() { return int(std::ceil(QFontMetricsF(Legend::legendFont()).height())); }

  int rowAt(QPoint point) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rowRect(int(i)).contains(point)) return int(i);
    return -1;
  }

  // Lays the rows out for the viewport's width; when they overflow, again
  // for the width the scroll bar leaves.
  void relayout() {
    if (!results_ || relayingOut_) return;
    relayingOut_ = true;
    const bool overflows = layOut(viewport()->width()) > viewport()->height();
    const Qt::ScrollBarPolicy policy = overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy) {
      setVerticalScrollBarPolicy(policy);
      layOut(viewport()->width());
    }
    updateRange();
    relayingOut_ = false;
  }

  void updateRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
  }

  // Returns the content's height at this width.
  int layOut(int width) {
    laidOutWidth_ = width;
    legends_.clear();
    const QFontMetricsF tm(titleFont()), cm(captionFont()), sm(snippetFont());
    const int lineH = titleHeight();
    const int holderH = kLegendTop + legendHeight() + kLegendBottom;
    const qreal left = kOuter + kInnerH + kBadge + 12;
    const qreal right = width - kOuter - kInnerH;
    int y = 0;
    bool first = true;
    auto place = [&](int height) {
      if (!first) y += kSpacing;
      first = false;
      const int top = y;
      y += height;
      return top;
    };
    const SearchView::Results& results = *results_;
    for (int kind = 0; kind < 4; ++kind) {
      bool any = false;
      for (std::size_t i = 0; i < results.size(); ++i) {
        const SearchResult& result = results[i];
        if (SearchView::order(result.kind) != kind) continue;
        if (!any) {
          legends_.push_back({place(holderH), QString::fromUtf8(label(result.kind).data()).toUpper()});
          legends_.back().text = QFontMetricsF(Legend::legendFont())
                                     .elidedText(legends_.back().text, Qt::ElideRight, width - 2 * kLegendLeft);
          any = true;
        }
        Row& row = rows_[i];
        const QString detail = QString::fromStdString(result.detail);
        const qreal detailW = std::min(cm.horizontalAdvance(detail), (right - left) * 0.45);
        row.title = tm.elidedText(QString::fromStdString(result.title), Qt::ElideRight,
                                  std::max<qreal>(0, right - left - detailW - 8));
        row.detailX = left + tm.horizontalAdvance(row.title) + 8;
        row.detail = cm.elidedText(detail, Qt::ElideRight, right - row.detailX);
        const qreal textWidth = width - 2 * kOuter - 2 * kInnerH - kBadge - 12;
        row.lines = result.snippet.empty() ? QStringList()
                                           : TextLines::wrappedLines(QString::fromStdString(result.snippet),
                                                                     snippetFont(), std::max<qreal>(textWidth, 40), 2,
                                                                     /*flatten=*/true);
        int h = kInnerV * 2 + lineH;
        if (!row.lines.isEmpty()) h += 2 + int(std::ceil(sm.lineSpacing() * row.lines.size()));
        row.height = std::max(h, kInnerV * 2 + kBadge);
        row.top = place(row.height);
      }
    }
    contentHeight_ = y + kBottom;
    return contentHeight_;
  }

  void paintRow(QPainter& p, const SearchResult& result, const Row& row, bool selected) {
    const QRectF back = QRectF(0, row.top, laidOutWidth_, row.height).adjusted(kOuter, 0, -kOuter, 0);
    if (selected) Paint::fillRounded(p, back, 10, Theme::ink.in(this, 0.07));
    const QRectF badge(back.x() + kInnerH, row.top + kInnerV, kBadge, kBadge);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink.in(this, 0.06));
    p.drawEllipse(badge);
    SymbolIcon::paint(p, badge, symbolOf(result.kind), 13, Theme::ink.in(this, 0.55));
    const qreal left = badge.right() + 12;
    const qreal right = back.right() - kInnerH;
    const qreal lineH = titleHeight();
    const qreal top = row.top + kInnerV;
    p.setFont(titleFont());
    p.setPen(Theme::ink.in(this));
    p.drawText(QRectF(left, top, right - left, lineH), Qt::AlignLeft | Qt::AlignVCenter, row.title);
    p.setFont(captionFont());
    p.setPen(Theme::secondary(this));
    p.drawText(QRectF(row.detailX, top, right - row.detailX, lineH), Qt::AlignLeft | Qt::AlignVCenter, row.detail);
    if (row.lines.isEmpty()) return;
    p.setFont(snippetFont());
    p.setPen(Theme::ink.in(this, 0.65));
    qreal y = top + lineH + 2;
    const qreal spacing = QFontMetricsF(snippetFont()).lineSpacing();
    for (const QString& line : row.lines) {
      p.drawText(QRectF(left, y, right - left, spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += spacing;
    }
  }

  const SearchView::Results* results_ = nullptr;
  std::vector<Row> rows_;
  std::vector<LegendEntry> legends_;
  int laidOutWidth_ = 0;
  int contentHeight_ = 0;
  int selection_ = 0;
  int pressed_ = -1;
  bool relayingOut_ = false;
};

// --- SearchView -----------------------------------------------------------------------

SearchView::Services SearchView::Services::standard() {
  Services s;
  s.search = [](const std::string& query, std::function<void(Results)> done) {
    LocalSearch::shared().search(query, true, std::move(done));
  };
  s.open = [](const SearchResult& result) { LocalSearch::open(result); };
  s.ask = [](const CapturedContext& context, const std::string& prompt) {
    OrbController& orb = OrbController::shared();
    orb.show(context);
    // Without a session the orb still shows; nothing is sent.
    if (OrbSession* session = orb.session()) {
      session->setDraft(prompt);
      session->submitDraft();
    }
  };
  s.hide = [] { SearchPanel::shared().hide(); };
  return s;
}

SearchView::SearchView(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  setObjectName(QStringLiteral("searchView"));
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget;
  header->setFixedHeight(64);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 0, 20, 0);
  headerRow->setSpacing(12);
  glass_ = new QLabel;
  headerRow->addWidget(glass_);
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("searchField"));
  field_->setFrame(false);
  field_->setPlaceholderText(QStringLiteral("Search meetings, chats, memory and files"));
  field_->setAccessibleName(field_->placeholderText());
  field_->setFont(Fonts::system(22, QFont::Light));
  QuickPanel::clearBackground(field_);
  field_->installEventFilter(this);
  headerRow->addWidget(field_, 1);
  spinner_ = new BusyIndicator(16);
  spinner_->setVisible(false);
  headerRow->addWidget(spinner_);
  column->addWidget(header);
  column->addWidget(new Rule);

  body_ = new QWidget;
  auto* bodyBox = new QVBoxLayout(body_);
  bodyBox->setContentsMargins(0, 0, 0, 0);
  bodyBox->setSpacing(0);
  list_ = new SearchResultList;
  list_->clicked = [this](int index) {
    setSelection(index);
    openSelected();
  };
  bodyBox->addWidget(list_);

  empty_ = new QWidget;
  auto* emptyBox = new QVBoxLayout(empty_);
  emptyBox->setSpacing(8);
  emptyBox->addStretch(1);
  message_ = new QLabel;
  message_->setObjectName(QStringLiteral("searchMessage"));
  message_->setTextFormat(Qt::PlainText);
  message_->setAlignment(Qt::AlignCenter);
  message_->setFont(Fonts::system(13));
  emptyBox->addWidget(message_, 0, Qt::AlignHCenter);
  auto makeAsk = [this] {
    auto* button = new KeyButton(QStringLiteral("Ask Velmo"), true);
    button->setSymbol(QStringLiteral("sparkle"));
    button->setToolTip(QStringLiteral("Ask Velmo, with these results as context (Ctrl+Return)"));
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QAbstractButton::clicked, this, [this] { ask(); });
    return button;
  };
  emptyAsk_ = makeAsk();
  emptyAsk_->setObjectName(QStringLiteral("emptyAsk"));
  emptyBox->addWidget(emptyAsk_, 0, Qt::AlignHCenter);
  emptyBox->addStretch(1);
  bodyBox->addWidget(empty_);
  column->addWidget(body_, 1);

  footerRule_ = new Rule;
  column->addWidget(footerRule_);
  footer_ = new QWidget;
  footer_->setFixedHeight(46);
  auto* footerRow = new QHBoxLayout(footer_);
  footerRow->setContentsMargins(16, 0, 16, 0);
  hint_ = new QLabel(QStringLiteral("Return open · ↑↓ move · Esc close"));
  hint_->setFont(Fonts::system(kSearchCaptionSize));
  footerRow->addWidget(hint_);
  footerRow->addStretch(1);
  footerAsk_ = makeAsk();
  footerAsk_->setObjectName(QStringLiteral("footerAsk"));
  footerRow->addWidget(footerAsk_);
  column->addWidget(footer_);

  // Ctrl+Return anywhere in the panel: the ask button, when shown and enabled.
  auto* askKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  askKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(askKey, &QShortcut::activated, this, [this] {
    if (isAskShown() && isAskEnabled()) ask();
  });
  auto* askEnter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
  askEnter->setContext(Qt::WidgetWithChildrenShortcut);
  connect(askEnter, &QShortcut::activated, askKey, &QShortcut::activated);

  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(kDebounceMs);
  connect(debounce_, &QTimer::timeout, this, [this] { runSearch(generation_); });
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { setQuery(text.toStdString()); });
  restyle();
  rebuild();
  // The first search runs as the view first shows, like every later one.
  scheduleSearch();
}

SearchView::~SearchView() = default;

void SearchView::setQuery(const std::string& query) {
  query_ = query;
  if (field_->text().toStdString() != query) field_->setText(QString::fromStdString(query));
  scheduleSearch();
  refreshState();
}

void SearchView::scheduleSearch() {
  // A newer query makes every search still under way stale.
  ++generation_;
  debounce_->start();
}

void SearchView::runSearch(std::uint64_t generation) {
  searching_ = true;
  refreshState();
  if (!services_.search) return;
  QPointer<SearchView> self(this);
  services_.search(query_, [self, generation](Results found) {
    if (!self || generation != self->generation_) return;  // an older query's answer
    self->results_ = sortedByKind(std::move(found));
    self->selection_ = 0;
    self->searching_ = false;
    self->rebuild();
    emit self->resultsChanged();
  });
}

int SearchView::order(SearchKind kind) { return static_cast<int>(kind); }

SearchView::Results SearchView::sortedByKind(Results results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const SearchResult& a, const SearchResult& b) { return order(a.kind) < order(b.kind); });
  return results;
}

bool SearchView::canAsk(const std::string& query) { return text::graphemeCount(text::trimHorizontal(query)) >= 2; }

std::optional<std::string> SearchView::askSelection(const std::string& query, const Results& results) {
  if (results.empty()) return std::nullopt;
  std::string lines;
  for (std::size_t i = 0; i < results.size() && i < kAskResults; ++i) {
    const SearchResult& r = results[i];
    if (i > 0) lines += "\n";
    lines += "[" + std::string(label(r.kind)) + "] " + r.title + " (" + r.detail + "): " + r.snippet;
  }
  return "Search results for \u201C" + query + "\u201D:\n" + lines;
}

void SearchView::setSelection(int selection) {
  if (selection == selection_) return;
  selection_ = selection;
  list_->setSelection(selection_);
  list_->ensureVisible(selection_);
}

void SearchView::moveSelection(int step) {
  if (step > 0) {
    const int last = results_.empty() ? 0 : int(results_.size()) - 1;
    setSelection(std::min(selection_ + 1, last));
  } else {
    setSelection(std::max(selection_ - 1, 0));
  }
}

void SearchView::openSelected() {
  if (selection_ < 0 || selection_ >= int(results_.size())) return;
  const SearchResult chosen = results_[selection_];
  if (services_.hide) services_.hide();
  if (services_.open) services_.open(chosen);
}

void SearchView::ask() {
  const std::optional<std::string> selected = askSelection(query_, results_);
  const std::string prompt = query_;
  if (services_.hide) services_.hide();
  CapturedContext context;
  context.appName = "Search";
  context.selectedText = selected;
  if (services_.ask) services_.ask(context, prompt);
}

QString SearchView::message() const { return message_->text(); }
bool SearchView::isAskShown() const { return results_.empty() ? !emptyAsk_->isHidden() : true; }
bool SearchView::isAskEnabled() const { return canAsk(query_); }

QRect SearchView::rowRect(int index) const { return list_->rowRect(index); }
QAbstractScrollArea* SearchView::list() const { return list_; }

void SearchView::focusField() {
  field_->setFocus(Qt::OtherFocusReason);
}

void SearchView::rebuild() {
  list_->setResults(results_, selection_);
  refreshState();
}

void SearchView::refreshState() {
  const bool hasResults = !results_.empty();
  spinner_->setVisible(searching_);
  list_->setVisible(hasResults);
  footerRule_->setVisible(hasResults);
  footer_->setVisible(hasResults);
  empty_->setVisible(!hasResults);
  const bool longEnough = text::graphemeCount(query_) >= 2;
  if (!longEnough) message_->setText(QStringLiteral("Find anything you've said, decided, saved or been told."));
  else if (searching_) message_->setText(QStringLiteral("Searching…"));
  else message_->setText(QStringLiteral("Nothing found."));
  emptyAsk_->setHidden(!(longEnough && !searching_));
  emptyAsk_->setEnabled(canAsk(query_));
  footerAsk_->setEnabled(canAsk(query_));
}

void SearchView::restyle() {
  glass_->setPixmap(SymbolIcon::pixmap("magnifyingglass", 18, Theme::ink.in(this, 0.5), QFont::Light));
  auto colour = [](QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
  };
  colour(hint_, Theme::ink.in(this, kTertiary));
  colour(message_, Theme::secondary(this));
}

void SearchView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) restyle();
}

void SearchView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down:
      moveSelection(1);
      return;
    case Qt::Key_Up:
      moveSelection(-1);
      return;
    case Qt::Key_Escape:
      if (services_.hide) services_.hide();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

bool SearchView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      openSelected();
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up || key->key() == Qt::Key_Escape) {
      keyPressEvent(key);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- SearchPanel ----------------------------------------------------------------------

SearchPanel& SearchPanel::shared() {
  static SearchPanel panel;
  return panel;
}

void SearchPanel::show() {
  if (!panel_) {
    view_ = new SearchView;
    panel_ = new QuickPanel(view_, QSize(660, 460), QStringLiteral("velmoSearch"), AppSettings::shared());
  }
  panel_->present();
  view_->focusField();
  SoundPlayer::shared().play(SoundDesign::Sound::open);
}

bool SearchPanel::isVisible() const { return panel_ && panel_->isVisible(); }

void SearchPanel::hide() {
  if (panel_) panel_->orderOut();
}

}  // namespace velmo
