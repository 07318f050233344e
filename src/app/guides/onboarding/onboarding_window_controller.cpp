#include "app/guides/onboarding/onboarding_window_controller.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/guides/feature_guide_controller.h"
#include "app/guides/onboarding/onboarding_view.h"
#include "app/look/theme.h"
#include "app/look/window_frame.h"
#include "app/look/window_utilities.h"
#include "app/settings/settings_window.h"
#include "platform/panel_window.h"

namespace velmo {

namespace {

// The window: paper behind everything; closing only hides it.
class OnboardingWindow : public QWidget {
 public:
  OnboardingWindow()
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setFixedSize(OnboardingWindowController::kWidth, OnboardingWindowController::kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::paper.in(this));
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // A fixed window with no title text, told to the window manager before
    // each map: a close ends the native window, and the next show makes a
    // new one with Qt's own hints (an ordinary window named after the app).
    if (!event->spontaneous()) PanelWindow::prepareUntitledDialog(windowHandle());
  }
};

}  // namespace

OnboardingWindowController& OnboardingWindowController::shared() {
  static auto* controller = new OnboardingWindowController(AppSettings::shared());
  return *controller;
}

OnboardingWindowController::OnboardingWindowController(AppSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

OnboardingWindowController::~OnboardingWindowController() { delete window_.data(); }

OnboardingView* OnboardingWindowController::view() const { return static_cast<OnboardingView*>(view_.data()); }

void OnboardingWindowController::finish() {
  settings_.setOnboardingCompleted(true);
  if (window_) window_->close();
}

void OnboardingWindowController::show(OnboardingStep step) {
  QPointer<OnboardingWindowController> self(this);
  OnboardingView::Hooks hooks{
      [self] {
        if (self) self->finish();
      },
      [self] {
        if (!self) return;
        if (self->openGuide_) {
          self->openGuide_();
        } else {
          FeatureGuideController::shared().show(std::nullopt);
        }
      },
  };
  auto* view = new OnboardingView(step, std::move(hooks), settings_, facts_);

  const bool created = window_ == nullptr;
  if (created) {
    window_ = new OnboardingWindow;
    WindowClose::closeOnKeys(window_);
  }
  // The old view and its status go; the window keeps its place.
  if (auto* layout = window_->layout(); layout != nullptr) {
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* old = item->widget()) {
        old->hide();
        old->deleteLater();
      }
      delete item;
    }
    auto* tinted = new AccentTinted(view, settings_, window_);
    layout->addWidget(tinted);
    tinted->show();
    // The keys go to the new view (Return presses its default button), not
    // to the window the old view's focus fell back to.
    view->setFocus(Qt::OtherFocusReason);
  }
  view_ = view;
  if (created) {
    window_->resize(kWidth, kHeight);
    WindowFrame::centre(window_);
  } else {
    // Its own height again where the screen has room for it (bringing it
    // fits it to the screen's free area).
    window_->resize(kWidth, kHeight);
  }
  WindowFront::bring(window_);
}

}  // namespace velmo
