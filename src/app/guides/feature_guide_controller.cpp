#include "app/guides/feature_guide_controller.h"

#include "app/foundation/app_settings.h"
#include "app/guides/feature_guide_view.h"
#include "app/look/window_frame.h"
#include "app/look/window_utilities.h"
#include "app/settings/settings_window.h"

namespace velmo {

FeatureGuideController& FeatureGuideController::shared() {
  static FeatureGuideController controller(GuideServices::live());
  return controller;
}

FeatureGuideController::FeatureGuideController(GuideServices services) : services_(std::move(services)) {}

void FeatureGuideController::build() {
  auto* view = new FeatureGuideView(model_, services_, nullptr);
  auto* window = new AccentTinted(view, *services_.settings);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(windowTitle);
  window->setMinimumSize(kMinimumWidth, kMinimumHeight);
  window->resize(kWidth, kHeight);
  // The timer is made with the window and goes with it.
  auto* timer = new QTimer(window);
  timer->setInterval(kTickMs);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, view, [this] { model_.setTick(model_.tick() + 1); });
  timer->start();
  // Centred at every build: no frame is saved or restored.
  WindowFrame::centre(window);
  // On a feature's page Escape goes back to the home page instead.
  WindowClose::closeOnKeys(window, [this] { return !model_.selected().has_value(); });
  window_ = window;
  view_ = view;
  timer_ = timer;
  WindowClose::whenClosed(window, [this] {
    window_ = nullptr;
    view_ = nullptr;
    timer_ = nullptr;
  });
}

void FeatureGuideController::show(const std::optional<std::string>& feature) {
  if (!window_) build();
  model_.setFeatures(FeatureCatalog::all(*services_.settings));
  std::optional<Feature> selected;
  if (feature) {
    for (const Feature& f : model_.features()) {
      if (f.id == *feature) {
        selected = f;
        break;
      }
    }
  }
  model_.setSelected(selected);
  services_.settings->setGuideSeen(true);
  WindowFront::bring(window_);
}

}  // namespace velmo
