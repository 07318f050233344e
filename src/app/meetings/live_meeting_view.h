// LiveMeetingView: the running meeting in the Meeting Notes window: the
// status with the elapsed time and Stop (while finishing, how much audio is
// still to transcribe), the title, the notes' last error, a line while
// nothing can be heard,
// the translate switch, the finished lines with their translations, what
// each side is saying now (fainter), and a view that follows the newest
// line. It reads the notes and the translator and keeps no state of its
// own. GUI thread.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/meetings/meeting_notes_port.h"
#include "app/meetings/meeting_translator.h"
#include "core/dates.h"

class QVBoxLayout;

namespace velmo {

class KeyButton;
class Legend;
class TranscriptLine;
class TranscriptView;

class LiveMeetingView : public QWidget {
  Q_OBJECT

 public:
  LiveMeetingView(MeetingNotesPort& notes, MeetingTranslator& translator, QWidget* parent = nullptr);
  void setClock(std::function<dates::TimePoint()> clock);

  // "Starting", "Finishing", else "Taking notes".
  static QString status(MeetingNotesPort::Phase phase);

  // For tests.
  Legend* statusLegend() const { return status_; }
  QLabel* elapsedLabel() const { return elapsed_; }
  KeyButton* stopButton() const { return stop_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* errorLabel() const { return error_; }
  QWidget* errorRow() const { return errorRow_; }
  QLabel* hearingLabel() const { return hearing_; }
  QWidget* hearingRow() const { return hearingRow_; }
  QLabel* audioLeftLabel() const { return audioLeft_; }
  QLabel* placeholder() const { return placeholder_; }
  TranscriptView* transcript() const { return transcript_; }
  TranslateToggle* translateToggle() const { return toggle_; }
  std::vector<TranscriptLine*> tentativeLines() const;
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Each follows one part of the notes: a tentative result touches only
  // what a side is saying now, a final one the lines, and neither the rest.
  void refreshPhase();
  void refreshError();
  void refreshHearing();
  void refreshAudioLeft();
  void refreshLines();
  void refreshTentative();
  void refreshPlaceholder();
  void tick();
  void scrollToEnd(bool animated);

  MeetingNotesPort& notes_;
  MeetingTranslator& translator_;
  // Nothing: the running meeting's own moment (MeetingNotesPort::liveMoment).
  std::function<dates::TimePoint()> clock_;
  std::size_t segmentCount_ = 0;
  QString elapsedShown_;

  Legend* status_;
  QLabel* elapsed_;
  KeyButton* stop_;
  QLabel* title_;
  QLabel* error_;
  QWidget* errorRow_ = nullptr;
  QLabel* hearing_;
  QWidget* hearingRow_ = nullptr;
  QLabel* audioLeft_;
  QScrollArea* scroll_;
  TranslateToggle* toggle_;
  TranscriptView* transcript_;
  TranscriptLine* tentativeYou_;
  TranscriptLine* tentativeOthers_;
  QLabel* placeholder_;
  QTimer ticker_;
};

}  // namespace velmo
