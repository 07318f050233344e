#include "core/watched_folders.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/uuid.h"
#include "document_fixtures.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::vector<std::size_t> lengths(const std::vector<std::string>& chunks) {
  std::vector<std::size_t> out;
  for (const auto& chunk : chunks) out.push_back(text::graphemeCount(chunk));
  return out;
}

TEST(WatchedFolders, Chunks) {
  const std::string a600(600, 'a'), b600(600, 'b'), c700(700, 'c');
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {"two paragraphs of 600", a600 + "\n\n" + b600, {1202}},
      {"one paragraph of 2500", std::string(2500, 'x'), {1200, 1200, 100}},
      {"two paragraphs of 700", c700 + "\n\n" + c700, {700, 700}},
      {"white space only", "  \n\n \t\n", {}},
      {"empty", "", {}},
      {"a long paragraph after a short one", "short\n\n" + std::string(1300, 'y'), {5, 1200, 100}},
      {"grapheme clusters", [] {
         std::string s;
         for (int i = 0; i < 1300; ++i) s += "e\u0301";
         return s;
       }(),
       {1200, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lengths(WatchedFolders::chunks(c.text, 1200)), c.lengths);
  }
  EXPECT_EQ(WatchedFolders::chunks("A\n\n\n\nB", 1200), std::vector<std::string>{"A\n\n\n\nB"});
  EXPECT_EQ(WatchedFolders::chunks(a600 + "\n\n" + b600, 1200)[0], a600 + "\n\n" + b600);
  // A chunk flushed for length is kept as it is, white space and all.
  EXPECT_EQ(WatchedFolders::chunks(std::string(700, ' ') + "\n\n" + c700, 1200),
            (std::vector<std::string>{std::string(700, ' '), c700}));
}

TEST(WatchedFolders, Detail) {
  EXPECT_EQ(WatchedFolders::abbreviatingHome("/Users/sam/Documents", "/Users/sam"), "~/Documents");
  EXPECT_EQ(WatchedFolders::abbreviatingHome("/Users/sam/Documents", "/Users/sa"), "~m/Documents");
  EXPECT_EQ(WatchedFolders::abbreviatingHome("/h/x/h/y", "/h"), "~/x~/y");
  EXPECT_EQ(WatchedFolders::abbreviatedDate(*dates::parseISO8601("2025-03-04T12:00:00Z"), "en_US"), "Mar 4, 2025");
}

class WatchedFolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (fs::temp_directory_path() / ("velmo-watched-" + uuid::make())).string();
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string put(const std::string& relative, const std::string& bytes) const {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string folder(const std::string& relative) const {
    fs::create_directories(fs::path(root_) / relative);
    return (fs::path(root_) / relative).string();
  }
  WatchedFolders::Options options() const {
    WatchedFolders::Options o;
    o.homeDirectory = root_;
    o.locale = "en_US";
    return o;
  }

  std::string root_;
};

