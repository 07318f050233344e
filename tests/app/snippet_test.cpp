#include "app/model/snippet.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/dates.h"
#include "core/json.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// Sets the system zone (TZ) for a part of a test and puts it back after.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~ZoneForTest() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  ZoneForTest(const ZoneForTest&) = delete;
  ZoneForTest& operator=(const ZoneForTest&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST(Snippet, Starters) {
  const auto& defaults = Snippet::defaults();
  ASSERT_EQ(defaults.size(), 4u);
  EXPECT_EQ(defaults[0].trigger, ";date");
  EXPECT_EQ(defaults[0].text, "{{date}}");
  EXPECT_FALSE(defaults[0].usesAI);
  EXPECT_EQ(defaults[1].trigger, ";sig");
  EXPECT_EQ(defaults[1].text, "Best regards,\n{{name}}");
  EXPECT_FALSE(defaults[1].usesAI);
  EXPECT_EQ(defaults[2].trigger, ";reply");
  EXPECT_EQ(defaults[2].text, "Write a short, friendly reply to this message:\n\n{{clipboard}}");
  EXPECT_TRUE(defaults[2].usesAI);
  EXPECT_EQ(defaults[3].trigger, ";tldr");
  EXPECT_EQ(defaults[3].text, "Summarize this in two or three sentences:\n\n{{clipboard}}");
  EXPECT_TRUE(defaults[3].usesAI);
  EXPECT_EQ(&Snippet::defaults(), &defaults);
  // Every starter's trigger passes the check against the starters themselves.
  for (const Snippet& s : defaults) EXPECT_EQ(Snippet::problem(s.trigger, defaults, s.id), std::nullopt);
}

TEST(Snippet, JSONForm) {
  Snippet s{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", ";sig", "Best,\n{{name}}", true};
  EXPECT_EQ(s.toJSON().encodedString(),
            R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","text":"Best,\n{{name}}","trigger":";sig","usesAI":true})");
  EXPECT_EQ(Snippet::fromJSON(s.toJSON()), s);
  Snippet lower = Snippet::fromJSON(JSON::parse(
      R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","trigger":";sig","text":"","usesAI":false,"more":1})"));
  EXPECT_EQ(lower.id, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
}

TEST(Snippet, UnreadableElementsFailTheList) {
  const char* cases[] = {
      R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","trigger":";a","text":"x"})",
      R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","trigger":";a","text":"x","usesAI":1})",
      R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","trigger":1,"text":"x","usesAI":true})",
      R"({"id":"not-a-uuid","trigger":";a","text":"x","usesAI":true})",
      R"({"trigger":";a","text":"x","usesAI":true})",
      R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","trigger":";a","text":null,"usesAI":true})",
  };
  for (const char* element : cases) {
    SCOPED_TRACE(element);
    std::string text(1, '[');
    text.append(Snippet::defaults()[0].toJSON().encodedString()).append(",").append(element).append("]");
    JSON list = JSON::parse(text);
    EXPECT_THROW(Snippet::listFromJSON(list), JSONError);
  }
}

TEST(Snippet, TriggerProblems) {
  const std::vector<Snippet> list{{"A0000000-0000-0000-0000-000000000000", ";sig", "", false},
                                  {"B0000000-0000-0000-0000-000000000000", "caf\xC3\xA9!", "", false}};
  const std::string newID = "C0000000-0000-0000-0000-000000000000";
  struct Case {
    std::string trigger;
    std::string id;
    std::optional<std::string> problem;
  };
  const std::string tooShort = "Use at least two characters.";
  const std::string symbol = "Start with a symbol like ; or / so it doesn't fire inside words.";
  const Case cases[] = {
      {"", newID, tooShort},
      {";", newID, tooShort},
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", newID, tooShort},  // one emoji of three scalars
      {"sig", newID, symbol},
      {"1x", newID, symbol},
      {"\xC3\xA9x", newID, symbol},
      {";1", newID, std::nullopt},
      {"/a", newID, std::nullopt},
      {" ;a", newID, "No spaces."},
      {";a b", newID, "No spaces."},
      {";a\tb", newID, "No spaces."},
      {";a\xC2\xA0", newID, "No spaces."},
      {";sig", newID, "Another snippet uses this."},
      {";sig", "A0000000-0000-0000-0000-000000000000", std::nullopt},
      {";SIG", newID, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    EXPECT_EQ(Snippet::problem(c.trigger, list, c.id), c.problem);
  }
  // Canonically equivalent spellings are the same trigger.
  std::vector<Snippet> withSymbol{{"A0000000-0000-0000-0000-000000000000", ";caf\xC3\xA9", "", false}};
  EXPECT_EQ(Snippet::problem(";cafe\xCC\x81", withSymbol, newID), "Another snippet uses this.");
}

// The monitor fires the first trigger, in the list's order, that the typing
// ends with: one typed on the way to another hides it.
TEST(Snippet, TriggersThatFireInsideOthers) {
  const std::string replyID = "A0000000-0000-0000-0000-000000000000";
  const std::string sigID = "B0000000-0000-0000-0000-000000000000";
  const std::string newID = "C0000000-0000-0000-0000-000000000000";
  const std::vector<Snippet> list{{replyID, ";reply", "", false}, {sigID, "/b;sig", "", false}};
  struct Case {
    const char* name;
    std::string trigger;
    std::string id;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"a new one begins another", ";re", newID, "This fires before \u201C;reply\u201D is typed out."},
      {"a new one begins with another", ";replyall", newID, "\u201C;reply\u201D fires before this is typed out."},
      {"another inside the middle", "/;reply/", newID, "\u201C;reply\u201D fires before this is typed out."},
      {"inside the middle of another", "/b;", newID, "This fires before \u201C/b;sig\u201D is typed out."},
      {"a new one ends another, which is tried first", ";sig", newID, std::nullopt},
      {"another ends a new one and is tried first", "//b;sig", newID,
       "\u201C/b;sig\u201D fires before this is typed out."},
      {"the first snippet ends the second", ";sig", replyID, "This fires before \u201C/b;sig\u201D is typed out."},
      {"a snippet is not hidden by itself", ";replyx", replyID, std::nullopt},
      {"letter case makes another trigger", ";RE", newID, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Snippet::problem(c.trigger, list, c.id), c.problem);
  }
  const std::vector<Snippet> accented{{replyID, ";re\xCC\x81ply", "", false}};
  EXPECT_EQ(Snippet::problem(";r\xC3\xA9", accented, newID),
            "This fires before \u201C;re\xCC\x81ply\u201D is typed out.");
}

TEST(Snippet, RenderFillsPlaceholdersInOrder) {
  Snippet::Inputs inputs;
  // 2026-12-10 21:41 UTC.
  inputs.now = dates::fromUnixSeconds(1796938860);
  inputs.clipboard = "clip {{name}} {{date}}";
  inputs.fullName = "Ada Lovelace";
  inputs.locale = "en_US";
  const ZoneForTest utc("UTC");
  std::string out = Snippet::render("{{date}}|{{time}}|{{clipboard}}|{{name}}|{{Date}}|{{other}}", inputs);
  // The clipboard's {{name}} is filled by the later step; its {{date}} stays.
  EXPECT_EQ(out, "December 10, 2026|9:41\xE2\x80\xAFPM|clip Ada Lovelace {{date}}|Ada Lovelace|{{Date}}|{{other}}");
}

TEST(Snippet, DatesFollowTheSystemZoneAsItChanges) {
  Snippet::Inputs inputs;
  inputs.locale = "en_US";
  struct Case {
    const char* zone;
    double now;
    const char* dateAndTime;
  } cases[] = {
      {"UTC", 1796938860, "December 10, 2026|9:41\xE2\x80\xAFPM"},
      {"Asia/Tokyo", 1796938860, "December 11, 2026|6:41\xE2\x80\xAF" "AM"},
      {"America/Mexico_City", 1796938860, "December 10, 2026|3:41\xE2\x80\xAFPM"},
      // Egypt keeps daylight time again since 2023: 2025-07-01 12:00 UTC is 15:00.
      {"Africa/Cairo", 1751371200, "July 1, 2025|3:00\xE2\x80\xAFPM"},
      {"UTC", 1751371200, "July 1, 2025|12:00\xE2\x80\xAFPM"},
  };
  for (const Case& c : cases) {
    const ZoneForTest zone(c.zone);
    inputs.now = dates::fromUnixSeconds(c.now);
    EXPECT_EQ(Snippet::render("{{date}}|{{time}}", inputs), c.dateAndTime) << c.zone;
  }
}

TEST(Snippet, RenderReadsTheClipboard) {
  QGuiApplication::clipboard()->setText("from the clipboard");
  EXPECT_EQ(Snippet::render("<{{clipboard}}>"), "<from the clipboard>");
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(Snippet::render("<{{clipboard}}>"), "<>");
}

}  // namespace
}  // namespace velmo
