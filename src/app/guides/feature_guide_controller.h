// FeatureGuideController: the feature guide, one window titled "What Velmo
// Can Do". Every show reads the features afresh (so the steps name the
// user's current shortcuts, trigger and dictation key), opens the named
// feature's page or the home page, and marks the guide as seen. The window
// is built on the first show, centred at 920 × 660 (never smaller than
// 760 × 560), and dropped when the user closes it; the next show builds a
// new one, centred again. The model, with its tick, lives for the whole run.
// GUI thread.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

#include "app/guides/feature_catalog.h"
#include "app/guides/feature_guide_view.h"
#include "app/guides/guide_model.h"

namespace velmo {

class FeatureGuideController {
 public:
  static constexpr int kWidth = 920;
  static constexpr int kHeight = 660;
  static constexpr int kMinimumWidth = 760;
  static constexpr int kMinimumHeight = 560;
  static constexpr int kTickMs = 1500;
  static inline const QString windowTitle = QStringLiteral("What Velmo Can Do");

  // The app's controller, on the app's services; made on first use.
  static FeatureGuideController& shared();
  explicit FeatureGuideController(GuideServices services);

  // Opens the guide on the feature with this id; none, or an id no feature
  // has, opens the home page.
  void show(const std::optional<std::string>& feature = std::nullopt);

  GuideModel& model() { return model_; }
  GuideServices& services() { return services_; }
  // The open window, or null.
  QWidget* window() const { return window_; }
  FeatureGuideView* view() const { return view_; }
  QTimer* timer() const { return timer_; }

 private:
  void build();

  GuideServices services_;
  GuideModel model_;
  QPointer<QWidget> window_;
  QPointer<FeatureGuideView> view_;
  QPointer<QTimer> timer_;
};

}  // namespace velmo
