// What could not be saved as the app quit, kept in another folder of the
// user's and put back as it next starts: on real small disks that fill up
// and come free, with places that are full, taken by another user's folder
// or a link, and files that changed since they were kept.
#include "core/kept_unsaved.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "core/save_failures.h"
#include "process_setup.h"
#include "small_disk.h"

namespace velmo {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(ownMounts) { test::enterOwnMountNamespace(); }

namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

UnsavedFile unsaved(const std::string& path, const std::string& bytes) {
  return {path, [bytes]() -> std::optional<std::string> { return bytes; }, 0600};
}

int failing(const std::string& path) {
  for (const SaveFailure& failure : SaveFailures::shared().outstanding())
    if (failure.path == path) return failure.code;
  return 0;
}

class KeptUnsavedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (fs::temp_directory_path() / ("velmo-kept-" + std::to_string(::getpid()))).string();
    fs::remove_all(root_);
    fs::create_directories(root_);
    data_ = std::make_unique<test::SmallDisk>(root_ + "/data");
    if (!data_->mounted()) GTEST_SKIP() << data_->whyNot();
    fullPlace_ = std::make_unique<test::SmallDisk>(root_ + "/full-place");
    ASSERT_TRUE(fullPlace_->mounted()) << fullPlace_->whyNot();
    file_ = root_ + "/data/Velmo/Memory.json";
    fs::create_directories(root_ + "/data/Velmo");
    std::ofstream(file_) << "before";
  }
  void TearDown() override {
    data_.reset();
    fullPlace_.reset();
    fs::remove_all(root_);
  }
  // The places a quit tries: a full one, then one with room.
  std::vector<std::string> places() const { return {root_ + "/full-place/Unsaved", root_ + "/state/Velmo/Unsaved"}; }

  std::string root_;
  std::string file_;
  std::unique_ptr<test::SmallDisk> data_;
  std::unique_ptr<test::SmallDisk> fullPlace_;
};

// The quit on a full disk keeps the file in the first place with room, as a
// private folder and file; the next start puts it in place once there is
// room, and leaves nothing behind.
TEST_F(KeptUnsavedTest, WhatAQuitOnAFullDiskKeepsIsPutBackAtTheNextStart) {
  data_->fill();
  fullPlace_->fill();
  {
    KeptUnsaved quitting(places());
    const KeptUnsaved::Kept kept = quitting.keep({unsaved(file_, "made on the full disk")});
    EXPECT_EQ(kept.folder, root_ + "/state/Velmo/Unsaved");
    EXPECT_EQ(kept.files, std::vector<std::string>{file_});
    EXPECT_TRUE(kept.lost.empty());
  }
  EXPECT_EQ(contents(file_), "before");
  struct stat info {};
  ASSERT_EQ(::lstat((root_ + "/state/Velmo/Unsaved").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(root_ + "/state/Velmo/Unsaved")) {
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << entry.path();
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }

  data_->free();
  KeptUnsaved starting(places());
  const KeptUnsaved::Report report = starting.putBack();
  EXPECT_EQ(report.putBack, std::vector<std::string>{file_});
  EXPECT_TRUE(report.waiting.empty());
  EXPECT_TRUE(report.changed.empty());
  EXPECT_EQ(contents(file_), "made on the full disk");
  EXPECT_FALSE(fs::exists(root_ + "/state/Velmo/Unsaved")) << "nothing left behind";
  EXPECT_EQ(KeptUnsaved(places()).putBack().putBack, std::vector<std::string>{}) << "put back once";
}

// Still no room as the app starts: the kept file waits, is told as a save
// that failed, and is what a store reads in place of the file; once there is
// room, a try again puts it in place.
TEST_F(KeptUnsavedTest, WithNoRoomYetTheKeptFileWaitsAndIsReadInPlaceOfTheFile) {
  data_->fill();
  KeptUnsaved(places()).keep({unsaved(file_, "made on the full disk")});

  KeptUnsaved starting(places());
  const KeptUnsaved::Report report = starting.putBack();
  EXPECT_TRUE(report.putBack.empty());
  EXPECT_EQ(report.waiting, std::vector<std::string>{file_});
  EXPECT_EQ(failing(file_), ENOSPC);
  EXPECT_TRUE(starting.isWaiting(file_));
  EXPECT_EQ(starting.waitingFor(file_, 1024), std::optional<std::string>("made on the full disk"));
  EXPECT_THROW(starting.waitingFor(file_, 4), file_io::FileError) << "larger than the reader takes";
  EXPECT_EQ(contents(file_), "before");

  data_->free();
  SaveFailures::shared().retryAll();
  starting.flush();
  EXPECT_EQ(contents(file_), "made on the full disk");
  EXPECT_EQ(failing(file_), 0);
  EXPECT_FALSE(starting.isWaiting(file_));
}

// What a quit keeps is made by the stores, and a store makes it under its
// own lock, the one its readers take before they ask what waits: the quit
// asks for the bytes before it takes its own lock, or the two would wait on
// each other.
TEST_F(KeptUnsavedTest, AStoreThatAsksWhatWaitsWhileItsBytesAreMadeIsKept) {
  data_->fill();
  KeptUnsaved(places()).keep({unsaved(file_, "kept at the last quit")});
  KeptUnsaved running(places());
  ASSERT_EQ(running.putBack().waiting, std::vector<std::string>{file_});

  const UnsavedFile reading{file_,
                            [&]() -> std::optional<std::string> {
                              // A store's read goes to the copy that waits.
                              return running.isWaiting(file_) ? running.waitingFor(file_, 1024).value_or("") + ", and more"
                                                              : "";
                            },
                            0600};
  std::promise<void> done;
  std::future<void> kept = done.get_future();
  std::thread quitting([&] {
    running.keep({reading});
    done.set_value();
  });
  const bool ended = kept.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) {
    ADD_FAILURE() << "the quit and the store's read wait on each other";
    std::_Exit(1);  // the thread can't be joined
  }
  quitting.join();

  KeptUnsaved next(places());
  next.putBack();
  EXPECT_EQ(next.waitingFor(file_, 1024), std::optional<std::string>("kept at the last quit, and more"));
}

