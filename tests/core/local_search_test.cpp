#include "core/local_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/meaning.h"
#include "core/text.h"

namespace velmo {
namespace VELMO_UNITY_ID {

dates::TimePoint at(std::string_view iso) { return *dates::parseISO8601(iso); }

const LocalSearchIndex::Formatting utcEnglish{"en_US", "UTC"};

// --- Terms ----------------------------------------------------------------------

TEST(LocalSearchTerms, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  } cases[] = {
      {"Meetings about the Budget", {"meeting", "budget"}},
      {"runs times", {"runs", "time"}},  // "s" needs 5 characters, "es" 6
      {"running sings wanted boxes", {"runn", "sing", "want", "boxe"}},
      {"talked talks", {"talk", "talk"}},  // repeats kept, in order
      {"Café Ölmarknad NAÏVE", {"cafe", "olmarknad", "naive"}},
      {"för och inte vad när", {}},  // Swedish stop words, folded like the text
      {"The and FOR", {}},
      {"a b c 1 2", {}},  // one-character words
      {"e-mail x2 3.5", {"mail", "x2"}},
      {"Straße", {"strasse"}},
      {"東京 2024", {"東京", "2024"}},
      {"resumés", {"resum"}},  // "es" comes before "s"
      {"Cafe\u0301s", {"cafe"}},  // a combining accent folds away; "s" needs 5 characters
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LocalSearchIndex::terms(c.text), c.terms);
  }
}

TEST(LocalSearchTerms, TargetsAndLabels) {
  EXPECT_EQ(label(SearchKind::meeting), "Meetings");
  EXPECT_EQ(label(SearchKind::chat), "Chats");
  EXPECT_EQ(label(SearchKind::memory), "Memory");
  EXPECT_EQ(label(SearchKind::file), "Files");
  EXPECT_EQ(SearchTarget::meeting("0A1B2C3D-0000-4000-8000-00000000ABCD").id(),
            "meeting(0A1B2C3D-0000-4000-8000-00000000ABCD)");
  EXPECT_EQ(SearchTarget::chat("0A1B2C3D-0000-4000-8000-00000000ABCD").id(),
            "chat(0A1B2C3D-0000-4000-8000-00000000ABCD)");
  EXPECT_EQ(SearchTarget::memory().id(), "memory");
  EXPECT_EQ(SearchTarget::file("/home/me/Notes/Q3 budget ü.md").id(),
            "file(file:///home/me/Notes/Q3%20budget%20%C3%BC.md)");
}

// --- The fixture: meetings, chats, facts, passages --------------------------------

SearchMeeting meeting(std::string id, std::string title, std::optional<std::string> summary,
                      std::vector<std::string> lines) {
  SearchMeeting m{std::move(id), std::move(title), at("2025-03-04T14:30:00Z"), {}, std::move(summary)};
  bool you = true;
  for (auto& line : lines) {
    m.segments.push_back({you, std::move(line)});
    you = !you;
  }
  return m;
}

ConversationRecord chat(std::string id, std::string updated, std::optional<std::string> app,
                        std::vector<std::pair<std::string, std::string>> turns) {
  ConversationRecord record{std::move(id), at(updated), at(updated), std::move(app), {}};
  for (auto& [prompt, response] : turns) record.turns.push_back({prompt, response});
  return record;
}

constexpr const char* meetingA = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* meetingB = "AAAAAAAA-0000-4000-8000-000000000002";
constexpr const char* chatA = "CCCCCCCC-0000-4000-8000-000000000001";
constexpr const char* chatB = "CCCCCCCC-0000-4000-8000-000000000002";

SearchSources fixture() {
  SearchSources s;
  s.meetings = std::make_shared<std::vector<SearchMeeting>>(std::vector<SearchMeeting>{
      meeting(meetingA, "Quarterly planning", "The budget for the third quarter was approved.",
              {"Hello everyone", "Let us look at the numbers", "The travel budget is too small",
               "We can move money from events", "Agreed", "Next item", "Hiring", "Two engineers",
               "The budget for hiring is fine", "Good", "Done"}),
      meeting(meetingB, "Design review", std::nullopt, {"The new logo", "Colours look fine"}),
  });
  s.chats = std::make_shared<std::vector<ConversationRecord>>(std::vector<ConversationRecord>{
      chat(chatA, "2025-03-05T09:00:00Z", "Mail",
           {{"Draft a note about the marketing budget", "Here is a draft about the marketing budget and its budget lines."},
            {"Shorter", "Marketing spend is capped."}}),
      chat(chatB, "2025-03-01T09:00:00Z", std::nullopt, {{"What is the capital of Peru?", "Lima."}}),
  });
  s.memory = std::make_shared<std::vector<MemoryItem>>(std::vector<MemoryItem>{
      {"11111111-0000-4000-8000-000000000001", "Mirel is the user's manager", at("2025-02-01T10:00:00Z")},
      {"11111111-0000-4000-8000-000000000002", "The user keeps the household budget in a spreadsheet",
       at("2025-02-02T10:00:00Z")},
      {"11111111-0000-4000-8000-000000000003", "Budget reviews happen on Fridays; the budget owner is Mirel",
       at("2025-02-03T10:00:00Z")},
  });
  s.passages = std::make_shared<std::vector<WatchedFolders::Passage>>(std::vector<WatchedFolders::Passage>{
      {"/home/me/Notes/plan.md", "plan.md", "~/Notes · Mar 1, 2025", "Plan for spring: garden, paint the fence."},
      {"/home/me/Notes/money.md", "money.md", "~/Notes · Mar 2, 2025", "Budget 2025: rent, food, travel."},
  });
  // Unrelated passages, so that "budget" is a rare word as in real material.
  auto more = std::make_shared<std::vector<WatchedFolders::Passage>>(*s.passages);
  for (const char* topic : {"Recipes: pancakes and waffles", "Bike repair: chain and brakes", "Reading list: novels",
                            "Holiday photos from Crete", "Piano practice schedule", "Tax forms checklist",
                            "Garden: tomatoes and beans", "Car service history", "Gift ideas for birthdays",
                            "Language course notes"})
    more->push_back({"/home/me/Notes/other.md", "other.md", "~/Notes · Mar 2, 2025", topic});
  s.passages = more;
  s.folderVersion = 3;
  return s;
}

