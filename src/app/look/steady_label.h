// SteadyLabel: a plain-text QLabel that lays its text out once and keeps the
// layout between paints for as long as its text, font and width stay: QLabel
// lays out (breaks and shapes) its whole text again at every paint, which a
// page of wrapped notes pays on each showing. Its height at a width is kept
// likewise: QLabel wraps its text again at every ask, and a scroll area asks
// a page's every wrapped note at each of its layouts, whatever changed. It
// draws what QLabel draws;
// a label with a frame, an indent, a picture, a shortcut or selectable text
// is drawn by QLabel.
//
//   auto* note = new SteadyLabel(QStringLiteral("A long note …"));
//   note->setWordWrap(true);
#pragma once

#include <QLabel>
#include <optional>
#include <utility>
#include <vector>

#include "app/look/steady_text.h"

namespace velmo {

class SteadyLabel : public QLabel {
  Q_OBJECT

 public:
  explicit SteadyLabel(const QString& text = {}, QWidget* parent = nullptr);
  ~SteadyLabel() override;

  // Whether it draws its text itself; QLabel draws the text it cannot
  // (selectable text, a frame, a picture…).
  bool drawsItself() const;

  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int textFlags() const;

  SteadyText text_;
  // What the kept heights were measured with, and the heights at the last
  // few widths asked.
  struct Measured {
    struct Key {
      QString text;
      QFont font;
      int flags = 0;
      QMargins margins;
      int margin = 0;
      int indent = -1;
      int frame = 0;
      QSize minimum;
      int maximumWidth = 0;
      Qt::TextInteractionFlags interaction;
      Qt::FocusPolicy focus = Qt::NoFocus;
      bool operator==(const Key&) const = default;
    };
    std::optional<Key> key;
    std::vector<std::pair<int, int>> heights;  // width, height
  };
  mutable Measured measured_;
};

}  // namespace velmo
