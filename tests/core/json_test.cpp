#include "core/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

using velmo::JSON;
using velmo::JSONError;

namespace VELMO_UNITY_ID {

TEST(JSONNumberRule, WritesWholeNumbersBelow1e15AsIntegers) {
  struct Case {
    double value;
    const char* written;
  } cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {0.0, "0"},
      {-42.0, "-42"},
      {999999999999999.0, "999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {3.5, "3.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e15, "1e+15"},
      {-1e15, "-1e+15"},
      {1e300, "1e+300"},
      {1.5e-7, "1.5e-07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(JSON::number(c.value).encodedString(), c.written);
    // Written numbers read back to the same double.
    EXPECT_EQ(*JSON::parse(c.written).number(), c.value);
  }
}

TEST(JSONNumberRule, NumbersThatAreNotFiniteMakeTheWholeTextNull) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(JSON::number(bad).encodedString(), "null");
    EXPECT_EQ(JSON::object({{"a", 1}, {"b", JSON::array({JSON::number(bad)})}}).encodedString(), "null");
    EXPECT_THROW(JSON::number(bad).prettyString(), JSONError);
  }
}

TEST(JSONEncoding, SortsKeysAndLeavesSlashesAlone) {
  JSON value = JSON::object({{"b", 1}, {"a", JSON::object({{"z", true}, {"y", nullptr}})}, {"path", "a/b/c"}});
  EXPECT_EQ(value.encodedString(), R"({"a":{"y":null,"z":true},"b":1,"path":"a/b/c"})");
}

TEST(JSONEncoding, EscapesControlCharactersQuotesAndBackslashes) {
  JSON value(std::string("q\"b\\n\n\t\r\x01\x1f é"));
  EXPECT_EQ(value.encodedString(), "\"q\\\"b\\\\n\\n\\t\\r\\u0001\\u001f é\"");
  EXPECT_EQ(JSON::parse(value.encodedString()), value);
}

TEST(JSONEncoding, PrettyStringIndentsWithSortedKeys) {
  JSON value = JSON::object({{"b", JSON::array({1, 2})}, {"a", "x"}, {"e", JSON::emptyArray()}, {"o", JSON::emptyObject()}});
  EXPECT_EQ(value.prettyString(), "{\n  \"a\" : \"x\",\n  \"b\" : [\n    1,\n    2\n  ],\n  \"e\" : [],\n  \"o\" : {}\n}");
}

TEST(JSONLiterals, KeyValueLiteralKeepsTheLaterValue) {
  JSON value = JSON::object({{"k", 1}, {"k", 2}});
  ASSERT_NE(value.object(), nullptr);
  EXPECT_EQ(value.object()->size(), 1u);
  EXPECT_EQ(value["k"].intValue(), 2);
}

TEST(JSONLiterals, LiteralsMakeTheirCases) {
  EXPECT_EQ(JSON("x").kind(), JSON::Kind::string);
  EXPECT_EQ(JSON(7).kind(), JSON::Kind::number);
  EXPECT_EQ(JSON(true).kind(), JSON::Kind::boolean);
  EXPECT_EQ(JSON(nullptr).kind(), JSON::Kind::null);
  EXPECT_EQ(JSON().kind(), JSON::Kind::null);
  EXPECT_EQ(JSON::array({1, "a", false}).encodedString(), R"([1,"a",false])");
}

TEST(JSONAccessors, NothingIsConvertedBetweenCases) {
  JSON value = JSON::parse(R"({"x": 1, "s": "3", "t": true})");
  const JSON& x = value["x"];
  EXPECT_EQ(x.intValue(), 1);
  EXPECT_EQ(x.number(), 1.0);
  EXPECT_EQ(x.boolValue(), std::nullopt);
  EXPECT_EQ(x.string(), nullptr);
  EXPECT_EQ(value["s"].number(), std::nullopt);
  EXPECT_EQ(value["t"].intValue(), std::nullopt);
  EXPECT_EQ(value["t"].boolValue(), true);
  EXPECT_EQ(value["missing"].kind(), JSON::Kind::null);
  EXPECT_EQ(value.find("missing"), nullptr);
  EXPECT_EQ(JSON("text")["x"].kind(), JSON::Kind::null);
  EXPECT_EQ(JSON::array({1})["x"].kind(), JSON::Kind::null);
}

