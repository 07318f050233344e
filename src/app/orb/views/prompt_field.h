// The orb's prompt: the rounded well with the text field (or, while the user
// speaks, the voice activity), the talk, mic and send keys and the activity
// rule along its bottom; and the list of "/" command and "@" assistant
// suggestions that the orb shows under it while a command name is typed.
//
// PromptField is the well and keeps the suggestion state (the commands that
// fit the draft and the highlighted row); SuggestionList draws that state
// wherever the orb places it. The draft lives in the session: the field
// edits it and follows it.
//
// Keys of the text field: Return runs the highlighted suggestion, else sends
// the draft; Shift+Return breaks the line; Down and Up move the highlight
// while suggestions show (around the ends), else move the cursor; Tab
// completes the highlighted command and a space, else moves the focus on.
#pragma once

#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/slash_commands.h"

class QLabel;

namespace velmo {

class ActivityRule;
class AppSettings;
class IconKeyButton;
class KeyButton;
class OrbSession;
class VoiceActivity;

// The text field: plain text, 18 points, 1 to 6 lines high (longer drafts
// scroll inside those), its key handling given by the well.
class PromptEdit : public QTextEdit {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = 6;
  static constexpr qreal kFontSize = 18;

  explicit PromptEdit(QWidget* parent = nullptr);

  // The number of lines the field is tall now (1 to 6).
  int visibleLines() const { return lines_; }
  // Lines of the draft as laid out at the field's width.
  int layoutLines() const;

  // Each returns true when it handled the key.
  std::function<bool()> onReturn;
  std::function<bool()> onUp;
  std::function<bool()> onDown;
  std::function<bool()> onTab;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void focusChanged(bool focused);
  // The field grew or shrank by a line.
  void linesChanged();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void fitHeight();
  int lines_ = 1;
};

class PromptField : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSuggestionLimit = 7;
  static constexpr qreal kRadius = 12;
  static constexpr qreal kBorder = 2;

  // `snapshot`: a still picture (static text instead of the field).
  PromptField(OrbSession& session, AppSettings& settings, bool snapshot = false, QWidget* parent = nullptr);

  // "@" when the draft, without surrounding spaces and tabs, begins with
  // "@"; "/" in every other case.
  static char commandPrefix(const std::string& draft);
  char commandPrefix() const;
  // The commands that fit the draft (at most 7).
  const std::vector<SlashCommand>& suggestions() const { return suggestions_; }
  // The stored highlight; read through highlightedIndex(), which clamps it.
  int slashIndex() const { return slashIndex_; }
  void setSlashIndex(int index);
  std::optional<std::size_t> highlightedIndex() const;
  std::optional<SlashCommand> highlightedCommand() const;
  // "Follow up…", "Ask about the selection…" or "Ask anything…".
  QString placeholder() const;

  // What the keys and the list do.
  void submit();                    // Return
  bool moveHighlight(int step);     // Down (+1) and Up (-1)
  bool completeHighlighted();       // Tab
  void runSuggestion(std::size_t index);  // a click on a row

  // The parts, for the orb and tests.
  PromptEdit* edit() const { return edit_; }
  QLabel* staticText() const { return static_; }
  VoiceActivity* voiceActivity() const { return voice_; }
  KeyButton* talkButton() const { return talk_; }
  KeyButton* micButton() const { return mic_; }
  IconKeyButton* sendButton() const { return send_; }
  ActivityRule* activityRule() const { return rule_; }
  bool isPromptFocused() const { return focused_; }
  // Gives the text field the keyboard.
  void focusPrompt();

 signals:
  void suggestionsChanged();
  void highlightChanged();
  void focusChanged(bool focused);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  // While the field is away for the user's voice, the letters typed
  // meanwhile go into it all the same.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void followDraft();
  void follow();
  void followSend();
  void recolor();

  OrbSession& session_;
  AppSettings& settings_;
  bool snapshot_;
  std::vector<SlashCommand> suggestions_;
  int slashIndex_ = 0;
  bool focused_ = false;
  bool syncing_ = false;
  bool shownListening_ = false;

  PromptEdit* edit_;
  QLabel* static_;
  VoiceActivity* voice_;
  KeyButton* talk_;
  KeyButton* mic_;
  IconKeyButton* send_;
  ActivityRule* rule_;
};

// The suggestion rows and the hint line under them.
class SuggestionList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowSpacing = 2;

  SuggestionList(PromptField& field, AppSettings& settings, QWidget* parent = nullptr);

  // "↑↓ to choose · Return to switch · Tab to ask it something" for "@",
  // "↑↓ to choose · Return to run · Tab to add text after it" otherwise.
  static QString hint(char prefix);
  QString hintText() const;
  // The rows as buttons, in order.
  std::vector<QWidget*> rows() const;

 private:
  void rebuild();
  void followHighlight();

  PromptField& field_;
  AppSettings& settings_;
  QWidget* rowsBox_;
  QLabel* hint_;
  std::vector<QWidget*> rows_;
};

}  // namespace velmo
