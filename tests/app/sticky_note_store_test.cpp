#include "app/quick/sticky_note_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/foundation/toast.h"
#include "app/quick/sticky_notes_panel.h"
#include "core/text.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Color = StickyNote::Color;
using Clock = std::chrono::steady_clock;

using testing::waitUntil;

// Lets the event loop run for a while (the waits between a user's edits).
void pass(std::chrono::milliseconds time) { waitUntil([] { return false; }, time); }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> texts(const StickyNoteStore& store) {
  std::vector<std::string> out;
  for (const auto& note : store.notes()) out.push_back(note.text);
  return out;
}

class StickyNoteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/sticky-" + info->name() + "/Velmo";
    fs::remove_all(fs::path(dir_).parent_path());
    file_ = dir_ + "/StickyNotes.json";
  }
  // A store whose file has been read.
  std::unique_ptr<StickyNoteStore> make() {
    auto store = std::make_unique<StickyNoteStore>(file_, &toast_);
    EXPECT_TRUE(waitUntil([&] { return store->isLoaded(); }));
    return store;
  }

  std::string dir_;
  std::string file_;
  Toast toast_;
};

TEST_F(StickyNoteStoreTest, AddingTrimsAndWritesAtOnce) {
  auto store = make();
  EXPECT_EQ(store->add(" \n\t ", Color::pink), std::nullopt);
  store->waitForWrites();
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(store->saveCount(), 0u);

  const auto note = store->add("  two words\n", Color::blue);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text, "two words");
  EXPECT_EQ(note->created, note->edited);
  EXPECT_EQ(note->color, Color::blue);
  EXPECT_FALSE(note->pinned);
  store->waitForWrites();
  const JSON written = JSON::parse(readText(file_));
  EXPECT_EQ(StickyNote::listFromJSON(written), store->notes());
  EXPECT_EQ(readText(file_).substr(0, 8), "[{\"id\":\"");
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StickyNoteStoreTest, UpdatesAreSavedLaterAndOnlyATextChangeIsAnEdit) {
  auto store = make();
  const StickyNote note = *store->add("buy milk", Color::yellow);
  const auto saves = store->saveCount();

  // Changes that change nothing write nothing.
  store->update(note.id, [](StickyNote& n) { n.text = "buy milk"; });
  store->update(note.id, [](StickyNote& n) { n.color = Color::yellow; });
  store->update("no such id", [](StickyNote& n) { n.text = "x"; });
  EXPECT_FALSE(store->hasPendingSave());

  store->update(note.id, [](StickyNote& n) { n.pinned = true; });
  store->update(note.id, [](StickyNote& n) { n.color = Color::green; });
  EXPECT_TRUE(store->hasPendingSave());
  EXPECT_EQ(store->note(note.id)->edited, note.edited);
  EXPECT_EQ(store->saveCount(), saves);
  ASSERT_TRUE(waitUntil([&] { return store->saveCount() == saves + 1; }));

  pass(5ms);
  store->update(note.id, [](StickyNote& n) { n.text = "buy oat milk"; });
  EXPECT_GT(store->note(note.id)->edited, note.edited);
  EXPECT_EQ(store->note(note.id)->created, note.created);
  // At quit a pending edit is written at once.
  store->saveNow();
  EXPECT_FALSE(store->hasPendingSave());
  store->waitForWrites();
  EXPECT_EQ(StickyNote::listFromJSON(JSON::parse(readText(file_))), store->notes());
}

