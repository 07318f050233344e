#include "core/file_search.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/process.h"
#include "core/uuid.h"
#include "installed.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

// --- The query ----------------------------------------------------------------

TEST(FileQuery, Words) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"budget 2024", {"budget", "2024"}},
      {"  \"quoted\"  *star* (paren) ", {"quoted", "star", "paren"}},
      {"\" * ? ( ) | & = < > $ \\", {}},
      {"a\tb\nc\u00A0d", {"a", "b", "c", "d"}},  // every kind of white space and line break
      {"-rf --help dir:/etc OR", {"-rf", "--help", "dir:/etc", "OR"}},  // kept as words; quoted later
      {"Ärende$(rm)", {"Ärenderm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FileQuery::cleanWords(c.text), c.words);
  }
}

TEST(FileQuery, Text) {
  auto text = [](std::string words, std::optional<std::string> kind, std::optional<std::int64_t> days) {
    auto query = FileQuery::make(words, kind, days);
    return query ? std::optional<std::string>(query->text()) : std::nullopt;
  };
  EXPECT_EQ(text("budget 2024", std::nullopt, std::nullopt),
            "(kMDItemDisplayName == \"*budget*\"cd || kMDItemTextContent == \"budget*\"cdw) && "
            "(kMDItemDisplayName == \"*2024*\"cd || kMDItemTextContent == \"2024*\"cdw)");
  EXPECT_EQ(text("", std::string("pdf"), std::nullopt), "(kMDItemContentTypeTree == \"com.adobe.pdf\")");
  EXPECT_EQ(text("x", std::string("document"), 10),
            "(kMDItemDisplayName == \"*x*\"cd || kMDItemTextContent == \"x*\"cdw) && "
            "(kMDItemContentTypeTree == \"public.composite-content\" || kMDItemContentTypeTree == \"public.text\") && "
            "kMDItemFSContentChangeDate >= $time.today(-10)");
  EXPECT_EQ(text("", std::nullopt, 10000), "kMDItemFSContentChangeDate >= $time.today(-3650)");
  // Nothing to search for.
  EXPECT_EQ(text("", std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(text("\"*()\"", std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(text("", std::string("PDF"), std::nullopt), std::nullopt);
  EXPECT_EQ(text("", std::string("video"), 0), std::nullopt);
  EXPECT_EQ(text("", std::nullopt, -3), std::nullopt);
  // Ten words give eight clauses.
  const auto ten = FileQuery::make("a b c d e f g h i j", std::nullopt, std::nullopt);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->words.size(), 8u);
  EXPECT_EQ(ten->words.back(), "h");
}

// --- The walker against a fixture tree ---------------------------------------------

class FileWalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (fs::temp_directory_path() / ("velmo-walk-" + uuid::make())).string();
    write("Budget 2024.xlsx", "binary");
    write("notes/meeting.txt", "We talked about the budgetary limits.");
    write("notes/other.md", "Nothing about money. Overbudget is not a word start.");
    write("notes/Café menu.txt", "Soup");
    write("notes/Unicode.txt", "Résumé du BUDGET annuel");
    write("Library/budget-cache.txt", "budget");
    write(".hidden/budget.txt", "budget");
    write("docs/report.pdf", "%PDF budget");
    write("docs/old.txt", "budget from long ago");
    write("media/song.mp3", "");
    write("big/huge.txt", std::string(3'000'000, 'x') + " budget");
    fs::create_directories(root_ + "/budget-folder");
    setAge("docs/old.txt", 40);
    ::symlink((root_ + "/notes").c_str(), (root_ + "/link-to-notes").c_str());
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& content) {
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  void setAge(const std::string& relative, int days) {
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes((fs::path(root_) / relative).c_str(), times);
  }
  std::set<std::string> find(std::string words, std::optional<std::string> kind = std::nullopt,
                             std::optional<int> days = std::nullopt, bool keepHidden = false,
                             std::size_t maximum = 500) {
    auto query = FileQuery::make(words, kind, days);
    EXPECT_TRUE(query);
    FileWalker walker;
    std::set<std::string> out;
    for (const auto& path : walker.find(*query, root_, FileSearch::Seconds(30), maximum, keepHidden, {}))
      out.insert(path.substr(root_.size() + 1));
    return out;
  }

  std::string root_;
};

TEST_F(FileWalkerTest, NamesAndWords) {
  // Names that contain the word, and text files with a word that starts
  // with it, ignoring case and accents; never a link, never inside hidden
  // folders or Library, never past the first 2 MB of a file.
  EXPECT_EQ(find("budget"), (std::set<std::string>{"Budget 2024.xlsx", "notes/meeting.txt", "notes/Unicode.txt",
                                                   "docs/old.txt", "budget-folder"}));
  EXPECT_EQ(find("BUDGET 2024"), (std::set<std::string>{"Budget 2024.xlsx"}));
  EXPECT_EQ(find("cafe"), (std::set<std::string>{"notes/Café menu.txt"}));
  EXPECT_EQ(find("resume annuel"), (std::set<std::string>{"notes/Unicode.txt"}));
  // Hidden entries and Library are searched when asked for.
  EXPECT_EQ(find("budget", std::nullopt, std::nullopt, true),
            (std::set<std::string>{"Budget 2024.xlsx", "notes/meeting.txt", "notes/Unicode.txt", "docs/old.txt",
                                   "budget-folder", "Library/budget-cache.txt", ".hidden/budget.txt"}));
}

TEST_F(FileWalkerTest, KindsAndDays) {
  EXPECT_EQ(find("", std::string("pdf")), (std::set<std::string>{"docs/report.pdf"}));
  EXPECT_EQ(find("budget", std::string("spreadsheet")), (std::set<std::string>{"Budget 2024.xlsx"}));
  EXPECT_EQ(find("", std::string("audio")), (std::set<std::string>{"media/song.mp3"}));
  EXPECT_EQ(find("budget", std::string("folder")), (std::set<std::string>{"budget-folder"}));
  EXPECT_EQ(find("budget", std::nullopt, 30),
            (std::set<std::string>{"Budget 2024.xlsx", "notes/meeting.txt", "notes/Unicode.txt", "budget-folder"}));
  EXPECT_EQ(find("budget", std::nullopt, 60).count("docs/old.txt"), 1u);
}

TEST_F(FileWalkerTest, LimitsAndOrder) {
  auto query = FileQuery::make("budget", std::nullopt, std::nullopt);
  FileWalker walker;
  // Breadth first, names in byte order.
  EXPECT_EQ(walker.find(*query, root_, FileSearch::Seconds(30), 500, false, {}),
            (std::vector<std::string>{root_ + "/Budget 2024.xlsx", root_ + "/budget-folder", root_ + "/docs/old.txt",
                                      root_ + "/notes/Unicode.txt", root_ + "/notes/meeting.txt"}));
  EXPECT_EQ(walker.find(*query, root_, FileSearch::Seconds(30), 2, false, {}).size(), 2u);
  // A stop request ends the walk at once.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(walker.find(*query, root_, FileSearch::Seconds(30), 500, false, stop.get_token()).empty());
  EXPECT_TRUE(walker.find(*query, root_ + "/missing", FileSearch::Seconds(30), 500, false, {}).empty());
}

TEST(FileWalker, WordStarts) {
  EXPECT_TRUE(FileWalker::hasWordStartingWith("the budget", "budg"));
  EXPECT_FALSE(FileWalker::hasWordStartingWith("overbudget", "budg"));
  EXPECT_TRUE(FileWalker::hasWordStartingWith("über-budget", "budg"));
  EXPECT_FALSE(FileWalker::hasWordStartingWith("ébudget", "budg"));
}

TEST_F(FileWalkerTest, HomeHits) {
  for (int i = 0; i < 8; ++i) write("many/zebra" + std::to_string(i) + ".txt", "");
  write("node_modules/zebra.js", "");
  write("proj/.git/zebra", "");
  FileWalker walker;
  const auto hits = FileSearch::homeHits(walker, " zebra ", root_, {}, "en_US");
  ASSERT_EQ(hits.size(), 6u);  // the seventh is never returned
  EXPECT_EQ(hits[0].id, root_ + "/many/zebra0.txt");
  EXPECT_EQ(hits[0].title, "zebra0.txt");
  EXPECT_TRUE(hits[0].detail.starts_with("~/many \u00B7 ")) << hits[0].detail;
  EXPECT_EQ(hits[0].snippet, "");
  EXPECT_EQ(hits[0].kind, SearchKind::file);
  EXPECT_EQ(hits[0].target, SearchTarget::file(root_ + "/many/zebra0.txt"));
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0);
  EXPECT_DOUBLE_EQ(hits[5].score, 1.0 / 6);
  EXPECT_TRUE(FileSearch::homeHits(walker, "\"()\"", root_).empty());
  // node_modules is walked by the search program but its hits are dropped.
  write("Library/zebra-only.txt", "");
  EXPECT_TRUE(FileSearch::homeHits(walker, "zebra-only", root_).empty());
}

// --- recoll ----------------------------------------------------------------------------

TEST(RecollSearch, QueryAndArguments) {
  const auto query = FileQuery::make("-rf dir:/etc OR", std::string("pdf"), std::nullopt);
  ASSERT_TRUE(query);
  // Every word stays one quoted term, after "--", so nothing the user or the
  // model wrote becomes an option or syntax.
  EXPECT_EQ(RecollSearch::recollQuery(*query, "/home/me"),
            "(filename:\"*-rf*\" OR \"-rf*\") (filename:\"*dir:/etc*\" OR \"dir:/etc*\") "
            "(filename:\"*OR*\" OR \"OR*\") mime:application/pdf dir:\"/home/me\"");
  RecollSearch search("/conf");
  EXPECT_EQ(search.arguments(*query, "/home/me", 500),
            (std::vector<std::string>{"-c", "/conf", "-b", "-e", "-n", "500", "--",
                                      RecollSearch::recollQuery(*query, "/home/me")}));
  // A folder with a quote cannot be quoted: left out of the query (the
  // results are narrowed by path).
  EXPECT_EQ(RecollSearch::recollQuery(*FileQuery::make("x", std::nullopt, std::nullopt), "/a\"b"),
            "(filename:\"*x*\" OR \"x*\")");
}

TEST(RecollSearch, AgainstARealIndex) {
  VELMO_NEEDS(test::notInstalled("/usr/bin/recollindex", "recollcmd"));
  const std::string root = (fs::temp_directory_path() / ("velmo-recoll-" + uuid::make())).string();
  const std::string docs = root + "/docs", conf = root + "/conf";
  fs::create_directories(docs + "/sub");
  fs::create_directories(conf);
  std::ofstream(docs + "/budget-notes.txt") << "planning for next year";
  std::ofstream(docs + "/other.txt") << "the budgetary limits";
  std::ofstream(docs + "/sub/unrelated.txt") << "nothing here";
  std::ofstream(docs + "/-rf.txt") << "dash";
  std::ofstream(conf + "/recoll.conf") << "topdirs = " << docs << "\n";
  process::Options index;
  index.executable = "/usr/bin/recollindex";
  index.arguments = {"-c", conf};
  process::RunLimits limits;
  limits.timeout = process::Seconds(120);
  ASSERT_EQ(process::run(index, limits).status, 0);
  EXPECT_TRUE(RecollSearch::hasIndex(conf));
  EXPECT_FALSE(RecollSearch::hasIndex(root));

  RecollSearch search(conf);
  auto paths = [&](std::string words, std::string folder) {
    auto query = FileQuery::make(words, std::nullopt, std::nullopt);
    auto found = search.find(*query, folder, FileSearch::Seconds(60), 500, false, {});
    return std::set<std::string>(found.begin(), found.end());
  };
  EXPECT_EQ(paths("budget", docs), (std::set<std::string>{docs + "/budget-notes.txt", docs + "/other.txt"}));
  EXPECT_EQ(paths("budget", docs + "/sub"), std::set<std::string>{});
  // A word that looks like an option or a field is searched as a word.
  EXPECT_EQ(paths("-rf", docs), std::set<std::string>{docs + "/-rf.txt"});
  EXPECT_EQ(paths("dir:/", docs), std::set<std::string>{});
  // A missing program is an error with the system's reason.
  RecollSearch missing(conf, root + "/no-recollq");
  EXPECT_THROW(missing.find(*FileQuery::make("x", std::nullopt, std::nullopt), docs, FileSearch::Seconds(5), 10,
                            false, {}),
               FileSearchError);
  fs::remove_all(root);
}

}  // namespace
}  // namespace velmo