std::vector<std::string> ids(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.id);
  return out;
}

TEST(LocalSearchIndex, EntriesInSourceOrder) {
  const auto entries = LocalSearchIndex::entries(fixture(), utcEnglish);
  // Meeting A: summary and two windows (lines 0-7 and 6-10); meeting B: one
  // window; two chat turns and one; three facts; two passages.
  ASSERT_EQ(entries.size(), 1u + 2 + 1 + 3 + 3 + 2 + 10);
  EXPECT_EQ(entries[0].text, "The budget for the third quarter was approved.");
  EXPECT_EQ(entries[0].detail, "Mar 4, 2025, 2:30\u202FPM");
  EXPECT_EQ(entries[1].text,
            "You: Hello everyone Others: Let us look at the numbers You: The travel budget is too small Others: We "
            "can move money from events You: Agreed Others: Next item You: Hiring Others: Two engineers");
  EXPECT_EQ(entries[2].text, "You: Hiring Others: Two engineers You: The budget for hiring is fine Others: Good "
                             "You: Done");
  EXPECT_EQ(entries[3].title, "Design review");
  EXPECT_EQ(entries[4].kind, SearchKind::chat);
  EXPECT_EQ(entries[4].title, "Draft a note about the marketing budget");
  EXPECT_EQ(entries[4].detail, "Mar 5, 2025, 9:00\u202FAM \u00B7 Mail");
  EXPECT_EQ(entries[4].text, "Draft a note about the marketing budget\nHere is a draft about the marketing budget "
                             "and its budget lines.");
  EXPECT_EQ(entries[6].detail, "Mar 1, 2025, 9:00\u202FAM");
  EXPECT_EQ(entries[7].title, "Velmo remembers");
  EXPECT_EQ(entries[7].detail, "Feb 1, 2025");
  EXPECT_EQ(entries[7].target, SearchTarget::memory());
  EXPECT_EQ(entries[11].target, SearchTarget::file("/home/me/Notes/money.md"));

  // Windows of 8 lines every 6: 14 lines give three, the last repeating lines.
  SearchSources fourteen;
  std::vector<std::string> lines;
  for (int i = 0; i < 14; ++i) lines.push_back("l" + std::to_string(i));
  fourteen.meetings = std::make_shared<std::vector<SearchMeeting>>(
      std::vector<SearchMeeting>{meeting(meetingA, "T", std::string(), lines)});
  const auto windows = LocalSearchIndex::entries(fourteen, utcEnglish);
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(windows[0].text, "");  // an empty summary still makes a chunk
  EXPECT_TRUE(windows[1].text.starts_with("You: l0 ") && windows[1].text.ends_with("Others: l7"));
  EXPECT_TRUE(windows[2].text.starts_with("You: l6 ") && windows[2].text.ends_with("Others: l13"));
  EXPECT_EQ(windows[3].text, "You: l12 Others: l13");
}

TEST(LocalSearchIndex, Signature) {
  SearchSources s = fixture();
  // 2 meetings, 46 summary characters, 2 chats, the first one's update, 3 facts, version 3.
  EXPECT_EQ(LocalSearchIndex::signature(s), "2-46-2-1741165200-3-3");
  s.summaryCharacters = 7;
  EXPECT_EQ(LocalSearchIndex::signature(s), "2-7-2-1741165200-3-3");
  EXPECT_EQ(LocalSearchIndex::signature(SearchSources{}), "0-0-0-0-0-0");
  EXPECT_EQ(LocalSearchIndex::signature(0, 0, 1, dates::fromUnixSeconds(12.5), 0, 0), "0-0-1-12.5-0-0");
}