TEST_F(StickyNoteStoreTest, TenEditsATenthOfASecondApartGiveOneWriteHalfASecondAfterTheLast) {
  auto store = make();
  const StickyNote note = *store->add("draft", Color::yellow);
  const auto saves = store->saveCount();
  Clock::time_point last;
  std::chrono::milliseconds longestGap{0};
  for (int i = 1; i <= 10; ++i) {
    const auto now = Clock::now();
    if (i > 1) longestGap = std::max(longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
    store->update(note.id, [i](StickyNote& n) { n.text = "draft " + std::to_string(i); });
    last = Clock::now();
    if (i < 10) pass(100ms);
  }
  // An event loop starved for half a second between two edits makes two
  // bursts of them: that says nothing about the store.
  if (longestGap >= 450ms) GTEST_SKIP() << "the machine stalled " << longestGap.count() << " ms between edits";
  ASSERT_TRUE(waitUntil([&] { return store->saveCount() > saves; }));
  const auto after = Clock::now() - last;
  pass(700ms);
  EXPECT_EQ(store->saveCount(), saves + 1);
  EXPECT_GE(after, 450ms);
  store->waitForWrites();
  EXPECT_EQ(texts(*store), std::vector<std::string>{"draft 10"});
  EXPECT_EQ(StickyNote::listFromJSON(JSON::parse(readText(file_)))[0].text, "draft 10");
}

// Steady edits never pause for half a second, yet they are written while
// they go on: at least every 2 s.
TEST_F(StickyNoteStoreTest, SteadyEditsAreWrittenWhileTheyGoOn) {
  auto store = make();
  const StickyNote note = *store->add("typed", Color::yellow);
  store->waitForWrites();
  const auto saves = store->saveCount();
  const auto start = Clock::now();
  int keys = 0;
  while (store->saveCount() == saves && Clock::now() - start < 4s) {
    store->update(note.id, [](StickyNote& n) { n.text += "x"; });
    ++keys;
    pass(100ms);
  }
  EXPECT_GT(store->saveCount(), saves) << "nothing written after " << keys << " edits";
  store->waitForWrites();
  EXPECT_NE(readText(file_).find("typed" + std::string(std::size_t(keys - 1), 'x')), std::string::npos);
}

// The composer's draft is kept on disk as edits are, read back by the next
// store and shown by the board's model; once stuck, the kept draft empties.
TEST_F(StickyNoteStoreTest, TheDraftIsKeptOnDisk) {
  const std::string draftFile = dir_ + "/StickyNoteDraft.json";
  {
    auto store = make();
    store->setDraft({"half a thought", Color::green});
    EXPECT_TRUE(store->hasPendingSave());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(draftFile); }));
    store->waitForWrites();
    EXPECT_EQ(store->saveCount(), 0u) << "the notes are not written for a draft";
  }
  auto store = make();
  EXPECT_EQ(store->draft(), (StickyNoteStore::Draft{"half a thought", Color::green}));
  StickyPanelModel::Services services;
  services.store = store.get();
  StickyPanelModel model(services);
  EXPECT_EQ(model.draft(), "half a thought");
  EXPECT_EQ(model.draftColor(), Color::green);

  model.setDraft("a whole thought");
  model.setDraftColor(Color::orange);
  store->saveNow();  // as at quit
  store->waitForWrites();
  EXPECT_EQ(JSON::parse(readText(draftFile)), JSON::object({{"text", "a whole thought"}, {"color", "orange"}}));
  model.stick();
  store->saveNow();
  store->waitForWrites();
  EXPECT_EQ(texts(*store), std::vector<std::string>{"a whole thought"});
  EXPECT_EQ(JSON::parse(readText(draftFile)), JSON::object({{"text", ""}, {"color", "orange"}}));

  // A damaged draft file reads as no draft.
  store.reset();
  writeText(draftFile, "{ damaged");
  EXPECT_EQ(make()->draft(), StickyNoteStore::Draft{});
}

TEST_F(StickyNoteStoreTest, ADeletionCanBeUndoneFromItsToastOnce) {
  auto store = make();
  const StickyNote a = *store->add("first", Color::pink);
  const StickyNote b = *store->add("second", Color::blue);
  const StickyNote c = *store->add("third", Color::green);
  store->update(b.id, [](StickyNote& n) { n.pinned = true; });
  const StickyNote pinnedB = *store->note(b.id);
  store->saveNow();

  const auto saves = store->saveCount();
  store->deleteNote(a.id);
  store->deleteNote(pinnedB.id);
  EXPECT_EQ(store->saveCount(), saves + 2);  // each at once
  EXPECT_EQ(texts(*store), std::vector<std::string>{"third"});
  EXPECT_EQ(toast_.model().text, QStringLiteral("Note deleted"));
  EXPECT_EQ(toast_.model().symbol, QStringLiteral("trash"));
  EXPECT_FALSE(toast_.model().busy);
  EXPECT_TRUE(toast_.hasPendingHide());
  ASSERT_TRUE(toast_.model().action);
  EXPECT_EQ(toast_.model().action->title, QStringLiteral("Undo"));

  // Only the second deletion comes back, unchanged, at the end.
  toast_.model().action->run();
  EXPECT_EQ(texts(*store), (std::vector<std::string>{"third", "second"}));
  EXPECT_EQ(store->notes().back(), pinnedB);
  EXPECT_EQ(store->saveCount(), saves + 3);
  EXPECT_EQ(StickyNotes::sorted(store->notes()).front(), pinnedB);  // shown where it was
  EXPECT_FALSE(store->lastDeleted());
  toast_.model().action->run();  // a second press does nothing
  EXPECT_EQ(store->notes().size(), 2u);

  // An id that is not there: no toast.
  toast_.show(QStringLiteral("other"));
  store->deleteNote("no such id");
  EXPECT_EQ(toast_.model().text, QStringLiteral("other"));
  EXPECT_EQ(store->saveCount(), saves + 3);
  (void)c;
}

