#include "core/file_tools.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

class FileTools : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (fs::temp_directory_path() / ("velmo-files-" + uuid::make())).string();
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (homeSet_) {
      if (savedHome_) {
        setenv("HOME", savedHome_->c_str(), 1);
      } else {
        unsetenv("HOME");
      }
    }
    fs::remove_all(folder_);
  }

  // The test's folder is the home folder until the test ends.
  void makeFolderTheHome() {
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    homeSet_ = true;
    setenv("HOME", folder_.c_str(), 1);
  }

  std::string at(const std::string& name) const { return folder_ + "/" + name; }
  std::string put(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
    return at(name);
  }
  std::string contents(const std::string& name) const { return file_io::readFile(at(name)); }
  unsigned mode(const std::string& name) const {
    struct stat info {};
    ::stat(at(name).c_str(), &info);
    return info.st_mode & 07777;
  }
  ToolContext context() const { return ToolContext{folder_}; }

  // The failure message of a run, or "" when it succeeded.
  std::string failure(const AgentTool& tool, const JSON& arguments) const {
    try {
      tool.run(arguments, context());
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::string folder_;
  std::optional<std::string> savedHome_;
  bool homeSet_ = false;
};

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (i > from) out += "\n";
    out += std::to_string(i) + "\tline " + std::to_string(i);
  }
  return out;
}

std::string linesFile(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + (i < count ? "\n" : "");
  return out;
}