TEST(LocalSearchIndex, BudgetQuery) {
  LocalSearchIndex index;
  const SearchSources s = fixture();
  index.rebuild(LocalSearchIndex::signature(s), LocalSearchIndex::entries(s, utcEnglish));
  const auto results = index.rank("budget");
  // One result per target: the chat (four times "budget" with its title),
  // the memory once (its best fact), the meeting once, the watched file;
  // nothing from the design review, the Peru chat or the other passages.
  EXPECT_EQ(ids(results), (std::vector<std::string>{std::string("chat(") + chatA + ")", "memory",
                                                    std::string("meeting(") + meetingA + ")",
                                                    "file(file:///home/me/Notes/money.md)"}));
  for (std::size_t i = 1; i < results.size(); ++i) EXPECT_GT(results[i - 1].score, results[i].score);
  for (const auto& r : results) EXPECT_GT(r.score, 0.5);
  EXPECT_EQ(results[0].kind, SearchKind::chat);
  EXPECT_EQ(results[0].title, "Draft a note about the marketing budget");
  EXPECT_EQ(results[0].detail, "Mar 5, 2025, 9:00\u202FAM \u00B7 Mail");
  EXPECT_EQ(results[0].snippet,
            "Draft a note about the marketing budget Here is a draft about the marketing budget and its budget lines.");
  EXPECT_EQ(results[1].kind, SearchKind::memory);
  EXPECT_EQ(results[1].title, "Velmo remembers");
  EXPECT_EQ(results[1].snippet, "Budget reviews happen on Fridays; the budget owner is Mirel");
  EXPECT_EQ(results[1].detail, "Feb 3, 2025");
  // The meeting's summary and its windows match: the best chunk (the short
  // summary) stands for it.
  EXPECT_EQ(results[2].snippet, "The budget for the third quarter was approved.");
  EXPECT_EQ(results[2].title, "Quarterly planning");
  EXPECT_EQ(results[3].title, "money.md");
  EXPECT_EQ(results[3].snippet, "Budget 2025: rent, food, travel.");

  // The exact BM25 score of the memory: N = 22 chunks, df("budget") = 8
  // (the chat's second turn has it in its title).
  const auto entries = LocalSearchIndex::entries(s, utcEnglish);
  ASSERT_EQ(entries.size(), 22u);
  double lengths = 0;
  for (const auto& e : entries) lengths += std::max<std::size_t>(1, LocalSearchIndex::terms(e.title + " " + e.text).size());
  const double average = lengths / 22;
  const double idf = std::log((22 - 8 + 0.5) / (8 + 0.5) + 1);
  const double length =
      LocalSearchIndex::terms("Velmo remembers Budget reviews happen on Fridays; the budget owner is Mirel").size();
  EXPECT_DOUBLE_EQ(results[1].score, idf * 2 * 2.2 / (2 + 1.2 * (0.25 + 0.75 * length / average)));
}

TEST(LocalSearchIndex, QueriesWithoutTerms) {
  LocalSearchIndex index;
  const SearchSources s = fixture();
  index.rebuild(LocalSearchIndex::signature(s), LocalSearchIndex::entries(s, utcEnglish));
  EXPECT_TRUE(index.rank("the and for").empty());
  EXPECT_TRUE(index.rank("a b").empty());
  EXPECT_TRUE(index.rank("zebra").empty());
  LocalSearchIndex empty;
  EXPECT_TRUE(empty.rank("budget").empty());
}

TEST(LocalSearchIndex, TiesKeepTheEarlierChunkAndManyFactsGiveOne) {
  SearchSources s;
  // Summary and two windows with the same words score the same: the summary
  // (first in index order) stays.
  SearchMeeting m{meetingA, "Sync", at("2025-03-04T14:30:00Z"), {}, std::string("You: zebra")};
  for (int i = 0; i < 14; ++i) m.segments.push_back({true, i == 0 || i == 13 ? "zebra" : ""});
  s.meetings = std::make_shared<std::vector<SearchMeeting>>(std::vector<SearchMeeting>{m});
  std::vector<MemoryItem> facts;
  for (int i = 0; i < 5; ++i)
    facts.push_back({"F" + std::to_string(i), i == 3 ? "zebra zebra stripes" : "zebra stripes", at("2025-02-01T10:00:00Z")});
  s.memory = std::make_shared<std::vector<MemoryItem>>(facts);
  std::vector<WatchedFolders::Passage> others;
  for (int i = 0; i < 30; ++i) others.push_back({"/o/" + std::to_string(i), "o", "", "lion " + std::to_string(i)});
  s.passages = std::make_shared<std::vector<WatchedFolders::Passage>>(others);
  LocalSearchIndex index;
  index.rebuild(LocalSearchIndex::signature(s), LocalSearchIndex::entries(s, utcEnglish));
  const auto results = index.rank("zebra");
  ASSERT_EQ(results.size(), 2u);
  const auto& meetingResult = results[0].kind == SearchKind::meeting ? results[0] : results[1];
  const auto& memoryResult = results[0].kind == SearchKind::memory ? results[0] : results[1];
  EXPECT_EQ(meetingResult.snippet, "You: zebra");
  EXPECT_EQ(memoryResult.snippet, "zebra zebra stripes");
}

TEST(LocalSearchIndex, AtMostTwentyFourResults) {
  SearchSources s;
  std::vector<ConversationRecord> chats;
  for (int i = 0; i < 40; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "CCCCCCCC-0000-4000-8000-%012d", i);
    chats.push_back(chat(id, "2025-03-01T09:00:00Z", std::nullopt, {{"zebra " + std::to_string(i), "ok"}}));
  }
  for (int i = 0; i < 40; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "DDDDDDDD-0000-4000-8000-%012d", i);
    chats.push_back(chat(id, "2025-03-01T09:00:00Z", std::nullopt, {{"lion", "ok"}}));
  }
  s.chats = std::make_shared<std::vector<ConversationRecord>>(chats);
  LocalSearchIndex index;
  index.rebuild(LocalSearchIndex::signature(s), LocalSearchIndex::entries(s, utcEnglish));
  const auto results = index.rank("zebra");
  ASSERT_EQ(results.size(), 24u);
  // Equal scores keep index order.
  EXPECT_EQ(results.front().id, "chat(CCCCCCCC-0000-4000-8000-000000000000)");
  EXPECT_EQ(results.back().id, "chat(CCCCCCCC-0000-4000-8000-000000000023)");
}

