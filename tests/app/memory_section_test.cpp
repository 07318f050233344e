#include "app/search/memory_section.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/search/folder_index.h"
#include "app/search/memory_store.h"
#include "app/search/watched_folders_section.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using testing::waitUntil;

class MemorySectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/memory-section-" + info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir_ + "/defaults.json"), dir_);
    store_ = std::make_unique<MemoryStore>(dir_ + "/Memory.json", [this] { return settings_->memoryEnabled(); });
  }
  void TearDown() override {
    section_.reset();
    store_->waitForWrites();
  }
  MemorySection& section() {
    section_ = std::make_unique<MemorySection>(store_.get(), settings_.get());
    section_->resize(560, 500);
    section_->show();
    return *section_;
  }
  std::string dir_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<MemoryStore> store_;
  std::unique_ptr<MemorySection> section_;
};

TEST_F(MemorySectionTest, OffShowsOnlyTheSwitch) {
  store_->add("Mirel is my manager");
  settings_->setMemoryEnabled(false);
  MemorySection& s = section();
  EXPECT_TRUE(s.toggle()->isVisible());
  EXPECT_FALSE(s.rows()[0].row->isVisible());
  EXPECT_FALSE(s.addField()->isVisible());
  EXPECT_FALSE(s.emptyNote()->isVisible());
  EXPECT_FALSE(s.forgetButton()->isVisible());
  s.toggle()->click();
  EXPECT_TRUE(settings_->memoryEnabled());
  EXPECT_TRUE(s.rows()[0].row->isVisible());
  EXPECT_EQ(s.rows()[0].text->text(), QStringLiteral("Mirel is my manager"));
  EXPECT_TRUE(s.forgetButton()->isVisible());
}

TEST_F(MemorySectionTest, AddEditRemove) {
  MemorySection& s = section();
  EXPECT_TRUE(s.emptyNote()->isVisible());
  EXPECT_FALSE(s.forgetButton()->isVisible());
  // Spaces only: "Add" stays off and Return adds nothing but empties the field.
  QTest::keyClicks(s.addField(), QStringLiteral("   "));
  EXPECT_FALSE(s.addButton()->isEnabled());
  QTest::keyClick(s.addField(), Qt::Key_Return);
  EXPECT_TRUE(store_->items().empty());
  EXPECT_TRUE(s.addField()->text().isEmpty());
  QTest::keyClicks(s.addField(), QStringLiteral("I live in Ghent"));
  s.addButton()->click();
  ASSERT_EQ(store_->items().size(), 1u);
  // Only the case differs: refused, and the field empties all the same.
  QTest::keyClicks(s.addField(), QStringLiteral("i live in ghent"));
  QTest::keyClick(s.addField(), Qt::Key_Return);
  EXPECT_EQ(store_->items().size(), 1u);
  EXPECT_TRUE(s.addField()->text().isEmpty());
  // Edit on Return; a cleared text removes the fact.
  s.rows()[0].text->setText(QStringLiteral("I live in Bruges"));
  QTest::keyClick(s.rows()[0].text, Qt::Key_Return);
  EXPECT_EQ(store_->items()[0].text, "I live in Bruges");
  s.rows()[0].text->clear();
  QTest::keyClick(s.rows()[0].text, Qt::Key_Return);
  EXPECT_TRUE(store_->items().empty());
  store_->add("Two");
  ASSERT_EQ(s.rows().size(), 1u);
  EXPECT_EQ(s.rows()[0].remove->toolTip(), QStringLiteral("Forget this"));
  s.rows()[0].remove->click();
  EXPECT_TRUE(store_->items().empty());
}

