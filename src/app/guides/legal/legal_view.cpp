#include "app/guides/legal/legal_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/guides/legal/legal_model.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/safe_links.h"
#include "app/orb/views/shared_views.h"
#include "core/contact.h"

namespace velmo {

namespace {

class Surface : public QWidget {
 public:
  Surface(const ThemeColor& color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), color_.in(this));
  }

 private:
  const ThemeColor& color_;
};

// The page under the document: the text at most 640 points wide from the
// leading edge, inside the page's padding. The page places the text itself,
// at the one width it has: every other width the text is asked about (a
// layout's size hint asks at its current or a default width) lays out each
// of its blocks again.
class DocumentPage : public Surface {
 public:
  explicit DocumentPage(MarkdownView* text) : Surface(Theme::paper), text_(text) {
    text_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  static int textWidth(int pageWidth) {
    const QMargins& padding = LegalView::kPagePadding;
    return std::clamp(pageWidth - padding.left() - padding.right(), 0, LegalView::kTextWidth);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QMargins& padding = LegalView::kPagePadding;
    return padding.top() + text_->heightForWidth(textWidth(width)) + padding.bottom();
  }
  QSize sizeHint() const override { return {width(), heightForWidth(width())}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  bool event(QEvent* event) override {
    // The text grew or shrank: placed again, and the page's own height
    // follows.
    if (event->type() == QEvent::LayoutRequest) {
      place();
      updateGeometry();
      return true;
    }
    return Surface::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    Surface::resizeEvent(event);
    place();
  }

 private:
  void place() {
    const int width = textWidth(this->width());
    const QMargins& padding = LegalView::kPagePadding;
    text_->setGeometry(padding.left(), padding.top(), width, text_->heightForWidth(width));
  }

  MarkdownView* text_;
};

}  // namespace

// --- LegalKey ------------------------------------------------------------------

LegalKey::LegalKey(LegalDocument document, QWidget* parent) : PressableButton(parent, 0.94), document_(document) {
  // Checked while selected, so assistive technology reads it as selected.
  setCheckable(true);
  const QString title = QString::fromStdString(legal_document::title(document));
  setText(title);
  setAccessibleName(title);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight + kLedge);
  setContentSize(QSize(LegalView::kSidebarWidth - 24, kHeight + kLedge));
  setContentPainter([this](QPainter& p, const QRectF& r) { paintRow(p, r); });
}

void LegalKey::setSelected(bool selected) {
  // A click toggles the checked state by itself: put it back every time.
  setChecked(selected);
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void LegalKey::paintRow(QPainter& p, const QRectF& r) {
  const QRectF key(r.left(), r.top(), r.width(), kHeight);
  if (selected_) {
    Paint::fillRounded(p, key.translated(0, kLedge), 8, Theme::keyLedge.in(this));
    Paint::fillRounded(p, key, 8, Theme::ink.in(this));
  }
  const QColor fg = selected_ ? Theme::onInk.in(this) : Theme::ink.in(this, 0.8);
  const QRectF content = key.adjusted(10, 0, -10, 0);
  const qreal side = SymbolIcon::boxSide(13);
  SymbolIcon::paint(p, QRectF(content.left() + (18 - side) / 2, key.center().y() - side / 2, side, side),
                    legal_document::symbol(document_), 13, fg, QFont::Medium);
  p.setFont(Fonts::system(13, selected_ ? QFont::DemiBold : QFont::Medium));
  p.setPen(fg);
  const QRectF text(content.left() + 18 + 10, key.top(), content.right() - (content.left() + 28), key.height());
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(p.font()).elidedText(this->text(), Qt::ElideRight, text.width()));
}

// --- LegalView -----------------------------------------------------------------

