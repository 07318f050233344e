// ConversationList: the turns of the orb's conversation, scrolling once they
// are taller than 400 points and following the newest text as it streams in.
#pragma once

#include <QWidget>
#include <vector>

#include "app/orb/orb_session.h"

class QScrollArea;
class QVBoxLayout;

namespace velmo {

class TurnView;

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