// An edit not yet saved with Return stays in its field while other facts
// come and go (added here or by the agent's tools).
TEST_F(MemorySectionTest, AnUnsavedEditSurvivesOtherFactsComingAndGoing) {
  store_->add("One");
  store_->add("Two");
  store_->add("Three");
  MemorySection& s = section();
  s.rows()[1].text->setFocus();
  s.rows()[1].text->setText(QStringLiteral("Two, being edited"));
  QLineEdit* field = s.rows()[1].text;
  store_->add("Four");
  ASSERT_EQ(s.rows().size(), 4u);
  EXPECT_EQ(s.rows()[1].text, field);
  EXPECT_EQ(s.rows()[1].text->text(), QStringLiteral("Two, being edited"));
  EXPECT_EQ(s.rows()[3].text->text(), QStringLiteral("Four"));
  store_->remove(store_->items()[0].id);
  ASSERT_EQ(s.rows().size(), 3u);
  EXPECT_EQ(s.rows()[0].text->text(), QStringLiteral("Two, being edited"));
  EXPECT_EQ(s.rows()[2].text->text(), QStringLiteral("Four"));
  // Still nothing saved while the line is being edited.
  EXPECT_EQ(store_->items()[0].text, "Two");
  QTest::keyClick(s.rows()[0].text, Qt::Key_Return);
  EXPECT_EQ(store_->items()[0].text, "Two, being edited");
  // The rows stand in the section in the stored order, below the switch and
  // the empty note.
  ASSERT_NE(s.card(), nullptr);
  for (std::size_t i = 0; i < s.rows().size(); ++i) EXPECT_EQ(s.card()->row(2 + int(i)), s.rows()[i].row) << i;
}

// An edit is kept however the user leaves the line: for another field, by
// leaving the page (the section hidden), or by closing the window (the
// section gone). Only a changed text is written; Return writes even an
// unchanged one.
TEST_F(MemorySectionTest, AnEditIsSavedWhenTheLineIsLeft) {
  enum class Leave { otherField, hidden, gone };
  for (const Leave leave : {Leave::otherField, Leave::hidden, Leave::gone}) {
    SCOPED_TRACE(int(leave));
    store_->setItems({});
    store_->add("I live in Ghent");
    MemorySection& s = section();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s));
    ASSERT_EQ(s.rows().size(), 1u);
    QLineEdit* line = s.rows()[0].text;
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("I live in Bruges"));
    const std::uint64_t before = store_->saveCount();
    switch (leave) {
      case Leave::otherField:
        s.addField()->setFocus();
        break;
      case Leave::hidden:
        s.hide();
        break;
      case Leave::gone:
        section_.reset();
        break;
    }
    ASSERT_EQ(store_->items().size(), 1u);
    EXPECT_EQ(store_->items()[0].text, "I live in Bruges");
    EXPECT_EQ(store_->saveCount(), before + 1);
    if (section_) {
      // Nothing changed since: showing and hiding again writes nothing.
      section_->show();
      section_->hide();
      EXPECT_EQ(store_->saveCount(), before + 1);
      section_->show();
      QTest::keyClick(section_->rows()[0].text, Qt::Key_Return);
      EXPECT_EQ(store_->saveCount(), before + 2);
    }
  }
  store_->waitForWrites();
  std::ifstream in(dir_ + "/Memory.json");
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(file.find("I live in Bruges"), std::string::npos);
}

// A pasted text longer than a line edit's usual 32,767 characters is kept
// whole, in a fact's line and in the add field.
TEST_F(MemorySectionTest, ALongPasteIsTakenWhole) {
  QString text;
  while (text.size() < 100'000) text += QStringLiteral("Notes from the planning meeting %1. ").arg(text.size());
  store_->add("Short");
  MemorySection& s = section();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&s));
  const QString added = QStringLiteral("Also: ") + text;
  const std::pair<QLineEdit*, QString> pastes[] = {{s.rows()[0].text, text}, {s.addField(), added}};
  for (const auto& [line, pasted] : pastes) {
    QGuiApplication::clipboard()->setText(pasted);
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(line->text().size(), pasted.size());
    QTest::keyClick(line, Qt::Key_Return);
  }
  ASSERT_EQ(store_->items().size(), 2u);
  EXPECT_EQ(store_->items()[0].text, text.trimmed().toStdString());
  EXPECT_EQ(store_->items()[1].text, added.trimmed().toStdString());
}

TEST_F(MemorySectionTest, ForgetEverythingAsksFirst) {
  store_->add("One");
  store_->add("Two");
  MemorySection& s = section();
  EXPECT_TRUE(s.forgetButton()->isDestructive());
  s.forgetButton()->click();
  QMessageBox* box = s.confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->text(), QStringLiteral("Forget everything Velmo remembers?"));
  // Dismissing does nothing.
  box->button(QMessageBox::Cancel)->click();
  ASSERT_TRUE(waitUntil([&] { return s.confirmation() == nullptr; }));
  EXPECT_EQ(store_->items().size(), 2u);
  s.forgetButton()->click();
  QAbstractButton* forget = nullptr;
  for (QAbstractButton* b : s.confirmation()->buttons())
    if (b->text() == QStringLiteral("Forget Everything")) forget = b;
  ASSERT_NE(forget, nullptr);
  forget->click();
  EXPECT_TRUE(store_->items().empty());
  store_->waitForWrites();
  std::ifstream in(dir_ + "/Memory.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find_first_not_of(" \n"), text.find('['));
  EXPECT_NE(text.find(']'), std::string::npos);
  EXPECT_TRUE(s.emptyNote()->isVisible());
  EXPECT_FALSE(s.forgetButton()->isVisible());
}

