// The feature guide's home page: a header with "Take the Tour", then a block
// per section with a card per feature in as many 250–320-point columns as
// the width allows (the page is at most 1100 points wide, so at most three).
// A card shows the feature's symbol, title and tagline, and "Set up" while
// the feature is not ready; it lifts under the pointer. GUI thread.
#pragma once

#include <QAbstractButton>
#include <QScrollArea>
#include <vector>

#include "app/guides/feature_catalog.h"
#include "app/look/motion.h"

namespace velmo {

class GuideModel;
class GuideText;
class KeyButton;
class Legend;

class FeatureCard : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kPadding = 16;
  static constexpr int kMinimumHeight = 150;
  static constexpr qreal kRadius = 12;
  static constexpr qreal kBorder = 2;
  static constexpr qreal kShadow = 3;
  static constexpr qreal kHoverShadow = 5;

  FeatureCard(const Feature& feature, GuideServices& services, QWidget* parent = nullptr);

  const Feature& feature() const { return feature_; }
  // Checks the feature's readiness again (every tick).
  void refresh();
  bool showsMark() const;
  QString markToolTip() const;
  bool isHovering() const { return hovering_; }
  void setHovering(bool hovering);
  // The title as drawn at the card's width now: cut with "…" where it is
  // too long.
  QString shownTitle() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {280, heightForWidth(280)}; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRectF body() const;
  int taglineHeight(int textWidth) const;

  Feature feature_;
  GuideServices& services_;
  QWidget* mark_;
  bool hovering_ = false;
  AnimatedValue lift_{this, 0};
};

class GuideHome : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kSideMargin = 44;
  static constexpr int kTopMargin = 48;
  static constexpr int kBottomMargin = 40;
  static constexpr int kMaxPageWidth = 1100;
  static constexpr int kColumnMin = 250;
  static constexpr int kColumnMax = 320;
  static constexpr int kSpacing = 14;

  GuideHome(GuideModel& model, GuideServices& services, QWidget* parent = nullptr);

  // The number of columns and their width for a content width.
  static int columnCount(int contentWidth);
  static int columnWidth(int contentWidth);

  const std::vector<FeatureCard*>& cards() const { return cards_; }
  KeyButton* tourButton() const { return tour_; }
  int columns() const;
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void build();
  void relayout();

  GuideModel& model_;
  GuideServices& services_;
  QWidget* content_;
  QWidget* header_;
  KeyButton* tour_ = nullptr;
  struct Block {
    Legend* legend;
    std::vector<FeatureCard*> cards;
  };
  std::vector<Block> blocks_;
  std::vector<FeatureCard*> cards_;
};

}  // namespace velmo
