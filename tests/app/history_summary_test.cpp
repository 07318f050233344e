#include "app/settings/history_summary.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/history/history_library.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "core/history.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

class HistorySummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::testHome() + "/summary-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }

  static ConversationRecord chat(int n) {
    ConversationRecord record;
    char id[37];
    std::snprintf(id, sizeof id, "C0000000-0000-4000-8000-%012d", n);
    record.id = id;
    record.created = record.updated = dates::now();
    record.turns.push_back({"Question " + std::to_string(n), "Answer"});
    return record;
  }

  void saveChats(HistoryLibrary& library, int count) {
    for (int i = 1; i <= count; ++i) library.save(chat(i));
    library.waitForWrites();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.records().size() == std::size_t(count); }, 5000));
  }

  std::string dir_;
};

TEST_F(HistorySummaryTest, CountTexts) {
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "0 saved chats"}, {1, "1 saved chat"}, {2, "2 saved chats"}, {41, "41 saved chats"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(HistorySummary::countText(count), QString::fromUtf8(text));
}

TEST_F(HistorySummaryTest, ButtonsWaitForAChatAndTheCountFollowsTheLibrary) {
  HistoryLibrary library(dir_);
  library.waitForWrites();
  HistorySummary row(&library);
  QCoreApplication::processEvents();
  EXPECT_EQ(row.countLabel()->text(), QStringLiteral("0 saved chats"));
  EXPECT_FALSE(row.showButton()->isEnabled());
  EXPECT_FALSE(row.clearButton()->isEnabled());
  EXPECT_EQ(row.showButton()->text(), QStringLiteral("Show in File Manager"));
  EXPECT_EQ(row.clearButton()->text(), QStringLiteral("Clear History…"));

  saveChats(library, 1);
  EXPECT_EQ(row.countLabel()->text(), QStringLiteral("1 saved chat"));
  EXPECT_TRUE(row.showButton()->isEnabled());
  EXPECT_TRUE(row.clearButton()->isEnabled());
}

TEST_F(HistorySummaryTest, DeleteAllAsksFirstAndLeavesOtherFiles) {
  HistoryLibrary library(dir_);
  saveChats(library, 2);
  { std::ofstream(dir_ + "/notes.txt") << "not a chat"; }
  HistorySummary row(&library);
  row.show();
  EXPECT_EQ(row.countLabel()->text(), QStringLiteral("2 saved chats"));

  // Closing the question deletes nothing.
  row.clearButton()->click();
  QMessageBox* box = row.confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Delete all saved chats?"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("This can't be undone."));
  box->button(QMessageBox::Cancel)->click();
  library.waitForWrites();
  QCoreApplication::processEvents();
  EXPECT_EQ(library.records().size(), 2u);
  EXPECT_TRUE(fs::exists(dir_ + "/" + chat(1).id + ".json"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return row.confirmation() == nullptr; }, 5000));
  row.clearButton()->click();
  box = row.confirmation();
  ASSERT_NE(box, nullptr);
  QAbstractButton* deleteAll = nullptr;
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == QStringLiteral("Delete All")) deleteAll = b;
  }
  ASSERT_NE(deleteAll, nullptr);
  EXPECT_EQ(box->buttonRole(deleteAll), QMessageBox::DestructiveRole);
  deleteAll->click();
  // The list empties at once, the files go on the library's writer.
  EXPECT_TRUE(library.records().empty());
  EXPECT_EQ(row.countLabel()->text(), QStringLiteral("0 saved chats"));
  EXPECT_FALSE(row.clearButton()->isEnabled());
  library.waitForWrites();
  EXPECT_FALSE(fs::exists(dir_ + "/" + chat(1).id + ".json"));
  EXPECT_FALSE(fs::exists(dir_ + "/" + chat(2).id + ".json"));
  EXPECT_TRUE(fs::exists(dir_ + "/notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir_));
}

TEST_F(HistorySummaryTest, ASaveAskedBeforeDeleteAllDoesNotComeBack) {
  HistoryLibrary library(dir_);
  library.waitForWrites();
  QCoreApplication::processEvents();
  library.save(chat(1));
  library.deleteAll();
  library.waitForWrites();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(library.records().empty());
  EXPECT_FALSE(fs::exists(dir_ + "/" + chat(1).id + ".json"));
  // A chat saved afterwards is listed as usual.
  library.save(chat(2));
  library.waitForWrites();
  ASSERT_TRUE(QTest::qWaitFor([&] { return library.records().size() == 1; }, 5000));
  EXPECT_EQ(library.records().front().id, chat(2).id);
}

}  // namespace
}  // namespace velmo