TEST(JSONAccessors, IntTruncatesTowardZeroAndRefusesWhatDoesNotFit) {
  struct Case {
    double value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.0, 0},
      {9007199254740992.0, 9007199254740992},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {9223372036854775808.0, std::nullopt},  // 2^63 is one past the largest
      {1e19, std::nullopt},
      {-1e19, std::nullopt},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(JSON::number(c.value).intValue(), c.expected);
  }
}

TEST(JSONParsing, BooleansComeBeforeNumbers) {
  JSON value = JSON::parse("[true, 1, 0, false]");
  ASSERT_NE(value.array(), nullptr);
  const auto& a = *value.array();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].kind(), JSON::Kind::boolean);
  EXPECT_EQ(a[1].kind(), JSON::Kind::number);
  EXPECT_EQ(a[2].kind(), JSON::Kind::number);
  EXPECT_EQ(a[3].kind(), JSON::Kind::boolean);
}

TEST(JSONParsing, ReadsEveryKindAndNesting) {
  struct Case {
    const char* text;
    const char* reencoded;
  } cases[] = {
      {"null", "null"},
      {"  42 ", "42"},
      {"-1.5e2", "-150"},
      {"18446744073709551615", "18446744073709551615"},  // whole numbers beyond 2^53 keep their digits
      {R"("a\/b\u00e9\ud83d\ude00")", "\"a/bé😀\""},
      {R"({"b":[1,{"c":null}],"a":{}})", R"({"a":{},"b":[1,{"c":null}]})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JSON::parse(c.text).encodedString(), c.reencoded);
  }
}

TEST(JSONParsing, RejectsWhatIsNotJSON) {
  const char* bad[] = {"",          "{",       "[1,]",   "{'a':1}", "tru",          "01",         "1 2",
                       "\"\\x\"",   "NaN",     "[1",     "{\"a\"}", "\"\xff\"",     "// c\n1",    "\"a\nb\""};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(JSON::parse(text), JSONError);
  }
  // A zero byte is refused wherever it stands, also before text that would
  // otherwise never be looked at.
  using namespace std::string_view_literals;
  for (const std::string_view text : {"{\"a\":1}\0garbage"sv, "1\0"sv, "\0"sv, "[1,\0 2]"sv, "\"a\0b\""sv}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_THROW(JSON::parse(text), JSONError);
  }
}

// Editors' settings files (VS Code's among them) hold comments and commas
// before a closing bracket; what is inside strings stays as it is.
TEST(JSONParsing, WithCommentsReadsWhatEditorsWrite) {
  struct Case {
    const char* text;
    const char* reencoded;
  };
  const Case cases[] = {
      {"// servers\n{\"a\": 1}", R"({"a":1})"},
      {"{\"a\": 1, // the first\n \"b\": [1, 2,],}", R"({"a":1,"b":[1,2]})"},
      {"{/* block\n over lines */\"a\": /* inline */ true,\n}\n", R"({"a":true})"},
      {"[1, 2 /* c */ , ]", "[1,2]"},
      {"{\"url\": \"https://x.example/a//b\", \"c\": \"/* not a comment */\", \"d\": \"a,]\"}",
       R"({"c":"/* not a comment */","d":"a,]","url":"https://x.example/a//b"})"},
      {R"({"q": "say \"hi\" // there", "e": "\\"})", R"({"e":"\\","q":"say \"hi\" // there"})"},
      {"{\"a\": 1} // last line without a line break", R"({"a":1})"},
      {"\xEF\xBB\xBF{\"a\": 1,}", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JSON::parseWithComments(c.text).encodedString(), c.reencoded);
  }
  // Still JSON otherwise: a comma with no value before it, an unclosed
  // comment, or a comment that would join two values.
  for (const char* bad : {"[,]", "{,}", "[1,,]", "{\"a\": 1 /* open", "[1 /**/ 2]", "/ 1", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(JSON::parseWithComments(bad), JSONError);
  }
}

