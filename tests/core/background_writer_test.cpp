#include "core/background_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/file_io.h"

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

}  // namespace
}  // namespace velmo
