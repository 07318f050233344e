// SteadyLabel: a plain-text QLabel that lays its text out once and keeps the
// layout between paints for as long as its text, font and width stay: QLabel
// lays out (breaks and shapes) its whole text again at every paint, which a
// page of wrapped notes pays on each showing. It draws what QLabel draws;
// a label with a frame, an indent, a picture, a shortcut or selectable text
// is drawn by QLabel.
//
//   auto* note = new SteadyLabel(QStringLiteral("A long note …"));
//   note->setWordWrap(true);
#pragma once

#include <QFont>
#include <QLabel>
#include <QTextLayout>
#include <memory>

namespace velmo {

class SteadyLabel : public QLabel {
  Q_OBJECT

 public:
  explicit SteadyLabel(const QString& text = {}, QWidget* parent = nullptr);
  ~SteadyLabel() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text laid out for a rectangle's size.
  struct Laid {
    QString text;
    QFont font;
    int flags = 0;
    QSizeF room;
    QTextLayout layout;
    QSizeF size;
  };

  bool drawsItself() const;
  const Laid& laidOut(const QFont& font, int flags, QSizeF room);

  std::unique_ptr<Laid> laid_;
};

}  // namespace velmo
