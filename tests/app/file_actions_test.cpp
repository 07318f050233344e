// The file tools on real folders in the test's own home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/actions/mac_actions.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/file_operations.h"
#include "process_probe.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class FileActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::testHome() + "/files-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
    context_.workingDirectory = root_;
  }

  std::string file(const std::string& name, const std::string& contents = "x") {
    const std::string path = root_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << contents;
    return path;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::shared_ptr<const AgentTool> tool(const std::string& name) {
    for (auto& t : FileActions::all())
      if (t->name() == name) return t;
    return nullptr;
  }

  // The result text, or the failure's message after "failed: ".
  std::string run(const std::string& name, const JSON& args) {
    try {
      return tool(name)->run(args, context_).text;
    } catch (const ToolFailure& e) {
      return "failed: " + e.message();
    }
  }

  std::string root_;
  ToolContext context_;
};

TEST_F(FileActionsTest, CreateFolder) {
  EXPECT_EQ(run("create_folder", JSON::object({{"path", "a/b"}})), "Created " + root_ + "/a/b.");
  EXPECT_EQ(run("create_folder", JSON::object({{"path", "a/b"}})), "Created " + root_ + "/a/b.");
  EXPECT_TRUE(fs::is_directory(root_ + "/a/b"));
  EXPECT_EQ(run("create_folder", JSON::object({{"path", " "}})), "failed: Needs a path.");
}

// Names with line breaks or bytes that are no UTF-8 are answered in the
// $'…' form list_directory uses, so a "Moved to:" list keeps one file a line
// and the answer stays text.
TEST_F(FileActionsTest, AnswersNameUnusualFilesInTheQuotedForm) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"two\nlines.txt", "$'two\\nlines.txt'"},
      {"caf\xff.txt", "$'caf\\xff.txt'"},
      {"plain.txt", "plain.txt"},
  };
  fs::create_directories(root_ + "/box");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    file(c.name);
    // As the model gives the name back.
    const std::string source = root_ + "/" + c.shown;
    EXPECT_EQ(run("move_files", JSON::object({{"paths", JSON::array({source})}, {"destination", "box"}})),
              "Moved to:\n" + root_ + "/box/" + c.shown);
    file(c.name);
    EXPECT_EQ(run("move_files", JSON::object({{"paths", JSON::array({source})}, {"destination", "box"}})),
              "failed: " + root_ + "/box/" + c.shown + " already exists; Velmo won't overwrite it.");
  }
}

TEST_F(FileActionsTest, MovesNeverOverwrite) {
  const auto one = file("one.txt", "1");
  const auto kept = file("dest/one.txt", "kept");
  EXPECT_EQ(run("move_files", JSON::object({{"paths", one}, {"destination", "dest"}})),
            "failed: " + root_ + "/dest/one.txt already exists; Velmo won't overwrite it.");
  EXPECT_EQ(read(kept), "kept");
  // One source and a path that does not exist: renamed to it, parents made.
  EXPECT_EQ(run("move_files", JSON::object({{"paths", JSON::array({one})}, {"destination", "new/place/uno.txt"}})),
            "Moved to:\n" + root_ + "/new/place/uno.txt");
  EXPECT_EQ(read(root_ + "/new/place/uno.txt"), "1");
  // Several sources: the destination is a folder, made when missing; the
  // third of four missing stops there, the first two stay moved.
  const auto a = file("a.txt"), b = file("b.txt"), d = file("d.txt");
  EXPECT_EQ(run("move_files", JSON::object({{"paths", JSON::array({a, b, "c.txt", d})}, {"destination", "box"}})),
            "failed: " + root_ + "/c.txt doesn't exist.\nMoved before that:\n" + root_ + "/box/a.txt\n" + root_ +
                "/box/b.txt");
  EXPECT_TRUE(fs::exists(root_ + "/box/a.txt") && fs::exists(root_ + "/box/b.txt"));
  EXPECT_TRUE(fs::exists(d));
  EXPECT_EQ(run("move_files", JSON::object({{"paths", JSON::array({})}, {"destination", "box"}})),
            "failed: Needs paths and a destination.");
}

