// The blocks under the prompt before and after the first question:
//
// - AccessibilityNotice: asks for the accessibility bus to be switched on,
//   without which the orb cannot see the window or the selected text.
// - ActionsRow: the user's first four text actions as keys (Ctrl+1 to Ctrl+4)
//   and the rest in a "More" menu, run on the selected text.
// - ConversationList: the turns, scrolling once they are taller than 400
//   points and following the newest text as it streams in.
//
// Plain forms for now; the conversation views make them complete.
#pragma once

#include <QWidget>
#include <vector>

#include "app/orb/orb_session.h"

class QScrollArea;
class QVBoxLayout;

namespace velmo {

class AppSettings;
class KeyButton;
class TurnView;

class AccessibilityNotice : public QWidget {
  Q_OBJECT

 public:
  explicit AccessibilityNotice(QWidget* parent = nullptr);
  KeyButton& allowButton() const { return *allow_; }

 signals:
  // The request to switch accessibility on has been answered.
  void trustAnswered();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KeyButton* allow_;
};

class ActionsRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kKeys = 4;

  ActionsRow(OrbSession& session, AppSettings& settings, bool snapshot = false, QWidget* parent = nullptr);
  // "Shows the answer here (Ctrl+1)" or "Replaces the selection (Ctrl+1)".
  static QString help(const SelectionAction& action, int position);
  const std::vector<KeyButton*>& keys() const { return keys_; }
  KeyButton* moreButton() const { return more_; }

 private:
  void rebuild();

  OrbSession& session_;
  AppSettings& settings_;
  bool snapshot_;
  std::vector<KeyButton*> keys_;
  KeyButton* more_ = nullptr;
};

class ConversationList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumHeight = 24;
  static constexpr int kMaximumHeight = 400;
  static constexpr int kSpacing = 18;

  explicit ConversationList(OrbSession& session, bool snapshot = false, QWidget* parent = nullptr);

  const std::vector<TurnView*>& turnViews() const { return views_; }
  // The height of all turns, and of the list (24 to 400).
  int contentHeight() const;
  QScrollArea* scrollArea() const { return scroll_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void followTurn(int index);
  void followRunning();
  void scrollToBottom();
  bool runningAt(std::size_t index) const;

  OrbSession& session_;
  bool snapshot_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* stack_;
  std::vector<TurnView*> views_;
};

}  // namespace velmo
