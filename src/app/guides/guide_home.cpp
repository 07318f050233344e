#include "app/guides/guide_home.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "app/guides/guide_model.h"
#include "app/guides/guide_text.h"
#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

constexpr int kTile = 34;
constexpr int kGap = 10;
constexpr qreal kTitleSize = 15;
constexpr qreal kTaglineSize = 12.5;

// "Set up" beside a light; its tooltip says what is missing.
class SetUpMark : public QWidget {
 public:
  static constexpr int kLight = 5;
  static constexpr int kSpacing = 5;
  static constexpr qreal kFontSize = 11;

  explicit SetUpMark(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

  QSize sizeHint() const override {
    const QFontMetrics fm(Fonts::system(kFontSize, QFont::Medium));
    return {kLight + kSpacing + fm.horizontalAdvance(QStringLiteral("Set up")) + 1, fm.height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor signal = Theme::signal.in(this);
    p.fillRect(QRectF(0, (height() - kLight) / 2.0, kLight, kLight), signal);
    p.setFont(Fonts::system(kFontSize, QFont::Medium));
    p.setPen(signal);
    p.drawText(QRect(kLight + kSpacing, 0, width() - kLight - kSpacing, height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Set up"));
  }
};

}  // namespace

// -- Card -------------------------------------------------------------------------

FeatureCard::FeatureCard(const Feature& feature, GuideServices& services, QWidget* parent)
    : QAbstractButton(parent), feature_(feature), services_(services), mark_(new SetUpMark(this)) {
  setCursor(Qt::PointingHandCursor);
  // Tab reaches every card (a click opens the page without taking the
  // keyboard); Space or Return opens it.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(QString::fromStdString(feature_.title));
  mark_->resize(mark_->sizeHint());
  refresh();
}

void FeatureCard::refresh() {
  const Readiness readiness = FeatureCatalog::status(feature_, services_);
  mark_->setVisible(!readiness.ready);
  mark_->setToolTip(readiness.note ? QString::fromStdString(*readiness.note) : QStringLiteral("Needs a quick setup"));
}

bool FeatureCard::showsMark() const { return !mark_->isHidden(); }
QString FeatureCard::markToolTip() const { return mark_->toolTip(); }

void FeatureCard::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  lift_.animateTo(hovering ? 1 : 0, 220, QEasingCurve::OutBack);
}

QRectF FeatureCard::body() const {
  const qreal lift = lift_.value();
  return QRectF(1 - lift, 1 - lift, width() - 1 - kHoverShadow, height() - 1 - kHoverShadow);
}

int FeatureCard::taglineHeight(int textWidth) const {
  const QFontMetrics fm(Fonts::system(kTaglineSize));
  return fm.boundingRect(QRect(0, 0, std::max(1, textWidth), 100000), Qt::TextWordWrap,
                         QString::fromStdString(feature_.tagline))
      .height();
}

int FeatureCard::heightForWidth(int width) const {
  const int textWidth = width - 1 - int(kHoverShadow) - 2 * kPadding;
  const QFontMetrics title(Fonts::system(kTitleSize, QFont::Medium));
  const int content = kPadding + kTile + kGap + title.height() + kGap + taglineHeight(textWidth) + kPadding;
  return std::max(kMinimumHeight, content) + 1 + int(kHoverShadow);
}

QString FeatureCard::shownTitle() const {
  const QRectF content = body().adjusted(kPadding, kPadding, -kPadding, -kPadding);
  return QFontMetricsF(Fonts::system(kTitleSize, QFont::Medium))
      .elidedText(QString::fromStdString(feature_.title), Qt::ElideRight, content.width());
}

bool FeatureCard::event(QEvent* event) {
  // A title cut short shows whole in the card's tooltip (readers have it
  // whole as the card's name).
  if (event->type() == QEvent::ToolTip) {
    const QString whole = QString::fromStdString(feature_.title);
    if (shownTitle() != whole) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), whole, this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QAbstractButton::event(event);
}

bool FeatureCard::hitButton(const QPoint& pos) const {
  return Paint::roundedRect(body(), kRadius).contains(QPointF(pos));
}

void FeatureCard::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

void FeatureCard::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QAbstractButton::enterEvent(event);
}

void FeatureCard::leaveEvent(QEvent* event) {
  setHovering(false);
  QAbstractButton::leaveEvent(event);
}

void FeatureCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF b = body();
  const qreal shadow = kShadow + (kHoverShadow - kShadow) * std::clamp(lift_.value(), 0.0, 1.0);
  Paint::card(p, b, kRadius, Theme::paper.in(this), Theme::edge.in(this), kBorder, Theme::drop.in(this),
              QPointF(shadow, shadow));
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, b, kRadius, this);

  const QRectF content = b.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  const QRectF tile(content.left(), content.top(), kTile, kTile);
  Paint::fillRounded(p, tile, 8, Theme::well.in(this));
  Paint::strokeInside(p, tile, 8, Theme::edge.in(this), 1.5);
  SymbolIcon::paint(p, tile, feature_.symbol, 15, Theme::ink.in(this));
  mark_->move(int(content.right()) - mark_->width(), int(tile.center().y()) - mark_->height() / 2);

  p.setPen(Theme::ink.in(this));
  p.setFont(Fonts::system(kTitleSize, QFont::Medium));
  const QFontMetrics title(p.font());
  QRectF line(content.left(), tile.bottom() + kGap, content.width(), title.height());
  p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, shownTitle());

  p.setPen(Theme::ink.in(this, 0.55));
  p.setFont(Fonts::system(kTaglineSize));
  const QRectF tagline(content.left(), line.bottom() + kGap, content.width(), content.bottom() - line.bottom() - kGap);
  p.drawText(tagline, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(feature_.tagline));
}

