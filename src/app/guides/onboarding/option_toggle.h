// OptionToggle: a switch row of the setup: the symbol, a title over a
// detail line, and the switch at the trailing edge, so the switches of
// consecutive rows line up. A click anywhere on the row flips it; flipping
// only reports the new value (what it means is the step's business).
#pragma once

#include <QString>
#include <QWidget>

namespace velmo {

class HandheldToggle;
namespace SetupText {
class Label;
}

class OptionToggle : public QWidget {
  Q_OBJECT

 public:
  OptionToggle(bool isOn, const QString& symbol, const QString& title, const QString& detail,
               QWidget* parent = nullptr);

  bool isOn() const;
  // Shows a value without reporting it.
  void setOn(bool on);
  void setTitle(const QString& title);
  void setDetail(const QString& detail);
  QString title() const;
  QString detail() const;
  HandheldToggle* toggle() const { return toggle_; }

 signals:
  // The user flipped the switch.
  void flipped(bool on);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  SetupText::Label* title_;
  SetupText::Label* detail_;
  HandheldToggle* toggle_;
};

}  // namespace velmo