// The user removes the notes' file, or the whole data folder, while the
// app runs: the notes it held are gone for good. The next note is written
// alone, and the list drops the removed ones; a later edit of a removed note
// does not write it back.
TEST_F(StickyNoteStoreTest, NotesRemovedFromOutsideStayRemoved) {
  for (const bool wholeFolder : {true, false}) {
    SCOPED_TRACE(wholeFolder ? "the data folder" : "the file");
    fs::remove_all(dir_);
    auto store = make();
    const auto old = store->add("old note", Color::yellow);
    ASSERT_TRUE(old);
    store->add("another old note", Color::blue);
    store->waitForWrites();
    ASSERT_NE(readText(file_).find("old note"), std::string::npos);

    fs::remove_all(wholeFolder ? dir_ : file_);
    store->add("new note", Color::pink);
    store->update(old->id, [](StickyNote& note) { note.text = "old note, edited"; });
    store->saveNow();
    store->waitForWrites();
    const std::string written = readText(file_);
    EXPECT_NE(written.find("new note"), std::string::npos) << written;
    EXPECT_EQ(written.find("old note"), std::string::npos) << written;
    EXPECT_TRUE(waitUntil([&] { return texts(*store) == std::vector<std::string>{"new note"}; })) << texts(*store).size();

    // Removed once more, now the file alone: the note it held goes too.
    fs::remove(file_);
    store->add("newest note", Color::green);
    store->saveNow();
    store->waitForWrites();
    const std::string again = readText(file_);
    EXPECT_NE(again.find("newest note"), std::string::npos) << again;
    EXPECT_EQ(again.find("\"new note"), std::string::npos) << again;
    EXPECT_TRUE(waitUntil([&] { return texts(*store) == std::vector<std::string>{"newest note"}; }))
        << texts(*store).size();
  }
}

// A file put back by hand while the app runs (an export unpacked, with or
// without removing the folder first) is read before the next write: its
// notes stay (with their edits), the app's new note is added, and a note
// the restore lacks is not written back.
TEST_F(StickyNoteStoreTest, AFilePutBackByHandIsNotWrittenOver) {
  for (const bool folderRemoved : {false, true}) {
    SCOPED_TRACE(folderRemoved ? "the folder removed, then restored" : "restored over the file");
    fs::remove_all(dir_);
    auto store = make();
    store->add("In the export", Color::yellow);
    const StickyNote edited = *store->add("Edited in the export", Color::blue);
    store->waitForWrites();
    std::vector<StickyNote> exported = StickyNote::listFromJSON(JSON::parse(readText(file_)));
    exported[1].text = "Edited by hand";
    store->add("Made after the export", Color::pink);
    store->waitForWrites();

    if (folderRemoved) fs::remove_all(dir_);
    writeText(file_ + ".restoring", StickyNote::listToJSON(exported).encodedString());
    fs::rename(file_ + ".restoring", file_);
    store->add("Made after the restore", Color::green);
    store->waitForWrites();
    const std::vector<std::string> expected = {"In the export", "Edited by hand", "Made after the restore"};
    std::vector<std::string> written;
    for (const auto& note : StickyNote::listFromJSON(JSON::parse(readText(file_)))) written.push_back(note.text);
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(waitUntil([&] { return texts(*store) == expected; })) << ::testing::PrintToString(texts(*store));
    EXPECT_EQ(store->note(edited.id)->text, "Edited by hand");

    // An edit made here now goes over the restored note.
    store->update(edited.id, [](StickyNote& n) { n.text = "Edited here after"; });
    store->saveNow();
    store->waitForWrites();
    EXPECT_NE(readText(file_).find("Edited here after"), std::string::npos);
  }
}

