#include "core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace velmo::file_io {
namespace VELMO_UNITY_ID {

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-file-io-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  static unsigned modeOf(const std::string& p) {
    struct stat info {};
    EXPECT_EQ(stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  }

  static void put(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  std::string dir_;
};

TEST_F(FileIoTest, ReadsBytesExactly) {
  const std::string bytes("a\0b\r\n\xFF", 6);
  put(path("f"), bytes);
  EXPECT_EQ(readFile(path("f")), bytes);
  put(path("empty"), "");
  EXPECT_EQ(readFile(path("empty")), "");
  std::string big(300000, 'x');
  big[123456] = 'y';
  put(path("big"), big);
  EXPECT_EQ(readFile(path("big")), big);
}

TEST_F(FileIoTest, ReadErrorsNameTheFileAndTheReason) {
  struct Case {
    std::string path, reason;
  };
  const Case cases[] = {
      {path("missing.txt"), "No such file or directory"},
      {dir_, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      readFile(c.path);
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.path), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

TEST_F(FileIoTest, AtomicWriteCreatesAndReplaces) {
  const std::string p = path("notes.json");
  writeFileAtomically(p, "first");
  EXPECT_EQ(readFile(p), "first");
  writeFileAtomically(p, "second, longer");
  EXPECT_EQ(readFile(p), "second, longer");
  writeFileAtomically(p, "");
  EXPECT_EQ(readFile(p), "");
  EXPECT_EQ(entries(), std::set<std::string>{"notes.json"});
}

TEST_F(FileIoTest, PermissionBitsOfExistingFilesAreKept) {
  const mode_t oldMask = umask(022);
  struct Case {
    std::string name;
    unsigned existing;  // 0: no file yet
    unsigned newFileMode;
    unsigned expected;
  };
  const Case cases[] = {
      {"script.sh", 0755, 0644, 0755},  // the x bit survives an edit
      {"private", 0600, 0644, 0600},
      {"shared", 0664, 0600, 0664},
      {"new-default", 0, 0644, 0644},
      {"new-private", 0, 0600, 0600},
      {"new-masked", 0, 0666, 0644},    // the umask applies to new files
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    if (c.existing != 0) {
      put(p, "old");
      ASSERT_EQ(chmod(p.c_str(), c.existing), 0);
    }
    writeFileAtomically(p, "new", c.newFileMode);
    EXPECT_EQ(readFile(p), "new");
    EXPECT_EQ(modeOf(p), c.expected);
  }
  umask(oldMask);
}

TEST_F(FileIoTest, PrivateFilesAndFoldersAreTheUsersAloneAlsoWhenTheyExisted) {
  const mode_t oldMask = umask(0);
  struct Case {
    std::string name;
    unsigned existing;  // 0: no file yet
  };
  for (const Case& c : {Case{"new", 0}, Case{"open", 0644}, Case{"shared", 0666}, Case{"private", 0600}}) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    if (c.existing != 0) {
      put(p, "old");
      ASSERT_EQ(chmod(p.c_str(), c.existing), 0);
    }
    writePrivateFile(p, "new");
    EXPECT_EQ(readFile(p), "new");
    EXPECT_EQ(modeOf(p), 0600u);
  }
  umask(oldMask);

  // A folder made open by an older version, and a new one inside it.
  const std::string open = path("History");
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  createPrivateDirectories(open);
  EXPECT_EQ(modeOf(open), 0700u);
  createPrivateDirectories(open + "/a/b");
  EXPECT_EQ(modeOf(open + "/a"), 0700u);
  EXPECT_EQ(modeOf(open + "/a/b"), 0700u);

  // A shared folder like /tmp (sticky, open to all) is never closed: a store
  // whose folder came out as one must not lock everyone else out.
  const std::string shared = path("Everyone");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  createPrivateDirectories(shared);
  makePrivate(shared, std::chrono::seconds(60));
  EXPECT_EQ(modeOf(shared), 01777u);
}

TEST_F(FileIoTest, TemporaryFilesOfAtomicWritesAreKnownByTheirName) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".Clipboard.json.a1B2c3D4e5F6.tmp", true},
      {".x.abcdefghijkl.tmp", true},
      {". .abcdefghijkl.tmp", true},
      {"Clipboard.json.a1B2c3D4e5F6.tmp", false},   // not hidden
      {".Clipboard.json.a1B2c3D4e5F.tmp", false},    // 11 characters
      {".Clipboard.json.a1B2c3D4e5F67.tmp", false},  // 13 characters
      {".Clipboard.json-a1B2c3D4e5F6.tmp", false},   // no dot before them
      {".Clipboard.json.a1B2c3D4e5_6.tmp", false},   // not letters and digits
      {"..abcdefghijkl.tmp", false},                 // no name
      {".notes.tmp", false},
      {".Clipboard.json.a1B2c3D4e5F6.tmp~", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAtomicWriteTemporary(c.name), c.temporary);
  }
  // What the write itself would leave behind is such a name.
  writeFileAtomically(path("Settings.json"), "{}");
  for (const std::string& name : entries()) EXPECT_FALSE(isAtomicWriteTemporary(name)) << name;
}

