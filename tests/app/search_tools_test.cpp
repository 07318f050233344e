#include "app/search/search_tools.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "app/meetings/meeting_notes.h"
#include "app/search/local_search.h"
#include "core/history.h"
#include "core/text.h"
#include "core/uuid.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

dates::TimePoint at(std::string_view iso) { return *dates::parseISO8601(iso); }

// Runs `work` on a thread of its own while the GUI thread handles events.
template <class Work>
auto offGui(Work work) {
  auto future = std::async(std::launch::async, std::move(work));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (future.wait_for(5ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents();
  return future.get();
}

template <class Done>
void waitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  ASSERT_TRUE(done());
}

std::string folderFor(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = testing::testHome() + "/search-" + info->test_suite_name() + "-" + info->name() + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << content;
}

void setModified(const std::string& path, long seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimes(path.c_str(), times);
}

// --- The search owner and search_my_stuff ---------------------------------------------

const char* meetingJSON = R"({
  "id" : "aaaaaaaa-0000-4000-8000-000000000001",
  "title" : "Quarterly planning",
  "startedAt" : "2025-03-04T14:30:00Z",
  "summary" : "The budget for the third quarter was approved.",
  "segments" : [
    {"id" : "BBBBBBBB-0000-4000-8000-000000000001", "speaker" : "you", "start" : 1.5, "text" : "Hello"},
    {"id" : "BBBBBBBB-0000-4000-8000-000000000002", "speaker" : "others", "start" : 3, "text" : "The travel budget is small"}
  ]
})";

// A file search of the test's own: fixed paths, and the queries it got.
class ListedFiles : public FileSearch {
 public:
  explicit ListedFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  std::vector<std::string> find(const FileQuery& query, const std::string& folder, Seconds, std::size_t maximum,
                                bool keepHidden, std::stop_token) override {
    std::lock_guard lock(mutex_);
    queries.push_back(query.words);
    folders.push_back(folder);
    hidden.push_back(keepHidden);
    // Names that hold the first word, as a search program would find them.
    std::vector<std::string> out;
    for (const auto& path : paths_) {
      if (out.size() >= maximum) break;
      const std::string name = text::lowercased(path.substr(path.rfind('/') + 1));
      if (query.words.empty() || name.find(text::lowercased(query.words.front())) != std::string::npos)
        out.push_back(path);
    }
    return out;
  }
  std::mutex mutex_;
  std::vector<std::vector<std::string>> queries;
  std::vector<std::string> folders;
  std::vector<bool> hidden;

 private:
  std::vector<std::string> paths_;
};

class SearchOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    meetings_ = folderFor("Meetings");
    history_ = folderFor("History");
    home_ = folderFor("home");
    writeFile(meetings_ + "/AAAAAAAA-0000-4000-8000-000000000001.json", meetingJSON);
    notes_ = std::make_unique<MeetingNotes>(meetings_);
    waitFor([&] { return !notes_->isLoading(); });
    HistoryStore store(history_);
    ConversationRecord chat{"CCCCCCCC-0000-4000-8000-000000000001", at("2025-03-05T09:00:00Z"),
                            at("2025-03-05T09:00:00Z"), std::string("Mail"), {}};
    chat.turns.push_back({"Draft a note about the marketing budget", "Here is the budget draft."});
    store.save(chat);
    facts_ = {{"11111111-0000-4000-8000-000000000002", "The household budget lives in a spreadsheet",
               at("2025-02-02T10:00:00Z")}};
    for (int i = 0; i < 12; ++i)
      passages_.push_back({home_ + "/Notes/budget" + std::to_string(i) + ".md", "budget" + std::to_string(i) + ".md",
                           "~/Notes", "Budget line " + std::to_string(i)});
    for (const char* other : {"Recipes", "Bike repair", "Reading list", "Holiday photos", "Piano", "Garden", "Car",
                              "Gifts", "Language", "Taxes", "Films", "Books", "Music", "Trips", "Plants", "Games",
                              "Work", "Home", "Sport", "Cooking"})
      passages_.push_back({home_ + "/Notes/other.md", "other.md", "~/Notes", other});
    writeFile(home_ + "/found.txt", "");
    writeFile(home_ + "/budget-found.txt", "");
    files_ = std::make_shared<ListedFiles>(
        std::vector<std::string>{home_ + "/found.txt", home_ + "/Notes/budget0.md", home_ + "/budget-found.txt"});
  }

  std::unique_ptr<LocalSearch> make() {
    LocalSearch::Sources sources;
    sources.meetings = [this] { return notes_->meetings(); };
    sources.memory = [this] { return facts_; };
    sources.passages = [this] { return std::make_shared<const std::vector<WatchedFolders::Passage>>(passages_); };
    sources.folderVersion = [this] { return version_; };
    sources.chats = LocalSearch::historyChats(history_);
    auto search = std::make_unique<LocalSearch>(std::move(sources), files_, EmbedderFactory{}, home_);
    search->setFormatting({"en_US", "UTC"});
    return search;
  }

  std::string meetings_, history_, home_;
  std::unique_ptr<MeetingNotes> notes_;
  std::vector<MemoryItem> facts_;
  std::vector<WatchedFolders::Passage> passages_;
  std::uint64_t version_ = 1;
  std::shared_ptr<ListedFiles> files_;
};

