#include "app/orb/finder_selection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

TEST(FinderSelection, NamesArePlacedInTheLocationFolder) {
  struct Case {
    const char* name;
    std::string location;
    std::vector<std::string> names;
    std::vector<std::string> paths;
  } cases[] = {
      {"names in a folder", "/home/ann/Documents", {"a.txt", "My File.pdf"},
       {"/home/ann/Documents/a.txt", "/home/ann/Documents/My File.pdf"}},
      {"a file URL as location", "file:///tmp/some%20dir", {"x"}, {"/tmp/some dir/x"}},
      {"full paths stand for themselves", "", {"/etc/hosts", " file:///etc/passwd "}, {"/etc/hosts", "/etc/passwd"}},
      {"trimmed and empty pieces dropped", " /srv ", {"  b.txt\n", "", "  "}, {"/srv/b.txt"}},
      {"no location: bare names are dropped", "Documents", {"a.txt"}, {}},
      {"duplicates once, order kept", "/d", {"b", "a", "b"}, {"/d/b", "/d/a"}},
      {"names with a slash are not joined", "/d", {"x/y"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FinderSelection::resolve(c.location, c.names), c.paths) << c.name;
}

TEST(FinderSelection, FileSizesAreWrittenInDecimalUnits) {
  setenv("LANG", "en_US.UTF-8", 1);
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "Zero KB"},        {1, "1 byte"},         {999, "999 bytes"},      {1000, "1 KB"},
               {1499, "1 KB"},        {1500, "2 KB"},        {999499, "999 KB"},      {999500, "1 MB"},
               {1200000, "1.2 MB"},   {1250000, "1.2 MB"},   {1000000, "1 MB"},       {3456789012, "3.46 GB"},
               {2000000000000, "2 TB"}};
  for (const Case& c : cases) EXPECT_EQ(FinderSelection::formatFileSize(c.bytes), c.text) << c.bytes;
}

TEST(FinderSelection, DescribesFoldersFilesAndMissingPaths) {
  const std::string dir = testing::testHome() + "/describe";
  fs::create_directories(dir + "/Sub Folder");
  std::ofstream(dir + "/notes.txt") << std::string(1200, 'x');
  std::ofstream(dir + "/blob.zzunknown") << "\x01\x02";

  // "<path> (folder, modified <date>)": no size for a folder.
  const std::string folder = FinderSelection::describe(dir + "/Sub Folder");
  EXPECT_EQ(folder.rfind(dir + "/Sub Folder (folder, modified ", 0), 0u) << folder;
  EXPECT_EQ(folder.back(), ')');
  const std::string file = FinderSelection::describe(dir + "/notes.txt");
  EXPECT_EQ(file.rfind(dir + "/notes.txt (", 0), 0u) << file;
  EXPECT_NE(file.find(", 1 KB, modified "), std::string::npos) << file;
  EXPECT_EQ(file.find("(file,"), std::string::npos) << file;  // the text type has a description
  const std::string unknown = FinderSelection::describe(dir + "/blob.zzunknown");
  EXPECT_NE(unknown.find(" (file, 2 bytes, modified "), std::string::npos) << unknown;
  EXPECT_EQ(FinderSelection::describe(dir + "/gone.txt"), dir + "/gone.txt (file)");
}

TEST(FinderSelection, FileManagersAreKnownByTheirDesktopEntryOrClass) {
  RunningApplication app;
  EXPECT_FALSE(FinderSelection::isFileManager(app));
  app.categories = "GTK;Utility;FileManager;";
  EXPECT_TRUE(FinderSelection::isFileManager(app));
  app.categories = "Utility;";
  app.windowClass = "Thunar";
  EXPECT_TRUE(FinderSelection::isFileManager(app));
  app.windowClass = "Mousepad";
  EXPECT_FALSE(FinderSelection::isFileManager(app));
  app.bundleIdentifier = "org.gnome.Nautilus";
  EXPECT_TRUE(FinderSelection::isFileManager(app));
}

}  // namespace
}  // namespace velmo
