// TurnView: one question and its answer in the orb: the question in a bubble
// on the right, then on the left the comparison columns, the answering
// assistant's face and name, charts, pictures, the Markdown answer with its
// sources (or a working line while nothing has arrived yet) and the error
// line. It keeps no state of its own; setTurn() shows the turn as it is now
// and touches only what changed, so a streaming answer stays cheap.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <vector>

#include "app/orb/orb_session.h"

class QLabel;
class QTextEdit;
class QVBoxLayout;

namespace velmo {

class AppSettings;
class ChartCard;
class CompareView;
class FlowLayout;
class Legend;
class MarkdownView;
class PictureStrip;
class ThemedLabel;
class ThinkingDots;

// A cited source: a small paper chip with a link symbol and the title cut in
// the middle, at most 220 points wide; a click opens it through SafeLinks.
class CitationChip : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kMaximumWidth = 220;
  static constexpr qreal kHorizontalPadding = 9;
  static constexpr qreal kVerticalPadding = 5;
  static constexpr qreal kRadius = 6;

  CitationChip(const Citation& citation, QWidget* parent = nullptr);
  const Citation& citation() const { return citation_; }
  // The title as drawn in a width.
  QString shownTitle() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Citation citation_;
};

class TurnView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 10;
  static constexpr int kBubbleInset = 70;
  static constexpr int kQuestionLines = 5;
  static constexpr std::size_t kMaximumSources = 8;

  // Without a session there are no comparison columns and no assistant
  // header (still pictures of a single turn). `shownLinesOnly`: the answer
  // makes only the blocks in the lines setShownLines() says show (a turn in
  // a scrolled list).
  TurnView(const OrbSession::Turn& turn, bool isRunning, QWidget* parent = nullptr);
  TurnView(const OrbSession::Turn& turn, bool isRunning, OrbSession* session, QWidget* parent = nullptr,
           bool shownLinesOnly = false);

  void setTurn(const OrbSession::Turn& turn, bool isRunning);
  const std::string& turnID() const { return id_; }
  // The lines of the turn that show (in its own coordinates, laid out at its
  // width): with `shownLinesOnly`, the answer's blocks that meet them are
  // made. True when some were (what follows them moved).
  bool setShownLines(int top, int bottom);
  // A guess of a turn's height at a width, from its texts alone (for a turn
  // that has no view).
  static int guessedHeight(const OrbSession::Turn& turn, int width);
  // Whether some of its text is selected.
  bool holdsSelection() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // "Searching the web…" while a web search of the turn runs, else "Thinking…".
  static QString workingLabel(const OrbSession::Turn& turn);
  // Whether a citation's address parses as a link (else it gets no chip).
  static bool isLinkAddress(const std::string& url);
  // The font of the question.
  static QFont questionFont();
  // The question as the bubble shows it in a width: at most five lines as
  // they are laid out (wrapped lines count), the fifth ending in "…" when
  // the question goes on.
  static QString bubbleText(const QString& prompt, const QFont& font, qreal width);
  // The question's text view in the bubble.
  QTextEdit* question() const { return question_; }

  QString responseText() const;
  QString errorText() const;
  // "Ran: …" under a failed turn: the tools that ran before it failed;
  // empty when none did or the turn did not fail.
  QString ranText() const;
  // The line for a failed turn's tools that ran; empty when none ran.
  static QString ranLine(const OrbSession::Turn& turn);
  bool showsWorking() const;
  QSize minimumSizeHint() const override { return {0, 0}; }
  bool showsManageUsage() const;
  // The "Unlock Keyring" link under the error of a key locked away.
  QAbstractButton* unlockKeyringLink() const;
  QString assistantShown() const;
  MarkdownView* markdown() const { return markdown_; }
  std::vector<CitationChip*> sourceChips() const;
  bool showsSources() const;
  CompareView* compareView() const { return compare_; }
  int chartCount() const { return int(charts_.size()); }
  PictureStrip* pictures() const { return pictures_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitBubble();
  void setSources(const std::vector<Citation>& citations);
  void setAssistant(const OrbSession::Turn& turn, bool isRunning);
  void setCharts(const std::vector<ChartSpec>& charts);

  OrbSession* session_;
  std::string id_;
  QVBoxLayout* column_;
  QWidget* bubble_;
  QTextEdit* question_;
  QString prompt_;
  // The width the question was last cut and laid out for.
  int questionWidth_ = -1;
  CompareView* compare_ = nullptr;
  QWidget* header_;
  QString headerName_;
  QWidget* chartBox_;
  std::vector<ChartCard*> charts_;
  std::vector<ChartSpec> chartSpecs_;
  PictureStrip* pictures_ = nullptr;
  MarkdownView* markdown_;
  QWidget* sources_;
  FlowLayout* sourceFlow_;
  std::vector<Citation> citations_;
  QWidget* working_;
  ThinkingDots* dots_;
  ThemedLabel* workingText_;
  QWidget* errorRow_;
  ThemedLabel* error_;
  ThemedLabel* ran_;
  QWidget* manageUsage_;
  QWidget* unlockKeyring_;
  bool shownLinesOnly_ = false;
};

}  // namespace velmo