TEST_F(SearchOwnerTest, SearchesOffTheGuiThreadAndAnswersOnIt) {
  auto search = make();
  std::optional<LocalSearch::Results> results;
  Qt::HANDLE answeredOn = nullptr;
  search->search("budget", true, [&](LocalSearch::Results r) {
    answeredOn = QThread::currentThreadId();
    results = std::move(r);
  });
  // The call returned at once; the answer comes through the event loop.
  EXPECT_FALSE(results);
  waitFor([&] { return results.has_value(); });
  EXPECT_EQ(answeredOn, QThread::currentThreadId());
  ASSERT_GE(results->size(), 4u);
  std::set<SearchKind> kinds;
  for (const auto& r : *results) kinds.insert(r.kind);
  EXPECT_EQ(kinds, (std::set<SearchKind>{SearchKind::meeting, SearchKind::chat, SearchKind::memory, SearchKind::file}));
  // The file hit of a passage that ranked is dropped; the other comes last.
  EXPECT_EQ(results->back().id, home_ + "/budget-found.txt");
  EXPECT_EQ(std::count_if(results->begin(), results->end(),
                          [&](const SearchResult& r) { return r.target.value == home_ + "/Notes/budget0.md"; }),
            1);
  EXPECT_EQ(search->rebuildCount(), 1u);

  // The same results as the search run directly, on this thread.
  SearchSources direct;
  auto meetings = std::make_shared<std::vector<SearchMeeting>>();
  for (const Meeting& m : *notes_->meetings()) {
    SearchMeeting entry{m.id, m.title, m.startedAt, {}, m.summary};
    for (const auto& segment : m.segments) entry.segments.push_back({segment.speaker == Meeting::Speaker::you, segment.text});
    meetings->push_back(entry);
  }
  direct.meetings = meetings;
  direct.chats = std::make_shared<std::vector<ConversationRecord>>(HistoryStore(history_).loadAll());
  direct.memory = std::make_shared<std::vector<MemoryItem>>(facts_);
  direct.passages = std::make_shared<std::vector<WatchedFolders::Passage>>(passages_);
  direct.folderVersion = version_;
  LocalSearchIndex index;
  const auto expected = runLocalSearch(
      index, {"budget", true}, [&] { return direct; },
      [&](const std::string& query) { return FileSearch::homeHits(*files_, query, home_); }, {"en_US", "UTC"});
  EXPECT_EQ(*results, expected);

  // Unchanged sources: no rebuild. A new fact: rebuilt, found.
  std::optional<LocalSearch::Results> again;
  search->search("budget", false, [&](LocalSearch::Results r) { again = std::move(r); });
  waitFor([&] { return again.has_value(); });
  EXPECT_EQ(search->rebuildCount(), 1u);
  facts_.push_back({"11111111-0000-4000-8000-000000000009", "Walrus is the team mascot", at("2025-03-09T10:00:00Z")});
  const auto walrus = offGui([&] { return search->searchFromWorker("walrus", false); });
  ASSERT_EQ(walrus.size(), 1u);
  EXPECT_EQ(walrus[0].id, "memory");
  EXPECT_EQ(search->rebuildCount(), 2u);
}