// -- Home ---------------------------------------------------------------------------

int GuideHome::columnCount(int contentWidth) {
  const int fits = (contentWidth + kSpacing) / (kColumnMin + kSpacing);
  return std::max(1, fits);
}

int GuideHome::columnWidth(int contentWidth) {
  const int n = columnCount(contentWidth);
  const int width = (contentWidth - (n - 1) * kSpacing) / n;
  return std::min(kColumnMax, width);
}

GuideHome::GuideHome(GuideModel& model, GuideServices& services, QWidget* parent)
    : QScrollArea(parent), model_(model), services_(services), content_(new QWidget) {
  setAccessibleName(QStringLiteral("All features"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  setWidget(content_);
  build();
}

void GuideHome::build() {
  header_ = new QWidget(content_);
  auto* column = new QVBoxLayout(header_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* brand = new QHBoxLayout;
  brand->setSpacing(8);
  brand->addWidget(new SignalLight(std::nullopt, 7), 0, Qt::AlignVCenter);
  brand->addWidget(new Legend(QStringLiteral("Velmo")), 0, Qt::AlignVCenter);
  brand->addStretch(1);
  column->addLayout(brand);
  column->addWidget(new GuideText(QStringLiteral("What Velmo can do"), 34, QFont::Light, 1, false));
  column->addWidget(new GuideText(
      QStringLiteral("Everything in one place. Pick a card to see how it works, then try it."), 15, QFont::Normal,
      0.55, true));
  column->addSpacing(4);
  tour_ = new KeyButton(QStringLiteral("Take the Tour"), true);
  tour_->setSymbol(QStringLiteral("play.fill"));
  column->addWidget(tour_, 0, Qt::AlignLeft);
  connect(tour_, &QAbstractButton::clicked, this, [this] {
    if (!model_.features().empty()) model_.setSelected(model_.features().front());
  });

  for (Feature::Section section : feature_section::allCases) {
    Block block{nullptr, {}};
    for (const Feature& feature : model_.features()) {
      if (feature.section != section) continue;
      auto* card = new FeatureCard(feature, services_, content_);
      connect(card, &QAbstractButton::clicked, this, [this, feature] { model_.setSelected(feature); });
      block.cards.push_back(card);
      cards_.push_back(card);
    }
    if (block.cards.empty()) continue;
    block.legend = new Legend(QString::fromStdString(feature_section::rawValue(section)), content_);
    blocks_.push_back(std::move(block));
  }
  relayout();
}

int GuideHome::columns() const {
  const int page = std::min(viewport()->width(), kMaxPageWidth);
  return columnCount(page - 2 * kSideMargin);
}

void GuideHome::refresh() {
  for (FeatureCard* card : cards_) card->refresh();
}

void GuideHome::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  relayout();
}

bool GuideHome::viewportEvent(QEvent* event) {
  const bool handled = QScrollArea::viewportEvent(event);
  if (event->type() == QEvent::Resize) relayout();
  return handled;
}

void GuideHome::relayout() {
  const int page = std::min(viewport()->width(), kMaxPageWidth);
  const int inner = std::max(1, page - 2 * kSideMargin);
  const int x = kSideMargin;
  int y = kTopMargin;
  const int headerHeight = header_->layout()->hasHeightForWidth() ? header_->layout()->totalHeightForWidth(inner)
                                                                   : header_->sizeHint().height();
  header_->setGeometry(x, y, inner, headerHeight);
  y += headerHeight;

  const int n = columnCount(inner);
  const int width = columnWidth(inner);
  for (const Block& block : blocks_) {
    y += 28;
    const QSize legend = block.legend->sizeHint();
    block.legend->setGeometry(x, y, legend.width(), legend.height());
    y += legend.height() + 12;
    for (std::size_t start = 0; start < block.cards.size(); start += std::size_t(n)) {
      const std::size_t end = std::min(block.cards.size(), start + std::size_t(n));
      int rowHeight = 0;
      for (std::size_t i = start; i < end; ++i) rowHeight = std::max(rowHeight, block.cards[i]->heightForWidth(width));
      for (std::size_t i = start; i < end; ++i)
        block.cards[i]->setGeometry(x + int(i - start) * (width + kSpacing), y, width, rowHeight);
      y += rowHeight;
      if (end < block.cards.size()) y += kSpacing;
    }
  }
  y += kBottomMargin;
  if (content_->minimumHeight() != y) content_->setMinimumHeight(y);
}

}  // namespace velmo
