#include "core/background_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_io.h"
#include "core/save_failures.h"
#include "thread_end.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(BackgroundWriter, ABurstBehindABusyJobCostsOneWriteOfTheLatestState) {
  BackgroundWriter writer;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::vector<int> ran;
  writer.submit([gate] { gate.wait(); }, "other");
  for (int i = 1; i <= 5; ++i) writer.submit([&ran, i] { ran.push_back(i); }, "file");
  release.set_value();
  writer.flush();
  EXPECT_EQ(ran, std::vector<int>{5});
  EXPECT_EQ(writer.finished(), 6u);
}

// The writer holds a thread only while it has jobs: a store written once at
// start holds none for the rest of the run, and a later job has a thread of
// its own again, also one queued as the thread before is ending.
TEST(BackgroundWriter, ItsThreadEndsWhenTheQueueIsDoneAndALaterJobStartsAnother) {
  BackgroundWriter writer;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<pid_t> thread{0};
    writer.submit([&thread] { thread = ::gettid(); });
    writer.flush();
    ASSERT_NE(thread.load(), 0);
    ASSERT_NE(thread.load(), ::gettid());
    EXPECT_TRUE(test::threadEnds(thread.load()));
  }

  // Jobs queued from two threads at once, with waits between them, while
  // threads end and start: every one runs, each key's in order.
  std::vector<int> ran[2];
  std::vector<std::jthread> queuers;
  for (int q = 0; q < 2; ++q) {
    queuers.emplace_back([&writer, &ran, q] {
      for (int i = 0; i < 200; ++i) {
        writer.submit([&ran, q, i] { ran[q].push_back(i); }, "key" + std::to_string(q) + "-" + std::to_string(i));
        if (i % 7 == 0) writer.flush();
      }
    });
  }
  queuers.clear();
  writer.flush();
  for (const auto& jobs : ran) {
    ASSERT_EQ(jobs.size(), 200u);
    EXPECT_TRUE(std::is_sorted(jobs.begin(), jobs.end()));
  }
}