TEST_F(SearchOwnerTest, SearchMyStuffTexts) {
  auto search = make();
  SearchMyStuffTool tool(*search);
  EXPECT_EQ(tool.name(), "search_my_stuff");
  EXPECT_FALSE(tool.requiresApproval());
  EXPECT_EQ(tool.definition()["parameters"].encodedString(),
            R"({"additionalProperties":false,"properties":{"query":{"description":"A few key words.","type":"string"}},)"
            R"("required":["query"],"type":"object"})");
  EXPECT_EQ(tool.description(),
            "Search the user's own meeting notes and transcripts, past Velmo chats, what Velmo remembers, and file "
            "names and contents on this computer. Use it whenever the user asks about something they discussed, "
            "decided, wrote, saved or were told before (\"what did we decide about\u2026\", \"find the PDF "
            "about\u2026\"). Search with a few key words.");

  auto run = [&](JSON arguments) { return offGui([&] { return tool.run(arguments, ToolContext{}); }); };
  for (JSON bad : {JSON::object({{"query", 5}}), JSON::emptyObject()}) {
    try {
      run(bad);
      ADD_FAILURE() << "no failure";
    } catch (const ToolFailure& failure) {
      EXPECT_EQ(failure.message(), "Missing \"query\".");
    }
  }
  // One character: nothing, shown as given; spaces kept in the text.
  EXPECT_EQ(run(JSON::object({{"query", "b"}})).text, "Nothing found for \u201Cb\u201D.");
  EXPECT_EQ(run(JSON::object({{"query", "  zebra  "}})).text, "Nothing found for \u201C  zebra  \u201D.");
  EXPECT_EQ(files_->queries.back(), std::vector<std::string>{"zebra"});  // trimmed for the search

  // 12 budget passages, the meeting, the chat and the memory rank, then a
  // file hit: the first 10.
  const std::string text = run(JSON::object({{"query", "budget"}})).text;
  const auto lines = text::split(text, "\n");
  std::size_t headers = 0;
  for (const auto& line : lines)
    if (line.starts_with("[")) ++headers;
  EXPECT_EQ(headers, 10u);
  // A passage prints three lines, a chat two, the memory two, a meeting two.
  EXPECT_NE(text.find("[Files] budget"), std::string::npos);
  const std::size_t passage = text.find("[Files] budget");
  const auto passageLines = text::split(text.substr(passage), "\n");
  EXPECT_EQ(passageLines[0].find(" \u2014 ~/Notes"), passageLines[0].size() - std::string(" \u2014 ~/Notes").size());
  EXPECT_TRUE(passageLines[1].starts_with("  path: " + home_ + "/Notes/budget")) << passageLines[1];
  EXPECT_TRUE(passageLines[2].starts_with("  Budget line ")) << passageLines[2];
  EXPECT_EQ(run(JSON::object({{"query", "marketing"}})).text,
            "[Chats] Draft a note about the marketing budget \u2014 Mar 5, 2025, 9:00\u202FAM \u00B7 Mail\n"
            "  Draft a note about the marketing budget Here is the budget draft.");
  EXPECT_EQ(run(JSON::object({{"query", "household"}})).text,
            "[Memory] Velmo remembers \u2014 Feb 2, 2025\n  The household budget lives in a spreadsheet");
  EXPECT_EQ(run(JSON::object({{"query", "quarter"}})).text,
            "[Meetings] Quarterly planning \u2014 Mar 4, 2025, 2:30\u202FPM\n  The budget for the third quarter was "
            "approved.");

  // A file hit prints two lines: header and path.
  const std::string files = run(JSON::object({{"query", "found"}})).text;
  const auto fileLines = text::split(files, "\n");
  ASSERT_EQ(fileLines.size(), 4u) << files;
  EXPECT_TRUE(fileLines[0].starts_with("[Files] found.txt \u2014 ~ \u00B7 ")) << files;
  EXPECT_EQ(fileLines[1], "  path: " + home_ + "/found.txt");
  EXPECT_TRUE(fileLines[2].starts_with("[Files] budget-found.txt \u2014 ~ \u00B7 ")) << files;
}

TEST_F(SearchOwnerTest, ACancelledToolStopsWaiting) {
  auto search = make();
  SearchMyStuffTool tool(*search);
  std::stop_source stop;
  stop.request_stop();
  // Nobody handles the GUI thread's events: only the stop ends the wait.
  auto future = std::async(std::launch::async, [&] {
    return tool.run(JSON::object({{"query", "budget"}}), ToolContext{"/", stop.get_token()});
  });
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_ANY_THROW(future.get());
  QCoreApplication::processEvents();
}

// --- find_files ----------------------------------------------------------------------

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = folderFor("home"); }

  // `count` files named f000… in the home folder, all of one date unless dated.
  std::vector<std::string> makeFiles(int count, const std::string& folder = {}) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.txt", i);
      const std::string path = (folder.empty() ? home_ : folder) + "/" + name;
      writeFile(path, "x");
      setModified(path, 1'700'000'000);
      paths.push_back(path);
    }
    return paths;
  }
  std::string run(FindFilesTool& tool, JSON arguments, std::string workingDirectory = "/") {
    return tool.run(arguments, ToolContext{std::move(workingDirectory)}).text;
  }

  std::string home_;
};

