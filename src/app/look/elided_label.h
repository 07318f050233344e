// ElidedLabel: a one-line plain-text label that keeps its whole text (what
// readers hear) and draws as much as its width holds, cut with "…" at its
// end, start or middle. It never asks for more width than a few characters,
// so a long name cannot widen the row or page it stands in. A line break in
// the text reads as a space. While cut, the label's tooltip is its whole
// text (a label that takes no pointer leaves that to what holds it).
//
//   auto* name = new ElidedLabel;
//   name->setText(QString::fromStdString(assistant.name));
//   if (name->isElided()) …
//
// GUI thread.
#pragma once

#include <QLabel>
#include <QString>

#include "app/look/steady_text.h"

namespace velmo {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  // `secondary`: drawn in the theme's secondary colour, else in the
  // palette's text colour.
  explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, bool secondary = false, QWidget* parent = nullptr);

  // The text as drawn at the label's width now.
  QString shownText() const;
  bool isElided() const { return shownText() != flatText(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString flatText() const;

  Qt::TextElideMode mode_;
  bool secondary_;
  // Measuring and cutting shape the whole text, and a long list paints and
  // measures its labels at every frame of a row easing open: both are kept
  // for the text (and the width) they were made for, until the font changes.
  struct Kept {
    QString text;
    int width = -1;
    QString value;
  };
  mutable Kept shown_;
  mutable Kept natural_;
  // Drawing shapes the text again at every paint: the laid-out line is kept.
  SteadyText drawn_;
};

}  // namespace velmo