// --- Snippets -----------------------------------------------------------------------

TEST(LocalSearchSnippet, Cuts) {
  const std::string filler(100, 'x');
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> terms;
    std::string snippet;
  } cases[] = {
      {"no match: the first 200 characters", std::string(250, 'a'), {"zebra"}, std::string(200, 'a')},
      {"match in the first 60", "one zebra " + std::string(300, 'b'), {"zebra"},
       "one zebra " + std::string(190, 'b') + "\u2026"},
      {"match later", filler + " zebra end", {"zebra"}, "\u2026" + std::string(59, 'x') + " zebra end"},
      {"earliest of several terms", "lion " + filler + " zebra", {"zebra", "lion"}, "lion " + filler + " zebra"},
      {"line feeds as spaces", "a\nzebra\nb", {"zebra"}, "a zebra b"},
      {"folded match", "Über ZEBRAS", {"zebra"}, "Über ZEBRAS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocalSearchIndex::snippet(c.text, c.terms), c.snippet);
  }
}

TEST(LocalSearchSnippet, FoldingThatLengthensTextMapsBackToTheCharacter) {
  // Each "ß" folds to "ss": in the folded copy the match lies 150 bytes
  // further on than in the text. The snippet must still start 60 characters
  // before the match in the original text, and never run past its end.
  const std::string text = std::string() + [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "ß";
    return s;
  }() + " zebra tail";
  const std::string snippet = LocalSearchIndex::snippet(text, {"zebra"});
  std::string expected = "\u2026";
  for (int i = 0; i < 59; ++i) expected += "ß";
  expected += " zebra tail";
  EXPECT_EQ(snippet, expected);

  // A match right at the end of a lengthened text.
  std::string end;
  for (int i = 0; i < 300; ++i) end += "ß";
  end += "zebra";
  const std::string last = LocalSearchIndex::snippet(end, {"zebra"});
  EXPECT_TRUE(last.ends_with("zebra")) << last;
  EXPECT_EQ(text::graphemeCount(last), 1u + 60 + 5);
}

// --- Meaning with a fake embedder ---------------------------------------------------

// Vectors by the text's first word; texts without one have none. Counts calls.
class FakeEmbedding : public SentenceEmbedding {
 public:
  explicit FakeEmbedding(std::map<std::string, std::vector<double>> table) : table_(std::move(table)) {}
  std::optional<std::vector<double>> vector(std::string_view text) const override {
    ++calls;
    const std::string first(text.substr(0, text.find(' ')));
    auto found = table_.find(first);
    if (found == table_.end()) return std::nullopt;
    return found->second;
  }
  mutable std::atomic<int> calls{0};

 private:
  std::map<std::string, std::vector<double>> table_;
};

class FakeEmbedder : public Embedder {
 public:
  FakeEmbedder(std::shared_ptr<FakeEmbedding> embedding, std::string language = "")
      : embedding_(std::move(embedding)), language_(std::move(language)) {}
  std::string dominantLanguage(std::string_view) const override { return language_; }
  std::shared_ptr<const SentenceEmbedding> sentenceEmbedding(const std::string& language) const override {
    languages.push_back(language);
    return language == "en" ? embedding_ : nullptr;
  }
  mutable std::vector<std::string> languages;

 private:
  std::shared_ptr<FakeEmbedding> embedding_;
  std::string language_;
};

// Passages each have their own target (facts share the memory's).
SearchSources passages(const std::vector<std::string>& texts) {
  SearchSources s;
  std::vector<WatchedFolders::Passage> list;
  for (std::size_t i = 0; i < texts.size(); ++i)
    list.push_back({"/f/" + std::to_string(i), "f" + std::to_string(i), "", texts[i]});
  s.passages = std::make_shared<std::vector<WatchedFolders::Passage>>(list);
  return s;
}

LocalSearchIndex indexWith(std::shared_ptr<const Embedder> embedder, const SearchSources& s) {
  LocalSearchIndex index([embedder](const LocalSearchIndex&, std::stop_token) { return embedder; });
  index.rebuild(LocalSearchIndex::signature(s), LocalSearchIndex::entries(s, utcEnglish));
  return index;
}

