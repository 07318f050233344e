// The transcript as the Meeting Notes window draws it, shared by the live
// and the saved meeting:
// - TranscriptView: the segments in speaker turns, each turn opened by a
//   header (swatch, name, time), each line with its translation in italics
//   under it when there is one. It is one text, selectable across lines, and
//   a change redraws only the lines that changed: a meeting that grows gets
//   its new lines appended, a translation that comes is put under its line.
// - TranscriptLine: one line on its own, with the speaker's header; the
//   live view shows what each side is saying now with it, fainter.
// - SummaryCard: the card around a summary: paper, a 1.5-pt edge and a hard
//   shadow 3 points right and down.
#pragma once

#include <QLabel>
#include <QTextEdit>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/look/theme.h"
#include "app/meetings/meeting_store.h"

class QMimeData;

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
  // New words in place: the header and the line's place stay.
  void setText(const QString& text);

 private:
  QLabel* name_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* text_;
  bool tentative_;
};

class TranscriptView : public QTextEdit {
  Q_OBJECT

 public:
  explicit TranscriptView(QWidget* parent = nullptr);
  void setSegments(const std::vector<Meeting::Segment>& segments,
                   const std::map<std::string, std::string>& translations = {});

  // What a line shows, for tests: its header (empty without one), words
  // and translation.
  struct Line {
    QString speaker;  // "YOU", "OTHERS"
    QString time;
    QString text;
    QString translation;
    friend bool operator==(const Line&, const Line&) = default;
  };
  std::vector<Line> lines() const;
  // The translation lines, in order.
  QStringList translationTexts() const;
  // The whole transcript as it is copied: a header line ("YOU 0:42") before
  // each turn, one line per paragraph.
  QString transcriptText() const;
  // Lines written since the view was made (a line redrawn counts again).
  std::size_t linesWritten() const { return written_; }

 protected:
  QMimeData* createMimeDataFromSelection() const override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // The page around it scrolls, not the transcript.
  void wheelEvent(QWheelEvent* event) override;

 private:
  struct Entry {
    std::string id;
    Meeting::Speaker speaker = Meeting::Speaker::you;
    bool opensTurn = false;
    bool first = false;
    bool afterTranslation = false;
    std::optional<double> time;
    std::string text;
    std::optional<std::string> translation;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  static std::vector<Entry> entriesOf(const std::vector<Meeting::Segment>& segments,
                                      const std::map<std::string, std::string>& translations);
  // Writes an entry's blocks after the cursor's block (the first one into
  // the cursor's own block when `intoCurrent`); gives their number.
  int write(QTextCursor& cursor, const Entry& entry, bool intoCurrent);
  void rebuild();
  void followAppearance();
  void fitHeight();
  void addSwatches();

  std::vector<Entry> entries_;
  std::vector<int> blocks_;  // per entry
  Appearance appearance_;
  std::size_t written_ = 0;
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
