// OrbView: the whole content of the orb panel: one card, 540 points wide,
// whose height follows what it shows. From the top: the title bar; then
// either the saved chats or the working area (the prompt with its
// suggestions, notice, context chips and text actions; the conversation; a
// tool call waiting for approval; the voice error line; the read-aloud tip;
// the answer footer). It keeps no conversation state of its own: it shows
// the session it is given and calls the session's operations.
//
// Whenever one of the flags that decide which blocks show changes, the card
// grows or shrinks to its new height over 0.28 seconds (at once under
// reduced motion); other changes (streamed text) follow at once.
//
// Keys: Ctrl+N new chat, Ctrl+Y saved chats, Ctrl+D dictation, Ctrl+1 to
// Ctrl+4 text actions, Ctrl+Return allow or insert, Ctrl+Shift+Return
// replace, Ctrl+Alt+C copy; each only while its control shows. Escape is the
// panel's.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"

class QPainter;
class QTimer;
class QVariantAnimation;

namespace velmo {

class AccessibilityNotice;
class ActionsRow;
class AnswerFooter;
class AppSettings;
class ApprovalCard;
class BetterVoiceTip;
class ContextRow;
class ConversationList;
class ConversationStrip;
class DottedRule;
class HistoryListView;
class Legend;
class MiniCharacter;
class PressableButton;
class PromptField;
class SuggestionList;
class ThemedLabel;
class TitleBarButton;

class OrbView : public QWidget, public PanelShape {
  Q_OBJECT

 public:
  static constexpr int kCardWidth = 540;
  static constexpr qreal kRadius = 16;
  static constexpr qreal kBorder = 2;
  static constexpr int kShadow = 5;
  static constexpr int kPadding = 2;
  // The card with its padding and shadow.
  static constexpr int kWidth = kCardWidth + 2 * kPadding + kShadow;
  static constexpr int kTitleRowHeight = 46;
  static constexpr int kAnimationMs = 280;
  static constexpr int kFocusDelayMs = 50;

  // The eight flags whose changes animate the card: no turns, saved chats
  // showing, running, no latest answer, no approval pending, no voice error,
  // listening, transcribing.
  using LayoutFlags = std::array<bool, 8>;

  // `snapshot`: a still, non-interactive picture (static prompt text, no
  // accessibility notice, no scrolling).
  OrbView(OrbSession& session, AppSettings& settings, std::function<void()> onClose,
          std::function<void()> onMoved = {}, bool snapshot = false, QWidget* parent = nullptr);
  ~OrbView() override;

  OrbSession& session() const { return session_; }
  LayoutFlags layoutFlags() const;
  // The title's text as shown ("History", the app's name or "Velmo") and its
  // tooltip: the window title, then the provider and model.
  QString titleText() const;
  QString titleHelp() const;
  static QString titleHelp(const CapturedContext& context, Provider provider, const std::string& model);

  // The parts, for tests and the appearance preview.
  PromptField* promptField() const { return prompt_; }
  ConversationStrip* conversationStrip() const { return strip_; }
  SuggestionList* suggestionList() const { return suggestions_; }
  TitleBarButton* newChatButton() const { return newChat_; }
  TitleBarButton* historyButton() const { return historyButton_; }
  TitleBarButton* closeButton() const { return close_; }
  PressableButton* assistantButton() const { return assistantButton_; }
  PressableButton* planButton() const { return plan_; }
  QWidget* projectLabel() const { return project_; }
  QWidget* titleBar() const { return titleBar_; }
  MiniCharacter* miniCharacter() const { return mini_; }
  AccessibilityNotice* accessibilityNotice() const { return notice_; }
  ContextRow* contextRow() const { return contextRow_; }
  ActionsRow* actionsRow() const { return actions_; }
  ConversationList* conversation() const { return conversation_; }
  // Made the first time a tool call waits for approval; none before.
  ApprovalCard* approvalCard() const { return approval_; }
  AnswerFooter* footer() const { return footer_; }
  HistoryListView* historyList() const { return historyList_; }
  QString voiceErrorText() const;
  // Whether a block shows (its own flag, not whether the panel shows).
  static bool shows(const QWidget* block);

  // The card's height for its content now, and whether it is still moving
  // there.
  int targetHeight() const { return target_; }
  bool isAnimating() const;
  // How many times the card's shapes have been drawn anew (tests: a new
  // height at rest copies the card drawn before).
  std::size_t cardDraws() const { return cardDraws_; }