TEST_F(FileTools, ReadFileWindows) {
  struct Case {
    const char* name;
    std::string content;
    JSON extra;  // offset and limit
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty file is one empty line", "", JSON::emptyObject(), "1\t"},
      {"final line feed gives an empty last line", "a\nb\n", JSON::emptyObject(), "1\ta\n2\tb\n3\t"},
      {"default window with continuation note", linesFile(1200), JSON::emptyObject(),
       numbered(1, 500) + "\n… 700 more lines. Continue with offset 501."},
      {"offset and limit", linesFile(10), JSON::object({{"offset", 3}, {"limit", 2}}),
       numbered(3, 4) + "\n… 6 more lines. Continue with offset 5."},
      {"offset 0 starts at 1", linesFile(3), JSON::object({{"offset", 0}}), numbered(1, 3)},
      {"negative offset starts at 1", linesFile(3), JSON::object({{"offset", -4}}), numbered(1, 3)},
      {"fractional offset is truncated", linesFile(3), JSON::object({{"offset", JSON::number(2.9)}}), numbered(2, 3)},
      {"offset as text is ignored", linesFile(3), JSON::object({{"offset", "2"}}), numbered(1, 3)},
      {"limit 0 gives one line", linesFile(3), JSON::object({{"limit", 0}}),
       numbered(1, 1) + "\n… 2 more lines. Continue with offset 2."},
      {"offset at the last line", linesFile(3), JSON::object({{"offset", 3}}), numbered(3, 3)},
      {"huge limit", linesFile(3), JSON::object({{"offset", 2}, {"limit", JSON::number(9.2e18)}}), numbered(2, 3)},
      {"carriage returns stay at the line ends", "a\r\nb", JSON::emptyObject(), "1\ta\r\n2\tb"},
      {"invalid UTF-8 becomes U+FFFD", "x\xFF\xFEy", JSON::emptyObject(), "1\tx\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"zero byte after the probe is read as text", std::string(8192, 'a') + std::string(1, '\0'),
       JSON::emptyObject(), "1\t" + std::string(8192, 'a') + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = put("f.txt", c.content);
    JSON arguments = c.extra;
    arguments.set("path", "f.txt");
    EXPECT_EQ(ReadFileTool().run(arguments, context()), ToolResult::ok(c.text));
  }
}

TEST_F(FileTools, ReadFileFailures) {
  put("data.bin", std::string(8191, 'a') + std::string(1, '\0'));
  put("three.txt", linesFile(3));
  put(".env", "KEY=1");
  fs::create_directories(at("sub"));
  ASSERT_EQ(::symlink(at(".env").c_str(), at("innocent.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    JSON arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"zero byte within the probe", JSON::object({{"path", "data.bin"}}), at("data.bin") + " is a binary file."},
      {"offset past the end", JSON::object({{"path", "three.txt"}, {"offset", 4}}), "The file has 3 lines."},
      {"secret file", JSON::object({{"path", ".env"}}), std::string(SecretFiles::refusal)},
      {"link to a secret file", JSON::object({{"path", "innocent.txt"}}), std::string(SecretFiles::refusal)},
      {"missing file", JSON::object({{"path", "nope.txt"}}),
       "Could not read the file \"" + at("nope.txt") + "\": No such file or directory."},
      {"folder", JSON::object({{"path", "sub"}}), "Could not read the file \"" + at("sub") + "\": Is a directory."},
      {"a pipe is refused without waiting for a writer", JSON::object({{"path", "fifo"}}),
       at("fifo") + " is not a regular file."},
      {"a device is refused", JSON::object({{"path", "/dev/zero"}}), "/dev/zero is not a regular file."},
      {"missing path", JSON::emptyObject(), "Missing \"path\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(ReadFileTool(), c.arguments), c.message);
  }
}

TEST_F(FileTools, ReadFileCutsLongOutputKeepingTheNote) {
  std::string content;
  for (int i = 0; i < 600; ++i) content += std::string(99, 'x') + "\n";
  put("long.txt", content);
  const ToolResult result = ReadFileTool().run(JSON::object({{"path", "long.txt"}}), context());
  EXPECT_NE(result.text.find(" characters omitted] …"), std::string::npos);
  EXPECT_TRUE(result.text.ends_with("\n500\t" + std::string(99, 'x') + "\n… 101 more lines. Continue with offset 501."));
  EXPECT_TRUE(result.text.starts_with("1\txxx"));
}

TEST_F(FileTools, ReadFileWithAHugeLineKeepsOnlyWhatItShows) {
  // One 20 MB line: the window is kept as its start and end, and the cut
  // still counts every character left out.
  put("huge.txt", std::string(20000000, 'x') + "\nend");
  const ToolResult result = ReadFileTool().run(JSON::object({{"path", "huge.txt"}, {"limit", 1}}), context());
  const std::string note = "\n… 1 more lines. Continue with offset 2.";
  const std::size_t noteLength = text::graphemeCount(note);
  // "1\t" + 20000000 characters + the note, less the 30000 kept.
  const std::size_t length = 2 + 20000000 + noteLength;
  EXPECT_EQ(result.text, "1\t" + std::string(14998, 'x') + "\n\n… [" + std::to_string(length - 30000) +
                             " characters omitted] …\n\n" + std::string(15000 - noteLength, 'x') + note);
}

TEST_F(FileTools, ListDirectory) {
  put("b", "");
  put("B", "");
  put(".hidden", "");
  put("\xC3\xA9t\xC3\xA9", "");
  fs::create_directories(at("c"));
  fs::create_directories(at("empty"));
  ASSERT_EQ(::symlink(at("c").c_str(), at("link").c_str()), 0);
  struct Case {
    const char* name;
    JSON arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"working directory by default", JSON::emptyObject(), ".hidden\nB\nb\nc/\nempty/\nlink\n\xC3\xA9t\xC3\xA9"},
      {"path that is not a string", JSON::object({{"path", 3}}), ".hidden\nB\nb\nc/\nempty/\nlink\n\xC3\xA9t\xC3\xA9"},
      {"empty folder", JSON::object({{"path", "empty"}}), "(empty)"},
      {"absolute path", JSON::object({{"path", at("c")}}), "(empty)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListDirectoryTool().run(c.arguments, context()), ToolResult::ok(c.text));
  }
  EXPECT_EQ(failure(ListDirectoryTool(), JSON::object({{"path", "nope"}})),
            "Could not list the folder \"" + at("nope") + "\": No such file or directory.");
  EXPECT_EQ(failure(ListDirectoryTool(), JSON::object({{"path", "b"}})),
            "Could not list the folder \"" + at("b") + "\": Not a directory.");
}

// A name with a line break, a control character or bytes that are no UTF-8
// is listed in a form the model can give back: each tool then reaches that
// very file (no second one beside it), also inside a folder so named.
TEST_F(FileTools, UnusualNamesAreListedInAFormTheToolsTakeBack) {
  fs::create_directories(at("names/new\nfolder"));
  struct Case {
    std::string name, shown;
  };
  const std::vector<Case> cases = {
      {"two\nlines.txt", "$'two\\nlines.txt'"},
      {"tab\there", "$'tab\\there'"},
      {"caf\xE9.txt", "$'caf\\xe9.txt'"},
      {"bad\xFF\xFE", "$'bad\\xff\\xfe'"},
      {"line\u2028sep", "$'line\\u2028sep'"},
      {"esc\x1b[31m", "$'esc\\x1b[31m'"},
      {"$'looks quoted'", "$'$\\'looks quoted\\''"},
      {"new\nfolder/inner.txt", "$'new\\nfolder'/inner.txt"},
      {"it's \\ plain", "it's \\ plain"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) put("names/" + cases[i].name, "file " + std::to_string(i) + "\n");
  EXPECT_EQ(ListDirectoryTool().run(JSON::object({{"path", "names"}}), context()).text,
            "$'$\\'looks quoted\\''\n$'bad\\xff\\xfe'\n$'caf\\xe9.txt'\n$'esc\\x1b[31m'\n$'line\\u2028sep'\n"
            "$'new\\nfolder'/\n$'tab\\there'\n$'two\\nlines.txt'\nit's \\ plain");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.shown);
    const std::string path = "names/" + c.shown;
    EXPECT_EQ(ReadFileTool().run(JSON::object({{"path", path}}), context()),
              ToolResult::ok("1\tfile " + std::to_string(i) + "\n2\t"));
    EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", path}, {"old_string", "file"}, {"new_string", "edited"}})),
              "");
    EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", path}, {"content", contents("names/" + c.name) + "+"}})),
              "");
    EXPECT_EQ(contents("names/" + c.name), "edited " + std::to_string(i) + "\n+");
  }
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(at("names"))) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, cases.size());
}

