#include "platform/trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Trash, MovesItemsWithTheirRecordAndFreeNames) {
  const fs::path dir = fs::path(testing::testHome()) / "trash-test";
  fs::remove_all(dir);
  const fs::path trash = dir / "Trash";
  for (int round = 1; round <= 2; ++round) {
    fs::create_directories(dir / "my skill %");
    std::ofstream(dir / "my skill %" / "SKILL.md") << "round " << round;
    const std::string name = Trash::move((dir / "my skill %").string(), trash.string());
    EXPECT_EQ(name, round == 1 ? "my skill %" : "my skill %.2");
    EXPECT_FALSE(fs::exists(dir / "my skill %"));
    EXPECT_EQ(read(trash / "files" / name / "SKILL.md"), "round " + std::to_string(round));
    const std::string info = read(trash / "info" / (name + ".trashinfo"));
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    EXPECT_NE(info.find("/trash-test/my%20skill%20%25\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
  }
  EXPECT_THROW(Trash::move((dir / "missing").string(), trash.string()), Trash::Error);
  EXPECT_EQ(Trash::homeTrash("/home/me/.local/share"), "/home/me/.local/share/Trash");
}

}  // namespace
}  // namespace velmo
