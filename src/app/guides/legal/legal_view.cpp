#include "app/guides/legal/legal_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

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
    connect(key, &QAbstractButton::clicked, this, [this, document] { model_.setSelected(document); });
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
  auto* page = new Surface(Theme::paper);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(36, 44, 36, 40);
  pageLayout->setSpacing(0);
  document_ = new MarkdownView(page);
  // Full width up to 640 points, from the leading edge.
  document_->setMaximumWidth(kTextWidth);
  pageLayout->addWidget(document_);
  pageLayout->addStretch(1);
  scroller_->setWidget(page);
  row->addWidget(scroller_, 1);

  connect(&model_, &LegalModel::selectedChanged, this, [this] { showSelected(); });
  showSelected();
}

void LegalView::showSelected() {
  const LegalDocument selected = model_.selected();
  for (LegalKey* key : keys_) key->setSelected(key->document() == selected);
  document_->setText(legal_document::text(selected));
  // Every switch starts the document at its top.
  scroller_->verticalScrollBar()->setValue(0);
}

void LegalView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::paper.in(this));
}

}  // namespace velmo