// A name that only looks like the quoted form (as another tool, the shell or
// the user gives it: a file really named "$'notes'") stands for itself: the
// form is read only for a name that needs it, so the file beside it whose
// name the form would spell is never the one read or replaced.
TEST_F(FileTools, ANameThatOnlyLooksQuotedIsThatFile) {
  struct Case {
    std::string name, twin;
  };
  const std::vector<Case> cases = {
      {"$'notes'", "notes"}, {"$'caf\\u00e9.txt'", "caf\u00e9.txt"}, {"$'a\\x20b'", "a b"}, {"$'\\101'", "A"}};
  fs::create_directories(at("names"));
  for (const auto& c : cases) {
    put("names/" + c.name, "real\n");
    put("names/" + c.twin, "twin\n");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "names/" + c.name;
    EXPECT_EQ(ReadFileTool().run(JSON::object({{"path", path}}), context()), ToolResult::ok("1\treal\n2\t"));
    EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", path}, {"content", "written\n"}})), "");
    EXPECT_EQ(contents("names/" + c.name), "written\n");
    EXPECT_EQ(contents("names/" + c.twin), "twin\n");
  }
}

TEST_F(FileTools, ListDirectoryCap) {
  fs::create_directories(at("many"));
  for (int i = 0; i < 501; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    put(std::string("many/") + name, "");
  }
  const ToolResult result = ListDirectoryTool().run(JSON::object({{"path", "many"}}), context());
  EXPECT_TRUE(result.text.starts_with("f000\nf001\n"));
  EXPECT_TRUE(result.text.ends_with("\nf499\n… 1 more"));
}

TEST_F(FileTools, ViewImage) {
  put("pic.PNG", "png bytes");
  put("photo.jpeg", "jpeg bytes");
  put("pic.dat", "\x89PNG");
  put("noext", "x");
  ::truncate(put("big.png", "").c_str(), 20000000);
  ::truncate(put("edge.webp", "").c_str(), 19999999);
  fs::create_directories(at("dir.gif"));
  ASSERT_EQ(::mkfifo(at("pipe.png").c_str(), 0600), 0);

  EXPECT_EQ(ViewImageTool().run(JSON::object({{"path", "pic.PNG"}}), context()),
            (ToolResult{"Attached pic.PNG.", {ToolImage{"png bytes", "image/png"}}, false}));
  EXPECT_EQ(ViewImageTool().run(JSON::object({{"path", "photo.jpeg"}}), context()),
            (ToolResult{"Attached photo.jpeg.", {ToolImage{"jpeg bytes", "image/jpeg"}}, false}));
  const ToolResult edge = ViewImageTool().run(JSON::object({{"path", "edge.webp"}}), context());
  ASSERT_EQ(edge.images.size(), 1u);
  EXPECT_EQ(edge.images[0].data.size(), 19999999u);
  EXPECT_EQ(edge.images[0].mimeType, "image/webp");

  struct Case {
    const char* path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"pic.dat", "Only PNG, JPEG, GIF and WebP images are supported."},
      {"noext", "Only PNG, JPEG, GIF and WebP images are supported."},
      {"big.png", "The image is larger than 20 MB."},
      {"pipe.png", at("pipe.png") + " is not a regular file."},
      {"dir.gif", "Could not read the file \"" + at("dir.gif") + "\": Is a directory."},
      {"missing.gif", "Could not read the file \"" + at("missing.gif") + "\": No such file or directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure(ViewImageTool(), JSON::object({{"path", c.path}})), c.message);
  }
}