TEST_F(FileActionsTest, ATargetThatAppearsMeanwhileStaysIntact) {
  // The check found no target; by the time of the move there is one.
  const auto source = file("source.txt", "new");
  const auto target = file("late.txt", "there first");
  try {
    file_operations::moveNoReplace(source, target);
    ADD_FAILURE() << "moved over an existing file";
  } catch (const file_operations::FileOperationError& e) {
    EXPECT_EQ(std::string(e.what()), target + " already exists; Velmo won't overwrite it.");
  }
  EXPECT_EQ(read(target), "there first");
  EXPECT_EQ(read(source), "new");
}

// A temporary folder on /dev/shm (a tmpfs), when that is another file system
// than the test's home; removed with the test.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const std::string& home) {
    struct stat here {}, there {};
    if (::stat(home.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) {
      why_ = "/dev/shm is missing";
      return;
    }
    if (here.st_dev == there.st_dev) {
      why_ = "/dev/shm is on the file system of the test's home, so nothing would cross file systems";
      return;
    }
    std::string pattern = "/dev/shm/velmo-move-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      why_ = "no folder can be made in /dev/shm";
      return;
    }
    path_ = pattern;
  }
  ~OtherFileSystem() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  const std::string& path() const { return path_; }
  const std::string& whyNot() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