  // Paints the card (its edge and shadow) where it meets `area`, in the
  // view's coordinates.
  void paintCard(QPainter& p, const QRect& area);

  QRegion panelShape() const override;
  int heightToCome() const override { return target_ + 2 * kPadding + kShadow; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Gives the keyboard to the next (or previous) of the orb's keys in
  // reading order (see the .cpp); false when none takes it. The panel
  // uses it too, for a Tab while nothing in the orb has the keyboard.
  bool tabInReadingOrder(bool next);

 signals:
  // After each paint of the card (the first one marks the orb visible).
  void painted();

 protected:
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildTitleBar();
  void refresh();
  void refreshAssistant();
  void contentChanged();
  void blocksChanged();
  // The card's height that shows the newest answer's first line; 0 while
  // there is no answer text.
  int firstLineHeight() const;
  void setShownHeight(int height);
  // Repaints the card's bottom edge rows from where a card `shown` high has
  // them, and `reach` rows further down.
  void repaintBottomEdge(int shown, int reach);
  void recolor();
  QWidget* wrap(QWidget* inner, int left, int top, int right, int bottom);

  // The rows above and below the card's straight middle: its corners and
  // its shadow's, with a row to spare for their smoothing.
  static constexpr int kTopRows = kPadding + kShadow + int(kRadius) + 2;
  static constexpr int kBottomRows = int(kRadius) + kPadding + kShadow + 2;
  static constexpr int kSpareRows = 64;

  OrbSession& session_;
  AppSettings& settings_;
  std::function<void()> onClose_;
  std::function<void()> onMoved_;
  bool snapshot_;

  // The card as last drawn, at its least height, and what it was drawn for.
  struct CardKey {
    QSize size;
    QRgb paper = 0, edge = 0, drop = 0;
    friend bool operator==(const CardKey&, const CardKey&) = default;
  };
  QImage cardPicture_;
  CardKey cardKey_;
  std::size_t cardDraws_ = 0;

  QWidget* clip_;
  QWidget* card_;
  QWidget* titleBar_ = nullptr;
  PressableButton* assistantButton_ = nullptr;
  QWidget* historySymbol_ = nullptr;
  MiniCharacter* mini_ = nullptr;
  Legend* title_ = nullptr;
  QWidget* project_ = nullptr;
  ThemedLabel* projectText_ = nullptr;
  PressableButton* plan_ = nullptr;
  TitleBarButton* newChat_ = nullptr;
  TitleBarButton* historyButton_ = nullptr;
  TitleBarButton* close_ = nullptr;
  DottedRule* titleRule_ = nullptr;

  QWidget* historyBlock_ = nullptr;
  HistoryListView* historyList_ = nullptr;
  QWidget* promptBlock_ = nullptr;
  PromptField* prompt_ = nullptr;
  QWidget* stripBlock_ = nullptr;
  ConversationStrip* strip_ = nullptr;
  SuggestionList* suggestions_ = nullptr;
  QWidget* noticeBlock_ = nullptr;
  AccessibilityNotice* notice_ = nullptr;
  QWidget* contextBlock_ = nullptr;
  ContextRow* contextRow_ = nullptr;
  QWidget* actionsBlock_ = nullptr;
  ActionsRow* actions_ = nullptr;
  QWidget* conversationBlock_ = nullptr;
  ConversationList* conversation_ = nullptr;
  QWidget* approvalBlock_ = nullptr;
  ApprovalCard* approval_ = nullptr;
  QWidget* errorBlock_ = nullptr;
  ThemedLabel* error_ = nullptr;
  QWidget* tipBlock_ = nullptr;
  BetterVoiceTip* tip_ = nullptr;
  QWidget* footerBlock_ = nullptr;
  AnswerFooter* footer_ = nullptr;

  std::vector<QWidget*> blocks_;
  QTimer* relayout_ = nullptr;
  LayoutFlags flags_{};
  int target_ = 0;
  int shown_ = 0;
  QVariantAnimation* animation_ = nullptr;
  bool measuring_ = false;
  // A scroll bar of the conversation took a new range: the scroll area's
  // call that shows or hides it is queued.
  bool scrollBarsDue_ = false;
  // The prompt had the keyboard since the orb last showed.
  bool promptTookKeyboard_ = false;
};

}  // namespace velmo