// A hard link is the key file itself under another name: refused wherever it
// is, read by path or by what was opened.
TEST_F(FileTools, HardLinksToKeyFilesAreRefused) {
  makeFolderTheHome();
  fs::create_directories(at(".ssh"));
  fs::create_directories(at("notes"));
  put(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  put("photo.png", "png bytes");
  put("plain.txt", "plain words");
  ASSERT_EQ(::link(at(".ssh/id_ed25519").c_str(), at("notes/todo.txt").c_str()), 0);
  ASSERT_EQ(::link(at(".ssh/id_ed25519").c_str(), at("notes/key.png").c_str()), 0);
  ASSERT_EQ(::link(at("plain.txt").c_str(), at("notes/plain.txt").c_str()), 0);
  ASSERT_EQ(::link(at("photo.png").c_str(), at("notes/photo.png").c_str()), 0);

  EXPECT_EQ(failure(ReadFileTool(), JSON::object({{"path", "notes/todo.txt"}})), std::string(SecretFiles::refusal));
  EXPECT_EQ(failure(ViewImageTool(), JSON::object({{"path", "notes/key.png"}})), std::string(SecretFiles::refusal));
  // Ordinary files with two names are read as ever.
  EXPECT_EQ(ReadFileTool().run(JSON::object({{"path", "notes/plain.txt"}}), context()),
            ToolResult::ok("1\tplain words"));
  EXPECT_EQ(failure(ViewImageTool(), JSON::object({{"path", "notes/photo.png"}})), "");
}

// view_image runs without approval, so the key-file rule must hold for it
// as for read_file: by the path and by where a link leads.
TEST_F(FileTools, ViewImageRefusesSecretFiles) {
  fs::create_directories(at(".ssh"));
  put(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  put(".ssh/avatar.png", "png bytes");
  put("server.pem", "-----BEGIN PRIVATE KEY-----");
  put(".env.png", "png bytes");
  ASSERT_EQ(::symlink(at(".ssh/id_ed25519").c_str(), at("key.png").c_str()), 0);
  ASSERT_EQ(::symlink(at("server.pem").c_str(), at("cert.jpg").c_str()), 0);
  fs::create_directories(at("pics"));
  ASSERT_EQ(::symlink(at(".ssh").c_str(), at("pics/keys").c_str()), 0);
  put("ssh-free.png", "png bytes");
  ASSERT_EQ(::symlink(at("ssh-free.png").c_str(), at("plain-link.png").c_str()), 0);

  for (const char* path : {"key.png", "cert.jpg", ".ssh/avatar.png", ".env.png", "pics/keys/avatar.png"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(failure(ViewImageTool(), JSON::object({{"path", path}})), std::string(SecretFiles::refusal));
  }
  // A link to an ordinary picture still works.
  EXPECT_EQ(ViewImageTool().run(JSON::object({{"path", "plain-link.png"}}), context()),
            (ToolResult{"Attached plain-link.png.", {ToolImage{"png bytes", "image/png"}}, false}));
}

// edit_file may change files, and its answers ("appears 3 times", "wasn't
// found") would tell the model what a key file holds: the key-file rule
// holds for it as for read_file, and the file stays as it was.
TEST_F(FileTools, EditFileRefusesSecretFiles) {
  fs::create_directories(at(".ssh"));
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\naaaa\n";
  put(".ssh/id_ed25519", key);
  put(".env", "TOKEN=aaaa\n");
  put("server.pem", "-----BEGIN PRIVATE KEY-----\naaaa\n");
  ASSERT_EQ(::symlink(at(".ssh/id_ed25519").c_str(), at("innocent.txt").c_str()), 0);
  fs::create_directories(at("notes"));
  ASSERT_EQ(::symlink(at(".ssh").c_str(), at("notes/keys").c_str()), 0);
  struct Case {
    const char* path;
    const char* oldString;
  } cases[] = {
      {".env", "a"},                       // several matches
      {".env", "TOKEN=aaaa"},              // one match: would be rewritten
      {".env", "TOKEN=b"},                 // none: "wasn't found" gives a letter away
      {"server.pem", "a"},
      {".ssh/id_ed25519", "aaaa"},
      {"innocent.txt", "a"},               // a link to a key under an innocent name
      {"notes/keys/id_ed25519", "a"},      // a key reached through a linked folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", c.path}, {"old_string", c.oldString}, {"new_string", "X"}})),
              std::string(SecretFiles::refusal));
  }
  EXPECT_EQ(contents(".ssh/id_ed25519"), key);
  EXPECT_EQ(contents(".env"), "TOKEN=aaaa\n");
  EXPECT_EQ(contents("server.pem"), "-----BEGIN PRIVATE KEY-----\naaaa\n");
}

// One key-file rule for the three tools that take a file by its path: what
// read_file refuses to read, write_file refuses to overwrite (or to create
// where keys live) and edit_file to change, and the files stay as they were.
// Ordinary files and links to them are read, written and edited as ever.
TEST_F(FileTools, ReadWriteAndEditRefuseTheSameKeyFiles) {
  makeFolderTheHome();
  fs::create_directories(at(".ssh"));
  fs::create_directories(at("notes"));
  const std::string authorized = "ssh-ed25519 AAAA me@laptop\n";
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n";
  put(".ssh/authorized_keys", authorized);
  put(".ssh/id_ed25519", key);
  put("server.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  put(".env", "TOKEN=AAAA\n");
  ASSERT_EQ(::symlink(at(".ssh/id_ed25519").c_str(), at("innocent.txt").c_str()), 0);
  ASSERT_EQ(::symlink(at(".ssh").c_str(), at("notes/keys").c_str()), 0);
  ASSERT_EQ(::link(at(".ssh/authorized_keys").c_str(), at("notes/todo.txt").c_str()), 0);
  const std::vector<std::string> secret = {
      ".ssh/authorized_keys",        "~/.ssh/authorized_keys", "server.pem", ".env",
      "innocent.txt",                // a link to a key under an innocent name
      "notes/keys/authorized_keys",  // a key reached through a linked folder
      "notes/todo.txt",              // a hard link: the key file under another name
      "notes/keys/new_key",          // not there yet: writing would put it among the keys
  };
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> tools = {
      {"read_file", [&](const std::string& path) { return failure(ReadFileTool(), JSON::object({{"path", path}})); }},
      {"write_file",
       [&](const std::string& path) {
         return failure(WriteFileTool(), JSON::object({{"path", path}, {"content", "ssh-ed25519 AAAA intruder\n"}}));
       }},
      {"edit_file",
       [&](const std::string& path) {
         return failure(EditFileTool(),
                        JSON::object({{"path", path}, {"old_string", "AAAA"}, {"new_string", "BBBB"}}));
       }},
  };
  for (const auto& path : secret) {
    for (const auto& [name, run] : tools) EXPECT_EQ(run(path), std::string(SecretFiles::refusal)) << name << " " << path;
  }
  EXPECT_EQ(contents(".ssh/authorized_keys"), authorized);
  EXPECT_EQ(contents(".ssh/id_ed25519"), key);
  EXPECT_EQ(contents("server.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  EXPECT_EQ(contents(".env"), "TOKEN=AAAA\n");
  EXPECT_FALSE(fs::exists(at(".ssh/new_key")));
  EXPECT_TRUE(fs::is_symlink(at("innocent.txt")));

  put("plain.txt", "AAAA\n");
  ASSERT_EQ(::symlink(at("plain.txt").c_str(), at("plain-link.txt").c_str()), 0);
  for (const char* path : {"plain.txt", "plain-link.txt"}) {
    for (const auto& [name, run] : tools) EXPECT_EQ(run(path), "") << name << " " << path;
  }
}

TEST_F(FileTools, ViewImageTypes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"png", "image/png"},   {"PNG", "image/png"},   {"jpg", "image/jpeg"}, {"JPeG", "image/jpeg"},
      {"gif", "image/gif"},   {"webp", "image/webp"}, {"heic", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [extension, type] : cases) EXPECT_EQ(ViewImageTool::mimeType(extension), type) << extension;
}

TEST_F(FileTools, WriteFile) {
  struct Case {
    std::string path, content, message;
  };
  const std::vector<Case> cases = {
      {"new/deeper/file.txt", "hello", "Wrote 5 bytes to " + at("new/deeper/file.txt") + "."},
      {"empty.txt", "", "Wrote 0 bytes to " + at("empty.txt") + "."},
      {"e.txt", "\xC3\xA9", "Wrote 2 bytes to " + at("e.txt") + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WriteFileTool().run(JSON::object({{"path", c.path}, {"content", c.content}}), context()),
              ToolResult::ok(c.message));
    EXPECT_EQ(contents(c.path), c.content);
  }
  EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", "x"}})), "Missing \"content\".");
  EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"content", "x"}})), "Missing \"path\".");
}

