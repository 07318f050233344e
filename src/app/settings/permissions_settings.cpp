#include "app/settings/permissions_settings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

QLabel* bodyLabel(const QString& text, QWidget* parent) {
  auto* label = new CaptionLabel(text, CaptionLabel::Tone::ink, parent);
  label->setFont(Fonts::system(13, QFont::Medium));
  return label;
}

CaptionLabel* wrappingDetail(const QString& text, QWidget* parent) {
  auto* label = new CaptionLabel(text, CaptionLabel::Tone::secondary, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// --- InfoRow --------------------------------------------------------------------

InfoRow::InfoRow(const QString& symbol, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  icon_ = new QLabel(this);
  icon_->setFixedWidth(18);
  icon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  title_ = new CaptionLabel(title, CaptionLabel::Tone::ink, this);
  title_->setFont(Fonts::system(13));
  detail_ = wrappingDetail(detail, this);
  column->addWidget(title_);
  column->addWidget(detail_);
  row->addLayout(column, 1);
  recolor();
}

void InfoRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolor();
}

void InfoRow::recolor() { icon_->setPixmap(SymbolIcon::pixmap(symbol_.toStdString(), 13, Theme::secondary(this))); }

// --- PermissionRow --------------------------------------------------------------

// The 6-point status circle: ink at 50 % when granted, else the signal colour.
class PermissionRow::Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
  void setGranted(bool granted) {
    granted_ = granted;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(granted_ ? Theme::ink.in(this, 0.5) : Theme::signal.in(this));
    p.drawEllipse(QRectF(rect()));
  }

 private:
  bool granted_ = true;
};

PermissionRow::PermissionRow(const QString& title, const QString& detail, std::function<void()> request,
                             std::function<void()> openSettings, const QString& missingText, QWidget* parent)
    : QWidget(parent), missingText_(missingText) {
  setAccessibleName(title);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(10);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* line = new QHBoxLayout;
  line->setSpacing(0);
  title_ = bodyLabel(title, this);
  line->addWidget(title_);
  line->addSpacing(8);
  dot_ = new Dot(this);
  line->addWidget(dot_, 0, Qt::AlignVCenter);
  line->addSpacing(4);
  status_ = new CaptionLabel(QString(), CaptionLabel::Tone::secondary, this);
  status_->setFont(Fonts::system(CaptionLabel::kFontSize, QFont::Medium));
  line->addWidget(status_);
  line->addStretch(1);
  column->addLayout(line);
  detail_ = wrappingDetail(detail, this);
  column->addWidget(detail_);
  // A row taller than its texts (next to its buttons) keeps them together at the top.
  column->addStretch(1);
  row->addLayout(column, 1);
  row->addSpacing(12);
  if (openSettings) {
    openSettings_ = new KeyButton(QStringLiteral("Open Settings"), false, this);
    connect(openSettings_, &QAbstractButton::clicked, this, [openSettings] { openSettings(); });
    row->addWidget(openSettings_, 0, Qt::AlignTop);
  }
  if (request) {
    allow_ = new KeyButton(QStringLiteral("Allow\u2026"), true, this);
    connect(allow_, &QAbstractButton::clicked, this, [request] { request(); });
    row->addWidget(allow_, 0, Qt::AlignTop);
  }
  granted_ = false;
  setGranted(true);
}

void PermissionRow::setGranted(bool granted) {
  if (granted_ == granted) return;
  granted_ = granted;
  dot_->setGranted(granted);
  status_->setText(granted ? allowedText : missingText_);
  status_->setTone(granted ? CaptionLabel::Tone::secondary : CaptionLabel::Tone::signal);
  // A granted row offers nothing.
  if (openSettings_) openSettings_->setVisible(!granted);
  if (allow_) allow_->setVisible(!granted);
}

void PermissionRow::setDetail(const QString& detail) {
  if (detail_->text() != detail) detail_->setText(detail);
}

// --- PermissionsSettings --------------------------------------------------------

PermissionsSettings::Facts PermissionsSettings::Facts::standard() {
  return {[](Permissions::Pane pane) { return Permissions::isGranted(pane); },
          [](Permissions::Pane pane) { Permissions::open(pane); }};
}

PermissionsSettings::PermissionsSettings(QWidget* parent)
    : PermissionsSettings(Facts::standard(), nullptr, parent) {}

QString PermissionsSettings::accessibilityDetail(const QString& trigger) {
  return QStringLiteral("Reads the focused field and selected text, watches for %1, and pastes replies.").arg(trigger);
}

PermissionsSettings::PermissionsSettings(Facts facts, AppSettings* settings, QWidget* parent)
    : HandheldForm(parent), facts_(std::move(facts)), settings_(settings ? *settings : AppSettings::shared()) {
  using Pane = Permissions::Pane;
  section_ = addSection(QString(), footerText);
  // Accessibility is switched on from here; no desktop settings place grants
  // it, so there is nothing else to open.
  accessibility_ = new PermissionRow(
      QStringLiteral("Accessibility"), accessibilityDetail(QString::fromStdString(settings_.triggerText())),
      [this] {
        if (facts_.open) facts_.open(Pane::accessibility);
      },
      {});
  // X11 lets every client see the screen; there is nothing to ask for.
  screen_ = new PermissionRow(QStringLiteral("Screen Recording"),
                              QStringLiteral("Only used when you attach a window screenshot."), {}, {});
  // Nothing to allow: the sound server gives every app its inputs. Without
  // one, the sound settings are where a microphone is set up.
  microphone_ = new PermissionRow(
      QStringLiteral("Microphone"), QStringLiteral("Only used while you dictate."), {},
      [this] {
        if (facts_.open) facts_.open(Pane::microphone);
      },
      QStringLiteral("No microphone"));
  section_->addRow(accessibility_);
  section_->addRow(screen_);
  section_->addRow(microphone_);
  connect(&settings_, &AppSettings::triggersChanged, this, [this] {
    accessibility_->setDetail(accessibilityDetail(QString::fromStdString(settings_.triggerText())));
  });

  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &PermissionsSettings::refresh);
  refresh();
}

void PermissionsSettings::refresh() {
  using Pane = Permissions::Pane;
  if (!facts_.granted) return;
  const bool before[] = {accessibility_->granted(), screen_->granted(), microphone_->granted()};
  accessibility_->setGranted(facts_.granted(Pane::accessibility));
  const bool screen = facts_.granted(Pane::screenRecording);
  screen_->setGranted(screen);
  screen_->setDetail(QStringLiteral("Only used when you attach a window screenshot.") +
                     (screen ? QString() : waylandNote));
  microphone_->setGranted(facts_.granted(Pane::microphone));
  if (before[0] != accessibility_->granted() || before[1] != screen_->granted() ||
      before[2] != microphone_->granted())
    emit factsChanged();
}

void PermissionsSettings::showEvent(QShowEvent* event) {
  HandheldForm::showEvent(event);
  refresh();
  timer_.start();
}

void PermissionsSettings::hideEvent(QHideEvent* event) {
  HandheldForm::hideEvent(event);
  timer_.stop();
}

}  // namespace velmo
