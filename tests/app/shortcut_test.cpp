#include "app/model/shortcut.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json.h"
#include "core/uuid.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Kind = Shortcut::Action::Kind;

const char* kID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const char* kActionID = "11111111-2222-3333-4444-555555555555";

TEST(Shortcut, StoredFormOfEveryAction) {
  struct Case {
    Shortcut::Action action;
    const char* json;
  };
  const Case cases[] = {
      {Shortcut::Action::open(), R"({"open":{}})"},
      {Shortcut::Action::quickAction(kActionID), R"({"quickAction":{"_0":"11111111-2222-3333-4444-555555555555"}})"},
      {Shortcut::Action::of(Kind::grabText), R"({"grabText":{}})"},
      {Shortcut::Action::of(Kind::askScreen), R"({"askScreen":{}})"},
      {Shortcut::Action::of(Kind::search), R"({"search":{}})"},
      {Shortcut::Action::of(Kind::palette), R"({"palette":{}})"},
      {Shortcut::Action::of(Kind::clipboard), R"({"clipboard":{}})"},
      {Shortcut::Action::of(Kind::translateScreen), R"({"translateScreen":{}})"},
      {Shortcut::Action::of(Kind::stickyNotes), R"({"stickyNotes":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Shortcut shortcut{kID, 49, 0x1800, c.action};
    JSON json = shortcut.toJSON();
    EXPECT_EQ(json.encodedString(), std::string(R"({"action":)") + c.json +
                                        R"(,"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","keyCode":49,"modifiers":6144})");
    EXPECT_EQ(Shortcut::fromJSON(json), shortcut);
  }
}

TEST(Shortcut, ReadingAcceptsLowerCaseIdsAndIgnoresUnknownKeys) {
  Shortcut s = Shortcut::fromJSON(JSON::parse(
      R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","keyCode":18,"modifiers":768,"extra":1,)"
      R"("action":{"quickAction":{"_0":"11111111-2222-3333-4444-555555555555"},"later":{}}})"));
  EXPECT_EQ(s.id, kID);
  EXPECT_EQ(s.keyCode, 18u);
  EXPECT_EQ(s.modifiers, 0x300u);
  EXPECT_EQ(s.action, Shortcut::Action::quickAction(kActionID));
}

TEST(Shortcut, UnreadableForms) {
  const std::string id = R"("id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")";
  struct Case {
    const char* why;
    std::string json;
    const char* message;  // nullptr: any message
  };
  const Case cases[] = {
      {"two case keys", "{" + id + R"(,"keyCode":1,"modifiers":0,"action":{"open":{},"search":{}}})",
       "Invalid number of keys found, expected one."},
      {"no case key", "{" + id + R"(,"keyCode":1,"modifiers":0,"action":{"later":{}}})",
       "Invalid number of keys found, expected one."},
      {"empty action", "{" + id + R"(,"keyCode":1,"modifiers":0,"action":{}})",
       "Invalid number of keys found, expected one."},
      {"no modifiers", "{" + id + R"(,"keyCode":1,"action":{"open":{}}})", nullptr},
      {"no key code", "{" + id + R"(,"modifiers":1,"action":{"open":{}}})", nullptr},
      {"no id", R"({"keyCode":1,"modifiers":0,"action":{"open":{}}})", nullptr},
      {"no action", "{" + id + R"(,"keyCode":1,"modifiers":0})", nullptr},
      {"bad id", R"({"id":"nope","keyCode":1,"modifiers":0,"action":{"open":{}}})", nullptr},
      {"fractional key code", "{" + id + R"(,"keyCode":1.5,"modifiers":0,"action":{"open":{}}})", nullptr},
      {"negative modifiers", "{" + id + R"(,"keyCode":1,"modifiers":-1,"action":{"open":{}}})", nullptr},
      {"key code too big", "{" + id + R"(,"keyCode":4294967296,"modifiers":0,"action":{"open":{}}})", nullptr},
      {"key code as text", "{" + id + R"(,"keyCode":"1","modifiers":0,"action":{"open":{}}})", nullptr},
      {"quick action without id", "{" + id + R"(,"keyCode":1,"modifiers":0,"action":{"quickAction":{}}})", nullptr},
      {"case value not an object", "{" + id + R"(,"keyCode":1,"modifiers":0,"action":{"open":true}})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      Shortcut::fromJSON(JSON::parse(c.json));
      ADD_FAILURE() << "read without error";
    } catch (const JSONError& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  // One bad element makes the whole list unreadable.
  JSON list = JSON::parse("[{" + id + R"(,"keyCode":1,"modifiers":0,"action":{"open":{}}},)" + "{" + id +
                          R"(,"keyCode":1,"action":{"open":{}}}])");
  EXPECT_THROW(Shortcut::listFromJSON(list), JSONError);
}

TEST(Shortcut, BuiltInShortcuts) {
  struct Case {
    const Shortcut& shortcut;
    std::uint32_t keyCode, modifiers;
    Kind kind;
  };
  const Case cases[] = {
      {Shortcut::defaultOpen(), 49, 0x800, Kind::open},
      {Shortcut::defaultGrabText(), 18, 0x300, Kind::grabText},
      {Shortcut::defaultAskScreen(), 19, 0x300, Kind::askScreen},
      {Shortcut::defaultStickyNotes(), 45, 0x1800, Kind::stickyNotes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shortcut.keyCode, c.keyCode);
    EXPECT_EQ(c.shortcut.modifiers, c.modifiers);
    EXPECT_EQ(c.shortcut.action.kind, c.kind);
    EXPECT_EQ(c.shortcut.id.size(), 36u);
  }
  // Made once per run: every call gives the same id, a canonical UUID that no other built-in shares and that a shortcut made
  // afresh on the same keys does not get.
  std::set<std::string> ids;
  for (const Case& c : cases) {
    EXPECT_EQ(uuid::parse(c.shortcut.id), c.shortcut.id);
    ids.insert(c.shortcut.id);
  }
  EXPECT_EQ(ids.size(), 4u);
  const std::string grabTextID = Shortcut::defaultGrabText().id;
  EXPECT_EQ(Shortcut::defaultGrabText().id, grabTextID);
  EXPECT_NE(Shortcut::make(18, 0x300, Shortcut::Action::of(Kind::grabText)).id, grabTextID);
}

}  // namespace
}  // namespace velmo
