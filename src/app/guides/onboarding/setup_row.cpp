#include "app/guides/onboarding/setup_row.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/guides/onboarding/setup_text.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// The tag after the title: caption-size semibold on a faint rounded ground.
class Badge : public QWidget {
 public:
  explicit Badge(const QString& text, QWidget* parent = nullptr) : QWidget(parent), text_(text) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_) + 12, fm.height() + 4};
  }
  QFont font() const { return Fonts::system(SetupText::kCaption, QFont::DemiBold); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink.in(this, 0.08));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setFont(font());
    p.setPen(Theme::secondary(this));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

}  // namespace

SetupRow::SetupRow(const QString& symbol, const QString& title, const QString& badge, const QString& detail,
                   bool granted, Button action, std::optional<Button> secondary, QWidget* parent)
    : QWidget(parent), granted_(granted) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  row->setSpacing(12);

  auto* icon = new SetupText::Glyph(symbol, SetupText::kTitle2, SetupText::inkAt(0.8), 28, this);
  row->addWidget(icon, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  titleRow->addWidget(new SetupText::Label(title, Fonts::system(SetupText::kHeadline, QFont::DemiBold),
                                           SetupText::primary()));
  titleRow->addWidget(new Badge(badge));
  titleRow->addStretch(1);
  texts->addLayout(titleRow);
  detail_ = new SetupText::Label(detail, Fonts::system(SetupText::kBody), SetupText::secondary(), true);
  detail_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  row->addSpacing(10);

  // The state column: the buttons, or "On".
  buttons_ = new QWidget(this);
  auto* buttonColumn = new QVBoxLayout(buttons_);
  buttonColumn->setContentsMargins(0, 0, 0, 0);
  buttonColumn->setSpacing(4);
  action_ = new KeyButton(action.title, /*prominent=*/true, buttons_);
  connect(action_, &QAbstractButton::clicked, this, [run = action.run] {
    if (run) run();
  });
  buttonColumn->addWidget(action_, 0, Qt::AlignRight);
  if (secondary) {
    secondary_ = new LinkLabel(secondary->title, SetupText::kCallout, LinkLabel::Tone::tint, false, buttons_);
    connect(secondary_, &QAbstractButton::clicked, this, [run = secondary->run] {
      if (run) run();
    });
    buttonColumn->addWidget(secondary_, 0, Qt::AlignRight);
  }
  row->addWidget(buttons_, 0, Qt::AlignTop | Qt::AlignRight);

  on_ = new QWidget(this);
  auto* onRow = new QHBoxLayout(on_);
  onRow->setContentsMargins(0, 0, 0, 0);
  onRow->setSpacing(4);
  onRow->addWidget(new SetupText::Glyph(QStringLiteral("checkmark.circle.fill"), SetupText::kBody,
                                        SetupText::primary(), 0, on_));
  onRow->addWidget(new SetupText::Label(QStringLiteral("On"), Fonts::system(SetupText::kBody, QFont::Medium),
                                        SetupText::primary()));
  row->addWidget(on_, 0, Qt::AlignTop | Qt::AlignRight);

  setGranted(granted);
}

void SetupRow::setGranted(bool granted) {
  const bool changed = granted != granted_;
  granted_ = granted;
  buttons_->setVisible(!granted);
  on_->setVisible(granted);
  if (!changed || !isVisible() || Motion::reduced()) return;
  // The new state column fades in, so a permission noticed by the status
  // turns into "On" smoothly.
  QWidget* shown = granted ? on_ : buttons_;
  auto* fade = new QGraphicsOpacityEffect(shown);
  fade->setOpacity(0);
  shown->setGraphicsEffect(fade);
  auto* in = new QVariantAnimation(shown);
  in->setDuration(kStateChangeMs);
  in->setEasingCurve(QEasingCurve::OutCubic);
  in->setStartValue(0.0);
  in->setEndValue(1.0);
  connect(in, &QVariantAnimation::valueChanged, fade, [fade](const QVariant& v) { fade->setOpacity(v.toReal()); });
  connect(in, &QAbstractAnimation::finished, shown, [shown] { shown->setGraphicsEffect(nullptr); });
  in->start(QAbstractAnimation::DeleteWhenStopped);
}

void SetupRow::setDetail(const QString& detail) {
  if (detail_->text() != detail) detail_->setText(detail);
}

KeyButton* SetupRow::actionButton() const { return granted_ ? nullptr : action_; }

LinkLabel* SetupRow::secondaryButton() const { return granted_ ? nullptr : secondary_; }

void SetupRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(Theme::edge.in(this), 1));
  p.setBrush(Theme::well.in(this));
  p.drawRoundedRect(card, kRadius, kRadius);
}

}  // namespace velmo
