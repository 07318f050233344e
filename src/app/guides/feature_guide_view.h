// FeatureGuideView: the feature guide window's content. Paper everywhere;
// on it the home page while no feature is selected, else the selected
// feature's page, which slides in from the right as it fades in. Each beat
// of the window's timer raises the model's tick, and the page shown checks
// readiness again. GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/guides/feature_catalog.h"
#include "app/guides/feature_detail.h"
#include "app/guides/guide_home.h"

class QTimer;

namespace velmo {

class GuideModel;

class FeatureGuideView : public QWidget {
  Q_OBJECT

 public:
  // `refresh` beats every 1.5 seconds; it belongs to the window.
  FeatureGuideView(GuideModel& model, GuideServices& services, QTimer* refresh, QWidget* parent = nullptr);

  GuideHome* home() const { return home_; }
  FeatureDetail* detail() const { return detail_; }
  QWidget* page() const { return page_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showSelection();
  void onTick();

  GuideModel& model_;
  GuideServices& services_;
  QPointer<QWidget> page_;
  QPointer<GuideHome> home_;
  QPointer<FeatureDetail> detail_;
  std::optional<std::string> shownID_;
  bool built_ = false;
};

}  // namespace velmo