// A file that changed after it was kept (a restore, another Velmo) is never
// written over: the kept one stays where it is, and the start says where.
// One a store read and then wrote itself is simply done.
TEST_F(KeptUnsavedTest, AFileThatChangedSinceIsNotWrittenOver) {
  data_->fill();
  KeptUnsaved(places()).keep({unsaved(file_, "kept")});
  data_->free();
  std::ofstream(file_, std::ios::trunc) << "put back by hand";

  KeptUnsaved starting(places());
  const KeptUnsaved::Report report = starting.putBack();
  EXPECT_TRUE(report.putBack.empty());
  ASSERT_EQ(report.changed.size(), 1u);
  EXPECT_EQ(report.changed[0].first, file_);
  EXPECT_EQ(contents(report.changed[0].second), "kept");
  EXPECT_EQ(contents(file_), "put back by hand");

  // Kept again, read by a store while it waits, then written by that store.
  data_->fill();
  KeptUnsaved(places()).keep({unsaved(file_, "kept again")});
  KeptUnsaved again(places());
  again.putBack();
  ASSERT_EQ(again.waitingFor(file_, 1024), std::optional<std::string>("kept again"));
  data_->free();
  file_io::writePrivateFile(file_, "kept again, and what the store made since");
  again.retry();
  again.flush();
  EXPECT_FALSE(again.isWaiting(file_));
  EXPECT_EQ(contents(file_), "kept again, and what the store made since");
}

// Only a private folder of the user's own keeps anything: a place that is a
// link elsewhere, or one open to others in a folder others share (as another
// user's would be in /tmp), is passed over; and when no place takes the
// file, the quit says it is lost.
TEST_F(KeptUnsavedTest, OnlyAPrivateFolderOfTheUsersOwnKeepsAnything) {
  data_->fill();
  fullPlace_->fill();
  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(root_ + "/linked");
  fs::create_symlink(elsewhere, root_ + "/linked/Unsaved");
  const std::string shared = root_ + "/shared";
  fs::create_directories(shared + "/velmo-unsaved");
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(shared + "/velmo-unsaved", fs::perms::all);
  {
    KeptUnsaved quitting({root_ + "/linked/Unsaved", shared + "/velmo-unsaved"});
    const KeptUnsaved::Kept kept = quitting.keep({unsaved(file_, "nowhere to go")});
    EXPECT_TRUE(kept.files.empty());
    EXPECT_EQ(kept.lost, std::vector<std::string>{file_});
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(shared + "/velmo-unsaved"));

  // What such a folder lists is not read either.
  KeptUnsaved(places()).keep({unsaved(file_, "kept")});
  fs::rename(root_ + "/state/Velmo/Unsaved", shared + "/moved");
  fs::permissions(shared + "/moved", fs::perms::all);
  data_->free();
  EXPECT_TRUE(KeptUnsaved({shared + "/moved"}).putBack().putBack.empty());
  EXPECT_EQ(contents(file_), "before");
}

}  // namespace
}  // namespace velmo