// A word held by most of a small index has a tiny idf: alone it scores
// below the minimum, yet a chunk holding every word of the query is what the
// user asked for.
TEST(LocalSearchIndex, AChunkHoldingEveryQueryWordIsFoundInASmallIndex) {
  const std::string note =
      "Notes from the lab. The zorbulon sample was stored cold overnight, and the zorbulon readings came back high.";
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    std::string query;
    std::vector<std::string> found;  // targets, best first
    bool belowMinimum;  // what is found scores below the minimum
  } cases[] = {
      {"one watched file, one word", {note}, "zorbulon", {"file(file:///f/0)"}, true},
      // Two words of the file reach the minimum together.
      {"one watched file, two words", {note}, "zorbulon readings", {"file(file:///f/0)"}, false},
      {"the word in every file", {note, "A zorbulon list", "zorbulon"}, "zorbulon",
       {"file(file:///f/2)", "file(file:///f/1)", "file(file:///f/0)"}, true},
      // A chunk lacking one of the words stays out below the minimum.
      {"one word missing", {note}, "zorbulon pancakes", {}, true},
      {"the word in both files", {note, "zorbulon"}, "zorbulon", {"file(file:///f/1)", "file(file:///f/0)"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalSearchIndex index = indexWith(nullptr, passages(c.texts));
    const auto results = index.rank(c.query);
    EXPECT_EQ(ids(results), c.found);
    for (const auto& r : results) EXPECT_EQ(r.score <= 0.5, c.belowMinimum) << r.score;
  }
  // Above the minimum, nothing changes: a rare word keeps its ranking.
  LocalSearchIndex index;
  const SearchSources s = fixture();
  index.rebuild(LocalSearchIndex::signature(s), LocalSearchIndex::entries(s, utcEnglish));
  EXPECT_EQ(index.rank("budget").size(), 4u);
}

TEST(LocalSearchMeaning, BoostByZScore) {
  // Query vector (1, 0); cosines of the five chunks 1, 0, 0, 0, 0: mean 0.2,
  // deviation 0.4, so the first has z = 2 and gains 1.5 · (2 − 1.5) = 0.75
  // without sharing a word with the query.
  auto embedding = std::make_shared<FakeEmbedding>(std::map<std::string, std::vector<double>>{
      {"query", {1, 0}}, {"alpha", {2, 0}}, {"beta", {0, 1}}, {"gamma", {0, 3}}, {"delta", {0, 1}}, {"eps", {0, 2}}});
  auto embedder = std::make_shared<FakeEmbedder>(embedding);
  auto index = indexWith(embedder, passages({"alpha one", "beta two", "gamma three", "delta four", "eps five"}));
  const auto results = index.rank("query words");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].id, "file(file:///f/0)");
  EXPECT_DOUBLE_EQ(results[0].score, 0.75);
  EXPECT_EQ(results[0].snippet, "alpha one");  // no match: the start of the text
  // No language recognised: English.
  EXPECT_EQ(embedder->languages, std::vector<std::string>{"en"});
}

TEST(LocalSearchMeaning, BoostAddsToKeywords) {
  auto embedding = std::make_shared<FakeEmbedding>(std::map<std::string, std::vector<double>>{
      {"zebra", {1, 0}}, {"alpha", {1, 0}}, {"beta", {0, 1}}, {"gamma", {0, 1}}, {"delta", {0, 1}}, {"eps", {0, 1}}});
  const SearchSources s = passages({"alpha zebra", "beta two", "gamma three", "delta four", "eps five"});
  const double keywords = indexWith(nullptr, s).rank("zebra").at(0).score;
  const auto boosted = indexWith(std::make_shared<FakeEmbedder>(embedding), s).rank("zebra");
  ASSERT_EQ(boosted.size(), 1u);
  EXPECT_DOUBLE_EQ(boosted[0].score, keywords + 0.75);
}

