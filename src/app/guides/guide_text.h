// GuideText: a plain-text label of the guide in the system font at a size
// and weight, in Theme::ink at an opacity, resolved at paint time so it
// follows the appearance. Wraps when asked.
#pragma once

#include <QLabel>

namespace velmo {

class GuideText : public QLabel {
  Q_OBJECT

 public:
  GuideText(const QString& text, qreal size, QFont::Weight weight, qreal opacity, bool wraps,
            QWidget* parent = nullptr);
  // Ink (false) or signal (true).
  void setSignal(bool signal) {
    signal_ = signal;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal opacity_;
  bool signal_ = false;
};

}  // namespace velmo