TEST_F(WatchedFolderTree, ReadsOnlyWhatItShould) {
  const std::string docs = folder("docs");
  put("docs/a.txt", "Alpha text");
  put("docs/Notes.MD", "# Notes\n\nSecond paragraph");
  put("docs/sub/deep/c.csv", "a,b\n1,2");
  put("docs/report.pdf", test::pdfDocument({"Quarterly figures"}));
  put("docs/report.docx", test::docxPackage(test::documentXML({"Word text"})));
  put("docs/letter.rtf", test::rtfDocument({"Dear Sam"}));
  put("docs/page.html", "<p>Web page</p>");
  put("docs/blank.txt", " \n\t\n");           // counted, no passage
  put("docs/empty.txt", "");                   // no text: not counted
  put("docs/binary.txt", std::string("\0\1\2", 3));
  put("docs/picture.png", "png");              // unlisted extension
  put("docs/.hidden.txt", "hidden");
  put("docs/.cache/x.txt", "hidden folder");
  put("docs/node_modules/pkg/readme.md", "package");
  put("docs/Library/old.txt", "library");
  put("docs/project/DerivedData/x.txt", "derived");
  put("docs/auth.json", R"({"token":"secret"})");  // keys: never read
  put("docs/.config/gh/hosts.txt", "hidden and secret");
  put("elsewhere/outside.txt", "outside");
  fs::create_symlink(root_ + "/elsewhere/outside.txt", docs + "/link.txt");
  fs::create_symlink(root_ + "/elsewhere", docs + "/linked-folder");
  ASSERT_EQ(::mkfifo((docs + "/pipe.txt").c_str(), 0600), 0);
  put("docs/big.txt", std::string(WatchedFolders::largestFile, 'b'));
  std::string nearly(WatchedFolders::largestFile - 1, 'n');
  put("docs/nearly.txt", nearly);

  const auto started = std::chrono::steady_clock::now();
  const auto reading = WatchedFolders::read({docs, root_ + "/missing"}, {}, options());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

  std::map<std::string, std::vector<std::string>> byTitle;
  for (const auto& passage : reading.passages) byTitle[passage.title].push_back(passage.text);
  std::set<std::string> titles;
  for (const auto& [title, texts] : byTitle) titles.insert(title);
  EXPECT_EQ(titles, (std::set<std::string>{"a.txt", "Notes.MD", "c.csv", "report.pdf", "report.docx", "letter.rtf",
                                           "page.html", "nearly.txt"}));
  EXPECT_EQ(reading.fileCount, 9);  // the eight above and blank.txt
  EXPECT_FALSE(reading.cancelled);

  EXPECT_EQ(byTitle["a.txt"], std::vector<std::string>{"Alpha text"});
  EXPECT_EQ(byTitle["Notes.MD"], std::vector<std::string>{"# Notes\n\nSecond paragraph"});
  EXPECT_NE(byTitle["report.pdf"].at(0).find("Quarterly figures"), std::string::npos);
  EXPECT_EQ(byTitle["report.docx"], std::vector<std::string>{"Word text"});
  EXPECT_EQ(byTitle["letter.rtf"], std::vector<std::string>{"Dear Sam\n"});
  EXPECT_EQ(byTitle["page.html"], std::vector<std::string>{"Web page"});
  // Only the first 400,000 characters of a long document.
  std::size_t kept = 0;
  for (const auto& chunk : byTitle["nearly.txt"]) kept += chunk.size();
  EXPECT_EQ(kept, WatchedFolders::charactersPerDocument);
  EXPECT_EQ(byTitle["nearly.txt"].size(), 334u);

  // Reading order: the walk's order, a document's chunks in order.
  EXPECT_EQ(reading.passages.front().title, "Notes.MD");
  for (const auto& passage : reading.passages) {
    if (passage.title != "c.csv") continue;
    EXPECT_EQ(passage.url, docs + "/sub/deep/c.csv");
    EXPECT_TRUE(passage.detail.starts_with("~/docs/sub/deep \u00B7 ")) << passage.detail;
  }
}