TEST_F(FileActionsTest, AFolderMovesWholeToAnotherFileSystem) {
  const OtherFileSystem away(root_);
  if (away.path().empty()) GTEST_SKIP() << away.whyNot();
  file("Project/notes.txt", "notes");
  file("Project/src/main.cpp", "int main() {}");
  file("Project/src/deep/er/leaf.txt", "leaf");
  fs::create_directories(root_ + "/Project/empty");
  fs::create_symlink("src/main.cpp", root_ + "/Project/main link");
  fs::create_symlink("/nonexistent/velmo", root_ + "/Project/dangling");
  fs::permissions(root_ + "/Project/src", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(run("move_files", JSON::object({{"paths", "Project"}, {"destination", away.path()}})),
            "Moved to:\n" + away.path() + "/Project");
  EXPECT_FALSE(fs::exists(root_ + "/Project"));
  const std::string moved = away.path() + "/Project";
  EXPECT_EQ(read(moved + "/notes.txt"), "notes");
  EXPECT_EQ(read(moved + "/src/main.cpp"), "int main() {}");
  EXPECT_EQ(read(moved + "/src/deep/er/leaf.txt"), "leaf");
  EXPECT_TRUE(fs::is_directory(moved + "/empty"));
  ASSERT_TRUE(fs::is_symlink(moved + "/main link"));
  EXPECT_EQ(fs::read_symlink(moved + "/main link"), "src/main.cpp");
  ASSERT_TRUE(fs::is_symlink(moved + "/dangling"));
  EXPECT_EQ(fs::read_symlink(moved + "/dangling"), "/nonexistent/velmo");
  EXPECT_EQ(fs::status(moved + "/src").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // And back again, into a folder that is there.
  fs::create_directories(root_ + "/back");
  EXPECT_EQ(run("move_files", JSON::object({{"paths", JSON::array({moved})}, {"destination", "back"}})),
            "Moved to:\n" + root_ + "/back/Project");
  EXPECT_EQ(read(root_ + "/back/Project/src/deep/er/leaf.txt"), "leaf");
  EXPECT_FALSE(fs::exists(moved));
}

TEST_F(FileActionsTest, AFolderThatCannotBeCopiedWholeStaysWhole) {
  const OtherFileSystem away(root_);
  if (away.path().empty()) GTEST_SKIP() << away.whyNot();
  const auto first = file("first.txt", "first");
  file("Project/a.txt", "a");
  file("Project/sub/b.txt", "b");
  file("Project/sub/z.txt", "z");
  // A named pipe: no file system copies one.
  ASSERT_EQ(::mkfifo((root_ + "/Project/sub/pipe").c_str(), 0600), 0);
  const std::string result =
      run("move_files", JSON::object({{"paths", JSON::array({first, "Project"})}, {"destination", away.path()}}));
  const std::string head = "failed: Couldn't move " + root_ + "/Project to " + away.path() + "/Project (";
  EXPECT_EQ(result.rfind(head, 0), 0u) << result;
  EXPECT_TRUE(result.ends_with("). " + root_ + "/Project is as it was.\nMoved before that:\n" + away.path() +
                               "/first.txt"))
      << result;
  // The source is whole, no half copy is left, and the first file stays moved.
  EXPECT_EQ(read(root_ + "/Project/a.txt"), "a");
  EXPECT_EQ(read(root_ + "/Project/sub/b.txt"), "b");
  EXPECT_EQ(read(root_ + "/Project/sub/z.txt"), "z");
  EXPECT_TRUE(fs::is_fifo(root_ + "/Project/sub/pipe"));
  EXPECT_FALSE(fs::exists(away.path() + "/Project"));
  EXPECT_EQ(read(away.path() + "/first.txt"), "first");
  EXPECT_FALSE(fs::exists(first));
}

// Every file and folder under `folder`, as paths relative to it, sorted.
Strings tree(const std::string& folder) {
  Strings out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.push_back(entry.path().lexically_relative(folder).string() + (entry.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// A folder moved into itself, into a folder inside it or onto itself (also
// when links lead there) is refused in one sentence before anything is made
// or moved; a neighbour whose name merely begins the same takes it.
TEST_F(FileActionsTest, AFolderIsNeverMovedIntoItself) {
  file("Project/notes.txt", "notes");
  file("Project/sub/deep/leaf.txt", "leaf");
  fs::create_directories(root_ + "/Projects archive");
  fs::create_directory_symlink("Project", root_ + "/to project");
  fs::create_directory_symlink("Project/sub", root_ + "/to sub");
  fs::create_directory_symlink(".", root_ + "/here");
  const Strings before = tree(root_);
  const std::string project = root_ + "/Project";
  const std::string refused = "failed: " + project + " can't be moved into itself.";
  struct Case {
    const char* name;
    JSON paths;
    const char* destination;
    std::string result;
  };
  const Case cases[] = {
      {"into itself", "Project", "Project", refused},
      {"into a folder inside it", "Project", "Project/sub/deep", refused},
      {"renamed to a path inside it", JSON::array({"Project"}), "Project/new/place/Project 2", refused},
      {"onto itself", "Project", ".", refused},
      {"into itself, named through a linked folder", "Project", "here/Project", refused},
      {"through a link to it", "Project", "to project", refused},
      {"through a link to a folder inside it", "Project", "to sub/deep", refused},
      {"from a path through a link", "here/Project", "Project/sub", "failed: " + root_ + "/here/Project can't be moved into itself."},
      {"the second of two", JSON::array({"Projects archive", "Project"}), "Project/sub", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = run("move_files", JSON::object({{"paths", c.paths}, {"destination", c.destination}}));
    if (c.result.empty()) {
      EXPECT_EQ(result, refused + "\nMoved before that:\n" + project + "/sub/Projects archive");
      fs::rename(project + "/sub/Projects archive", root_ + "/Projects archive");
    } else {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(tree(root_), before);
  }
  // The platform's move refuses it as well, for every caller.
  try {
    file_operations::moveNoReplace(project, project + "/sub/Project");
    ADD_FAILURE() << "moved into itself";
  } catch (const file_operations::FileOperationError& e) {
    EXPECT_EQ(std::string(e.what()), project + " can't be moved into itself.");
  }
  EXPECT_EQ(tree(root_), before);
  // A neighbour whose name begins with the folder's is another folder.
  EXPECT_EQ(run("move_files", JSON::object({{"paths", "Project"}, {"destination", "Projects archive"}})),
            "Moved to:\n" + root_ + "/Projects archive/Project");
  EXPECT_EQ(read(root_ + "/Projects archive/Project/sub/deep/leaf.txt"), "leaf");
}

constexpr const char* kBindChild = "VELMO_BIND_MOUNT_CHILD";

// Run by the test below alone, in a mount namespace of its own: the folder
// is mounted a second time elsewhere (as a bind mount does, the same folder
// under two paths), and moving it into itself through that second path is
// refused like any other such move, before anything is copied.
TEST_F(FileActionsTest, DISABLED_ChildMovesAFolderThroughItsBindMount) {
  if (std::getenv(kBindChild) == nullptr) GTEST_SKIP() << "run by AFolderIsNeverMovedIntoItselfThroughABindMount";
  file("Project/notes.txt", "notes");
  file("Project/sub/leaf.txt", "leaf");
  fs::create_directories(root_ + "/mirror");
  const std::string project = root_ + "/Project";
  const std::string mirror = root_ + "/mirror";
  if (::mount(project.c_str(), mirror.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    std::fprintf(stderr, "mount --bind %s %s: %s\n", project.c_str(), mirror.c_str(), std::strerror(errno));
    std::_Exit(77);
  }
  // And one of its folders mounted elsewhere too: a target in there is
  // inside the folder however its path reads.
  fs::create_directories(root_ + "/sub mirror");
  const std::string subMirror = root_ + "/sub mirror";
  if (::mount((project + "/sub").c_str(), subMirror.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    std::fprintf(stderr, "mount --bind %s/sub %s: %s\n", project.c_str(), subMirror.c_str(), std::strerror(errno));
    std::_Exit(77);
  }
  const Strings before = tree(project);
  const std::string refused = "failed: " + project + " can't be moved into itself.";
  struct Case {
    const char* name;
    const char* source;
    const char* destination;
    std::string result;
  };
  const Case cases[] = {
      {"into a folder of its second path", "Project", "mirror/sub", refused},
      {"renamed into its second path", "Project", "mirror/Project 2", refused},
      {"from its second path into the first", "mirror", "Project/sub",
       "failed: " + mirror + " can't be moved into itself."},
      {"into a mounted folder of its own", "Project", "sub mirror", refused},
      {"renamed into a mounted folder of its own", "Project", "sub mirror/Project 2", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run("move_files", JSON::object({{"paths", c.source}, {"destination", c.destination}})), c.result);
    EXPECT_EQ(tree(project), before);
  }
  try {
    file_operations::moveNoReplace(project, mirror + "/sub/Project");
    ADD_FAILURE() << "moved into itself";
  } catch (const file_operations::FileOperationError& e) {
    EXPECT_EQ(std::string(e.what()), project + " can't be moved into itself.");
  }
  EXPECT_EQ(tree(project), before);
  ::umount2(subMirror.c_str(), MNT_DETACH);
  ::umount2(mirror.c_str(), MNT_DETACH);
}

// The same folder under two paths (a bind mount) is told by its device and
// inode. Mounting needs a mount namespace of the test's own: one of root's
// (unshare -m), else one of a user namespace's (unshare -rm); where neither
// can be made, the test says so and is skipped.
TEST_F(FileActionsTest, AFolderIsNeverMovedIntoItselfThroughABindMount) {
  std::vector<std::string> wrapper;
  std::string refusals;
  for (const std::vector<std::string>& candidate :
       {std::vector<std::string>{"unshare", "-m"}, std::vector<std::string>{"unshare", "-rm"}}) {
    process::Options options{candidate.front(), {candidate.begin() + 1, candidate.end()}, "", std::nullopt, {}};
    options.arguments.push_back("/bin/true");
    const process::RunResult tried = process::run(options);
    if (tried.status == 0) {
      wrapper = candidate;
      break;
    }
    refusals += " " + text::trim(tried.output.head() + tried.startError);
  }
  if (wrapper.empty()) GTEST_SKIP() << "No mount namespace of the test's own can be made here:" << refusals;
  const int status =
      test::runOwnTestAsChild("FileActionsTest.DISABLED_ChildMovesAFolderThroughItsBindMount", kBindChild, wrapper);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "A bind mount is refused here even in a mount namespace of its own.";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// While it lives, no file of this process may grow past `bytes`: a write
// beyond fails with "File too large", as on a full disk, at the same byte
// each time.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

// A move to another file system that fails part of the way through a file
// leaves nothing under the file's name there (nor a temporary file), and
// the source as it was; what moved before the failure stays moved.
TEST_F(FileActionsTest, AMoveCutShortLeavesNoTruncatedFile) {
  const OtherFileSystem away(root_);
  if (away.path().empty()) GTEST_SKIP() << away.whyNot();
  const std::string big(3 * 1024 * 1024, 'b');
  struct Case {
    const char* name;
    JSON paths;
    std::string failure;  // how the result begins
    Strings left;         // what the destination holds after it
  };
  const std::string into = away.path();
  const Case cases[] = {
      {"a file", "big.bin", "failed: Couldn't move " + root_ + "/big.bin to " + into + "/big.bin (", {}},
      {"the second of two files", JSON::array({"small.txt", "big.bin"}),
       "failed: Couldn't move " + root_ + "/big.bin to " + into + "/big.bin (", {"small.txt"}},
      {"a file in a folder", "Project",
       "failed: Couldn't move " + root_ + "/Project to " + into + "/Project (", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file("big.bin", big);
    file("small.txt", "small");
    file("Project/a.txt", "a");
    file("Project/sub/big.bin", big);
    std::string result;
    {
      const FileSizeLimit limit(1024 * 1024);
      result = run("move_files", JSON::object({{"paths", c.paths}, {"destination", into}}));
    }
    EXPECT_EQ(result.rfind(c.failure, 0), 0u) << result;
    EXPECT_NE(result.find(" is as it was."), std::string::npos) << result;
    EXPECT_EQ(tree(into), c.left);
    EXPECT_EQ(read(root_ + "/big.bin"), big);
    EXPECT_EQ(read(root_ + "/Project/sub/big.bin"), big);
    EXPECT_EQ(read(root_ + "/Project/a.txt"), "a");
    for (const auto& entry : c.left) fs::remove_all(into + "/" + entry);
  }
  // Without the limit the same moves go through whole.
  EXPECT_EQ(run("move_files", JSON::object({{"paths", JSON::array({"big.bin", "Project"})}, {"destination", into}})),
            "Moved to:\n" + into + "/big.bin\n" + into + "/Project");
  EXPECT_EQ(read(into + "/big.bin"), big);
  EXPECT_EQ(read(into + "/Project/sub/big.bin"), big);
  EXPECT_EQ(tree(into), (Strings{"Project/", "Project/a.txt", "Project/sub/", "Project/sub/big.bin", "big.bin"}));
}

TEST_F(FileActionsTest, Renames) {
  const auto a = file("a.txt"), b = file("b.txt");
  struct Case {
    JSON renames;
    std::string result;
  };
  const auto entry = [](const std::string& path, const std::string& name) {
    return JSON::object({{"path", path}, {"new_name", name}});
  };
  JSON::Array tooMany(501, entry(a, "z.txt"));
  const Case cases[] = {
      {JSON::emptyArray(), "failed: Give between 1 and 500 renames."},
      {JSON(tooMany), "failed: Give between 1 and 500 renames."},
      {JSON::array({entry(a, "x/y")}), "failed: “x/y” isn't a file name."},
      {JSON::array({entry(a, " .. ")}), "failed: “..” isn't a file name."},
      {JSON::array({JSON::object({{"path", a}})}), "failed: Each rename needs a path and a new name."},
      {JSON::array({"a.txt"}), "failed: Each rename needs a path and a new name."},
      {JSON::array({entry(a, "c.txt"), entry(b, "c.txt")}),
       "failed: " + root_ + "/c.txt already exists; Velmo won't overwrite it."},
      // A chain is refused: b.txt exists when the plan is checked.
      {JSON::array({entry(a, "b.txt"), entry(b, "c.txt")}),
       "failed: " + root_ + "/b.txt already exists; Velmo won't overwrite it."},
      {JSON::array({entry(a, "a.txt")}), "Renamed 0 items:"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("rename_files", JSON::object({{"renames", c.renames}})), c.result);
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  EXPECT_EQ(run("rename_files", JSON::object({{"renames", JSON::array({entry(a, " c.txt\n")})}})),
            "Renamed 1 item:\na.txt → c.txt");
  EXPECT_TRUE(fs::exists(root_ + "/c.txt"));
}

TEST_F(FileActionsTest, TagsAreReadAndWrittenWhole) {
  const auto f = file("report.pdf");
  ASSERT_EQ(::setxattr(f.c_str(), "user.xdg.tags", "Red", 3, 0), 0);
  EXPECT_EQ(run("tag_files", JSON::object({{"paths", f}, {"tags", JSON::array({"Work", "Red"})}})),
            "Tagged 1 item Work, Red.");
  EXPECT_EQ(file_operations::readTags(f), (Strings{"Red", "Work"}));
  EXPECT_EQ(run("tag_files", JSON::object({{"paths", JSON::array({f})}, {"tags", JSON::array({"Work", "Red"})},
                                           {"replace", true}})),
            "Tagged 1 item Work, Red.");
  EXPECT_EQ(file_operations::readTags(f), (Strings{"Work", "Red"}));
  // "true" as text adds; a comma would make two tags of one.
  EXPECT_EQ(run("tag_files", JSON::object({{"paths", f}, {"tags", "Blue"}, {"replace", "true"}})),
            "Tagged 1 item Blue.");
  EXPECT_EQ(file_operations::readTags(f), (Strings{"Work", "Red", "Blue"}));
  EXPECT_EQ(run("tag_files", JSON::object({{"paths", f}, {"tags", JSON::array({"a,b"})}})),
            "failed: “a,b” can't be a tag: tags can't hold a comma.");
  EXPECT_EQ(file_operations::readTags(f), (Strings{"Work", "Red", "Blue"}));
  EXPECT_EQ(run("tag_files", JSON::object({{"paths", f}})), "failed: Needs files and tags.");
}

TEST_F(FileActionsTest, AFileSystemWithoutTagsIsReported) {
  // /proc keeps no user attributes.
  EXPECT_EQ(run("tag_files", JSON::object({{"paths", "/proc/version"}, {"tags", "Red"}})).rfind("failed: Couldn't tag /proc/version", 0),
            0u);
}

TEST_F(FileActionsTest, TheTrashKeepsWhatItTakes) {
  const auto f = file("old draft.txt", "draft");
  // A single string is one path, commas and all.
  EXPECT_EQ(run("trash_files", JSON::object({{"paths", " " + f + " "}})), "Moved 1 item to the Trash.");
  EXPECT_FALSE(fs::exists(f));
  const std::string trash = testing::testHome() + "/data/Trash";
  EXPECT_EQ(read(trash + "/files/old draft.txt"), "draft");
  EXPECT_NE(read(trash + "/info/old draft.txt.trashinfo").find("Path="), std::string::npos);
  EXPECT_EQ(run("trash_files", JSON::object({{"paths", root_ + "/a.txt, b.txt"}}))
                .rfind("failed: Couldn't move " + root_ + "/a.txt, b.txt to the Trash: ", 0),
            0u);
  EXPECT_EQ(run("trash_files", JSON::object({})), "failed: Needs files.");
}

TEST_F(FileActionsTest, AFailedTrashIsTheErrorNeverADeletion) {
  // /proc has no Trash; the file must stay where it is.
  EXPECT_EQ(run("trash_files", JSON::object({{"paths", "/proc/version"}})).rfind("failed: Couldn't move /proc/version to the Trash", 0), 0u);
  EXPECT_TRUE(fs::exists("/proc/version"));
}

}  // namespace
}  // namespace velmo