TEST(LocalSearchMeaning, NoBoostWithoutSpread) {
  struct Case {
    std::string name;
    std::map<std::string, std::vector<double>> table;
  } cases[] = {
      {"every cosine equal: deviation 0", {{"query", {1, 0}}, {"alpha", {1, 1}}, {"beta", {1, 1}}, {"gamma", {1, 1}}}},
      {"only one chunk has a vector", {{"query", {1, 0}}, {"alpha", {1, 0}}}},
      {"no query vector", {{"alpha", {1, 0}}, {"beta", {0, 1}}, {"gamma", {0, 1}}}},
      {"zero vectors", {{"query", {0, 0}}, {"alpha", {1, 0}}, {"beta", {0, 1}}, {"gamma", {0, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = indexWith(std::make_shared<FakeEmbedder>(std::make_shared<FakeEmbedding>(c.table)),
                           passages({"alpha one", "beta two", "gamma three"}));
    EXPECT_TRUE(index.rank("query words").empty());
    // Keywords still rank as without meaning.
    EXPECT_EQ(ids(index.rank("three")), std::vector<std::string>{"file(file:///f/2)"});
  }
}

TEST(LocalSearchMeaning, MissingLanguageModelGivesPureKeywords) {
  auto embedding = std::make_shared<FakeEmbedding>(std::map<std::string, std::vector<double>>{
      {"query", {1, 0}}, {"alpha", {1, 0}}, {"beta", {0, 1}}, {"gamma", {0, 1}}, {"delta", {0, 1}}});
  auto embedder = std::make_shared<FakeEmbedder>(embedding, "sv");
  const SearchSources s = passages({"alpha three", "beta two", "gamma three", "delta four"});
  auto index = indexWith(embedder, s);
  EXPECT_EQ(index.rank("query three"), indexWith(nullptr, s).rank("query three"));
  EXPECT_EQ(embedder->languages, std::vector<std::string>{"sv"});
  EXPECT_EQ(embedding->calls, 0);
}

TEST(LocalSearchMeaning, VectorsAreCachedButMissesAreTriedAgain) {
  auto embedding = std::make_shared<FakeEmbedding>(std::map<std::string, std::vector<double>>{
      {"query", {1, 0}}, {"alpha", {1, 0}}, {"beta", {0, 1}}, {"gamma", {0, 1}}});
  auto index = indexWith(std::make_shared<FakeEmbedder>(embedding), passages({"alpha", "beta", "gamma", "nothing"}));
  index.rank("query");
  EXPECT_EQ(embedding->calls, 1 + 4);
  EXPECT_EQ(index.cachedVectorCount(), 3u);
  index.rank("query");
  // The query and the chunk without a vector again; the three others come
  // from the cache.
  EXPECT_EQ(embedding->calls, 1 + 4 + 2);
  // Only the first 600 characters of a chunk are embedded.
  struct Recording : SentenceEmbedding {
    mutable std::vector<std::size_t> lengths;
    std::optional<std::vector<double>> vector(std::string_view text) const override {
      lengths.push_back(text::graphemeCount(text));
      return std::vector<double>{1};
    }
  };
  auto recording = std::make_shared<Recording>();
  struct RecordingEmbedder : Embedder {
    std::shared_ptr<Recording> e;
    std::string dominantLanguage(std::string_view) const override { return "en"; }
    std::shared_ptr<const SentenceEmbedding> sentenceEmbedding(const std::string&) const override { return e; }
  };
  auto recorder = std::make_shared<RecordingEmbedder>();
  recorder->e = recording;
  auto longIndex = indexWith(recorder, passages({std::string(1000, 'y')}));
  longIndex.rank("query");
  EXPECT_EQ(recording->lengths, (std::vector<std::size_t>{5, 600}));
}

TEST(LocalSearchMeaning, AModelThatCannotBeMadeLeavesKeywords) {
  LocalSearchIndex index([](const LocalSearchIndex&, std::stop_token) -> std::shared_ptr<const Embedder> {
    throw std::bad_alloc();
  });
  const SearchSources s = passages({"alpha three", "beta two", "gamma three", "delta four"});
  index.rebuild("sig", LocalSearchIndex::entries(s, utcEnglish));
  EXPECT_EQ(index.currentSignature(), "sig");  // not built again at every search
  EXPECT_FALSE(index.embedder());
  EXPECT_EQ(index.rank("three"), indexWith(nullptr, s).rank("three"));
}

TEST(LocalSearchMeaning, Cosine) {
  EXPECT_DOUBLE_EQ(LocalSearchIndex::cosine({1, 0}, {1, 0}), 1);
  EXPECT_DOUBLE_EQ(LocalSearchIndex::cosine({1, 0, 5}, {0, 1}), 0);  // the first two components only
  EXPECT_DOUBLE_EQ(LocalSearchIndex::cosine({}, {1}), 0);
  EXPECT_DOUBLE_EQ(LocalSearchIndex::cosine({0, 0}, {1, 1}), 0);
  EXPECT_NEAR(LocalSearchIndex::cosine({1, 1}, {1, 0}), std::sqrt(0.5), 1e-15);
}

// --- Keeping the best few is the same as sorting every match -----------------------

// Vectors from the text's first three words, so that a few chunks lie far
// above the rest for some queries and meaning lifts chunks without the words.
class WordVectors : public SentenceEmbedding {
 public:
  std::optional<std::vector<double>> vector(std::string_view text) const override {
    std::vector<double> v(6, 0.0);
    std::size_t word = 0;
    for (const std::string& term : LocalSearchIndex::terms(text)) {
      if (word++ == 3) break;
      v[std::hash<std::string>{}(term) % 6] += 1.0;
    }
    return v;
  }
};
class WordVectorEmbedder : public Embedder {
 public:
  std::string dominantLanguage(std::string_view) const override { return "en"; }
  std::shared_ptr<const SentenceEmbedding> sentenceEmbedding(const std::string&) const override {
    return std::make_shared<WordVectors>();
  }
};

// Every chunk scored, the best chunk per target kept in index order, all of
// them sorted: the ranking as its definition reads.
using Ranked = std::vector<std::tuple<std::string, double, std::string>>;  // id, score, snippet

Ranked rankBySortingAll(const LocalSearchIndex& index,
                                                             const std::vector<SearchEntry>& entries,
                                                             std::string_view query, bool meaning) {
  const std::size_t n = index.chunkCount();
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) total += index.chunkLength(i);
  const double average = total / static_cast<double>(n);
  std::vector<double> score(n, 0.0);
  std::vector<char> touched(n, 0);
  for (const std::string& term : LocalSearchIndex::terms(query)) {
    const auto id = index.termID(term);
    if (!id) continue;
    const auto& list = index.postings(*id);
    const double df = static_cast<double>(list.size());
    const double idf = std::log((static_cast<double>(n) - df + 0.5) / (df + 0.5) + 1.0);
    for (const auto& posting : list) {
      const double tf = posting.count;
      const double length = index.chunkLength(posting.chunk);
      score[posting.chunk] += idf * tf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * length / average));
      touched[posting.chunk] = 1;
    }
  }
  if (meaning) {
    const WordVectors embedding;
    const auto q = *embedding.vector(text::trim(query));
    std::vector<double> cosines(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
      sum += cosines[i] = LocalSearchIndex::cosine(q, *embedding.vector(text::graphemePrefix(entries[i].text, 600)));
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (double c : cosines) squares += (c - mean) * (c - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(n));
    for (std::size_t i = 0; deviation > 0 && i < n; ++i) {
      const double boost = 1.5 * std::max(0.0, (cosines[i] - mean) / deviation - 1.5);
      if (boost > 0) {
        score[i] += boost;
        touched[i] = 1;
      }
    }
  }
  // A chunk is kept above the minimum score, or when it holds every word
  // of the query.
  std::vector<char> holdsAll(n, 1);
  for (const std::string& term : LocalSearchIndex::terms(query)) {
    const auto id = index.termID(term);
    std::vector<char> holds(n, 0);
    if (id)
      for (const auto& posting : index.postings(*id)) holds[posting.chunk] = 1;
    for (std::size_t i = 0; i < n; ++i) holdsAll[i] = holdsAll[i] && holds[i];
  }
  std::map<std::string, std::size_t> best;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i) {
    if (!touched[i] || !(score[i] > 0.5 || holdsAll[i])) continue;
    auto [slot, added] = best.try_emplace(entries[i].target.id(), i);
    if (added) order.push_back(i);
    if (!added && score[i] > score[slot->second]) {
      std::replace(order.begin(), order.end(), slot->second, i);
      slot->second = i;
    }
  }
  std::sort(order.begin(), order.end());
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) { return score[a] > score[c]; });
  if (order.size() > 24) order.resize(24);
  Ranked out;
  const auto queryTerms = LocalSearchIndex::terms(query);
  for (std::size_t i : order)
    out.emplace_back(entries[i].target.id(), score[i], LocalSearchIndex::snippet(entries[i].text, queryTerms));
  return out;
}