LegalView::LegalView(LegalModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // Sidebar.
  auto* sidebar = new Surface(Theme::well, this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  auto* side = new QVBoxLayout(sidebar);
  side->setContentsMargins(12, 40, 12, 16);
  // The selected key's 2-point ledge stands in the 4 points between rows.
  side->setSpacing(4 - LegalKey::kLedge);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(4, 0, 0, 10 - (4 - LegalKey::kLedge));
  header->setSpacing(8);
  auto* character = new MiniCharacter(AssistantStatus::shared(), AppSettings::shared(), sidebar);
  character->setObjectName(QStringLiteral("character"));
  header->addWidget(character, 0, Qt::AlignVCenter);
  header->addWidget(new Legend(QStringLiteral("Privacy & Legal")), 0, Qt::AlignVCenter);
  header->addStretch(1);
  side->addLayout(header);
  for (LegalDocument document : legal_document::allCases) {
    auto* key = new LegalKey(document, sidebar);
    connect(key, &QAbstractButton::clicked, this, [this, document] {
      if (model_.selected() != document) model_.setSelected(document);
    });
    // A reader's toggle (switch access, voice control) checks the key
    // without a click: it shows its document all the same, and the shown
    // document's key stays the one checked.
    connect(key, &QAbstractButton::toggled, this, [this, key, document](bool checked) {
      if (checked && model_.selected() != document) model_.setSelected(document);
      if (!checked && model_.selected() == document) key->setChecked(true);
    });
    side->addWidget(key);
    keys_.push_back(key);
  }
  side->addStretch(1);
  auto* caption = new QHBoxLayout;
  caption->setContentsMargins(4, 0, 0, 0);
  caption->setSpacing(0);
  caption->addWidget(new CaptionLabel(QStringLiteral("Questions? ")));
  const QString address = QString::fromUtf8(contact::privacyAddress.data(), qsizetype(contact::privacyAddress.size()));
  questions_ = new LinkLabel(address);
  questions_->setObjectName(QStringLiteral("questions"));
  // A new message to the address, through the one gate every link passes.
  connect(questions_, &QAbstractButton::clicked, this,
          [address] { SafeLinks::open(QUrl(QStringLiteral("mailto:") + address)); });
  caption->addWidget(questions_);
  caption->addStretch(1);
  side->addLayout(caption);
  row->addWidget(sidebar);

  // Rule.
  auto* rule = new Surface(Theme::edge, this);
  rule->setFixedWidth(2);
  row->addWidget(rule);

  // The document.
  scroller_ = new QScrollArea(this);
  scroller_->setObjectName(QStringLiteral("document"));
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document_ = new MarkdownView;
  // Licence texts and file lists run wider than the column.
  document_->setCodeScrollBars(true);
  document_->installEventFilter(this);
  auto* page = new DocumentPage(document_);
  scroller_->setWidget(page);
  scroller_->viewport()->installEventFilter(this);
  row->addWidget(scroller_, 1);

  connect(&model_, &LegalModel::selectedChanged, this, [this] { showSelected(); });
  showSelected();
}

std::size_t LegalView::pieceEnd(std::string_view text, std::size_t from, std::size_t size) {
  const std::size_t wanted = std::min(text.size(), from + size);
  bool fenced = false;
  std::size_t start = from;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(start, end - start);
    const std::size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos) {
      // A blank line ends every block but a fenced one: the text may be cut
      // after it and parsed on from there.
      if (!fenced && end + 1 >= wanted) return end + 1;
    } else if (line.substr(lead).starts_with("```")) {
      fenced = !fenced;
    }
    start = end + 1;
  }
  return text.size();
}

bool LegalView::isComplete() const { return shown_ >= pending_.size(); }

void LegalView::showSelected() {
  const LegalDocument selected = model_.selected();
  for (LegalKey* key : keys_) key->setSelected(key->document() == selected);
  // The page a reader lands on is named by the document it shows.
  scroller_->setAccessibleName(QString::fromStdString(legal_document::title(selected)));
  pending_ = legal_document::text(selected);
  ++generation_;
  shown_ = pieceEnd(pending_, 0, kFirstPiece);
  document_->setText(std::string_view(pending_).substr(0, shown_));
  // The rest comes once the first piece is on screen.
  waitingForPaint_ = !isComplete();
  // Every switch starts the document at its top.
  scroller_->verticalScrollBar()->setValue(0);
}

void LegalView::fillViewport() {
  // Pieces go in until the text reaches below the visible part of the page.
  const QWidget* viewport = scroller_->viewport();
  const int width = DocumentPage::textWidth(viewport->width());
  const int height = viewport->height() - kPagePadding.top();
  if (width <= 0 || height <= 0) return;
  while (!isComplete() && document_->heightForWidth(width) < height) {
    shown_ = pieceEnd(pending_, shown_, kFirstPiece);
    document_->setText(std::string_view(pending_).substr(0, shown_));
  }
}

bool LegalView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroller_->viewport() && event->type() == QEvent::Resize && waitingForPaint_) fillViewport();
  if (watched == document_ && event->type() == QEvent::Paint && waitingForPaint_) {
    waitingForPaint_ = false;
    const std::uint64_t generation = generation_;
    QTimer::singleShot(0, this, [this, generation] { showMore(generation); });
  }
  return QWidget::eventFilter(watched, event);
}

void LegalView::showMore(std::uint64_t generation) {
  if (generation != generation_ || isComplete()) return;
  shown_ = pieceEnd(pending_, shown_, kLaterPiece);
  document_->setText(std::string_view(pending_).substr(0, shown_));
  if (!isComplete()) QTimer::singleShot(0, this, [this, generation] { showMore(generation); });
}

void LegalView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::paper.in(this));
}

}  // namespace velmo