TEST_F(FileIoTest, MakePrivateTightensATreeAndRemovesOldTemporaries) {
  namespace fs = std::filesystem;
  const mode_t oldMask = umask(0);
  const std::string root = path("Velmo");
  fs::create_directories(root + "/History/deep/er");
  fs::create_directories(root + "/Skills/tidy");
  for (const std::string& folder : {root, root + "/History", root + "/History/deep", root + "/History/deep/er",
                                    root + "/Skills", root + "/Skills/tidy"})
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  struct File {
    std::string name;
    unsigned mode;
    unsigned expected;  // 0: removed
    bool old = true;    // last changed long ago
  };
  const File files[] = {
      {"Clipboard.json", 0644, 0600},
      {"History/deep/er/A.json", 0666, 0600},
      {"Skills/tidy/SKILL.md", 0644, 0600},
      {"Skills/tidy/run.sh", 0755, 0700},  // stays executable for its owner
      {"Usage.json", 0600, 0600},
      {"History/.A.json.abcdefghijkl.tmp", 0600, 0},
      {".Clipboard.json.a1B2c3D4e5F6.tmp", 0644, 0},
      {".Memory.json.ZZZZZZZZZZZZ.tmp", 0600, 0600, false},  // a write may still be under way
      {".notes.tmp", 0644, 0600},                             // not one of ours
  };
  for (const File& f : files) {
    put(root + "/" + f.name, "x");
    ASSERT_EQ(chmod((root + "/" + f.name).c_str(), f.mode), 0);
    if (f.old) {
      const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (root + "/" + f.name).c_str(), times, 0), 0);
    }
  }
  // A link out of the tree is not followed.
  const std::string outside = path("elsewhere.txt");
  put(outside, "x");
  ASSERT_EQ(chmod(outside.c_str(), 0644), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link.txt").c_str()), 0);
  fs::create_directories(path("elsewhere"));
  ASSERT_EQ(chmod(path("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(symlink(path("elsewhere").c_str(), (root + "/Skills/linked").c_str()), 0);

  makePrivate(root, std::chrono::seconds(60));

  for (const std::string& folder : {root, root + "/History", root + "/History/deep", root + "/History/deep/er",
                                    root + "/Skills", root + "/Skills/tidy"})
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    if (f.expected == 0) {
      EXPECT_FALSE(fs::exists(root + "/" + f.name));
    } else {
      EXPECT_EQ(modeOf(root + "/" + f.name), f.expected);
    }
  }
  EXPECT_EQ(modeOf(outside), 0644u);
  EXPECT_EQ(modeOf(path("elsewhere")), 0755u);
  EXPECT_TRUE(fs::is_symlink(root + "/link.txt"));
  umask(oldMask);

  // A folder that is not there, or a file, is no fault.
  makePrivate(path("missing"), std::chrono::seconds(60));
  makePrivate(outside, std::chrono::seconds(60));
  EXPECT_EQ(modeOf(outside), 0644u);
}

TEST_F(FileIoTest, WritingThroughASymbolicLinkKeepsTheLink) {
  put(path("target"), "old");
  ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  writeFileAtomically(path("link"), "new");
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(path("link"), ec));
  EXPECT_EQ(readFile(path("target")), "new");
  EXPECT_EQ(entries(), (std::set<std::string>{"link", "target"}));
}

TEST_F(FileIoTest, FailedWritesThrowAndLeaveNothingBehind) {
  const std::string missingFolder = path("no-such-folder/file.txt");
  EXPECT_THROW(writeFileAtomically(missingFolder, "x"), FileError);
  put(path("sub"), "a plain file");
  EXPECT_THROW(writeFileAtomically(path("sub/file.txt"), "x"), FileError);
  std::filesystem::create_directory(path("folder"));
  EXPECT_THROW(writeFileAtomically(path("folder"), "x"), FileError);
  EXPECT_EQ(entries(), (std::set<std::string>{"sub", "folder"}));
}

// A failed write leaves the old text and no temporary file behind, also for
// a file with a second name, which is written in place after a copy.
TEST_F(FileIoTest, FailureAfterTheTemporaryFileExistsRemovesIt) {
  // A file-size limit makes the write itself fail once the temporary file is open.
  const std::string p = path("data.bin");
  const std::string other = path("other name.bin");
  struct Case {
    const char* name;
    bool linked;
  };
  for (const Case& c : {Case{"one name", false}, Case{"two names", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(p);
    std::filesystem::remove(other);
    put(p, "original");
    if (c.linked) {
      ASSERT_EQ(link(p.c_str(), other.c_str()), 0);
    }
    struct rlimit oldLimit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = oldLimit;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    std::string message;
    try {
      writeFileAtomically(p, std::string(4096, 'z'));
    } catch (const FileError& e) {
      threw = true;
      message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    EXPECT_NE(message.find(p), std::string::npos) << message;
    EXPECT_EQ(readFile(p), "original");
    if (c.linked) {
      EXPECT_EQ(readFile(other), "original");
      EXPECT_EQ(entries(), (std::set<std::string>{"data.bin", "other name.bin"}));
    } else {
      EXPECT_EQ(entries(), std::set<std::string>{"data.bin"});
    }
  }
}

TEST_F(FileIoTest, CreateDirectories) {
  const std::string deep = path("a/b/c");
  createDirectories(deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  createDirectories(deep);  // existing folders are fine
  createDirectories(path("a//b/c/"));
  const mode_t oldMask = umask(0);
  createDirectories(path("private/inner"), 0700);
  umask(oldMask);
  EXPECT_EQ(modeOf(path("private")), 0700u);
  EXPECT_EQ(modeOf(path("private/inner")), 0700u);

  put(path("file"), "x");
  EXPECT_THROW(createDirectories(path("file/sub")), FileError);
  EXPECT_THROW(createDirectories(path("file")), FileError);
  EXPECT_THROW(createDirectories(""), FileError);
}

}  // namespace
}  // namespace velmo::file_io
