// FeatureDemo: the feature page's looping demo. A rounded well with an edge
// and the feature's scene, rebuilt from the clock on every frame while the
// demo is on screen (a 16 ms timer that runs only while it is shown).
//
// The clock is absolute (seconds since 2001-01-01 UTC), so a demo joins its
// loop wherever the clock stands and demos of one length run in step.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/guides/demos/demo_scenes.h"
#include "app/guides/feature.h"

namespace velmo {

class AppSettings;

// The account's full name: the password entry's comment field up to its
// first comma, trimmed; empty when there is none.
QString accountFullName();

class FeatureDemo : public QWidget, private demo::Animator {
 public:
  using Clock = std::function<double()>;

  // On the app's settings (AppSettings::shared()).
  explicit FeatureDemo(Feature::Demo demo, QWidget* parent = nullptr);
  FeatureDemo(Feature::Demo demo, AppSettings& settings, QWidget* parent = nullptr);
  ~FeatureDemo() override;

  Feature::Demo demo() const { return demo_; }
  // The system clock as seconds since 2001-01-01 00:00:00 UTC.
  static double systemSeconds();
  void setClock(Clock clock) { clock_ = std::move(clock); }
  void setFullNameSource(std::function<QString()> source);

  // The cycle length of a demo in seconds (0: the avatar, which follows the clock).
  static double cycleLength(Feature::Demo demo);
  // The scene of `demo` for `inputs` (p, the variant and the live values
  // filled in from inputs.t).
  static demo::Node scene(Feature::Demo demo, demo::Inputs inputs);
  // The live inputs at clock t: appearance, accent, dictation key, name, character.
  demo::Inputs inputsAt(double t);
  // The frame's display list at t for a widget of `size`, frame included.
  std::vector<demo::DemoItem> displayList(double t, QSizeF size);

  bool isRunning() const { return timer_.isActive(); }
  // Stops the demo for good where it stands (a page on its way out keeps
  // its last frame while it fades).
  void freeze();
  QSize sizeHint() const override { return {400, 300}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double value(const std::string& key, double target, const demo::Curve& curve) override;

  struct Track {
    double from = 0;
    double to = 0;
    double changedAt = 0;
    demo::Curve curve;
  };

  Feature::Demo demo_;
  AppSettings& settings_;
  Clock clock_;
  std::function<QString()> fullNameSource_;
  QString fullName_;
  QTimer timer_;
  double now_ = 0;
  bool frozen_ = false;
  std::map<std::string, Track> tracks_;
};

}  // namespace velmo
