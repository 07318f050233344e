// HistorySummary: the row under "Save chat history": how many chats are
// saved, a button that opens their folder, and "Clear History…", which asks
// first and then deletes every saved chat.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace velmo {

class CaptionLabel;
class HistoryLibrary;
class KeyButton;

class HistorySummary : public QWidget {
  Q_OBJECT

 public:
  static inline const QString confirmTitle = QStringLiteral("Delete all saved chats?");
  static inline const QString confirmMessage = QStringLiteral("This can't be undone.");
  static inline const QString deleteAllTitle = QStringLiteral("Delete All");

  // On the app's history library unless given another.
  explicit HistorySummary(HistoryLibrary* library = nullptr, QWidget* parent = nullptr);

  // "1 saved chat", otherwise "<n> saved chats".
  static QString countText(std::size_t count);

  // What the buttons do.
  void showFolder();
  void askToClear();
  // The confirmation's "Delete All".
  void deleteAll();

  CaptionLabel* countLabel() const { return count_; }
  KeyButton* showButton() const { return show_; }
  KeyButton* clearButton() const { return clear_; }
  // The confirmation while it is shown.
  QMessageBox* confirmation() const { return confirmation_; }

 private:
  void refresh();

  HistoryLibrary& library_;
  CaptionLabel* count_;
  KeyButton* show_;
  KeyButton* clear_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace velmo