// Names with line breaks or bytes that are no UTF-8 are answered in the
// $'…' form list_directory uses.
TEST_F(FileTools, WriteAndEditNameUnusualFilesInTheQuotedForm) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"two\nlines.txt", "$'two\\nlines.txt'"},
      {"caf\xff.txt", "$'caf\\xff.txt'"},
      {"plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(WriteFileTool().run(JSON::object({{"path", c.shown}, {"content", "a"}}), context()).text,
              "Wrote 1 bytes to " + at(c.shown) + ".");
    EXPECT_EQ(EditFileTool().run(JSON::object({{"path", c.shown}, {"old_string", "a"}, {"new_string", "b"}}), context()).text,
              "Edited " + at(c.shown) + ".");
    EXPECT_EQ(contents(c.name), "b");
  }
}

TEST_F(FileTools, WriteAndEditKeepPermissionBits) {
  put("run.sh", "#!/bin/sh\necho old\n");
  ::chmod(at("run.sh").c_str(), 0754);
  EditFileTool().run(JSON::object({{"path", "run.sh"}, {"old_string", "old"}, {"new_string", "new"}}), context());
  EXPECT_EQ(mode("run.sh"), 0754u);
  EXPECT_EQ(contents("run.sh"), "#!/bin/sh\necho new\n");
  WriteFileTool().run(JSON::object({{"path", "run.sh"}, {"content", "#!/bin/sh\n"}}), context());
  EXPECT_EQ(mode("run.sh"), 0754u);
  EXPECT_EQ(contents("run.sh"), "#!/bin/sh\n");
}