TEST_F(WatchedFolderTree, HardLinksToKeyFilesAreNeverRead) {
  const std::string docs = folder("docs");
  // Secret files of the home folder, given innocent names in a watched folder.
  const std::string key = put(".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  const std::string netrc = put(".netrc", "machine example.com password hunter2");
  ASSERT_EQ(::link(key.c_str(), (docs + "/key.txt").c_str()), 0);
  ASSERT_EQ(::link(netrc.c_str(), (docs + "/hosts.md").c_str()), 0);
  // Two names of an ordinary file are both read.
  const std::string plain = put("docs/plain.txt", "Ordinary words");
  ASSERT_EQ(::link(plain.c_str(), (docs + "/plain-too.txt").c_str()), 0);

  const auto reading = WatchedFolders::read({docs}, {}, options());
  std::set<std::string> titles;
  for (const auto& passage : reading.passages) {
    titles.insert(passage.title);
    EXPECT_EQ(passage.text.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(passage.text.find("hunter2"), std::string::npos);
  }
  EXPECT_EQ(titles, (std::set<std::string>{"plain.txt", "plain-too.txt"}));
}

TEST_F(WatchedFolderTree, SignatureFollowsTheListedFiles) {
  const std::string docs = folder("docs");
  const std::string a = put("docs/a.txt", "one");
  put("docs/node_modules/m.md", "never read");
  put("docs/auth.json", R"({"token":"never read"})");
  const auto base = WatchedFolders::signature({docs});
  EXPECT_EQ(WatchedFolders::signature({docs}), base);

  // Files the read never takes change nothing.
  put("docs/node_modules/m.md", "never read, and changed");
  put("docs/node_modules/n.md", "never read either");
  put("docs/auth.json", R"({"token":"changed"})");

  folder("docs/empty");
  put("docs/picture.png", "not listed");
  put("docs/.hidden.txt", "hidden");
  fs::create_symlink(a, docs + "/link.txt");
  EXPECT_EQ(WatchedFolders::signature({docs}), base);
  EXPECT_EQ(WatchedFolders::signature({docs, folder("other-empty")}), base);

  // A changed date, size or name, and an added file, all change it.
  struct timeval times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimes(a.c_str(), times), 0);
  const auto touched = WatchedFolders::signature({docs});
  EXPECT_NE(touched, base);
  put("docs/a.txt", "one more");
  ASSERT_EQ(::utimes(a.c_str(), times), 0);
  EXPECT_NE(WatchedFolders::signature({docs}), touched);
  const auto sized = WatchedFolders::signature({docs});
  put("docs/b.md", "new");
  EXPECT_NE(WatchedFolders::signature({docs}), sized);
}

// However many files the read passes over come first, a change to a file it
// takes changes the signature.
TEST_F(WatchedFolderTree, SkippedFilesHideNoChange) {
  struct Case {
    std::string name;
    std::string filler;  // a path pattern with %04d
    std::string bytes;
  } cases[] = {
      {"packages", "W/node_modules/pkg/%04d.json", "{}"},
      {"files without text", "W/a-empty/%04d.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/W");
    for (int i = 0; i < 6100; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, c.filler.c_str(), i);
      put(name, c.bytes);
    }
    const std::string notes = put("W/notes.md", "first words");
    const std::vector<std::string> watched = {root_ + "/W"};
    const auto first = WatchedFolders::signature(watched);

    put("W/notes.md", "first words and a longer second thought");
    const auto edited = WatchedFolders::signature(watched);
    EXPECT_NE(edited, first);
    put("W/todo.md", "buy stamps");
    const auto added = WatchedFolders::signature(watched);
    EXPECT_NE(added, edited);
    fs::remove(notes);
    EXPECT_NE(WatchedFolders::signature(watched), added);
  }
}

TEST_F(WatchedFolderTree, ReadsAtMostThreeThousandFilesInAll) {
  std::vector<std::string> folders;
  for (int f = 0; f < 3; ++f) {
    folders.push_back(folder("f" + std::to_string(f)));
    for (int i = 0; i < 2000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%04d.txt", i);
      std::ofstream(folders.back() + name) << "doc";
    }
  }
  const auto reading = WatchedFolders::read(folders, {}, options());
  EXPECT_EQ(reading.fileCount, 3000);
  std::map<std::string, int> perFolder;
  for (const auto& passage : reading.passages) ++perFolder[fs::path(passage.url).parent_path().filename().string()];
  EXPECT_EQ(perFolder, (std::map<std::string, int>{{"f0", 2000}, {"f1", 1000}}));
}

TEST_F(WatchedFolderTree, AStopEndsTheWalk) {
  const std::string docs = folder("docs");
  put("docs/a.txt", "one");
  std::stop_source stop;
  stop.request_stop();
  const auto reading = WatchedFolders::read({docs}, stop.get_token(), options());
  EXPECT_TRUE(reading.cancelled);
  EXPECT_TRUE(reading.passages.empty());
}

}  // namespace
}  // namespace velmo
