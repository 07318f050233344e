// FeatureGuideView: the feature guide window's content. Paper everywhere;
// on it the home page while no feature is selected, else the selected
// feature's page, which slides in from the right as it fades in; its bar
// with the arrows stands still, so arrows clicked in quick succession each
// land on an arrow pointing the same way. Each beat
// of the window's timer raises the model's tick, and the page shown checks
// readiness again. GUI thread.
#pragma once

#include <QAbstractAnimation>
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
  // Whether a page is still sliding in or fading out.
  bool isMoving() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showSelection();
  void onTick();
  // Ends a running page change at its end state.
  void finishTransition();

  GuideModel& model_;
  GuideServices& services_;
  QPointer<QWidget> page_;
  QPointer<GuideHome> home_;
  QPointer<FeatureDetail> detail_;
  QPointer<QWidget> leaving_;              // the last page, while it fades out
  QPointer<QAbstractAnimation> entering_;  // the shown page's entrance, while it runs
  std::optional<std::string> shownID_;
  bool built_ = false;
};

}  // namespace velmo
