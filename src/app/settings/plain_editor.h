// PlainEditor: a multi-line plain-text editor on a soft rounded well (ink at
// 5 %, corner radius 8, 6 points of inner margin), for prompts and snippet
// texts. setTextIfChanged() keeps the cursor of a text being typed. Tab
// moves on to the next control rather than typing a tab.
#pragma once

#include <QPlainTextEdit>

namespace velmo {

class PlainEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  PlainEditor(const QFont& font, int minimumHeight, QWidget* parent = nullptr);
  void setTextIfChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void recolor();
};

}  // namespace velmo
