// The saved chats by the keyboard alone, on a real desktop: from the search
// field Down marks the first chat and Return opens it, typing narrows the
// list and Return opens the first match; Tab reaches the list, whose arrows
// move its current row, whose Return opens that row (once, however long it
// is held) and whose Menu key opens that row's menu. A screen reader, in
// another process, finds the list and a list item per chat named by its
// title and date.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/history/history_library.h"
#include "app/orb/views/saved_chats_list.h"
#include "core/dates.h"
#include "core/uuid.h"
#include "keyboard_helpers.h"
#include "pointer_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

ConversationRecord chat(const std::string& prompt, const std::string& response, double daysAgo) {
  ConversationRecord record;
  record.id = uuid::make();
  record.updated = record.created = dates::now() - std::chrono::duration<double>(daysAgo * 86400);
  record.appName = "Browser";
  record.turns = {ConversationRecord::Turn{prompt, response}};
  return record;
}

class SavedChatsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = std::string(std::getenv("HOME")) + "/saved-chats-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder);
    library_ = std::make_unique<HistoryLibrary>(folder);
    ASSERT_TRUE(waitUntil([&] { return library_->isLoaded(); }));
    // Saved oldest first: the newest is listed first.
    for (const ConversationRecord& record : {chat("Budget for March", "Rent, food, the bike.", 3),
                                             chat("Trip to Lisbon", "Three days by train.", 2),
                                             chat("Paris in spring", "Go in April.", 1)})
      library_->save(record);
    ASSERT_TRUE(waitUntil([&] { return library_->records().size() == 3; }));
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QStringLiteral("Saved Chats"));
    auto* layout = new QVBoxLayout(window_.get());
    list_ = new HistoryListView(*library_, [this](const ConversationRecord& record) { opened_.push_back(record.title()); });
    layout->addWidget(list_);
    layout->addStretch(1);
    window_->resize(460, 320);
    window_->show();
    const auto id = static_cast<Window>(window_->winId());
    ASSERT_TRUE(waitUntil([&] { return findWindow("Saved Chats") == id; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return activate(id); }, 30s));
    list_->searchField()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return list_->searchField()->hasFocus(); }));
  }
  void TearDown() override {
    window_.reset();
    library_.reset();
  }

  // Presses keys as the user and waits until the list has handled them.
  ::testing::AssertionResult press(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    if (run(argv).status != 0) return ::testing::AssertionFailure() << "xdotool failed";
    return keysHandled();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const ConversationRecord& record : library_->records()) out.push_back(record.title());
    return out;
  }

  std::unique_ptr<HistoryLibrary> library_;
  std::unique_ptr<QWidget> window_;
  HistoryListView* list_ = nullptr;
  std::vector<std::string> opened_;
};

TEST_F(SavedChatsDesktop, OpenAndDeleteByKeyboard) {
  // Down marks the first chat, Return opens it; the field keeps the keyboard.
  ASSERT_TRUE(press({"Down", "Return"}));
  EXPECT_EQ(opened_, (std::vector<std::string>{"Paris in spring"}));
  ASSERT_TRUE(press({"Down", "Down", "Up", "Return"}));
  EXPECT_EQ(opened_.back(), "Trip to Lisbon");
  EXPECT_TRUE(list_->searchField()->hasFocus());

  // Typed, then Return: the first match.
  ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "budget"}).status, 0);
  ASSERT_TRUE(press({"Return"}));
  EXPECT_EQ(opened_.back(), "Budget for March");
  list_->searchField()->clear();

  // Tab to the list: its arrows, Home and End move the row, Return opens it.
  ASSERT_TRUE(press({"Tab"}));
  ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(list_->rows())) << named(QApplication::focusWidget());
  ASSERT_TRUE(press({"End", "Up", "Return"}));
  EXPECT_EQ(opened_.back(), "Trip to Lisbon");
  ASSERT_TRUE(press({"Home", "Down", "Down", "Down", "Return"}));
  EXPECT_EQ(opened_.back(), "Budget for March");

  // A held Return opens the row once.
  opened_.clear();
  KeyPresses presses(Qt::Key_Return);
  ASSERT_EQ(holdKey("Return", "1.5"), 0);
  ASSERT_TRUE(keysHandled());
  EXPECT_GE(presses.count, 10) << "the server did not repeat the key";
  EXPECT_EQ(opened_, (std::vector<std::string>{"Budget for March"}));

  // The Menu key opens the current row's menu, wherever the pointer is;
  // "Delete" deletes that chat and the next one becomes current.
  movePointer(list_->rows()->viewport()->mapToGlobal(list_->rows()->rowRect(0).center()));
  ASSERT_TRUE(press({"Up"}));
  ASSERT_EQ(run({"xdotool", "key", "Menu"}).status, 0);
  ASSERT_TRUE(waitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  ASSERT_EQ(run({"xdotool", "key", "--delay", "30", "Down", "Return"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return library_->records().size() == 2; }));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Paris in spring", "Budget for March"}));
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(list_->rows()));
  EXPECT_EQ(list_->rows()->current(), 1);
  opened_.clear();
  ASSERT_TRUE(press({"Return"}));
  EXPECT_EQ(opened_, (std::vector<std::string>{"Budget for March"}));

  // The last chats deleted: the keyboard goes back to the search field.
  library_->deleteRecord(library_->records()[0].id);
  library_->deleteRecord(library_->records()[0].id);
  ASSERT_TRUE(waitUntil([&] { return list_->searchField()->hasFocus(); }));
  ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "new"}).status, 0);
  ASSERT_TRUE(keysHandled());
  EXPECT_EQ(list_->searchField()->text().toStdString(), "new");
}

TEST_F(SavedChatsDesktop, ReadersFindEachChatByItsTitleAndDate) {
  ASSERT_TRUE(press({"Tab", "Down"}));
  std::vector<AccessibleNode> list;
  std::vector<AccessibleNode> items;
  // The reader asks the app over the bus: the list as it is then.
  ASSERT_TRUE(waitUntil([&] {
    list.clear();
    items.clear();
    bool inList = false;
    int depth = 0;
    for (const AccessibleNode& node : accessibleTree(getpid())) {
      if (inList && node.depth <= depth) inList = false;
      if (node.role == "list" && node.name == "Saved chats") {
        list.push_back(node);
        inList = true;
        depth = node.depth;
      } else if (inList && node.role == "list item") {
        items.push_back(node);
      }
    }
    return items.size() == 3 && std::count_if(items.begin(), items.end(), [](const AccessibleNode& n) {
                                  return n.has("selected");
                                }) == 1;
  }, 20s)) << items.size() << " items";
  HistoryRows* rows = list_->rows();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ConversationRecord& record = *rows->records()[std::size_t(i)];
    const std::string date = rows->dateText(record).toStdString();
    EXPECT_FALSE(date.empty());
    EXPECT_EQ(items[std::size_t(i)].name, record.title() + ", " + date);
    EXPECT_EQ(items[std::size_t(i)].has("selected"), i == 1);
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
