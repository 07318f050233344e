#include "core/placement.h"

#include <gtest/gtest.h>

namespace velmo {
namespace VELMO_UNITY_ID {

const std::string replaceLine =
    "\n- [[replace]] to replace the selected text with your version (a rewrite, a fix, a translation, a shorter or "
    "longer version).";
const std::string insertLine = "\n- [[insert]] for new text to type at the cursor (a reply, a message, a draft, a list).";
const std::string lastLine =
    "\nFor questions, explanations, advice or anything they should read rather than paste, answer normally with no "
    "marker.";
std::string firstLine(const std::string& app) {
  return "The user's cursor is in a text field in " + app +
         ". When they want text put there, start your answer with a marker on its own line, then give only that "
         "text:";
}

TEST(PlacementInstructions, Table) {
  EXPECT_EQ(AutoPlacement::instructions("Notes", true, true), firstLine("Notes") + replaceLine + insertLine + lastLine);
  EXPECT_EQ(AutoPlacement::instructions(std::nullopt, false, true), firstLine("their app") + insertLine + lastLine);
  EXPECT_EQ(AutoPlacement::instructions("Mail", true, false), firstLine("Mail") + replaceLine + lastLine);
  EXPECT_EQ(AutoPlacement::instructions("Mail", false, false), std::nullopt);
}

TEST(PlacementMarkers, NamesAndMarkers) {
  EXPECT_EQ(AutoPlacement::marker(Placement::replace), "[[replace]]");
  EXPECT_EQ(AutoPlacement::marker(Placement::insert), "[[insert]]");
  EXPECT_EQ(placement::rawValue(Placement::insert), "insert");
  EXPECT_EQ(placement::fromRawValue("replace"), Placement::replace);
  EXPECT_EQ(placement::fromRawValue("Replace"), std::nullopt);
}

TEST(PlacementSplit, Table) {
  using S = AutoPlacement::Split;
  const auto none = std::nullopt;
  const auto ins = std::optional(Placement::insert);
  const auto rep = std::optional(Placement::replace);
  struct Case {
    std::string text;
    S expected;
  };
  const Case cases[] = {
      // Nothing yet: wait.
      {"", {none, "", true}},
      {" \n \n", {none, " \n \n", true}},
      // Could still become a marker: wait, body unchanged.
      {"[[", {none, "[[", true}},
      {"[[inse", {none, "[[inse", true}},
      {"  [[REPL", {none, "  [[REPL", true}},
      {"[[replace]", {none, "[[replace]", true}},
      // Markers.
      {"[[insert]]", {ins, "", false}},
      {"[[insert]]\nHello", {ins, "Hello", false}},
      {"\n\n[[REPLACE]]\nBetter text", {rep, "Better text", false}},
      {"  [[Insert]]  \r\n\r\n Hi", {ins, "Hi", false}},
      {"\t[[insert]] \n two lines\nkept", {ins, "two lines\nkept", false}},
      {"[[insert]]\tIndented", {ins, "\tIndented", false}},
      {"[[insert]]Hello [[replace]]", {ins, "Hello [[replace]]", false}},
      {"\u00A0\u2003[[insert]]\nHi", {ins, "Hi", false}},  // other Unicode white space before
      // Not a marker: show at once.
      {"Hello", {none, "Hello", false}},
      {"[a", {none, "[a", false}},
      {"[[note]]", {none, "[[note]]", false}},
      {"Sure: [[insert]] later", {none, "Sure: [[insert]] later", false}},
      {"[[insert]]\u0301 x", {none, "[[insert]]\u0301 x", false}},  // "]" with a mark is another character
      {"[[\u0130nsert]]", {none, "[[\u0130nsert]]", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutoPlacement::split(c.text), c.expected) << c.text;
  }
}

TEST(PlacementSplit, StreamedPrefixesHoldBackUntilDecided) {
  // What a streaming view sees, one character at a time.
  const std::string answer = "\n[[insert]]\nDear Ann,";
  for (std::size_t n = 0; n <= answer.size(); ++n) {
    auto s = AutoPlacement::split(answer.substr(0, n));
    if (n < 11) {
      EXPECT_TRUE(s.pending) << n;
      EXPECT_FALSE(s.placement) << n;
    } else {
      EXPECT_FALSE(s.pending) << n;
      EXPECT_EQ(s.placement, Placement::insert) << n;
    }
  }
  EXPECT_EQ(AutoPlacement::split(answer).body, "Dear Ann,");
}

}  // namespace
}  // namespace velmo
