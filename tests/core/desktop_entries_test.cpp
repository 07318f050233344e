#include "core/desktop_entries.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmo::desktop_entries {
namespace VELMO_UNITY_ID {

Options plainOptions() {
  Options options;
  options.desktops = {"GNOME"};
  options.languages = {"de_DE", "de"};
  options.executableExists = [](const std::string& program) { return program != "missing-program"; };
  return options;
}

std::optional<std::string> nameOf(const std::string& contents) {
  auto app = parse(contents, "x.desktop", "/apps/x.desktop", plainOptions());
  if (!app) return std::nullopt;
  return app->name;
}

TEST(DesktopEntries, WhichEntriesAreShownAndUnderWhatName) {
  struct Case {
    const char* what;
    std::string contents;
    std::optional<std::string> name;
  };
  const std::string head = "[Desktop Entry]\nType=Application\nExec=x\n";
  const Case cases[] = {
      {"a plain app", head + "Name=Calculator\n", "Calculator"},
      {"spaces around the equals sign", "[Desktop Entry]\nType = Application\nName = Files \n", "Files"},
      {"the user's language first", head + "Name=Text Editor\nName[de]=Texteditor\n", "Texteditor"},
      {"the full locale before the language", head + "Name=A\nName[de]=B\nName[de_DE]=C\n", "C"},
      {"another language is ignored", head + "Name=Maps\nName[fr]=Plans\n", "Maps"},
      {"escapes are undone", head + "Name=Tab\\sand\\\\slash\n", "Tab and\\slash"},
      {"comments and blank lines", "# a comment\n\n[Desktop Entry]\n# more\nType=Application\nName=Ok\n", "Ok"},
      {"the first of a repeated key", head + "Name=First\nName=Second\n", "First"},
      {"keys of later groups do not count", head + "Name=Main\n[Desktop Action New]\nName=New Window\n", "Main"},
      {"a link is no app", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n", std::nullopt},
      {"no type", "[Desktop Entry]\nName=Odd\n", std::nullopt},
      {"no name", head, std::nullopt},
      {"a blank name", head + "Name=  \n", std::nullopt},
      {"NoDisplay", head + "Name=Helper\nNoDisplay=true\n", std::nullopt},
      {"NoDisplay false", head + "Name=Shown\nNoDisplay=false\n", "Shown"},
      {"Hidden", head + "Name=Gone\nHidden=true\n", std::nullopt},
      {"only in another desktop", head + "Name=K\nOnlyShowIn=KDE;\n", std::nullopt},
      {"only in this desktop", head + "Name=G\nOnlyShowIn=XFCE;GNOME;\n", "G"},
      {"not in this desktop", head + "Name=N\nNotShowIn=GNOME;\n", std::nullopt},
      {"not in another desktop", head + "Name=M\nNotShowIn=KDE\n", "M"},
      {"TryExec missing", head + "Name=T\nTryExec=missing-program\n", std::nullopt},
      {"TryExec present", head + "Name=P\nTryExec=present-program\n", "P"},
      {"the main group must come first", "[Other]\nA=b\n[Desktop Entry]\nType=Application\nName=Late\n",
       std::nullopt},
      {"CRLF line ends", "[Desktop Entry]\r\nType=Application\r\nName=Windows\r\n", "Windows"},
  };
  for (const Case& c : cases) EXPECT_EQ(nameOf(c.contents), c.name) << c.what;
}

TEST(DesktopEntries, LanguageKeysOfALocale) {
  EXPECT_EQ(languageKeys("de_DE.UTF-8@euro"), (std::vector<std::string>{"de_DE@euro", "de_DE", "de@euro", "de"}));
  EXPECT_EQ(languageKeys("sv_SE.UTF-8"), (std::vector<std::string>{"sv_SE", "sv"}));
  EXPECT_EQ(languageKeys("fr"), (std::vector<std::string>{"fr"}));
  EXPECT_TRUE(languageKeys("C.UTF-8").empty());
  EXPECT_TRUE(languageKeys("POSIX").empty());
  EXPECT_TRUE(languageKeys("").empty());
}

class DesktopEntriesFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& relative, const std::string& contents) {
    const std::filesystem::path path = root_ + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << contents;
  }
  static std::string app(const std::string& name) {
    return "[Desktop Entry]\nType=Application\nExec=true\nName=" + name + "\n";
  }

  std::string root_;
};

TEST_F(DesktopEntriesFolders, TheMoreImportantFolderWinsEachIdAndSubfoldersGiveDashedIds) {
  write("user/applications/org.example.Editor.desktop", app("My Editor"));
  write("user/applications/org.example.Old.desktop", app("Old") + "Hidden=true\n");
  write("system/applications/org.example.Editor.desktop", app("Editor"));
  write("system/applications/org.example.Old.desktop", app("Old App"));
  write("system/applications/b.desktop", app("Bravo"));
  write("system/applications/a.desktop", app("Alpha"));
  write("system/applications/kde/kate.desktop", app("Kate"));
  write("system/applications/readme.txt", "not an entry");
  write("system/applications/.desktop", app("No Name File"));
  write("system/applications/big.desktop", app("Big") + std::string(1100000, '#'));

  const auto apps =
      scan({root_ + "/user/applications", root_ + "/missing/applications", root_ + "/system/applications"},
           plainOptions());
  std::vector<std::string> ids, names;
  for (const auto& a : apps) {
    ids.push_back(a.id);
    names.push_back(a.name);
  }
  // The user's entries first, then the system's in file-name order; the
  // user's hidden entry removes the system one of the same id.
  EXPECT_EQ(ids, (std::vector<std::string>{"org.example.Editor.desktop", "a.desktop", "b.desktop", "kde-kate.desktop"}));
  EXPECT_EQ(names, (std::vector<std::string>{"My Editor", "Alpha", "Bravo", "Kate"}));
  EXPECT_EQ(apps[0].path, root_ + "/user/applications/org.example.Editor.desktop");
  EXPECT_EQ(apps[3].path, root_ + "/system/applications/kde/kate.desktop");
}

TEST_F(DesktopEntriesFolders, TheFoldersComeFromTheXDGVariables) {
  const char* oldHome = std::getenv("XDG_DATA_HOME");
  const char* oldDirs = std::getenv("XDG_DATA_DIRS");
  const std::string savedHome = oldHome ? oldHome : "", savedDirs = oldDirs ? oldDirs : "";
  setenv("XDG_DATA_HOME", (root_ + "/home").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root_ + "/one:relative:" + root_ + "/two/:" + root_ + "/one").c_str(), 1);
  EXPECT_EQ(applicationDirectories(), (std::vector<std::string>{root_ + "/home/applications", root_ + "/one/applications",
                                                                 root_ + "/two/applications"}));
  unsetenv("XDG_DATA_DIRS");
  EXPECT_EQ(applicationDirectories(), (std::vector<std::string>{root_ + "/home/applications",
                                                                 "/usr/local/share/applications",
                                                                 "/usr/share/applications"}));
  if (oldHome) setenv("XDG_DATA_HOME", savedHome.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (oldDirs) setenv("XDG_DATA_DIRS", savedDirs.c_str(), 1);
}

}  // namespace
}  // namespace velmo::desktop_entries
