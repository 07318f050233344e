#include "app/guides/onboarding/welcome_step.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/avatar/pixel_avatar.h"
#include "app/foundation/app_settings.h"
#include "app/guides/onboarding/setup_text.h"
#include "app/guides/onboarding/step_header.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// The character, happy and live, as when the pointer is over it; redrawn
// while it is on screen.
class WelcomeAvatar : public QWidget {
 public:
  static constexpr double kCell = 5.0 * 1.25;

  WelcomeAvatar(AppSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    setFixedHeight(WelcomeStep::kAvatarHeight);
    clock_.start();
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  }

 protected:
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const double time = double(clock_.elapsed()) / 1000.0;
    const PixelAvatar::Pose pose = PixelAvatar::pose(Mood::happy, time, time, QPointF(), true);
    PixelAvatar::draw(p, pose, settings_.avatarCharacter(), QSizeF(size()),
                      Theme::appearanceOf(this) == Appearance::dark, true, kCell);
  }

 private:
  AppSettings& settings_;
  QElapsedTimer clock_;
  QTimer timer_;
};

}  // namespace

QString WelcomeStep::opensAnywhereDetail(const QString& trigger) {
  return QStringLiteral("A hotkey, typing ") + trigger +
         QStringLiteral(" in any text field, or a click on the avatar.");
}

WelcomeStep::WelcomeStep(AppSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(new WelcomeAvatar(settings, this));
  header_ = new StepHeader(QStringLiteral("Welcome to Velmo"),
                           QStringLiteral("Answers where you type. Select text anywhere, ask, and the answer lands "
                                          "right back in your app."),
                           this);
  column->addWidget(header_);
  column->addSpacing(16);

  auto* rowsBox = new QWidget(this);
  rowsBox->setFixedWidth(kRowsWidth);
  auto* rows = new QVBoxLayout(rowsBox);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(16);
  rows_[0] = new FeatureRow(QStringLiteral("keyboard"), QStringLiteral("Opens anywhere"),
                            opensAnywhereDetail(QString::fromStdString(settings.triggerText())), rowsBox);
  rows_[1] = new FeatureRow(
      QStringLiteral("macwindow.and.cursorarrow"), QStringLiteral("Knows your context"),
      QStringLiteral("The app and window you're in, what you've selected, and a screenshot if you want."), rowsBox);
  rows_[2] = new FeatureRow(
      QStringLiteral("sparkles"), QStringLiteral("Your choice of AI"),
      QStringLiteral("Your ChatGPT plan, hundreds of models through OpenRouter, or your own OpenAI key."), rowsBox);
  for (FeatureRow* row : rows_) rows->addWidget(row);
  column->addLayout(SetupText::centred(rowsBox));
  column->addStretch(1);

  connect(&settings, &AppSettings::triggersChanged, this, [this] {
    rows_[0]->setDetail(opensAnywhereDetail(QString::fromStdString(settings_.triggerText())));
  });
}

}  // namespace velmo
