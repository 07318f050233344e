// OnboardingView: the content of the setup window: the progress row (one
// marker per step; a click goes there), the current step, and the footer
// with the navigation buttons. No step checks anything before it can be left.
// The view is as tall as its window (600 points, less on a screen whose
// free area is smaller): the step scrolls between the progress row and the
// footer, which always show. Tab goes through the markers, the step's
// controls and the footer's buttons in that order.
//
// The view owns the live SetupStatus its steps read, from its creation until
// it goes; the status stops when the view is hidden (the window closed).
// Return presses the footer's default button ("Get Started", "Continue",
// "Done"), except while a text field has the keyboard: there Return belongs
// to the field (the key field saves its key) and never also moves on; a
// button with the keyboard takes Return and Space itself. A held Return,
// Escape or Space moves one step, not one per repeat.
//
// A step takes clicks and keys only once it has been shown: a press or key
// that comes while a step changes, before the new step has been drawn in
// place, or within the desktop's double-click time of the input that
// changed it (or finished) does nothing. So the second click of a double
// click on "Continue" never lands on the "Done" that took its place, and
// finishing takes a click of its own.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "app/guides/onboarding/onboarding_step.h"
#include "app/guides/onboarding/setup_status.h"

class QKeyEvent;
class QScrollArea;
class QVBoxLayout;

namespace velmo {

class AppSettings;
class KeyButton;
class SlideBox;

// One marker of the progress row: an 8-point square over the step's label.
class ProgressMarker : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSquare = 8;
  static constexpr int kGap = 5;

  explicit ProgressMarker(OnboardingStep step, QWidget* parent = nullptr);
  OnboardingStep step() const { return step_; }
  // Filled: this step or one before the current one; current: the label in
  // the primary colour.
  bool isFilled() const { return filled_; }
  bool isCurrent() const { return current_; }
  void setState(bool filled, bool current);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  OnboardingStep step_;
  bool filled_ = false;
  bool current_ = false;
};

// The borderless footer button in the secondary colour ("Skip for Now").
class PlainButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PlainButton(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 680;
  static constexpr int kHeight = 600;
  // The least it shrinks to on a small screen: the progress row, the
  // footer and a few lines of the step between them.
  static constexpr int kMinimumHeight = 300;
  static constexpr int kMarkerSpacing = 18;

  struct Hooks {
    // Marks the setup done and closes the window.
    std::function<void()> onFinish;
    // Opens the feature guide on its home page.
    std::function<void()> openGuide;
  };

  // `facts`: where the status reads (the app's own readers when none).
  OnboardingView(OnboardingStep start, Hooks hooks, AppSettings& settings,
                 std::optional<SetupStatus::Facts> facts = std::nullopt, QWidget* parent = nullptr);

  OnboardingStep step() const { return step_; }
  void setStep(OnboardingStep step);
  void next() { setStep(onboarding_step::next(step_)); }
  void previous() { setStep(onboarding_step::previous(step_)); }

  SetupStatus& status() { return *status_; }
  QWidget* stepView() const { return stepView_; }
  // Where the step scrolls when the window is shorter than the step.
  QScrollArea* stepScroll() const { return scroll_; }
  // Whether a step is still sliding in or fading out.
  bool isMoving() const;
  // Whether the step shown takes clicks and keys now (it has been drawn in
  // place; the double-click time after the change may still hold input off).
  bool isShown() const { return shown_; }
  const std::array<ProgressMarker*, 5>& markers() const { return markers_; }

  // The footer's buttons, each shown only on its steps.
  KeyButton* backButton() const { return back_; }
  KeyButton* guideButton() const { return guide_; }
  KeyButton* doneButton() const { return done_; }
  QAbstractButton* skipButton() const { return skip_; }
  KeyButton* getStartedButton() const { return getStarted_; }
  KeyButton* continueButton() const { return continue_; }
  // The button Return presses on this step.
  QAbstractButton* defaultButton() const;

 signals:
  void stepChanged(velmo::OnboardingStep step);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeStep(OnboardingStep step);
  void updateChrome();
  // Ends a running step change at its end state.
  void finishTransition();
  // The step shown is in place: it counts as shown at its next paint.
  void awaitPaint();
  // A step change or finishing came from the press or key being handled
  // now, if any.
  void acted();
  // Whether a press or key of this time (the event's, in milliseconds)
  // reaches the view.
  bool takesInput(unsigned long timestamp) const;
  // Whether the key press is one the server repeats of a key that moves a
  // step (Return, Escape, a space on a button): a held key moves one step.
  static bool repeatsAStep(const QKeyEvent& event, QWidget* receiver);
  static bool typesText(const QWidget* widget);

  OnboardingStep step_;
  Hooks hooks_;
  AppSettings& settings_;
  SetupStatus* status_;
  QScrollArea* scroll_;
  QWidget* stage_;  // the scrolled widget the step's holder stands on
  QVBoxLayout* content_;
  QWidget* stepView_ = nullptr;
  SlideBox* holder_ = nullptr;  // the step's holder, where it slides in
  QPointer<QWidget> leaving_;              // the last step, while it fades out
  QPointer<QVariantAnimation> entering_;  // the current step's slide, while it runs
  bool shown_ = true;            // the step shown has been drawn in place
  bool awaitingPaint_ = false;   // it stands in place; its next paint shows it
  unsigned long lastInput_ = 0;  // the time of the last press or key taken
  unsigned long actedAt_ = 0;    // the time of the input that changed the step or finished
  std::array<ProgressMarker*, 5> markers_{};
  KeyButton* back_;
  KeyButton* guide_;
  KeyButton* done_;
  QAbstractButton* skip_;
  KeyButton* getStarted_;
  KeyButton* continue_;
};

}  // namespace velmo