// An extended attribute of the file, or "-" when it has none.
std::string attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "-" : std::string(value, static_cast<std::size_t>(n));
}

// An access ACL as the system stores it: owner rw, user 1000 rw, group r,
// mask rw, others r.
std::string aclGivingUser1000Write() {
  const unsigned char acl[] = {2, 0, 0, 0,                         // version
                               0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,  // owner
                               0x02, 0, 6, 0, 0xe8, 0x03, 0, 0,        // user 1000
                               0x04, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  // group
                               0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,  // mask
                               0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff}; // others
  return std::string(reinterpret_cast<const char*>(acl), sizeof acl);
}

// What a file carries beside its text survives write_file and edit_file:
// the tags tag_files sets, ACL entries, the owner when root edits another
// user's file, and every other hard-linked name sees the new text.
TEST_F(FileTools, WriteAndEditKeepWhatTheFileCarries) {
  const std::string acl = aclGivingUser1000Write();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> give;
    std::function<void(const std::string&)> check;
  };
  const Case cases[] = {
      {"tags.txt",
       [](const std::string& p) { ASSERT_EQ(::setxattr(p.c_str(), "user.xdg.tags", "Work,Urgent", 11, 0), 0); },
       [](const std::string& p) { EXPECT_EQ(attribute(p, "user.xdg.tags"), "Work,Urgent"); }},
      {"shared.txt",
       [&](const std::string& p) {
         ASSERT_EQ(::setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
       },
       [&](const std::string& p) { EXPECT_EQ(attribute(p, "system.posix_acl_access"), acl); }},
      // A folder whose default ACL a new file would take: the file had none.
      {"inherits/plain.txt",
       [](const std::string& p) { ASSERT_EQ(::removexattr(p.c_str(), "system.posix_acl_access"), 0); },
       [](const std::string& p) { EXPECT_EQ(attribute(p, "system.posix_acl_access"), "-"); }},
      {"theirs.txt",
       [](const std::string& p) {
         if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
         ASSERT_EQ(::chown(p.c_str(), 4242, 4343), 0);
       },
       [](const std::string& p) {
         struct stat info {};
         ASSERT_EQ(::stat(p.c_str(), &info), 0);
         EXPECT_EQ(info.st_uid, 4242u);
         EXPECT_EQ(info.st_gid, 4343u);
       }},
      {"linked.txt", [this](const std::string& p) { ASSERT_EQ(::link(p.c_str(), at("second name.txt").c_str()), 0); },
       [this](const std::string& p) {
         EXPECT_EQ(contents("second name.txt"), file_io::readFile(p));
         struct stat one {}, two {};
         ASSERT_EQ(::stat(p.c_str(), &one), 0);
         ASSERT_EQ(::stat(at("second name.txt").c_str(), &two), 0);
         EXPECT_EQ(one.st_ino, two.st_ino);
       }},
  };
  fs::create_directories(at("inherits"));
  ASSERT_EQ(::setxattr(at("inherits").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = put(c.name, "draft one\n");
    ::chmod(p.c_str(), 0664);
    c.give(p);
    if (::testing::Test::IsSkipped()) continue;
    EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", c.name}, {"old_string", "one"}, {"new_string", "two"}})),
              "");
    EXPECT_EQ(contents(c.name), "draft two\n");
    c.check(p);
    EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", c.name}, {"content", "final\n"}})), "");
    EXPECT_EQ(contents(c.name), "final\n");
    c.check(p);
    EXPECT_EQ(mode(c.name), 0664u);
  }
  // Nothing is left beside them.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"inherits", "linked.txt", "second name.txt", "shared.txt", "tags.txt", "theirs.txt"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(at("inherits")), fs::directory_iterator()), 1);
}