// --- Watched folders -----------------------------------------------------------------

class WatchedFoldersTest : public MemorySectionTest {
 protected:
  WatchedFoldersSection& folders() {
    index_ = std::make_unique<FolderIndex>([this] { return settings_->watchedFolders(); });
    watched_ = std::make_unique<WatchedFoldersSection>(settings_.get(), index_.get());
    watched_->resize(560, 400);
    watched_->show();
    return *watched_;
  }
  void TearDown() override {
    watched_.reset();
    index_.reset();
    MemorySectionTest::TearDown();
  }
  std::unique_ptr<FolderIndex> index_;
  std::unique_ptr<WatchedFoldersSection> watched_;
};

TEST_F(WatchedFoldersTest, AddingSkipsListedFolders) {
  EXPECT_EQ(watched_folders::adding({"/a", "~/b"}, {"/c", "/a", QDir::homePath() + "/b"}),
            (std::vector<std::string>{"/a", "~/b", "/c", QDir::homePath().toStdString() + "/b"}));
}

TEST_F(WatchedFoldersTest, RowsCountAndRemove) {
  WatchedFoldersSection& w = folders();
  EXPECT_TRUE(w.addButton()->isVisible());
  EXPECT_FALSE(w.countLabel()->isVisible());
  EXPECT_FALSE(w.readAgainButton()->isVisible());
  EXPECT_FALSE(w.readingLabel()->isVisible());
  EXPECT_EQ(w.footer()->text(),
            QStringLiteral("Velmo reads the documents in these folders (text, Markdown, PDF, Word, RTF, CSV) on this "
                           "computer, so Search Everything and the AI find what's inside them, not just their names. "
                           "Up to 3000 files."));
  const std::string docs = dir_ + "/docs";
  fs::create_directories(docs);
  std::ofstream(docs + "/a.md") << "# Plans\nThe spring launch moves to May.";
  settings_->setWatchedFolders({docs});
  index_->refresh();
  ASSERT_TRUE(waitUntil([&] { return w.countLabel()->isVisible(); }, std::chrono::seconds(30)));
  EXPECT_EQ(w.countLabel()->text(), QStringLiteral("1 documents"));
  EXPECT_TRUE(w.readAgainButton()->isVisible());
  ASSERT_EQ(w.rows().size(), 1u);
  w.rows()[0].remove->click();
  EXPECT_TRUE(settings_->watchedFolders().empty());
  EXPECT_TRUE(w.rows().empty());
}

TEST_F(WatchedFoldersTest, Pictures) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    settings_->setWatchedFolders({});
    testing::shoot(folders(), QSize(560, 220), appearance, QStringLiteral("watched-empty-%1.png").arg(suffix));
    settings_->setWatchedFolders({QDir::homePath().toStdString() + "/Documents/Notes",
                                  "/srv/archive/very/deep/folder/structure/that/goes/on/and/on/for/a/while/reports"});
    testing::shoot(folders(), QSize(560, 260), appearance, QStringLiteral("watched-full-%1.png").arg(suffix));
    store_->setItems({});
    testing::shoot(section(), QSize(560, 300), appearance, QStringLiteral("memory-empty-%1.png").arg(suffix));
    store_->add("Mirel is my manager");
    store_->add("I prefer short answers");
    MemorySection& shown = section();
    const QImage full = testing::shoot(shown, QSize(560, 360), appearance, QStringLiteral("memory-full-%1.png").arg(suffix));
    // Facts shown before the appearance changed are written in its ink.
    for (const auto& row : shown.rows()) {
      EXPECT_TRUE(testing::holdsColour(full, testing::placeIn(row.text, &shown), Theme::ink.resolved(appearance)))
          << suffix.toStdString() << ": " << row.text->text().toStdString();
    }
  }
}

}  // namespace
}  // namespace velmo
