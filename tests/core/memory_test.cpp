#include "core/memory.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

dates::TimePoint at(const char* iso) { return *dates::parseISO8601(iso); }

TEST(Memory, ExplicitFact) {
  struct Case {
    std::string message;
    std::optional<std::string> fact;
  } cases[] = {
      {"Remember that my flight is at 9", "My flight is at 9"},
      {"REMEMBER: tea, no sugar", "Tea, no sugar"},
      {"kom ihåg att jag heter Tovan", "Jag heter Tovan"},
      {"Kom ihåg: lunch kl 12", "Lunch kl 12"},
      {"Please remember that our standup is at 10", "Our standup is at 10"},
      {"remember that", std::nullopt},
      {"remember that    \n ", std::nullopt},
      {" remember that my flight is at 9", std::nullopt},
      {"remember: \u00E9tienne is my boss  ", "\u00C9tienne is my boss"},
      {"remember that mIxed Case stays", "MIxed Case stays"},
      {"remember the milk", std::nullopt},
      // A mark joined to the prefix's space makes another character.
      {"remember that \u0301x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(memory::explicitFact(c.message), c.fact);
  }
}

TEST(Memory, Words) {
  EXPECT_EQ(memory::words("Mirel's manager"), (std::vector<std::string>{"mirel", "s", "manager"}));
  EXPECT_EQ(memory::words("Mirel\u2019s  TEA,tea!"), (std::vector<std::string>{"mirel", "s", "tea", "tea"}));
  EXPECT_EQ(memory::words("Åsa möter 12 kl. 9"), (std::vector<std::string>{"åsa", "möter", "12", "kl", "9"}));
  EXPECT_EQ(memory::words("cafe\u0301 x"), (std::vector<std::string>{"cafe\u0301", "x"}));
  EXPECT_TRUE(memory::words(" ,.-").empty());
}

TEST(Memory, ForgetMatching) {
  struct Case {
    std::string query;
    std::string fact;
    bool matches;
  } cases[] = {
      // The rule's own examples.
      {"forget that Mirel is my manager", "Mirel is the user's manager", true},
      {"my dentist", "Dentist on Friday at 3", true},
      {"my dentist", "Knows two dentists", false},
      {"dentist appointment", "Dentist on Friday", true},
      {"my manager", "Mirel is my manager", true},
      {"my manager", "Tovan manages the budget", false},
      {"is it ok", "It is ok", false},
      {"it", "it", false},
      // Common and generic words never decide the match.
      {"forget the user's dentist", "The user likes green tea", false},
      {"forget the user's dentist", "The user's dentist is Dr. Ban", true},
      {"the user", "The user likes green tea", false},
      {"Velmo should forget that", "Velmo should answer briefly", false},
      {"tea with the team", "Prefers tea", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.fact);
    const std::vector<MemoryItem> one = {{"F1", c.fact, at("2026-01-31T09:15:00Z")}};
    EXPECT_EQ(memory::factsToForget(c.query, one), c.matches ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
  }
  EXPECT_EQ(memory::queryWords("forget that Mirel is my manager"), (std::set<std::string>{"mirel", "manager"}));
  EXPECT_EQ(memory::queryWords("tea Tea TEA it"), (std::set<std::string>{"tea"}));
  EXPECT_TRUE(memory::queryWords("forget the user").empty());
}

// Of the facts that share at least half of a request's words, only those
// that share the most go: a request names one fact, not every fact that
// holds one of its words.
TEST(Memory, ForgetTakesOnlyTheClosestFacts) {
  const std::vector<std::string> week = {
      "Mirel is the user's manager",           // 0
      "The user's manager prefers short e-mails",  // 1
      "The user likes coffee black",           // 2
      "The user likes hiking on weekends",     // 3
      "Tovan is the user's sister",            // 4
      "The user's sister lives in Malmö",      // 5
      "The user works from home on Fridays",   // 6
      "The user's dentist is Dr. Ban",         // 7
      "Dentist appointment on Friday at 3",    // 8
  };
  std::vector<MemoryItem> items;
  for (const auto& fact : week) items.push_back({"F" + std::to_string(items.size()), fact, at("2026-01-31T09:15:00Z")});
  struct Case {
    std::string query;
    std::vector<std::size_t> forgotten;
  } cases[] = {
      {"Mirel is the user's manager", {0}},
      {"forget that Mirel is my manager", {0}},
      {"likes coffee", {2}},
      {"Tovan is my sister", {4}},
      {"works from home", {6}},
      // Facts that share equally all go: the request does not tell them apart.
      {"my dentist", {7, 8}},
      {"my manager", {0, 1}},
      {"dentist appointment", {8}},
      // Half is still enough when no fact shares more.
      {"coffee with milk", {2}},
      // Less than half: nothing.
      {"Mirel likes opera and jazz", {}},
      {"is it ok", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(memory::factsToForget(c.query, items), c.forgotten);
  }
}

// Numbers and dates tell facts apart: "12 March" is one project's date,
// not every fact of March.
TEST(Memory, ForgetCountsNumbersAndDatesAsWords) {
  const std::vector<std::string> facts = {
      "Project Alder's review is on 12 March",  // 0
      "Project Birch launches in March",        // 1
      "Dentist appointment on May 3rd",         // 2
      "Moving house in May",                    // 3
      "Gate code is 4711",                      // 4
      "Room 12 is the quiet room",              // 5
  };
  std::vector<MemoryItem> items;
  for (const auto& fact : facts) items.push_back({"F" + std::to_string(items.size()), fact, at("2026-01-31T09:15:00Z")});
  struct Case {
    std::string query;
    std::vector<std::size_t> forgotten;
  } cases[] = {
      {"12 March", {0}},
      {"forget the 12 March review", {0}},
      {"March", {0, 1}},
      // The same day however it is written.
      {"3 May", {2}},
      {"the 03rd of May", {2}},
      {"May", {}},  // the common word, with no number beside it
      {"4711", {4}},
      {"room 12", {5}},
      {"12", {0, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(memory::factsToForget(c.query, items), c.forgotten);
  }
  EXPECT_EQ(memory::queryWords("12 March"), (std::set<std::string>{"12", "march"}));
  EXPECT_EQ(memory::queryWords("May 03, 2026"), (std::set<std::string>{"may", "3", "2026"}));
  EXPECT_EQ(memory::queryWords("I may go"), std::set<std::string>{});
}

TEST(Memory, Instructions) {
  const std::vector<MemoryItem> two = {{"A1", "A", at("2026-01-31T09:15:00Z")}, {"B1", "B", at("2026-01-31T09:16:00Z")}};
  EXPECT_EQ(memory::instructions(two, true),
            "What you know about the user from earlier (use it when it helps; don't recite it):\n- A\n- B");
  EXPECT_EQ(memory::instructions(two, false), std::nullopt);
  EXPECT_EQ(memory::instructions({}, true), std::nullopt);
}

TEST(Memory, FileForm) {
  const std::vector<MemoryItem> items = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "Mirel is the user's manager", at("2026-01-31T09:15:00Z")},
      {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", "Likes \"tea\"\nand caf\u00E9/bar", at("2026-02-01T23:59:59Z")},
  };
  const std::string text = memory::encode(items);
  EXPECT_EQ(text,
            "[\n"
            "  {\n"
            "    \"id\" : \"0F8FAD5B-D9CB-469F-A165-70867728950E\",\n"
            "    \"text\" : \"Mirel is the user's manager\",\n"
            "    \"createdAt\" : \"2026-01-31T09:15:00Z\"\n"
            "  },\n"
            "  {\n"
            "    \"id\" : \"7C9E6679-7425-40DE-944B-E07FC1F90AE7\",\n"
            "    \"text\" : \"Likes \\\"tea\\\"\\nand caf\u00E9/bar\",\n"
            "    \"createdAt\" : \"2026-02-01T23:59:59Z\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(memory::decode(text), items);
  EXPECT_EQ(memory::encode({}), "[]");
  EXPECT_TRUE(memory::decode("[]").empty());

  // Either case of the id is read; other members are ignored.
  const auto read = memory::decode(
      R"([{"createdAt":"2026-01-31T09:15:00Z","text":"x","id":"0f8fad5b-d9cb-469f-a165-70867728950e","extra":1}])");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(Memory, OneBadElementMakesTheFileUnreadable) {
  const std::string good = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"x","createdAt":"2026-01-31T09:15:00Z"})";
  const std::string bad[] = {
      R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"x"})",
      R"({"id":"not-a-uuid","text":"x","createdAt":"2026-01-31T09:15:00Z"})",
      R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":5,"createdAt":"2026-01-31T09:15:00Z"})",
      R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"x","createdAt":"2026-01-31T09:15:00.5Z"})",
      R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"x","createdAt":null})",
      R"("just a text")",
  };
  for (const auto& element : bad) {
    SCOPED_TRACE(element);
    EXPECT_THROW(memory::decode("[" + good + "," + element + "]"), MemoryFileError);
  }
  EXPECT_THROW(memory::decode("{}"), MemoryFileError);
  EXPECT_THROW(memory::decode("[{"), MemoryFileError);
}

}  // namespace
}  // namespace velmo
