// CompareView: a model comparison under its question: one column per model
// with the model's name, its answer as it streams in (or its error, or
// "Thinking…" until the first words come), "Use This" under every finished
// answer, and "Merge into One Answer" under the columns once every model is
// done and at least two answered. Two models stand side by side; one, three
// or more are stacked.
//
//   auto* compare = new CompareView(session, session.turns()[i]);
//
// The view follows the session's changes to that turn by itself. "Use This"
// calls OrbSession::choose and "Merge into One Answer" OrbSession::merge;
// after a choice the turn has no alternatives left and the view is empty
// (the host then shows the turn's answer as usual).
//
// The merge key stands 11 points to the leading side of the columns (so its
// label lines up with them): the view keeps those points inside itself
// (kButtonOverhang).
//
// Answers are drawn by `AnswerText`: plain wrapped text until the orb's
// Markdown view is set with setAnswerText().
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/orb/orb_session.h"

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace velmo {

class KeyButton;
class Legend;

class CompareView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 10;
  static constexpr int kColumnSpacing = 8;
  static constexpr int kColumnPadding = 12;
  static constexpr qreal kColumnRadius = 12;
  static constexpr qreal kColumnOpacity = 0.04;
  static constexpr int kButtonOverhang = 11;

  // How a column draws an answer: makes the widget, then gives it the text
  // as it grows.
  struct AnswerText {
    std::function<QWidget*(QWidget* parent)> make;
    std::function<void(QWidget* widget, const std::string& markdown)> set;
    static AnswerText plain();
  };
  static void setAnswerText(AnswerText text);

  CompareView(OrbSession& session, const OrbSession::Turn& turn, QWidget* parent = nullptr);

  const std::string& turnID() const { return turnID_; }
  // What the view shows now (tests).
  int columnCount() const { return int(columns_.size()); }
  bool isSideBySide() const { return sideBySide_; }
  QWidget* column(int index) const;
  KeyButton* useKey(int index) const;
  KeyButton* mergeKey() const { return merge_; }
  bool isSpinning(int index) const;
  // "Thinking…", the error, or the answer text of a column.
  QString bodyText(int index) const;

 private:
  struct Column;
  const OrbSession::Turn* turn() const;
  void update();
  void relayout(std::size_t count);
  Column makeColumn(const OrbSession::Alternative& alternative);

  OrbSession& session_;
  std::string turnID_;
  QVBoxLayout* outer_ = nullptr;
  QWidget* columnsHost_ = nullptr;
  QBoxLayout* columnsLayout_ = nullptr;
  KeyButton* merge_ = nullptr;
  bool sideBySide_ = false;

  struct Column {
    std::string id;
    QWidget* widget = nullptr;
    Legend* legend = nullptr;
    QWidget* spinner = nullptr;
    QLabel* note = nullptr;    // "Thinking…" or the error
    QWidget* answer = nullptr;  // the answer text
    KeyButton* use = nullptr;
    std::string shownText;
  };
  std::vector<Column> columns_;
};

}  // namespace velmo
