#include "core/store_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

struct Entry {
  std::string id;
  std::string text;
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Entries = std::vector<Entry>;

Entries merged(const Entries& base, const Entries& file, const Entries& ours, bool addedFirst,
               std::vector<std::string>* lost = nullptr) {
  return mergeChanges(
      base, file, ours, [](const Entry& e) { return e.id; }, [](const Entry& a, const Entry& b) { return a == b; },
      addedFirst, lost);
}

// What a store writes over a file put in place of its own: the file's
// entries, with the store's own changes since it last looked laid over them.
TEST(StoreFile, ChangesAreLaidOverAFilePutInPlace) {
  const Entries base = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  struct Case {
    const char* name;
    Entries file;
    Entries ours;
    bool addedFirst;
    Entries expected;
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {"a restore of an older export, one entry added here", {{"A", "a"}, {"X", "x"}},
       {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"N", "new"}}, false,
       {{"A", "a"}, {"X", "x"}, {"N", "new"}}, {"B", "C"}},
      {"the same, a list kept newest first", {{"A", "a"}, {"X", "x"}},
       {{"N", "new"}, {"A", "a"}, {"B", "b"}, {"C", "c"}}, true,
       {{"N", "new"}, {"A", "a"}, {"X", "x"}}, {"B", "C"}},
      {"deleted here stays deleted", {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"X", "x"}}, {{"A", "a"}, {"C", "c"}},
       false, {{"A", "a"}, {"C", "c"}, {"X", "x"}}, {}},
      {"edited there, untouched here: as there", {{"A", "a2"}, {"B", "b"}, {"C", "c"}},
       {{"A", "a"}, {"B", "b"}, {"C", "c"}}, false, {{"A", "a2"}, {"B", "b"}, {"C", "c"}}, {}},
      {"edited here: as here", {{"A", "a2"}, {"B", "b"}, {"C", "c"}}, {{"A", "mine"}, {"B", "b"}, {"C", "c"}},
       false, {{"A", "mine"}, {"B", "b"}, {"C", "c"}}, {}},
      {"gone there but edited here: the edit stays", {{"A", "a"}}, {{"A", "a"}, {"B", "typed"}, {"C", "c"}}, false,
       {{"A", "a"}, {"B", "typed"}}, {"C"}},
      {"an empty file", {}, {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"N", "new"}}, false, {{"N", "new"}},
       {"A", "B", "C"}},
      {"nothing changed anywhere", base, base, false, base, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lost;
    EXPECT_EQ(merged(base, c.file, c.ours, c.addedFirst, &lost), c.expected);
    EXPECT_EQ(lost, c.lost);
  }
}

// A file is told from another put in its place by its inode, size and time
// of change, also one of the same size written over it in place; one that
// appears where there was none counts as put in place too.
TEST(StoreFile, TellsAFilePutInPlaceOfTheOneItLastSaw) {
  const std::string folder = (fs::temp_directory_path() / ("velmo-store-file-" + std::to_string(::getpid()))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string path = folder + "/store.json";
  const auto put = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  StoreFile file(path);

  file.read(file.stamp(), {});
  EXPECT_FALSE(file.replacedSinceLastLook()) << "nothing there, as before";
  put("[1]");
  EXPECT_TRUE(file.replacedSinceLastLook()) << "one appeared";
  file.written({"1"});
  EXPECT_FALSE(file.replacedSinceLastLook());

  struct Case {
    const char* name;
    std::function<void()> change;
    bool replaced;
  };
  const Case cases[] = {
      {"untouched", [] {}, false},
      {"renamed over it", [&] {
         std::ofstream(path + ".new") << "[2]";
         fs::rename(path + ".new", path);
       }, true},
      {"written over in place, same size", [&] { put("[3]"); }, true},
      {"grown", [&] { put("[1, 2, 3]"); }, true},
      {"mode changed", [&] { fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file.written({"1"});
    // Times of change are coarse on some file systems: the change comes
    // after the clock has moved on.
    const auto before = fs::last_write_time(path);
    while (fs::file_time_type::clock::now() <= before + std::chrono::milliseconds(20)) ::usleep(1000);
    c.change();
    EXPECT_EQ(file.replacedSinceLastLook(), c.replaced);
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

  // Removed: the entries it held are deleted; nothing is there to read.
  file.written({"1", "2"});
  fs::remove(path);
  EXPECT_FALSE(file.replacedSinceLastLook());
  EXPECT_EQ(file.removedSinceLastLook().size(), 2u);
  EXPECT_TRUE(file.isDeleted("1"));
  // Put back holding one of them: that one is no longer deleted.
  file.restored({"1"});
  EXPECT_FALSE(file.isDeleted("1"));
  EXPECT_TRUE(file.isDeleted("2"));
  fs::remove_all(folder);
}

// A store reads only a regular file of a bounded size, and never waits to
// open one: a FIFO with no writer, a device, a folder, a link loop or a file
// too large is skipped at once, named in the log with what it is, and the
// store is told (it keeps the file aside); nothing there reads as nothing.
TEST(StoreFile, ReadsOnlyARegularFileOfABoundedSize) {
  const std::string folder = (fs::temp_directory_path() / ("velmo-store-read-" + std::to_string(::getpid()))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto path = [&](const char* name) { return folder + "/" + name; };
  std::ofstream(path("good.json")) << "[1]";
  ASSERT_EQ(::mkfifo(path("pipe.json").c_str(), 0600), 0);
  fs::create_symlink(path("pipe.json"), path("link-to-pipe.json"));
  fs::create_symlink("/dev/zero", path("zero.json"));
  fs::create_directory(path("folder.json"));
  fs::create_symlink("loop.json", path("loop.json"));
  std::ofstream(path("large.json")) << "[2]";
  fs::resize_file(path("large.json"), 4096);
  const auto decode = [](const std::string& bytes) { return bytes.substr(0, 3); };

  EXPECT_EQ(StoreFile::read(path("good.json"), 1024, decode), std::optional<std::string>("[1]"));
  EXPECT_EQ(StoreFile::read(path("missing.json"), 1024, decode), std::nullopt);
  struct Case {
    const char* name;
    const char* said;
  };
  const Case cases[] = {{"pipe.json", "it is a FIFO, not a regular file"},
                        {"link-to-pipe.json", "it is a FIFO, not a regular file"},
                        {"zero.json", "it is a character device, not a regular file"},
                        {"folder.json", "Is a directory"},
                        {"loop.json", "Too many levels of symbolic links"},
                        {"large.json", "File too large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(StoreFile::read(path(c.name), 1024, decode), file_io::FileError);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Velmo: skipped " + path(c.name) + ", which can't be read: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velmo
