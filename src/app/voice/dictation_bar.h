// The dictation bar: a small dark bar near the bottom of the screen under
// the pointer while dictation records, transcribes, tidies up or reports
// its result. It never takes the keyboard from the app the user dictates
// into, so the text can still be pasted there.
//
//   DictationBar::shared().show();   // when a recording starts
//   DictationBar::shared().hide();   // when dictation is idle again
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <memory>

class QPropertyAnimation;
class QTimer;
class QVariantAnimation;

namespace velmo {

class DictateAnywhere;
class LevelBars;
class PressableButton;

// The bar's content, 360 × 64, drawn from the controller's phase and its
// recorder's level and start time. A message of more lines than the pill
// holds makes it (and the bar) taller, so that it is read whole.
class DictationBarView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 64;
  static constexpr qreal kBodyHeight = 40;
  static constexpr qreal kInset = 14;
  static constexpr qreal kSpacing = 10;
  static constexpr qreal kMessageWidth = 280;
  // A message longer than this is cut with an ellipsis.
  static constexpr int kMessageLines = 4;
  // The bar's text colour, the same in both appearances.
  static QColor paper();

  explicit DictationBarView(DictateAnywhere& dictation, QWidget* parent = nullptr);

  // The toast body as laid out now, in this view's coordinates.
  QRectF bodyRect() const { return body_; }
  // The elapsed time as shown ("0:07"), or in the last seconds before the
  // time limit what is left ("0:08 left"); empty while it is not shown.
  QString elapsedText() const;
  // The time shown is what is left before the limit.
  bool nearLimit() const;
  // The lines of the message or note shown now.
  const QStringList& lines() const { return lines_; }
  PressableButton* stopButton() const { return stop_; }
  // At most `maxLines` lines of `width` pixels in the bar's font, the last
  // cut with an ellipsis.
  static QStringList messageLines(const QString& message, qreal width, int maxLines = kMessageLines);
  // The minutes and two-digit seconds of a duration, never negative.
  static QString minutesSeconds(double seconds);

 signals:
  // The view's height changed (a message of more lines came or went).
  void heightChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void relayout();

  DictateAnywhere& dictation_;
  LevelBars* liveBars_;
  LevelBars* idleBars_;
  PressableButton* stop_;
  QTimer* clock_;
  QVariantAnimation* pulse_;
  QRectF body_;
  QRectF light_, symbol_, text_, elapsed_;
  QStringList lines_;
};

class DictationBar : public QObject {
  Q_OBJECT

 public:
  static constexpr int kFadeInMs = 180;
  static constexpr int kFadeOutMs = 220;
  static constexpr int kBottomMargin = 22;

  static DictationBar& shared();
  explicit DictationBar(DictateAnywhere& dictation, QObject* parent = nullptr);
  ~DictationBar() override;

  // Builds the panel once, places it and fades it in.
  void show();
  // Fades it out; it goes once faded only if dictation is idle by then.
  void hide();

  // The panel; null before the first show().
  QWidget* panel() const { return panel_; }

 private:
  void place();

  DictateAnywhere& dictation_;
  QPointer<QWidget> panel_;
  QPropertyAnimation* fade_ = nullptr;
};

}  // namespace velmo
