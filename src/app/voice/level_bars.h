// LevelBars: a small row of thin vertical bars that shows sound. Live, it
// draws the recent history of a level (the microphone while recording, the
// voice while reading aloud), newest on the right, so the bars scroll left
// as the level changes. Idle, it draws a gentle travelling wave that says
// work is going on while there is nothing to measure (transcribing,
// tidying up).
//
//   auto* bars = new LevelBars(0, true, 28, 22, Theme::signal.in(this));
//   connect(recorder, &VoiceRecorder::levelChanged, bars, &LevelBars::setLevel);
//   bars->setLive(false);    // the idle wave
//
// Bars are 2.5 points wide, 2 apart, centred in a row `height` high: live, a
// bar is (height − 3) × level + 3 tall; idle, (0.45 × height − 3) ×
// (sin(4t − 0.45i) + 1) / 2 + 3 at time t (seconds since 1 January 2001) for
// bar i. The idle wave redraws every frame while shown; live bars redraw only
// when a new level arrives, sliding there over 0.08 s.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/look/motion.h"

class QTimer;

namespace velmo {

class LevelBars : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kBarWidth = 2.5;
  static constexpr qreal kSpacing = 2;
  static constexpr int kSlideMs = 80;

  // `initialLevels` is the history to start from (count values; missing
  // ones are 0, extra ones dropped).
  LevelBars(double level, bool live, int count, qreal height, QColor color, std::vector<double> initialLevels = {},
            QWidget* parent = nullptr);

  double level() const { return level_; }
  bool isLive() const { return live_; }
  int count() const { return count_; }
  qreal rowHeight() const { return height_; }
  QColor color() const { return color_; }
  // The history, oldest first, exactly count() values.
  const std::vector<double>& levels() const { return levels_; }

  // A new level enters the history (the oldest value drops out); the same
  // level again adds nothing.
  void setLevel(double level);
  void setLive(bool live);
  void setColor(const QColor& color);

  // The height of bar `index` at `time` (seconds since 1 January 2001).
  static qreal barHeight(int index, double time, bool live, const std::vector<double>& levels, qreal height);
  qreal barHeight(int index, double time) const { return barHeight(index, time, live_, levels_, height_); }
  // Seconds since 1 January 2001 now.
  static double referenceTime();
  // Draws at a fixed time instead of the clock's (still pictures, tests).
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void followLive();

  double level_;
  bool live_;
  int count_;
  qreal height_;
  QColor color_;
  std::vector<double> levels_;
  std::vector<double> previous_;  // the history before the latest change, for the slide
  AnimatedValue slide_{this, 1};
  QTimer* frames_ = nullptr;
  std::function<double()> clock_;
};

}  // namespace velmo
