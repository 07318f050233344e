#include "app/search/search_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "app/foundation/app_settings.h"
#include "app/foundation/sound_player.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/quick/quick_panel.h"
#include "app/search/local_search.h"
#include "core/text.h"

namespace velmo {

namespace {

constexpr qreal kCaptionSize = 10;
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

// One result: the kind's symbol on a faint circle, the title and detail on
// one line, up to two lines of snippet below.
class ResultRow : public QWidget {
 public:
  static constexpr int kOuter = 8;
  static constexpr int kInnerH = 12;
  static constexpr int kInnerV = 8;
  static constexpr int kBadge = 22;

  ResultRow(const SearchResult& result, std::function<void()> clicked)
      : result_(result), clicked_(std::move(clicked)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(QString::fromStdString(result.title));
  }
  void setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    int h = kInnerV * 2 + titleHeight();
    const int lines = snippetLines(width).size();
    if (lines > 0) h += 2 + int(std::ceil(QFontMetricsF(snippetFont()).lineSpacing() * lines));
    return std::max(h, kInnerV * 2 + kBadge);
  }
  QSize sizeHint() const override { return {400, heightForWidth(600)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF back = QRectF(rect()).adjusted(kOuter, 0, -kOuter, 0);
    if (selected_) Paint::fillRounded(p, back, 10, Theme::ink.in(this, 0.07));
    const QRectF badge(back.x() + kInnerH, kInnerV, kBadge, kBadge);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink.in(this, 0.06));
    p.drawEllipse(badge);
    SymbolIcon::paint(p, badge, symbolOf(result_.kind), 13, Theme::ink.in(this, 0.55));
    const qreal left = badge.right() + 12;
    const qreal right = back.right() - kInnerH;
    const QFont title = Fonts::system(14, QFont::Medium);
    const QFont caption = Fonts::system(kCaptionSize);
    const QFontMetricsF tm(title), cm(caption);
    const qreal lineH = titleHeight();
    QString shownTitle = QString::fromStdString(result_.title);
    const QString detail = QString::fromStdString(result_.detail);
    const qreal detailW = std::min(cm.horizontalAdvance(detail), (right - left) * 0.45);
    shownTitle = tm.elidedText(shownTitle, Qt::ElideRight, std::max<qreal>(0, right - left - detailW - 8));
    p.setFont(title);
    p.setPen(Theme::ink.in(this));
    p.drawText(QRectF(left, kInnerV, right - left, lineH), Qt::AlignLeft | Qt::AlignVCenter, shownTitle);
    p.setFont(caption);
    p.setPen(Theme::secondary(this));
    const qreal detailX = left + tm.horizontalAdvance(shownTitle) + 8;
    p.drawText(QRectF(detailX, kInnerV, right - detailX, lineH), Qt::AlignLeft | Qt::AlignVCenter,
               cm.elidedText(detail, Qt::ElideRight, right - detailX));
    const QStringList lines = snippetLines(width());
    if (!lines.isEmpty()) {
      const QFont snippet = snippetFont();
      p.setFont(snippet);
      p.setPen(Theme::ink.in(this, 0.65));
      qreal y = kInnerV + lineH + 2;
      const qreal spacing = QFontMetricsF(snippet).lineSpacing();
      for (const QString& line : lines) {
        p.drawText(QRectF(left, y, right - left, spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += spacing;
      }
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked_) clicked_();
  }

 private:
  static QFont snippetFont() { return Fonts::system(12.5); }
  int titleHeight() const { return int(std::ceil(QFontMetricsF(Fonts::system(14, QFont::Medium)).height())); }
  // Laid out once per width: the layout asks for a few widths, then paints.
  const QStringList& snippetLines(int width) const {
    if (auto found = cachedLines_.find(width); found != cachedLines_.end()) return found->second;
    {
      const qreal textWidth = width - 2 * kOuter - 2 * kInnerH - kBadge - 12;
      if (cachedLines_.size() > 4) cachedLines_.clear();
      cachedLines_[width] = result_.snippet.empty()
                         ? QStringList()
                         : QuickPanel::wrappedLines(QString::fromStdString(result_.snippet), snippetFont(), std::max<qreal>(textWidth, 40), 2);
    }
    return cachedLines_[width];
  }

  SearchResult result_;
  std::function<void()> clicked_;
  bool selected_ = false;
  mutable std::map<int, QStringList> cachedLines_;
};

}  // namespace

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
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QuickPanel::clearBackground(scroll_);
  QuickPanel::clearBackground(scroll_->viewport());
  auto* list = new QWidget;
  QuickPanel::clearBackground(list);
  column_ = new QVBoxLayout(list);
  column_->setContentsMargins(0, 0, 0, 8);
  column_->setSpacing(2);
  scroll_->setWidget(list);
  bodyBox->addWidget(scroll_);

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
  hint_->setFont(Fonts::system(kCaptionSize));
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
  for (std::size_t i = 0; i < rows_.size(); ++i)
    static_cast<ResultRow*>(rows_[i])->setSelected(int(i) == selection_);
  scrollToSelection();
}

void SearchView::moveSelection(int step) {
  if (step > 0) {
    const int last = results_.empty() ? 0 : int(results_.size()) - 1;
    setSelection(std::min(selection_ + 1, last));
  } else {
    setSelection(std::max(selection_ - 1, 0));
  }
}

void SearchView::scrollToSelection() {
  if (selection_ >= 0 && selection_ < int(rows_.size())) scroll_->ensureWidgetVisible(rows_[selection_], 0, 0);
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

QWidget* SearchView::rowWidget(int index) const {
  return index >= 0 && index < int(rows_.size()) ? rows_[index] : nullptr;
}

void SearchView::focusField() {
  field_->setFocus(Qt::OtherFocusReason);
}

void SearchView::rebuild() {
  // Sections and rows afresh for the new results.
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  rows_.assign(results_.size(), nullptr);
  for (int kind = 0; kind < 4; ++kind) {
    bool any = false;
    for (std::size_t i = 0; i < results_.size(); ++i) {
      if (order(results_[i].kind) != kind) continue;
      if (!any) {
        auto* legend = new Legend(QString::fromUtf8(label(results_[i].kind).data()));
        auto* holder = new QWidget;
        auto* box = new QVBoxLayout(holder);
        box->setContentsMargins(20, 12, 20, 4);
        box->addWidget(legend);
        column_->addWidget(holder);
        any = true;
      }
      const int index = int(i);
      auto* row = new ResultRow(results_[i], [this, index] {
        setSelection(index);
        openSelected();
      });
      row->setSelected(index == selection_);
      rows_[i] = row;
      column_->addWidget(row);
    }
  }
  column_->addStretch(1);
  scroll_->verticalScrollBar()->setValue(0);
  refreshState();
}

void SearchView::refreshState() {
  const bool hasResults = !results_.empty();
  spinner_->setVisible(searching_);
  scroll_->setVisible(hasResults);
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
