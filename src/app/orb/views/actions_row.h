// The blocks under the prompt before the first question:
//
// - AccessibilityNotice: asks for the accessibility bus to be switched on,
//   without which the orb cannot see the window or the selected text.
// - ActionsRow: the user's first four text actions as keys (Ctrl+1 to Ctrl+4)
//   and the rest in a "More" menu, run on the selected text.
//
// Plain forms for now; the conversation views make them complete.
#pragma once

#include <QWidget>
#include <vector>

#include "app/orb/orb_session.h"

namespace velmo {

class AppSettings;
class KeyButton;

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

}  // namespace velmo
