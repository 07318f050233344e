// The transcript as the Meeting Notes window draws it, shared by the live
// and the saved meeting:
// - TranscriptLine: one line, with the speaker's header (swatch, name, time)
//   where a turn begins; tentative text is drawn fainter.
// - TranscriptView: the segments in speaker turns, each with its
//   translation in italics under it when there is one.
// - SummaryCard: the card around a summary: paper, a 1.5-pt edge and a hard
//   shadow 3 points right and down.
#pragma once

#include <QLabel>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/meetings/meeting_store.h"

class QVBoxLayout;

namespace velmo {

class TranscriptLine : public QWidget {
  Q_OBJECT

 public:
  TranscriptLine(Meeting::Speaker speaker, bool showsSpeaker, std::optional<double> time, const QString& text,
                 bool isTentative = false, QWidget* parent = nullptr);
  // The header's texts ("YOU", "0:42"); empty without a header.
  QString speakerText() const;
  QString timeText() const;
  QLabel* textLabel() const { return text_; }
  bool isTentative() const { return tentative_; }

 private:
  QLabel* name_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* text_;
  bool tentative_;
};

class TranscriptView : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriptView(QWidget* parent = nullptr);
  void setSegments(const std::vector<Meeting::Segment>& segments,
                   const std::map<std::string, std::string>& translations = {});
  std::vector<TranscriptLine*> lines() const;
  // The translation lines, in order.
  QStringList translationTexts() const;

 private:
  QVBoxLayout* layout_;
};

class SummaryCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kShadow = 3;
  static constexpr qreal kRadius = 12;
  explicit SummaryCard(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmo
