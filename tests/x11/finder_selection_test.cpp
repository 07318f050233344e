// The file-manager selection in the headless X session: the Qt fixture shows
// a location field and a file list, and a desktop entry names it a file
// manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string sessionDir() { return std::getenv("VELMO_X11_SESSION_DIR"); }

// Before the first look-up of the fixture's window class in this process.
void declareFileManager() {
  const std::string applications = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
  fs::create_directories(applications);
  std::ofstream(applications + "/velmo-fixture.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fixture Files\nExec=true\nCategories=Utility;FileManager;\n";
}

TEST(DesktopFileManager, GivesTheSelectedFilesInOrder) {
  declareFileManager();
  const std::string dir = sessionDir() + "/folder";
  fs::create_directories(dir);
  for (const char* name : {"b.txt", "a file with spaces.md", "c.pdf"}) std::ofstream(dir + "/" + name) << name;
  QtFixture::Options options;
  options.title = "Files";
  options.focus = "files";
  options.arguments = {"--files", dir, "b.txt/a file with spaces.md/c.pdf"};
  QtFixture fixture(options);

  const CapturedContext context = captureFocused(false);
  EXPECT_EQ(context.appName, "Fixture Files");
  EXPECT_EQ(context.selectedFiles,
            (std::vector<std::string>{dir + "/b.txt", dir + "/a file with spaces.md", dir + "/c.pdf"}));
  const PromptContext prompt = context.promptContext();
  ASSERT_EQ(prompt.selectedFiles.size(), 3u);
  EXPECT_EQ(prompt.selectedFiles[1].rfind(dir + "/a file with spaces.md (", 0), 0u) << prompt.selectedFiles[1];
}

TEST(DesktopFileManager, AFrozenFileManagerGivesNoFilesInTime) {
  declareFileManager();
  const std::string dir = sessionDir() + "/frozen";
  fs::create_directories(dir);
  std::ofstream(dir + "/x.txt") << "x";
  QtFixture::Options options;
  options.title = "Frozen Files";
  options.focus = "files";
  options.arguments = {"--files", dir, "x.txt"};
  QtFixture fixture(options);
  ASSERT_EQ(captureFocused(false).selectedFiles.size(), 1u);

  fixture.freeze();
  const auto start = std::chrono::steady_clock::now();
  const CapturedContext context = captureNow(false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_TRUE(context.selectedFiles.empty());
  EXPECT_EQ(context.windowTitle, "Frozen Files");
  fixture.thaw();
}

}  // namespace
}  // namespace velmo::test::x11
