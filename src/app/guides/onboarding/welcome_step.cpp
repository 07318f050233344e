#include "app/guides/onboarding/welcome_step.h"

#include <QCursor>
#include <QVBoxLayout>
#include <memory>

#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_view.h"
#include "app/foundation/app_settings.h"
#include "app/guides/onboarding/setup_text.h"
#include "app/guides/onboarding/step_header.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// The desktop avatar's own drawing on a model of this page, scaled by 1.25
// around its centre in a 150-point slot (the scaled square reaches past the
// slot's edges, where the drawing is empty). The pointer rests on it as far
// as the model knows, so it shows its hover look: the effect, the halo at
// full strength, and eyes that follow the pointer.
class WelcomeAvatar : public QWidget {
 public:
  WelcomeAvatar(AppSettings& settings, QWidget* parent)
      : QWidget(parent), model_(std::make_unique<AvatarModel>(&settings)) {
    setFixedHeight(WelcomeStep::kAvatarHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    AvatarView::Sources sources;
    // The pointer as seen from the avatar's centre, y upwards as in placement
    // coordinates; the model's centre stays at the origin.
    sources.pointer = [this]() -> std::optional<QPointF> {
      if (view_ == nullptr || !view_->isVisible()) return std::nullopt;
      const QPointF centre = view_->mapToGlobal(QRectF(view_->rect()).center());
      const QPointF pointer = QCursor::pos();
      return QPointF(pointer.x() - centre.x(), centre.y() - pointer.y());
    };
    // The page's own appearance (it may differ from the app's in pictures).
    sources.dark = [this] { return Theme::appearanceOf(this) == Appearance::dark; };
    view_ = new AvatarView(model_.get(), std::move(sources), nullptr, &settings, nullptr, this);
    view_->setScale(WelcomeStep::kAvatarScale);
  }
  ~WelcomeAvatar() override {
    // The view draws from the model: it goes first.
    delete view_;
    view_ = nullptr;
  }

  AvatarView* view() const { return view_; }

 protected:
  void showEvent(QShowEvent*) override { model_->setHovering(true); }
  void resizeEvent(QResizeEvent*) override {
    view_->move((width() - view_->width()) / 2, (height() - view_->height()) / 2);
  }

 private:
  std::unique_ptr<AvatarModel> model_;
  AvatarView* view_ = nullptr;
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
  auto* avatar = new WelcomeAvatar(settings, this);
  avatar_ = avatar->view();
  column->addWidget(avatar);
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
