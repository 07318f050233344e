// OnboardingWindowController: the first-run setup window, made on the first
// show and kept for the whole run: 680 × 600, not resizable, without a
// minimise button or title text, on the theme's paper and in the user's
// accent. Each show(step) puts in a new view on that step with freshly read
// facts, keeps the window where the user left it, and brings it to the front
// with the keyboard. Closing it only hides it (the status stops) and marks
// nothing; "Done" and "See What Velmo Can Do" mark the setup completed and
// close it. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/guides/onboarding/onboarding_step.h"
#include "app/guides/onboarding/setup_status.h"

namespace velmo {

class AppSettings;
class OnboardingView;

class OnboardingWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 680;
  static constexpr int kHeight = 600;

  static OnboardingWindowController& shared();
  explicit OnboardingWindowController(AppSettings& settings, QObject* parent = nullptr);
  ~OnboardingWindowController() override;

  // Shows the setup on the step.
  void show(OnboardingStep step);

  // The window (null before the first show) and the view in it.
  QWidget* window() const { return window_; }
  OnboardingView* view() const;

  // Tests: where new views' statuses read their facts, and what opens the
  // feature guide (FeatureGuideController by default).
  void setFacts(std::optional<SetupStatus::Facts> facts) { facts_ = std::move(facts); }
  void setOpenGuide(std::function<void()> openGuide) { openGuide_ = std::move(openGuide); }

 private:
  void finish();

  AppSettings& settings_;
  QPointer<QWidget> window_;
  QPointer<QWidget> view_;  // the OnboardingView
  std::optional<SetupStatus::Facts> facts_;
  std::function<void()> openGuide_;
};

}  // namespace velmo