std::string nameOnly(const std::string& path) { return path; }

TEST_F(FindFilesTest, QueryAndSchema) {
  EXPECT_EQ(FindFilesTool::query("", std::string("any"), std::nullopt), std::nullopt);
  EXPECT_EQ(FindFilesTool::query("", std::string("pdf"), std::nullopt), "(kMDItemContentTypeTree == \"com.adobe.pdf\")");
  FindFilesTool tool;
  EXPECT_EQ(tool.name(), "find_files");
  EXPECT_FALSE(tool.requiresApproval());
  EXPECT_EQ(tool.parameters().encodedString(),
            R"({"additionalProperties":false,"properties":{"folder":{"description":"Search only inside this folder. )"
            R"(Defaults to the home folder.","type":"string"},"kind":{"enum":["any","pdf","document","spreadsheet",)"
            R"("presentation","image","movie","audio","folder","app","archive"],"type":"string"},"limit":)"
            R"({"description":"At most this many results (default 20, at most 50).","type":"integer"},)"
            R"("modified_within_days":{"description":"Only files changed in the last N days.","type":"integer"},)"
            R"("query":{"description":"Words in the file's name or contents. May be empty when filtering by kind )"
            R"(or date.","type":"string"}},"required":["query"],"type":"object"})");
}

TEST_F(FindFilesTest, NothingToSearchFor) {
  auto files = std::make_shared<ListedFiles>(std::vector<std::string>{});
  FindFilesTool tool(files, home_, nameOnly);
  for (JSON arguments : {JSON::object({{"query", ""}, {"kind", "any"}}), JSON::object({{"query", "\"*()\""}}),
                         JSON::object({{"query", ""}, {"kind", "PDF"}}), JSON::object({{"query", 5}}),
                         JSON::object({{"query", ""}, {"modified_within_days", 0}})}) {
    SCOPED_TRACE(arguments.encodedString());
    try {
      run(tool, arguments);
      ADD_FAILURE() << "no failure";
    } catch (const ToolFailure& failure) {
      EXPECT_EQ(failure.message(), "Give some words, a kind or a number of days to search for.");
    }
  }
  EXPECT_TRUE(files->queries.empty());
  EXPECT_EQ(run(tool, JSON::object({{"query", "budget"}})), "Nothing found.");
}

