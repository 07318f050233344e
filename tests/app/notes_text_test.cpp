// The plain text a new note is given.
#include <gtest/gtest.h>

#include "app/actions/mac_actions.h"

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(NoteText, FollowsTheLineRules) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"Intro\n\n- one\n  - two", "T\nIntro\n\n• one\n• two"},
      {"-one\n\t- x\t", "T\n-one\n• x"},
      {"", "T\n"},
      {"\nmiddle\n", "T\n\nmiddle\n"},
      {"-  spaced", "T\n•  spaced"},
      {"a\x01" "b\x1b\vc\fd\x7f\r\ne\xef\xbf\xbf", "T\nab\nc\nd\x7f\r\ne"},
  };
  for (const auto& c : cases) EXPECT_EQ(CreateNoteTool::noteText("T", c.body), c.text) << c.body;
}

}  // namespace
}  // namespace velmo