TEST(LocalSearchIndex, KeepingTheBestFewRanksAsSortingEveryMatch) {
  // Words from rare to nearly everywhere (Zipf), chunks of 1 to 60 words,
  // several chunks per file, facts sharing one target, and copies of earlier
  // chunks under other targets and the same one, for ties.
  std::mt19937_64 random(11);
  std::vector<double> weights;
  for (int i = 0; i < 80; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  std::uniform_int_distribution<int> length(1, 60), unit(0, 99);
  auto word = [](int i) { return "w" + std::to_string(i) + "x"; };
  std::vector<std::string> texts;
  for (int i = 0; i < 1500; ++i) {
    if (i > 10 && unit(random) < 8) {
      texts.push_back(texts[static_cast<std::size_t>(unit(random)) * static_cast<std::size_t>(i) / 100]);
      continue;
    }
    std::string text;
    for (int w = length(random); w > 0; --w) text += (text.empty() ? "" : " ") + word(zipf(random));
    texts.push_back(text);
  }
  SearchSources s;
  std::vector<MemoryItem> facts;
  std::vector<WatchedFolders::Passage> list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i % 10 == 3) {
      facts.push_back({"F" + std::to_string(i), texts[i], at("2025-02-01T10:00:00Z")});
    } else {
      const std::string file = "/f/" + std::to_string(i % 400);
      list.push_back({file, file, "", texts[i]});
    }
  }
  s.memory = std::make_shared<std::vector<MemoryItem>>(facts);
  s.passages = std::make_shared<std::vector<WatchedFolders::Passage>>(list);
  const auto entries = LocalSearchIndex::entries(s, utcEnglish);

  std::vector<std::string> queries;
  for (int i = 0; i < 80; ++i) queries.push_back(word(i));  // from everywhere to rare
  for (int i = 0; i < 80; i += 3) {
    queries.push_back(word(i) + " " + word(79 - i));  // rare with common
    queries.push_back(word(i) + " " + word(i + 1));
    queries.push_back(word(i) + " " + word(i) + " " + word(40));  // a repeated word counts twice
  }
  queries.push_back(word(0) + " " + word(1) + " " + word(2) + " " + word(3));
  queries.push_back("w1x nowhere");

  for (bool meaning : {false, true}) {
    SCOPED_TRACE(meaning ? "with meaning" : "keywords");
    LocalSearchIndex index = indexWith(meaning ? std::make_shared<WordVectorEmbedder>() : nullptr, s);
    std::size_t full = 0;
    for (const std::string& query : queries) {
      SCOPED_TRACE(query);
      Ranked ranked;
      for (const SearchResult& result : index.rank(query)) ranked.emplace_back(result.id, result.score, result.snippet);
      const auto expected = rankBySortingAll(index, entries, query, meaning);
      EXPECT_EQ(ranked, expected);
      full += expected.size() == 24;
    }
    // The corpus shows what it is for: most queries match more targets than are shown.
    EXPECT_GT(full, queries.size() / 2);
  }
}

// --- The whole search ---------------------------------------------------------------