TEST_F(FindFilesTest, LimitsAndClosingLine) {
  auto paths = makeFiles(600);
  struct Case {
    JSON limit;
    std::size_t available;
    std::size_t lines;
    std::string closing;
  } cases[] = {
      {JSON(), 600, 20, "(500 matches; showing the 20 newest.)"},
      {JSON(), 30, 20, "(30 matches; showing the 20 newest.)"},
      {JSON(), 20, 20, ""},
      {JSON(0), 30, 1, "(30 matches; showing the 1 newest.)"},
      {JSON(-5), 30, 1, "(30 matches; showing the 1 newest.)"},
      {JSON(100), 600, 50, "(500 matches; showing the 50 newest.)"},
      {JSON::number(7.8), 30, 7, "(30 matches; showing the 7 newest.)"},
      {JSON("12"), 30, 20, "(30 matches; showing the 20 newest.)"},
      {JSON::number(1e300), 30, 20, "(30 matches; showing the 20 newest.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.encodedString() + " of " + std::to_string(c.available));
    FindFilesTool tool(std::make_shared<ListedFiles>(std::vector<std::string>(paths.begin(), paths.begin() + c.available)),
                       home_, nameOnly);
    JSON arguments = JSON::object({{"query", "f"}});
    if (!c.limit.isNull()) arguments.set("limit", c.limit);
    const auto lines = text::split(run(tool, arguments), "\n");
    EXPECT_EQ(lines.size(), c.lines + (c.closing.empty() ? 0 : 1));
    if (c.closing.empty()) {
      EXPECT_FALSE(lines.back().starts_with("(")) << lines.back();
    } else {
      EXPECT_EQ(lines.back(), c.closing);
    }
  }
}

TEST_F(FindFilesTest, NewestFirstStableAndUndatedLast) {
  auto paths = makeFiles(4);
  setModified(paths[2], 1'800'000'000);
  const std::string missing = home_ + "/f-gone.txt";
  FindFilesTool tool(std::make_shared<ListedFiles>(std::vector<std::string>{missing, paths[0], paths[1], paths[2], paths[3]}),
                     home_, nameOnly);
  EXPECT_EQ(run(tool, JSON::object({{"query", "f"}})),
            text::join({paths[2], paths[0], paths[1], paths[3], missing}, "\n"));
}

TEST_F(FindFilesTest, HiddenAndLibraryOnlyWhenSearchedIn) {
  const std::vector<std::string> found = {home_ + "/a.txt", home_ + "/.config/b.txt", home_ + "/Library/c.txt",
                                          home_ + "/.d.txt"};
  for (const auto& path : found) writeFile(path, "x");
  auto files = std::make_shared<ListedFiles>(found);
  FindFilesTool tool(files, home_, nameOnly);
  EXPECT_EQ(run(tool, JSON::object({{"query", "x"}})), home_ + "/a.txt");
  EXPECT_EQ(files->folders.back(), home_);
  EXPECT_FALSE(files->hidden.back());
  // Inside a hidden folder (a relative path from the working directory) everything is kept.
  const auto kept = text::split(run(tool, JSON::object({{"query", "x"}, {"folder", ".config"}}), home_), "\n");
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(files->folders.back(), home_ + "/.config");
  EXPECT_TRUE(files->hidden.back());
  run(tool, JSON::object({{"query", "x"}, {"folder", "~/Library/Mobile Documents"}}));
  EXPECT_TRUE(files->hidden.back());
  // Kind and days reach the search; words are cleaned.
  run(tool, JSON::object({{"query", "\"budget\" (2024)"}, {"kind", "pdf"}, {"modified_within_days", 2.9}}));
  EXPECT_EQ(files->queries.back(), (std::vector<std::string>{"budget", "2024"}));
}

TEST_F(FindFilesTest, WalksAFixtureTree) {
  writeFile(home_ + "/Documents/Budget 2024.txt", "numbers");
  writeFile(home_ + "/Documents/notes.md", "the budget talk");
  writeFile(home_ + "/Documents/report.pdf", "%PDF");
  writeFile(home_ + "/.cache/budget.txt", "budget");
  setModified(home_ + "/Documents/Budget 2024.txt", 1'700'000'000);
  setModified(home_ + "/Documents/notes.md", 1'700'000'100);
  FindFilesTool tool(std::make_shared<FileWalker>(), home_);
  const std::string text = run(tool, JSON::object({{"query", "budget"}}));
  const auto lines = text::split(text, "\n");
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_TRUE(lines[0].starts_with(home_ + "/Documents/notes.md (")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(home_ + "/Documents/Budget 2024.txt (")) << lines[1];
  EXPECT_NE(lines[1].find(", 7 bytes, modified "), std::string::npos) << lines[1];
  EXPECT_EQ(text::split(run(tool, JSON::object({{"query", ""}, {"kind", "pdf"}})), "\n").size(), 1u);
  EXPECT_EQ(run(tool, JSON::object({{"query", "budget"}, {"folder", home_ + "/missing"}})), "Nothing found.");
  // A search program that cannot be started is a failure with its reason.
  FindFilesTool broken(std::make_shared<RecollSearch>(home_, home_ + "/no-such-recollq"), home_);
  EXPECT_THROW(run(broken, JSON::object({{"query", "budget"}})), ToolFailure);
}

TEST(FindFilesDescribe, Lines) {
  const std::string dir = folderFor("describe");
  writeFile(dir + "/a.txt", std::string(1234, 'x'));
  EXPECT_EQ(FindFilesTool::describe(dir + "/missing"), dir + "/missing (file)");
  const std::string line = FindFilesTool::describe(dir + "/a.txt");
  EXPECT_TRUE(line.starts_with(dir + "/a.txt (plain text document, 1 KB, modified ")) << line;
  EXPECT_TRUE(FindFilesTool::describe(dir).starts_with(dir + " (folder, modified ")) << FindFilesTool::describe(dir);
  struct Case {
    std::int64_t bytes;
    std::string text;
  } sizes[] = {{0, "Zero KB"}, {1, "1 byte"}, {999, "999 bytes"}, {1500, "2 KB"}, {1'234'567, "1.2 MB"},
               {3'456'789'012, "3.46 GB"}};
  for (const auto& c : sizes) EXPECT_EQ(FindFilesTool::formatFileSize(c.bytes), c.text);
}

}  // namespace
}  // namespace velmo
