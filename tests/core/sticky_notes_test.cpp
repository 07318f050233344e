#include "core/sticky_notes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/uuid.h"

using namespace velmo;

namespace VELMO_UNITY_ID {

using Color = StickyNote::Color;

dates::TimePoint ref(double seconds) { return dates::fromSecondsSinceReferenceDate(seconds); }

StickyNote note(std::string text, Color color = Color::yellow, bool pinned = false, double edited = 0) {
  return StickyNote(uuid::make(), std::move(text), color, pinned, ref(0), ref(edited));
}

TEST(StickyNote, ColoursAndLabels) {
  std::vector<std::string> labels;
  for (Color c : sticky_color::allCases) labels.push_back(sticky_color::label(c));
  EXPECT_EQ(labels, (std::vector<std::string>{"Yellow", "Pink", "Blue", "Green", "Orange", "Purple"}));
  EXPECT_EQ(sticky_color::fromRawValue("purple"), Color::purple);
  EXPECT_FALSE(sticky_color::fromRawValue("Purple").has_value());
}

TEST(StickyNote, EditedDefaultsToCreated) {
  const StickyNote n(uuid::make(), "x", Color::blue, true, ref(100));
  EXPECT_EQ(n.edited, n.created);
}

TEST(StickyNote, JSONFormRoundTrips) {
  StickyNote n("6F9619FF-8B86-D011-B42D-00C04FC964FF", "milk\nbread", Color::green, true, ref(700000000.5),
               ref(700000100.25));
  const JSON json = n.toJSON();
  // The members in the record's own order, as the notes file keeps them.
  EXPECT_EQ(json.encodedString(),
            R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"milk\nbread","color":"green","pinned":true,)"
            R"("created":700000000.5,"edited":700000100.25})");
  EXPECT_EQ(StickyNote::listToJSON({n}).encodedString(), "[" + json.encodedString() + "]");
  const StickyNote back = StickyNote::fromJSON(json);
  EXPECT_EQ(back.id, n.id);
  EXPECT_EQ(back.text, n.text);
  EXPECT_EQ(back.color, n.color);
  EXPECT_EQ(back.pinned, n.pinned);
  EXPECT_NEAR(dates::secondsSinceReferenceDate(back.created), 700000000.5, 1e-6);
  EXPECT_NEAR(dates::secondsSinceReferenceDate(back.edited), 700000100.25, 1e-6);
}

TEST(StickyNote, LenientDecoding) {
  const auto before = dates::now();
  const StickyNote empty = StickyNote::fromJSON(JSON::parse("{}"));
  EXPECT_TRUE(uuid::parse(empty.id).has_value());
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.color, Color::yellow);
  EXPECT_FALSE(empty.pinned);
  EXPECT_GE(empty.created, before);
  EXPECT_LE(empty.created, dates::now());
  EXPECT_EQ(empty.edited, empty.created);
  EXPECT_NE(StickyNote::fromJSON(JSON::parse("{}")).id, empty.id);

  const StickyNote nulls = StickyNote::fromJSON(
      JSON::parse(R"({"id":null,"text":null,"color":null,"pinned":null,"created":5,"edited":null})"));
  EXPECT_EQ(nulls.text, "");
  EXPECT_EQ(nulls.edited, ref(5));

  struct Case {
    const char* json;
    Color color;
  } colours[] = {{R"({"color":"teal"})", Color::yellow}, {R"({"color":3})", Color::yellow},
                 {R"({"color":"Blue"})", Color::yellow}, {R"({"color":{"x":1}})", Color::yellow},
                 {R"({"color":"orange"})", Color::orange}};
  for (const auto& c : colours) EXPECT_EQ(StickyNote::fromJSON(JSON::parse(c.json)).color, c.color) << c.json;

  for (const char* bad : {R"({"pinned":"yes"})", R"({"pinned":1})", R"({"id":"nope"})", R"({"id":7})",
                          R"({"text":5})", R"({"created":"2025-01-01T00:00:00Z"})", R"({"edited":true})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StickyNote::fromJSON(JSON::parse(bad)), JSONError);
  }
  EXPECT_THROW(StickyNote::listFromJSON(JSON::parse(R"([{}, {"pinned":"yes"}])")), JSONError);
  EXPECT_EQ(StickyNote::listFromJSON(JSON::parse(R"([{}, {"color":"pink"}])")).size(), 2u);
}