TEST(JSONEquality, FollowsCasesAndCanonicalEquivalence) {
  JSON nfc("caf\xc3\xa9");    // é as one scalar
  JSON nfd("cafe\xcc\x81");   // e + combining acute
  struct Case {
    JSON a;
    JSON b;
    bool equal;
  } cases[] = {
      {JSON::number(0.0), JSON::number(-0.0), true},
      {JSON(1), JSON(true), false},
      {JSON(1), JSON("1"), false},
      {JSON::number(std::nan("")), JSON::number(std::nan("")), false},
      {nfc, nfd, true},
      {JSON(nullptr), JSON(), true},
      {JSON::array({1, 2}), JSON::array({2, 1}), false},
      {JSON::array({1}), JSON::array({1, 1}), false},
      {JSON::object({{"a", 1}, {"b", 2}}), JSON::object({{"b", 2}, {"a", 1}}), true},
      {JSON::object({{"a", 1}}), JSON::object({{"a", 1}, {"b", 2}}), false},
      {JSON::object({{"a", 1}}), JSON::object({{"a", 2}}), false},
      {JSON::object({{"caf\xc3\xa9", 1}}), JSON::object({{"cafe\xcc\x81", 1}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.encodedString() + " vs " + c.b.encodedString());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(JSONObjects, CanonicallyEquivalentKeysAreOneKey) {
  JSON value = JSON::parse("{\"cafe\xcc\x81\": 1, \"caf\xc3\xa9\": 2}");
  ASSERT_EQ(value.object()->size(), 1u);
  EXPECT_EQ(value["cafe\xcc\x81"].intValue(), 2);
  EXPECT_EQ(value["caf\xc3\xa9"].intValue(), 2);
}

TEST(JSONObjects, MutationKeepsValueSemantics) {
  JSON original = JSON::object({{"list", JSON::array({1})}});
  JSON copy = original;
  copy.set("added", "x");
  copy.mutableObject()->at("list").append(2);
  EXPECT_EQ(original.encodedString(), R"({"list":[1]})");
  EXPECT_EQ(copy.encodedString(), R"({"added":"x","list":[1,2]})");
  EXPECT_TRUE(copy.erase("added"));
  EXPECT_FALSE(copy.erase("added"));
  EXPECT_EQ(copy.stringOr("missing", "fallback"), "fallback");
}

TEST(JSONObjects, RecordsWriteMembersInTheOrderGiven) {
  JSON note = JSON::record({{"id", "A"}, {"text", "t"}, {"color", "blue"}, {"pinned", false}});
  EXPECT_EQ(note.encodedString(), R"({"id":"A","text":"t","color":"blue","pinned":false})");
  EXPECT_EQ(note.prettyString(), "{\n  \"id\" : \"A\",\n  \"text\" : \"t\",\n  \"color\" : \"blue\",\n  \"pinned\" : false\n}");
  // Setting a present key keeps its place; a new key goes last; erasing drops it.
  note.set("text", "u");
  note.set("created", 1);
  EXPECT_TRUE(note.erase("color"));
  EXPECT_EQ(note.encodedString(), R"({"id":"A","text":"u","pinned":false,"created":1})");
  // A key added behind the record's back is still written, after the ordered ones.
  note.mutableObject()->emplace("b", JSON(2));
  EXPECT_EQ(note.encodedString(), R"({"id":"A","text":"u","pinned":false,"created":1,"b":2})");
  // Nested records keep their order inside plain (sorted) objects and lists.
  const JSON file = JSON::object({{"z", JSON::array({JSON::record({{"y", 1}, {"x", 2}})})}, {"a", true}});
  EXPECT_EQ(file.encodedString(), R"({"a":true,"z":[{"y":1,"x":2}]})");

  // A record is an object like any other: order plays no part in reading,
  // equality or copies, and parsing gives plain (sorted) objects.
  const JSON reordered = JSON::record({{"pinned", false}, {"created", 1}, {"b", 2}, {"id", "A"}, {"text", "u"}});
  EXPECT_TRUE(note.isObject());
  EXPECT_EQ(note, reordered);
  EXPECT_EQ(note, JSON::parse(note.encodedString()));
  EXPECT_EQ(JSON::parse(note.encodedString()).encodedString(), R"({"b":2,"created":1,"id":"A","pinned":false,"text":"u"})");
  EXPECT_EQ(note["text"], JSON("u"));
  EXPECT_EQ(note.memberOrder()->size(), 4u);
  EXPECT_EQ(JSON::object({{"a", 1}}).memberOrder(), nullptr);
  JSON copy = note;
  copy.set("text", "v");
  EXPECT_EQ(note["text"], JSON("u"));
  EXPECT_EQ(copy.encodedString(), R"({"id":"A","text":"v","pinned":false,"created":1,"b":2})");
  copy = JSON(3);
  EXPECT_EQ(copy.memberOrder(), nullptr);
  EXPECT_EQ(copy.encodedString(), "3");
  // Keys are held in NFC like every object's.
  const JSON accented = JSON::record({{"cafe\xcc\x81", 1}, {"caf\xc3\xa9", 2}, {"a", 3}});
  EXPECT_EQ(accented.encodedString(), "{\"caf\xc3\xa9\":2,\"a\":3}");
}

// JSON-RPC ids are often counters or random 64-bit numbers: one beyond 2^53
// must come back as it was sent, and be read as the integer it is.
TEST(JSONNumbers, WholeNumbersBeyondTheDoubleKeepTheirDigits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> integer;
    double number;
  } cases[] = {
      {"9007199254740993", 9007199254740993, 9007199254740992.0},
      {"-9007199254740993", -9007199254740993, -9007199254740992.0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775808.0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
      {"18446744073709551615", std::nullopt, 18446744073709551616.0},
      {"9007199254740992", 9007199254740992, 9007199254740992.0},  // the double holds it: written as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JSON read = JSON::parse(c.text);
    EXPECT_EQ(read.encodedString(), c.text);
    EXPECT_EQ(read.intValue(), c.integer);
    EXPECT_EQ(read.number(), c.number);
    // Within an answer, as a server echoes an id.
    EXPECT_EQ(JSON::object({{"id", read}}).encodedString(), std::string("{\"id\":") + c.text + "}");
  }
  // Integers handed in by the app keep theirs too.
  EXPECT_EQ(JSON(std::int64_t{9007199254740993}).encodedString(), "9007199254740993");
  EXPECT_EQ(JSON(std::uint64_t{18446744073709551615u}).encodedString(), "18446744073709551615");
  // Equality stays that of the doubles; a fraction is no exact integer.
  EXPECT_EQ(JSON::parse("9007199254740993"), JSON::number(9007199254740992.0));
  EXPECT_EQ(JSON::parse("9007199254740993.0").encodedString(), "9007199254740992");
}

// A JavaScript server that cuts text inside an emoji sends half of its
// surrogate pair; the whole message is still read, the half as U+FFFD.
TEST(JSONParsing, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  struct Case {
    const char* text;
    const char* value;  // the string read
  } cases[] = {
      {R"("cut \ud83c")", "cut \xEF\xBF\xBD"},
      {R"("\ud83cx")", "\xEF\xBF\xBDx"},
      {R"("\uDE00 low first")", "\xEF\xBF\xBD low first"},
      {R"("\ud83c\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},   // a high one before a whole pair
      {R"("\ud83c\u0041")", "\xEF\xBF\xBD" "A"},                    // followed by another escape
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                   // a whole pair is one emoji
      {R"("\\ud83c")", "\\ud83c"},                                 // an escaped backslash, no escape
      {R"("\\\ud83c")", "\\\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JSON read;
    ASSERT_NO_THROW(read = JSON::parse(c.text));
    EXPECT_EQ(read, JSON(c.value));
  }
  // Inside a whole message, and in a key.
  const JSON answer = JSON::parse(
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"Party \ud83c"}]},"\udc00":1})");
  EXPECT_EQ(answer["id"], JSON(3));
  EXPECT_EQ(answer["result"]["content"].array()->at(0)["text"], JSON("Party \xEF\xBF\xBD"));
  EXPECT_EQ(answer["\xEF\xBF\xBD"], JSON(1));
  // What is no escape at all is still refused.
  for (const char* bad : {R"("\ud83")", R"("\ud83c\u12")", R"("\uZZZZ")"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(JSON::parse(bad), JSONError);
  }
}

TEST(JSONParsing, NestingIsLimitedLikeThePlatformDecoder) {
  // Values are destroyed and written recursively, so hostile nesting is
  // refused while parsing instead of overflowing the stack later.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(JSON::parse(nested(512)).isArray());
  EXPECT_THROW(JSON::parse(nested(513)), JSONError);
  EXPECT_THROW(JSON::parse(nested(100000)), JSONError);
  EXPECT_THROW(JSON::parse(std::string(100000, '[')), JSONError);
}

}  // namespace
