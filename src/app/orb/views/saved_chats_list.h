// The orb's saved-chats list: a search field over the saved chats and one
// row per matching chat, newest first. A click on a row opens the chat; the
// row's context menu deletes it at once.
//
// By keyboard the list has a current row: Up and Down move it, from the
// search field as in the list itself (Home, End and the page keys too in the
// list), Return opens it (the first match after typing), and the Menu key
// opens the current row's menu. Readers find a list "Saved chats" of list
// items named by each chat's title and date, the current one selected.
//
//   auto* list = new HistoryListView(HistoryLibrary::shared(),
//                                    [session](const ConversationRecord& r) { session->open(r); });
//
// The orb shows it instead of the conversation while its history view is on
// and makes a new one each time (the query starts empty). `onOpen` may end
// the list (the orb leaves its history view): the list does nothing after
// calling it.
//
// Rows (HistoryRow) are painted, and only the visible ones, so a long history
// costs nothing to show. Each row: the chat's title and, at the trailing
// edge, its date told relatively ("yesterday", "3 days ago"); under them the
// app name, "·" and the last answer's first words.
#pragma once

#include <QAbstractScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/history.h"
#include "core/relative_date.h"

class QLabel;
class QLineEdit;

namespace velmo {

class HistoryLibrary;
class HistoryRows;

class HistoryListView : public QWidget {
  Q_OBJECT

 public:
  using OpenHandler = std::function<void(const ConversationRecord&)>;

  static constexpr int kSpacing = 8;
  static constexpr int kRowPitch = 58;  // the list's height per result…
  static constexpr int kMaxListHeight = 340;  // …up to this
  static constexpr int kEmptyHeight = 60;

  HistoryListView(HistoryLibrary& library, OpenHandler onOpen, QWidget* parent = nullptr);
  ~HistoryListView() override;

  // The clock and calendar the rows' dates are told in (empty zone or
  // locale: the system's). Tests fix them.
  void setClock(std::function<dates::TimePoint()> now, const std::string& timeZone = {},
                const std::string& locale = {});

  QString query() const;
  void setQuery(const QString& query);
  // The matching chats, in the library's order.
  std::vector<const ConversationRecord*> results() const;
  // The text shown in place of the rows ("No saved chats yet.", "No chats
  // match."), or nothing while rows show (or while the folder is still read).
  std::optional<QString> emptyText() const;
  // The rows' area height for a number of results: min(340, 58 × count).
  static int listHeight(std::size_t count);

  QLineEdit* searchField() const { return field_; }
  HistoryRows* rows() const { return rows_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // `keepCurrent`: the same search, its list changed (a chat deleted).
  void refresh(bool keepCurrent);

  HistoryLibrary& library_;
  OpenHandler onOpen_;
  QLineEdit* field_ = nullptr;
  HistoryRows* rows_ = nullptr;
  QLabel* empty_ = nullptr;
  std::vector<std::size_t> results_;
};

// The painted rows of the list (HistoryRow in each).
class HistoryRows : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kHorizontalPadding = 8;
  static constexpr int kVerticalPadding = 7;
  static constexpr int kLineSpacing = 2;
  static constexpr int kRowSpacing = 2;
  static constexpr qreal kHoverRadius = 6;
  static constexpr qreal kHoverOpacity = 0.07;

  explicit HistoryRows(QWidget* parent = nullptr);

  // The current row stays where it was (within the new rows) with
  // `keepCurrent`, else it is the first.
  void setRecords(std::vector<const ConversationRecord*> records, bool keepCurrent = false);
  const std::vector<const ConversationRecord*>& records() const { return records_; }
  void setClock(std::function<dates::TimePoint()> now, std::unique_ptr<RelativeDateFormatter> formatter);
  void setOnOpen(std::function<void(const ConversationRecord&)> open) { onOpen_ = std::move(open); }
  void setOnDelete(std::function<void(const std::string& id)> remove) { onDelete_ = std::move(remove); }

  // One row's height (without the spacing after it).
  int rowHeight() const;
  // The row at a point of the viewport; -1 for none.
  int rowAt(QPoint viewportPoint) const;
  QRect rowRect(int row) const;  // in viewport coordinates
  int hovered() const { return hovered_; }
  void setHovered(int row);
  // The date text of a row ("yesterday").
  QString dateText(const ConversationRecord& record) const;
  // Opens the context menu's action for a row: deleting it.
  void deleteRow(int row);
  // The keyboard's row (-1 without rows): the first after a search. Once set
  // it is brought into sight and marked as the hovered row is, also while
  // the keyboard is in the search field.
  int current() const { return current_; }
  bool isCurrentShown() const { return currentShown_; }
  void setCurrent(int row);
  // Opens the current row's chat; false without one.
  bool openCurrent();
  // What readers hear of a row: its title and its date.
  QString accessibleName(int row) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void updateScrollRange();
  void paintRow(QPainter& p, const QRect& rect, const ConversationRecord& record, bool hover);

  std::vector<const ConversationRecord*> records_;
  std::function<dates::TimePoint()> now_;
  std::unique_ptr<RelativeDateFormatter> formatter_;
  std::function<void(const ConversationRecord&)> onOpen_;
  std::function<void(const std::string&)> onDelete_;
  int hovered_ = -1;
  int pressed_ = -1;
  int current_ = -1;
  bool currentShown_ = false;
};

}  // namespace velmo