TEST(StickyNote, Title) {
  struct Case {
    std::string text;
    std::string title;
  } cases[] = {
      {"\n\n   \tBuy milk  \nlater", "Buy milk"},
      {"  \n \n", ""},
      {"", ""},
      {"\u00A0\u2003Note\u3000", "Note"},       // every space separator is trimmed
      {"  \u200BZero width", "\u200BZero width"},  // but nothing else
      {"first\r\nsecond", "first"},             // CR LF ends a line too
      {"  \r\n  second\r\n", "second"},
      {"one line", "one line"},
  };
  for (const auto& c : cases) EXPECT_EQ(note(c.text).title(), c.title) << c.text;
}

TEST(StickyNotes, SortedPinnedFirstThenNewestEdit) {
  const StickyNote hourAgo = note("hour", Color::yellow, false, 1000 - 3600);
  const StickyNote yearAgo = note("year", Color::yellow, true, 1000 - 365 * 86400.0);
  const StickyNote dayAgo = note("day", Color::yellow, false, 1000 - 86400);
  const StickyNote twinA = note("twin a", Color::yellow, false, -1e6);
  const StickyNote twinB = note("twin b", Color::yellow, false, -1e6);
  const auto sorted = StickyNotes::sorted({hourAgo, twinA, yearAgo, twinB, dayAgo});
  std::vector<std::string> order;
  for (const auto& n : sorted) order.push_back(n.text);
  EXPECT_EQ(order, (std::vector<std::string>{"year", "hour", "day", "twin a", "twin b"}));
}

TEST(StickyNotes, Matching) {
  const StickyNote blueMilk = note("Buy MILK", Color::blue);
  const StickyNote yellowBlueMilk = note("blue milk carton", Color::yellow);
  const StickyNote blueBread = note("bread", Color::blue);
  const StickyNote yellowPink = note("paint it pink", Color::yellow);
  const StickyNote cafe = note("Meet at the Café", Color::green);
  const std::vector<StickyNote> all = {blueMilk, yellowBlueMilk, blueBread, yellowPink, cafe};

  const auto texts = [&](std::string_view query) {
    std::vector<std::string> out;
    for (const auto& n : StickyNotes::matching(all, query)) out.push_back(n.text);
    return out;
  };
  EXPECT_EQ(texts("").size(), 5u);
  EXPECT_EQ(texts(" \t\n").size(), 5u);
  EXPECT_EQ(texts("Blue Milk"), (std::vector<std::string>{"Buy MILK", "blue milk carton"}));
  EXPECT_EQ(texts("pink"), (std::vector<std::string>{"paint it pink"}));
  EXPECT_EQ(texts("cafe"), (std::vector<std::string>{"Meet at the Café"}));
  EXPECT_EQ(texts("CAFÉ\u3000meet"), (std::vector<std::string>{"Meet at the Café"}));
  EXPECT_EQ(texts("green"), (std::vector<std::string>{"Meet at the Café"}));
  EXPECT_TRUE(texts("blue xyz").empty());
}

TEST(StickyNotes, Parse) {
  struct Case {
    std::string typed;
    std::string text;
    std::optional<Color> color;
  } cases[] = {
      {"  Blue buy milk ", "buy milk", Color::blue},
      {"blue", "blue", std::nullopt},
      {"  blue  \n", "blue", std::nullopt},
      {"bluebird", "bluebird", std::nullopt},
      {"", "", std::nullopt},
      {"pink\t\ncall the dentist", "call the dentist", Color::pink},
      {"PURPLE  rain ", "rain", Color::purple},
      {"teal sky", "teal sky", std::nullopt},
      {"green\u3000tea", "tea", Color::green},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto [text, color] = StickyNotes::parse(c.typed);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(color, c.color);
  }
}

}  // namespace