// A file no one may write (0444, or one this user may not write) is left
// as it was by write_file and edit_file, also through a link, and they say
// why; for root too, whom the permission bits don't stop.
TEST_F(FileTools, ReadOnlyFilesAreLeftAsTheyWere) {
  struct Case {
    const char* name;
    unsigned mode;
  };
  const Case cases[] = {{"notes.txt", 0444}, {"mine.txt", 0400}, {"tool.sh", 0555}};
  for (const auto& c : cases) {
    put(c.name, "keep me\n");
    ASSERT_EQ(::chmod(at(c.name).c_str(), c.mode), 0);
  }
  ASSERT_EQ(::symlink("notes.txt", at("to notes.txt").c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"notes.txt", "notes.txt"}, {"mine.txt", "mine.txt"}, {"tool.sh", "tool.sh"}, {"to notes.txt", "notes.txt"}};
  for (const auto& [path, file] : paths) {
    SCOPED_TRACE(path);
    const std::string refusal = at(path) + " is read-only; Velmo won't change it.";
    EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", path}, {"content", "replaced"}})), refusal);
    EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", path}, {"old_string", "keep"}, {"new_string", "lose"}})),
              refusal);
    EXPECT_EQ(contents(file), "keep me\n");
  }
  EXPECT_TRUE(fs::is_symlink(at("to notes.txt")));
  EXPECT_EQ(mode("notes.txt"), 0444u);
  // Writable by its owner only (0644, 0600): changed as before.
  put("open.txt", "keep me\n");
  ASSERT_EQ(::chmod(at("open.txt").c_str(), 0600), 0);
  EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", "open.txt"}, {"old_string", "keep"}, {"new_string", "x"}})),
            "");
  EXPECT_EQ(contents("open.txt"), "x me\n");
}

// A link that leads to no file yet is written through, as read_file reads
// through links: the file is made where it leads and the link stays. Where
// it leads is held to the key-file rule like any other path; a folder that
// isn't there is an error, and a loop of links too.
TEST_F(FileTools, ALinkToNothingYetIsWrittenThrough) {
  makeFolderTheHome();
  fs::create_directories(at("drafts"));
  fs::create_directories(at(".ssh"));
  ASSERT_EQ(::symlink("drafts/notes.txt", at("notes.txt").c_str()), 0);
  ASSERT_EQ(::symlink("notes.txt", at("chain.txt").c_str()), 0);
  ASSERT_EQ(::symlink(at("drafts/plan.txt").c_str(), at("plan.txt").c_str()), 0);
  ASSERT_EQ(::symlink(".ssh/id_new", at("innocent.txt").c_str()), 0);
  ASSERT_EQ(::symlink("missing/x.txt", at("nowhere.txt").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", at("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", at("loop-b").c_str()), 0);

  EXPECT_EQ(failure(ReadFileTool(), JSON::object({{"path", "notes.txt"}})),
            "Could not read the file \"" + at("notes.txt") + "\": No such file or directory.");
  EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", "notes.txt"}, {"old_string", "a"}, {"new_string", "b"}})),
            "Could not read the file \"" + at("notes.txt") + "\": No such file or directory.");
  struct Case {
    const char* path;
    const char* target;
  };
  const Case written[] = {{"chain.txt", "drafts/notes.txt"}, {"plan.txt", "drafts/plan.txt"}};
  for (const auto& c : written) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", c.path}, {"content", "first draft\n"}})), "");
    EXPECT_EQ(contents(c.target), "first draft\n");
    EXPECT_TRUE(fs::is_symlink(at(c.path)));
    EXPECT_EQ(ReadFileTool().run(JSON::object({{"path", c.path}}), context()).text, "1\tfirst draft\n2\t");
  }
  EXPECT_TRUE(fs::is_symlink(at("notes.txt")));

  EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", "innocent.txt"}, {"content", "ssh-ed25519 AAAA\n"}})),
            std::string(SecretFiles::refusal));
  EXPECT_FALSE(fs::exists(at(".ssh/id_new")));
  EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", "nowhere.txt"}, {"content", "x"}})),
            "Could not write the file \"" + at("missing/x.txt") + "\": No such file or directory.");
  EXPECT_EQ(failure(WriteFileTool(), JSON::object({{"path", "loop-a"}, {"content", "x"}})),
            "Could not write the file \"" + at("loop-a") + "\": Too many levels of symbolic links.");
  for (const char* link : {"innocent.txt", "nowhere.txt", "loop-a"}) EXPECT_TRUE(fs::is_symlink(at(link))) << link;
}

