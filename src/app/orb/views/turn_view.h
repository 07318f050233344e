// TurnView: one question and its answer in the orb. For now the plain form:
// the question in a bubble on the right, the answer as plain text as it
// streams in, a working line while nothing has arrived yet, and the error
// line. Formatted answers, sources, charts, pictures and comparisons come
// with the answer views.
#pragma once

#include <QWidget>

#include "app/orb/orb_session.h"

class QLabel;

namespace velmo {

class ThemedLabel;
class ThinkingDots;

class TurnView : public QWidget {
  Q_OBJECT

 public:
  TurnView(const OrbSession::Turn& turn, bool isRunning, QWidget* parent = nullptr);

  void setTurn(const OrbSession::Turn& turn, bool isRunning);
  const std::string& turnID() const { return id_; }

  // "Searching the web…" while a web search of the turn runs, else "Thinking…".
  static QString workingLabel(const OrbSession::Turn& turn);
  QString responseText() const;
  QString errorText() const;
  bool showsWorking() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitBubble();

  std::string id_;
  QWidget* bubble_;
  QLabel* question_;
  QWidget* working_;
  ThinkingDots* dots_;
  ThemedLabel* workingText_;
  ThemedLabel* response_;
  QWidget* errorRow_;
  ThemedLabel* error_;
};

}  // namespace velmo