TEST_F(StickyNoteStoreTest, RemovingEmptyNotesWritesOnlyWhenOneWasRemoved) {
  auto store = make();
  const StickyNote note = *store->add("keep", Color::yellow);
  const StickyNote blank = *store->add("to be cleared", Color::yellow);
  store->removeEmpty();
  const auto saves = store->saveCount();
  store->removeEmpty();
  EXPECT_EQ(store->saveCount(), saves);
  store->update(blank.id, [](StickyNote& n) { n.text = " \n "; });
  store->removeEmpty();
  EXPECT_EQ(store->saveCount(), saves + 1);
  EXPECT_FALSE(store->hasPendingSave());  // the write dropped the pending one
  EXPECT_EQ(texts(*store), std::vector<std::string>{"keep"});
  (void)note;
}

TEST_F(StickyNoteStoreTest, ReadingIsLenientAndAnUnreadableFileIsKeptAsideOnce) {
  writeText(file_,
            "[{\"id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"text\":\"old\",\"color\":\"teal\",\"created\":100}]");
  {
    auto store = make();
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_EQ(store->notes()[0].color, Color::yellow);
    EXPECT_EQ(store->notes()[0].edited, store->notes()[0].created);
  }
  for (const std::string& bad : {std::string("not json"), std::string("[{\"text\":5}]")}) {
    SCOPED_TRACE(bad);
    fs::remove_all(dir_);
    writeText(file_, bad);
    auto store = make();
    EXPECT_TRUE(store->notes().empty());
    store->add("new one", Color::yellow);
    store->add("another", Color::yellow);
    store->waitForWrites();
    EXPECT_EQ(readText(file_ + ".unreadable"), bad);
    // Moved once: the second write replaced the first, not the kept file.
    EXPECT_FALSE(fs::exists(file_ + ".unreadable.2"));
    EXPECT_EQ(StickyNote::listFromJSON(JSON::parse(readText(file_))).size(), 2u);
  }
}

TEST_F(StickyNoteStoreTest, TheFileIsReadOffTheGuiThreadAndNotesAddedMeanwhileFollowIt) {
  const std::string original =
      "[{\"id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"text\":\"old\",\"color\":\"teal\",\"created\":100}]";
  writeText(file_, original);
  StickyNoteStore store(file_, &toast_);
  // The constructor returns before the read: the list holds only what is
  // added until the read is merged.
  EXPECT_FALSE(store.isLoaded());
  store.add("new", Color::pink);
  EXPECT_EQ(texts(store), std::vector<std::string>{"new"});
  // The add's save waits for the merge instead of writing over the file.
  store.waitForWrites();
  EXPECT_EQ(readText(file_), original);
  ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }));
  EXPECT_EQ(texts(store), (std::vector<std::string>{"old", "new"}));
  // The save asked while reading ran after the merge: both notes are kept.
  store.waitForWrites();
  const auto saved = StickyNote::listFromJSON(JSON::parse(readText(file_)));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].text, "old");
  EXPECT_EQ(saved[1].text, "new");
}

TEST_F(StickyNoteStoreTest, SavingQuietlyAddsTheNoteWithACueAndAToast) {
  auto store = make();
  std::vector<SoundDesign::Sound> cues;
  auto cue = [&](SoundDesign::Sound s) { cues.push_back(s); };
  StickyNotesPanel::saveQuietly("  \n", Color::pink, *store, toast_, cue);
  EXPECT_TRUE(store->notes().empty());
  EXPECT_TRUE(cues.empty());
  EXPECT_FALSE(toast_.isShowing());

  const std::string forty = "Remember the milk and bread and the eggs";  // 40 characters
  ASSERT_EQ(text::graphemeCount(forty), 40u);
  StickyNotesPanel::saveQuietly(forty, Color::pink, *store, toast_, cue);
  // Said once the note is on disk.
  ASSERT_TRUE(waitUntil([&] { return toast_.isShowing(); }));
  EXPECT_NE(readText(file_).find(forty), std::string::npos);
  EXPECT_EQ(toast_.model().text.toStdString(), "Stuck a note: " + forty);
  EXPECT_EQ(toast_.model().symbol, QStringLiteral("note.text"));
  ASSERT_TRUE(toast_.model().action);
  EXPECT_EQ(toast_.model().action->title, QStringLiteral("Open Notes"));
  EXPECT_EQ(cues, std::vector<SoundDesign::Sound>{SoundDesign::Sound::done});
  EXPECT_EQ(store->notes().back().color, Color::pink);

  StickyNotesPanel::saveQuietly(forty + "!", Color::yellow, *store, toast_, cue);
  ASSERT_TRUE(waitUntil([&] { return toast_.model().text.toStdString() == "Stuck a note: " + forty + "…"; }));
  EXPECT_EQ(store->notes().size(), 2u);
}

}  // namespace
}  // namespace velmo