TEST(LocalSearchRun, LengthRebuildsAndFileHits) {
  LocalSearchIndex index;
  int sourceCalls = 0;
  std::vector<std::string> fileQueries;
  std::mutex mutex;
  SearchSources s = fixture();
  auto sources = [&] {
    ++sourceCalls;
    return s;
  };
  auto files = [&](const std::string& query) {
    std::lock_guard lock(mutex);
    fileQueries.push_back(query);
    return std::vector<SearchResult>{
        {"/home/me/Notes/money.md", SearchKind::file, "money.md", "~/Notes", "", 1, SearchTarget::file("/home/me/Notes/money.md")},
        {"/home/me/other.txt", SearchKind::file, "other.txt", "~", "", 5.0 / 6, SearchTarget::file("/home/me/other.txt")},
    };
  };
  // One character after trimming: nothing, no sources, no file search.
  EXPECT_TRUE(runLocalSearch(index, {"  b \n", true}, sources, files, utcEnglish).empty());
  EXPECT_EQ(sourceCalls, 0);
  EXPECT_TRUE(fileQueries.empty());

  // Stop words only: no ranked results, the file hits still come.
  const auto stopWords = runLocalSearch(index, {" the and ", true}, sources, files, utcEnglish);
  EXPECT_EQ(ids(stopWords), (std::vector<std::string>{"/home/me/Notes/money.md", "/home/me/other.txt"}));
  EXPECT_EQ(fileQueries, std::vector<std::string>{"the and"});

  // A file that ranked already is not listed again; file hits come last.
  const auto budget = runLocalSearch(index, {"budget ", true}, sources, files, utcEnglish);
  ASSERT_EQ(budget.size(), 5u);
  EXPECT_EQ(budget[3].id, "file(file:///home/me/Notes/money.md)");
  EXPECT_EQ(budget[4].id, "/home/me/other.txt");
  // Without files, no file search.
  EXPECT_EQ(runLocalSearch(index, {"budget", false}, sources, files, utcEnglish).size(), 4u);
  EXPECT_EQ(fileQueries.size(), 2u);

  // A new fact changes the signature: the next search rebuilds and finds it.
  EXPECT_TRUE(runLocalSearch(index, {"walrus", false}, sources, files, utcEnglish).empty());
  auto memory = std::make_shared<std::vector<MemoryItem>>(*s.memory);
  memory->push_back({"11111111-0000-4000-8000-000000000009", "Walrus is the team mascot", at("2025-03-09T10:00:00Z")});
  s.memory = memory;
  EXPECT_EQ(ids(runLocalSearch(index, {"walrus", false}, sources, files, utcEnglish)),
            std::vector<std::string>{"memory"});
  // A fact edited in place keeps the signature: not indexed until it changes.
  (*memory)[3].text = "Narwhal is the team mascot";
  EXPECT_TRUE(runLocalSearch(index, {"narwhal", false}, sources, files, utcEnglish).empty());
}

// --- The corpus meaning model ----------------------------------------------------------

TEST(LocalSearchLsa, LiftsChunksOfTheSameTopicWithoutTheWord) {
  // Twenty topics of fifteen words each, the words of a topic co-occurring;
  // "automobile" itself is in three chunks of topic 0 only. The other
  // chunks of topic 0 should come up for "automobile" through their topic,
  // and nothing of another topic.
  std::vector<std::vector<std::string>> topics(20);
  for (std::size_t t = 0; t < topics.size(); ++t)
    for (int w = 0; w < 15; ++w) topics[t].push_back("t" + std::to_string(t) + "w" + std::to_string(w));
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    const auto& topic = topics[static_cast<std::size_t>(i) % topics.size()];
    std::string t = i == 0 || i == 20 || i == 40 ? "automobile " : "";
    for (int w = 0; w < 12; ++w) t += topic[random() % topic.size()] + " ";
    texts.push_back(t);
  }
  const SearchSources s = passages(texts);
  // As many dimensions as topics (a real corpus has thousands of terms for
  // the default's 64).
  meaning::LsaOptions options;
  options.dimensions = 20;
  LocalSearchIndex index(meaning::lsaEmbedder(options));
  index.rebuild(LocalSearchIndex::signature(s), LocalSearchIndex::entries(s, utcEnglish));
  ASSERT_TRUE(index.embedder());
  const auto results = index.rank("automobile");
  EXPECT_GT(results.size(), 10u);
  // The three with the word first, then chunks lifted by meaning alone.
  ASSERT_GE(results.size(), 3u);
  std::set<std::string> top{results[0].id, results[1].id, results[2].id};
  EXPECT_EQ(top, (std::set<std::string>{"file(file:///f/0)", "file(file:///f/20)", "file(file:///f/40)"}));
  for (const auto& r : results) {
    const int i = std::stoi(r.target.value.substr(3));
    EXPECT_EQ(i % 20, 0) << r.id;
  }
  // Keywords alone find the three only.
  LocalSearchIndex keywords;
  keywords.rebuild(LocalSearchIndex::signature(s), LocalSearchIndex::entries(s, utcEnglish));
  EXPECT_EQ(keywords.rank("automobile").size(), 3u);
  // Below the minimum corpus there is no model: keywords only.
  LocalSearchIndex small(meaning::lsaEmbedder());
  const SearchSources few = passages({"car engine", "garden soil"});
  small.rebuild(LocalSearchIndex::signature(few), LocalSearchIndex::entries(few, utcEnglish));
  EXPECT_FALSE(small.embedder());
}

TEST(LocalSearchLsa, LanguageGuess) {
  EXPECT_EQ(meaning::dominantLanguage("The quarterly budget meeting moved to Thursday afternoon because the "
                                      "finance team needed more time."),
            "en");
  EXPECT_EQ(meaning::dominantLanguage("Budgetmötet flyttades till torsdag eftermiddag eftersom ekonomiavdelningen "
                                      "behövde mer tid för att bli klar."),
            "sv");
  EXPECT_EQ(meaning::dominantLanguage(""), "");
}

}  // namespace
}  // namespace velmo
