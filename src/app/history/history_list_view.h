// HistoryListView: the saved chats in the orb, newest first; a click opens
// one. The plain form for now (title and preview of each chat); search and
// deleting come with the saved-chats views.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "core/history.h"

class QVBoxLayout;

namespace velmo {

class HistoryLibrary;

class HistoryListView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaximumHeight = 400;

  HistoryListView(HistoryLibrary& library, std::function<void(const ConversationRecord&)> onOpen,
                  QWidget* parent = nullptr);

  // The rows shown, one per saved chat.
  std::vector<QWidget*> rows() const { return rows_; }

  QSize sizeHint() const override;

 private:
  void rebuild();

  HistoryLibrary& library_;
  std::function<void(const ConversationRecord&)> onOpen_;
  QWidget* content_;
  QVBoxLayout* stack_;
  std::vector<QWidget*> rows_;
};

}  // namespace velmo