TEST(BackgroundWriter, JobsWithOtherKeysAllRunInOrder) {
  BackgroundWriter writer;
  std::vector<std::string> ran;
  for (const char* key : {"a", "b", "c"}) writer.submit([&ran, key] { ran.emplace_back(key); }, key);
  writer.flush();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(BackgroundWriter, AReplacedWritesPreparationStillRunsAndAFailingJobStopsNothing) {
  const auto folder = std::filesystem::temp_directory_path() / ("velmo-writer-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const std::string path = (folder / "nested" / "store.json").string();
  BackgroundWriter writer;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> prepared = 0;
  writer.submit([gate] {
    gate.wait();
    throw std::runtime_error("disk full");
  });
  writer.write(path, "first", 0600, [&] {
    ++prepared;
    return true;
  });
  writer.write(path, "second");
  release.set_value();
  writer.flush();
  EXPECT_EQ(prepared.load(), 1);
  EXPECT_EQ(file_io::readFile(path), "second");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(folder);
}

// A store hands over its state and the writer encodes it: a burst encodes
// only the latest state, and a state that cannot be encoded leaves the file
// (and the preparation) alone.
TEST(BackgroundWriter, EncodedWritesEncodeOnTheWriterOnceAndNothingSkipsTheWrite) {
  const auto folder = std::filesystem::temp_directory_path() / ("velmo-encoded-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const std::string path = (folder / "store.json").string();
  BackgroundWriter writer;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  writer.submit([gate] { gate.wait(); }, "other");
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> encoded;
  bool onCaller = false;
  for (int i = 1; i <= 3; ++i) {
    writer.write(path, [&, i]() -> std::optional<std::string> {
      encoded.push_back(i);
      onCaller = onCaller || std::this_thread::get_id() == caller;
      return "state " + std::to_string(i);
    });
  }
  release.set_value();
  writer.flush();
  EXPECT_EQ(encoded, std::vector<int>{3});
  EXPECT_FALSE(onCaller);
  EXPECT_EQ(file_io::readFile(path), "state 3");

  std::atomic<int> prepared = 0;
  writer.write(
      path, []() -> std::optional<std::string> { return std::nullopt; }, 0600,
      [&] {
        ++prepared;
        return true;
      });
  writer.flush();
  EXPECT_EQ(prepared.load(), 0);
  EXPECT_EQ(file_io::readFile(path), "state 3");
  std::filesystem::remove_all(folder);
}

// A folder of the test's own, gone with it.
class Folder {
 public:
  explicit Folder(const std::string& name)
      : path_((std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string()) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

int failingCode(const std::string& path) {
  for (const SaveFailure& failure : SaveFailures::shared().outstanding())
    if (failure.path == path) return failure.code;
  return 0;
}

// A save that cannot be written (here a file stands where its folder should
// be, as good as a full disk for this) is told to whoever waits for it and
// to SaveFailures, and kept: a retry writes it once there is room, the
// newest state only, and the writer's end tries once more.
TEST(BackgroundWriter, AFailedSaveIsToldKeptAndWrittenOnceThereIsRoom) {
  const Folder root("velmo-writer-retry");
  const std::string folder = root.path() + "/Velmo";
  const std::string path = folder + "/store.json";
  const auto block = [&] { std::ofstream(folder) << "a file where the folder should be"; };
  const auto unblock = [&] { std::filesystem::remove(folder); };
  std::vector<std::optional<std::string>> told;
  const auto tell = [&](const std::optional<std::string>& failure) { told.push_back(failure); };

  block();
  {
    BackgroundWriter writer;
    writer.write(path, [] { return std::optional<std::string>("first"); }, 0600, {}, {}, tell);
    writer.flush();
    ASSERT_EQ(told.size(), 1u);
    ASSERT_TRUE(told[0].has_value());
    EXPECT_EQ(*told[0], "Could not create the folder \"" + folder + "\": Not a directory.");
    EXPECT_EQ(writer.failure(path), told[0]);
    EXPECT_EQ(failingCode(path), ENOTDIR);

    // A retry while there is still no room fails again, untold to the first
    // waiter; a newer save replaces the kept one.
    writer.retry();
    writer.flush();
    EXPECT_EQ(told.size(), 1u);
    writer.write(path, [] { return std::optional<std::string>("second"); }, 0600, {}, {}, tell);
    writer.flush();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1].has_value());

    unblock();
    writer.retry();
    writer.flush();
    EXPECT_EQ(file_io::readFile(path), "second");
    EXPECT_EQ(writer.failure(path), std::nullopt);
    EXPECT_EQ(failingCode(path), 0);

    // Saved at once when there is room: the waiter hears so.
    writer.write(path, std::string("third"));
    writer.write(path, [] { return std::optional<std::string>("fourth"); }, 0600, {}, {}, tell);
    writer.flush();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2], std::nullopt);
    EXPECT_EQ(file_io::readFile(path), "fourth");

    // Failing again as the writer ends.
    std::filesystem::remove_all(folder);
    block();
    writer.write(path, std::string("fifth"));
    writer.flush();
    EXPECT_EQ(failingCode(path), ENOTDIR);
    unblock();
  }
  EXPECT_EQ(file_io::readFile(path), "fifth");
  EXPECT_EQ(failingCode(path), 0);
}

// SaveFailures' retry reaches every writer; a save that works while another
// file still fails tries that one again too (there may be room now).
TEST(BackgroundWriter, AnotherSaveThatWorksTriesTheFailedOnesAgain) {
  const Folder root("velmo-writer-others");
  const std::string blocked = root.path() + "/Meetings";
  const std::string first = blocked + "/a.json";
  const std::string second = root.path() + "/b.json";
  std::ofstream(blocked) << "in the way";
  BackgroundWriter one;
  BackgroundWriter other;
  one.write(first, std::string("a"));
  one.flush();
  ASSERT_EQ(failingCode(first), ENOTDIR);
  std::filesystem::remove(blocked);
  other.write(second, std::string("b"));
  other.flush();
  one.flush();
  EXPECT_EQ(file_io::readFile(first), "a");
  EXPECT_EQ(failingCode(first), 0);

  std::filesystem::remove_all(blocked);
  std::ofstream(blocked) << "in the way";
  one.write(first, std::string("c"));
  one.flush();
  ASSERT_EQ(failingCode(first), ENOTDIR);
  std::filesystem::remove(blocked);
  SaveFailures::shared().retryAll();
  one.flush();
  EXPECT_EQ(file_io::readFile(first), "c");
}

// The files' names in `folder`, sorted; temporary files included.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Bursts on real files while the writer's threads end and start: whatever
// happens on the way, each file ends holding its last state, nothing half
// written or temporary is left, and nothing stays failed.
TEST(BackgroundWriter, BurstsOnRealFilesEndWithTheLastStateOfEach) {
  struct Case {
    const char* name;
    // Writes into `folder`; the names and contents the folder must end with.
    std::function<std::map<std::string, std::string>(const std::string& folder)> burst;
  };
  const Case cases[] = {
      {"a thousand quick saves, the thread ending now and then",
       [](const std::string& folder) {
         BackgroundWriter writer;
         for (int i = 0; i < 1000; ++i) {
           writer.write(folder + "/notes.json", "state " + std::to_string(i));
           if (i % 97 == 0) writer.flush();
         }
         writer.flush();
         return std::map<std::string, std::string>{{"notes.json", "state 999"}};
       }},
      {"the folder removed while writing",
       [](const std::string& folder) {
         BackgroundWriter writer;
         for (int i = 0; i < 300; ++i) {
           writer.write(folder + "/a.json", "a " + std::to_string(i));
           writer.write(folder + "/b.json", "b " + std::to_string(i));
           // Removed as the user would, while the writer may be writing in
           // it (which may leave it in place this time).
           std::error_code ignored;
           if (i % 30 == 15) std::filesystem::remove_all(folder, ignored);
         }
         writer.flush();
         // A save that failed with the folder gone went with a later one.
         EXPECT_EQ(writer.failure(folder + "/a.json"), std::nullopt);
         EXPECT_EQ(failingCode(folder + "/a.json"), 0);
         return std::map<std::string, std::string>{{"a.json", "a 299"}, {"b.json", "b 299"}};
       }},
      {"two writers on one file",
       [](const std::string& folder) {
         BackgroundWriter one;
         BackgroundWriter other;
         for (int i = 0; i < 500; ++i) {
           one.write(folder + "/shared.json", "one " + std::to_string(i));
           other.write(folder + "/shared.json", "other " + std::to_string(i));
         }
         one.flush();
         other.flush();
         other.write(folder + "/shared.json", std::string("last"));
         other.flush();
         return std::map<std::string, std::string>{{"shared.json", "last"}};
       }},
      {"a quit in the middle of a burst",
       [](const std::string& folder) {
         std::map<std::string, std::string> last;
         BackgroundWriter writer;
         for (int i = 0; i < 600; ++i) {
           const std::string name = "file" + std::to_string(i % 30) + ".json";
           last[name] = std::to_string(i);
           writer.write(folder + "/" + name, last[name]);
         }
         return last;  // the writer's end writes what is queued
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder root("velmo-writer-bursts");
    const std::string folder = root.path() + "/Velmo";
    const std::map<std::string, std::string> expected = c.burst(folder);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : expected) {
      names.push_back(name);
      EXPECT_EQ(file_io::readFile(folder + "/" + name), bytes) << name;
      EXPECT_EQ(failingCode(folder + "/" + name), 0) << name;
    }
    EXPECT_EQ(namesIn(folder), names);
  }
}

}  // namespace
}  // namespace velmo