TEST_F(FileTools, EditFile) {
  struct Case {
    const char* name;
    std::string content;
    std::string oldString, newString;
    std::string message;  // of the result or of the failure
    std::string after;
  };
  const std::vector<Case> cases = {
      {"one occurrence", "aaa", "aa", "X", "Edited " + at("f.txt") + ".", "Xa"},
      {"several occurrences", "aaa", "a", "X", "old_string appears 3 times; include more surrounding text.", "aaa"},
      {"case is exact", "hello", "Hello", "X", "old_string wasn't found.", "hello"},
      {"empty old_string", "hello", "", "X", "old_string is empty.", "hello"},
      {"replacement may be empty", "a-b", "-", "", "Edited " + at("f.txt") + ".", "ab"},
      {"not UTF-8", "\xFF" "abc", "abc", "X", "Could not read the file \"" + at("f.txt") + "\" as UTF-8 text.",
       "\xFF" "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("f.txt", c.content);
    const JSON arguments = JSON::object({{"path", "f.txt"}, {"old_string", c.oldString}, {"new_string", c.newString}});
    std::string message;
    try {
      message = EditFileTool().run(arguments, context()).text;
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(contents("f.txt"), c.after);
  }
  // A file past the cap is refused by its size, before it is read.
  ::truncate(put("huge.txt", "").c_str(), static_cast<off_t>(EditFileTool::largestFile + 1));
  EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", "huge.txt"}, {"old_string", "a"}, {"new_string", "b"}})),
            "The file is larger than 64 MB, too large to edit this way. Use a command (bash) for files this size.");
  EXPECT_EQ(fs::file_size(at("huge.txt")), EditFileTool::largestFile + 1);
  // One of exactly the cap is still read.
  ::truncate(put("edge.txt", "").c_str(), static_cast<off_t>(EditFileTool::largestFile));
  EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", "edge.txt"}, {"old_string", "a"}, {"new_string", "b"}})),
            "old_string wasn't found.");

  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", "fifo"}, {"old_string", "a"}, {"new_string", "b"}})),
            at("fifo") + " is not a regular file.");
  EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", "f.txt"}, {"new_string", "b"}})), "Missing \"old_string\".");
  EXPECT_EQ(failure(EditFileTool(), JSON::object({{"path", "f.txt"}, {"old_string", "b"}})), "Missing \"new_string\".");
}

TEST(StandardTools, ListAndDefinitions) {
  const auto& tools = StandardTools::all();
  EXPECT_EQ(&tools, &StandardTools::all());
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool->name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"read_file", "list_directory", "view_image", "write_file", "edit_file", "bash"}));

  struct Case {
    std::string definition;
    bool requiresApproval;
  };
  const std::vector<Case> cases = {
      {R"({"description":"Read a UTF-8 text file. Returns numbered lines. Use offset/limit for long files. Use view_image for pictures.","name":"read_file","parameters":{"properties":{"limit":{"description":"Maximum lines to return (default 500).","type":"integer"},"offset":{"description":"1-based line to start at.","type":"integer"},"path":{"description":"Absolute, ~/, or relative to the working directory.","type":"string"}},"required":["path"],"type":"object"},"type":"function"})",
       false},
      {R"({"description":"List a directory. Folders end with /.","name":"list_directory","parameters":{"properties":{"path":{"description":"Defaults to the working directory.","type":"string"}},"type":"object"},"type":"function"})",
       false},
      {R"({"description":"Look at a PNG, JPEG, GIF or WebP image file.","name":"view_image","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"},"type":"function"})",
       false},
      {R"({"description":"Create or overwrite a text file. Creates missing folders.","name":"write_file","parameters":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],"type":"object"},"type":"function"})",
       true},
      {R"({"description":"Replace one exact occurrence of old_string with new_string in a file. old_string must match exactly once.","name":"edit_file","parameters":{"properties":{"new_string":{"type":"string"},"old_string":{"type":"string"},"path":{"type":"string"}},"required":["path","old_string","new_string"],"type":"object"},"type":"function"})",
       true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(tools[i]->definition().encodedString(), cases[i].definition);
    EXPECT_EQ(tools[i]->requiresApproval(), cases[i].requiresApproval);
  }
  EXPECT_TRUE(tools[5]->requiresApproval());
}

}  // namespace
}  // namespace velmo
