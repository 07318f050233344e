// The file tools on real folders in the test's own home.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "app/actions/mac_actions.h"
#include "platform/file_operations.h"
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
            "failed: " + root_ + "/c.txt doesn't exist.");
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
