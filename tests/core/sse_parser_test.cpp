#include "core/sse_parser.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

// Readable failure output for messages.
void PrintTo(const SSEMessage& m, std::ostream* os) {
  *os << "{event=" << (m.event ? "\"" + *m.event + "\"" : std::string("absent")) << ", data=\"" << m.data
      << "\"}";
}

namespace VELMO_UNITY_ID {

SSEMessage msg(std::string data) { return SSEMessage{std::nullopt, std::move(data)}; }
SSEMessage msg(std::string event, std::string data) { return SSEMessage{std::move(event), std::move(data)}; }

// --- Parser ----------------------------------------------------------------------

// A message together with the index of the line that gave it; the index one
// past the last line stands for flush().
using Dispatch = std::pair<std::size_t, SSEMessage>;

struct ParserCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<Dispatch> expected;  // flush() is called after the last line
};

std::vector<Dispatch> runParser(const std::vector<std::string>& lines) {
  SSEParser parser;
  std::vector<Dispatch> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (auto m = parser.feed(lines[i])) out.emplace_back(i, *m);
  if (auto m = parser.flush()) out.emplace_back(lines.size(), *m);
  return out;
}

TEST(Parser, FieldRules) {
  const std::vector<ParserCase> cases = {
      {"single data line", {"data: hello", ""}, {{1, msg("hello")}}},
      {"event and two data lines", {"event: add", "data: 1", "data: 2", ""}, {{3, msg("add", "1\n2")}}},
      {"no space after colon", {"data:hello", ""}, {{1, msg("hello")}}},
      {"only one space removed", {"data:  two", ""}, {{1, msg(" two")}}},
      {"tab after colon is kept", {"data:\tx", ""}, {{1, msg("\tx")}}},
      {"bare data name adds an empty entry", {"data", ""}, {{1, msg("")}}},
      {"empty values join with a line feed", {"data:", "data:", ""}, {{2, msg("\n")}}},
      {"comment between data lines", {"data: a", ": keep-alive", "data: b", ""}, {{3, msg("a\nb")}}},
      {"comment alone then blank", {": hi", ""}, {}},
      {"comment with a colon only", {":", ""}, {}},
      {"event without data is dropped", {"event: ping", "", "data: x", ""}, {{3, msg("x")}}},
      {"carriage return removed", {"data: x\r", "\r"}, {{1, msg("x")}}},
      {"only one carriage return removed", {"data: x\r\r", ""}, {{1, msg("x\r")}}},
      {"carriage return on an event line", {"event: e\r", "data: d\r", "\r"}, {{2, msg("e", "d")}}},
      {"second blank line gives nothing", {"data: a", "", ""}, {{1, msg("a")}}},
      {"id and retry are ignored", {"id: 7", "retry: 100", ""}, {}},
      {"id and retry inside a message", {"data: a", "id: 1", "retry: 5", ""}, {{3, msg("a")}}},
      {"unknown field is ignored", {"foo: bar", "data: a", ""}, {{2, msg("a")}}},
      {"colon inside the value kept", {"data: {\"a\":\"b:c\"}", ""}, {{1, msg("{\"a\":\"b:c\"}")}}},
      {"later event replaces earlier", {"event: a", "event: b", "data: x", ""}, {{3, msg("b", "x")}}},
      {"empty event name is present", {"event:", "data: x", ""}, {{2, msg("", "x")}}},
      {"bare event name is present and empty", {"event", "data: x", ""}, {{2, msg("", "x")}}},
      {"capitalised name is another field", {"Data: x", "EVENT: e", ""}, {}},
      {"space before the colon is another field", {"data : x", "event : e", "data: y", ""}, {{3, msg("y")}}},
      {"event after data still counts", {"data: x", "event: late", ""}, {{2, msg("late", "x")}}},
      {"two messages in a row",
       {"event: a", "data: 1", "", "data: 2", ""},
       {{2, msg("a", "1")}, {4, msg("2")}}},
      {"flush gives the pending message", {"data: tail"}, {{1, msg("tail")}}},
      {"flush keeps the event", {"event: e", "data: tail"}, {{2, msg("e", "tail")}}},
      {"flush of an event alone gives nothing", {"event: e"}, {}},
      {"flush of an empty parser gives nothing", {}, {}},
      {"non-ASCII value", {"data: Grüße, 世界 🙂", ""}, {{1, msg("Grüße, 世界 🙂")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runParser(c.lines), c.expected);
  }
}

TEST(Parser, FlushLeavesTheParserEmpty) {
  SSEParser parser;
  EXPECT_EQ(parser.feed("event: e"), std::nullopt);
  EXPECT_EQ(parser.feed("data: one"), std::nullopt);
  EXPECT_EQ(parser.flush(), msg("e", "one"));
  EXPECT_EQ(parser.flush(), std::nullopt);
  // Nothing of the flushed message leaks into the next one.
  EXPECT_EQ(parser.feed("data: two"), std::nullopt);
  EXPECT_EQ(parser.feed(""), msg("two"));
}

TEST(Parser, CopyCarriesPendingState) {
  SSEParser parser;
  parser.feed("event: e");
  parser.feed("data: a");
  SSEParser copy = parser;
  copy.feed("data: b");
  EXPECT_EQ(copy.feed(""), msg("e", "a\nb"));
  EXPECT_EQ(parser.feed(""), msg("e", "a"));
}

TEST(Parser, ReusedMessageIsOverwrittenWhole) {
  // The allocation-free form must not let an earlier message's event or data
  // survive into a later one.
  SSEParser parser;
  SSEMessage out;
  EXPECT_FALSE(parser.feed("event: first", out));
  EXPECT_FALSE(parser.feed("data: a long first payload", out));
  EXPECT_TRUE(parser.feed("", out));
  EXPECT_EQ(out, msg("first", "a long first payload"));
  EXPECT_FALSE(parser.feed("data: b", out));
  EXPECT_TRUE(parser.feed("", out));
  EXPECT_EQ(out, msg("b"));
  EXPECT_FALSE(parser.feed("event: third", out));
  EXPECT_FALSE(parser.feed("data: c", out));
  EXPECT_TRUE(parser.flush(out));
  EXPECT_EQ(out, msg("third", "c"));
  EXPECT_FALSE(parser.flush(out));
}

// --- Line splitter ------------------------------------------------------------------

std::vector<std::string> splitAll(const std::vector<std::string>& chunks) {
  SSELineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) splitter.feed(chunk, [&](std::string_view l) { lines.emplace_back(l); });
  splitter.finish([&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

TEST(LineSplitter, Lines) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"empty chunks", {"", "", ""}, {}},
      {"one line", {"abc\n"}, {"abc"}},
      {"carriage return kept", {"a\r\nb\n"}, {"a\r", "b"}},
      {"blank lines kept", {"\n\n"}, {"", ""}},
      {"unterminated last line", {"a\nb"}, {"a", "b"}},
      {"unterminated carriage return", {"a\r"}, {"a\r"}},
      {"line across three chunks", {"da", "ta: ", "x\ny"}, {"data: x", "y"}},
      {"line feed alone in a chunk", {"abc", "\n", "def", "\n"}, {"abc", "def"}},
      {"carriage return and line feed split", {"a\r", "\nb\r", "\n"}, {"a\r", "b\r"}},
      {"character split between chunks", {"caf\xC3", "\xA9\n"}, {"café"}},
      {"four-byte character in single bytes", {"\xF0", "\x9F", "\x99", "\x82", "\n"}, {"🙂"}},
      {"invalid byte replaced", {"a\xFF" "b\n"}, {"a" + replacement + "b"}},
      {"truncated character at line end", {"x\xE2\x82\n"}, {"x" + replacement}},
      {"invalid bytes in unterminated line", {"ok\n\xC3"}, {"ok", replacement}},
      {"NUL byte passes through", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitAll(c.chunks), c.lines);
  }
}

TEST(LineSplitter, CollectingForms) {
  SSELineSplitter splitter;
  EXPECT_EQ(splitter.feed("a\nb"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(splitter.feed("c\n\nd"), (std::vector<std::string>{"bc", ""}));
  EXPECT_EQ(splitter.finish(), "d");
  EXPECT_EQ(splitter.finish(), std::nullopt);
  // Usable again after finishing.
  EXPECT_EQ(splitter.feed("e\n"), (std::vector<std::string>{"e"}));
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

// --- Bounds ------------------------------------------------------------------------------

std::string sizeFailure(const std::function<void()>& work) {
  try {
    work();
  } catch (const SSEError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(Bounds, LinesPastTheLimitFail) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"at the limit in one chunk", {"0123456789\n"}, false},
      {"at the limit across chunks", {"01234", "56789", "\nab\n"}, false},
      {"at the limit, unterminated", {"0123456789"}, false},
      {"one past in one chunk", {"0123456789a\n"}, true},
      {"one past across chunks", {"012345", "6789a\n"}, true},
      // Refused as the bytes arrive, not when the line feed finally comes.
      {"one past, no line feed yet", {"0123456789", "a"}, true},
      {"a second line past the limit", {"short\n0123456789abc\n"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSELineSplitter splitter(10);
    const std::string failure = sizeFailure([&] {
      for (const std::string& chunk : c.chunks) splitter.feed(chunk, [](std::string_view) {});
    });
    EXPECT_EQ(failure, c.fails ? "The server sent an event larger than 10 bytes." : "(no failure)");
  }
}

TEST(Bounds, MessageDataPastTheLimitFails) {
  SSEParser parser(10);
  EXPECT_FALSE(parser.feed("data: 12345"));
  EXPECT_FALSE(parser.feed("data: 1234"));  // 10 bytes with the joining line feed
  EXPECT_EQ(parser.feed(""), msg("12345\n1234"));

  EXPECT_FALSE(parser.feed("data: 12345"));
  EXPECT_EQ(sizeFailure([&] { parser.feed("data: 12345"); }), "The server sent an event larger than 10 bytes.");
  // What was pending is gone; the parser goes on with the next message.
  EXPECT_EQ(parser.feed(""), std::nullopt);
  EXPECT_FALSE(parser.feed("data: ok"));
  EXPECT_EQ(parser.feed(""), msg("ok"));

  // Many short data lines add up the same way.
  SSEParser many(100);
  EXPECT_EQ(sizeFailure([&] {
              for (int i = 0; i < 1000; ++i) many.feed("data: x");
            }),
            "The server sent an event larger than 100 bytes.");
}

TEST(Bounds, AnEndlessLineStopsAtTheDefaultLimit) {
  EXPECT_EQ(sseSizeLimit, 64'000'000u);
  SSEStream stream;
  const std::string megabyte(1'000'000, 'x');
  std::size_t fed = 0;
  const std::string failure = sizeFailure([&] {
    stream.feed("data: ", [](const SSEMessage&) {});
    for (int i = 0; i < 100; ++i) {
      stream.feed(megabyte, [](const SSEMessage&) {});
      fed += megabyte.size();
    }
  });
  EXPECT_EQ(failure, "The server sent an event larger than 64 MB.");
  EXPECT_EQ(fed, 63'000'000u);
}

// --- Whole bodies in any chunking ------------------------------------------------------

// A recorded-style body: CRLF and LF line ends, a comment, multi-line data, an
// event without data, id/retry fields, characters of two to four bytes, an
// invalid byte, and a last message without a terminating line.
const std::string kBody =
    ": stream opened\r\n"
    "\r\n"
    "event: response.created\r\n"
    "data: {\"type\":\"response.created\"}\r\n"
    "\r\n"
    "event: response.output_text.delta\n"
    "data: {\"delta\":\"Grüße \"}\n"
    "\n"
    "event: ping\n"
    "\n"
    "id: 12\n"
    "retry: 3000\n"
    "data: first line\n"
    ": a comment inside a message\n"
    "data: 世界 🙂 line two\n"
    "data:\n"
    "\n"
    "data: bad \xFF byte\r\n"
    "\r\n"
    "event: done\n"
    "data: [DONE]";

const std::vector<SSEMessage> kBodyMessages = {
    msg("response.created", "{\"type\":\"response.created\"}"),
    msg("response.output_text.delta", "{\"delta\":\"Grüße \"}"),
    msg("first line\n世界 🙂 line two\n"),
    msg("bad \xEF\xBF\xBD byte"),
    msg("done", "[DONE]"),
};

std::vector<SSEMessage> streamInChunks(std::string_view body, std::size_t size) {
  SSEStream stream;
  std::vector<SSEMessage> out;
  const auto keep = [&](const SSEMessage& m) { out.push_back(m); };
  for (std::size_t i = 0; i < body.size(); i += size) stream.feed(body.substr(i, size), keep);
  stream.finish(keep);
  return out;
}

TEST(Stream, SameMessagesInEveryChunking) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096},
                                 std::size_t{16384}}) {
    SCOPED_TRACE("chunk size " + std::to_string(size));
    EXPECT_EQ(streamInChunks(kBody, size), kBodyMessages);
  }
}

TEST(Stream, EverySplitPointOfTwoChunks) {
  // Covers a cut between CR and LF, inside every multi-byte character and
  // right after every line feed.
  for (std::size_t cut = 0; cut <= kBody.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    SSEStream stream;
    auto got = stream.feed(std::string_view(kBody).substr(0, cut));
    for (auto& m : stream.feed(std::string_view(kBody).substr(cut))) got.push_back(std::move(m));
    for (auto& m : stream.finish()) got.push_back(std::move(m));
    ASSERT_EQ(got, kBodyMessages);
  }
}

TEST(Stream, LargeBodyIdenticalAcrossChunkings) {
  // Long enough that 4 KB and 16 KB chunk edges land inside lines, CRLF pairs
  // and characters; payload lengths vary so the edges move around.
  std::string body;
  std::vector<SSEMessage> expected;
  for (int i = 0; i < 600; ++i) {
    const std::string payload = "é" + std::string(static_cast<std::size_t>(i % 97), 'x') + "🙂" + std::to_string(i);
    const char* end = (i % 3 == 0) ? "\r\n" : "\n";
    body += std::string("event: delta") + end;
    body += "data: " + payload + end;
    if (i % 5 == 0) body += std::string("data: second ") + std::to_string(i) + end;
    if (i % 7 == 0) body += std::string(": comment ") + end;
    body += end;
    expected.push_back(msg("delta", payload + (i % 5 == 0 ? "\nsecond " + std::to_string(i) : "")));
  }
  ASSERT_GT(body.size(), 3 * std::size_t{16384});
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{16384}, body.size()}) {
    SCOPED_TRACE("chunk size " + std::to_string(size));
    EXPECT_EQ(streamInChunks(body, size), expected);
  }
}

TEST(Stream, EndOfBody) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<SSEMessage> messages;
  };
  const std::vector<Case> cases = {
      {"empty body", "", {}},
      {"terminated message", "data: a\n\n", {msg("a")}},
      {"no blank line at the end", "data: a\n", {msg("a")}},
      {"no line feed at the end", "data: a", {msg("a")}},
      {"carriage return at the very end", "data: a\r", {msg("a")}},
      {"event without data at the end", "data: a\n\nevent: e\n", {msg("a")}},
      {"comment at the end", "data: a\n\n: bye", {msg("a")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(streamInChunks(c.body, 1), c.messages);
    EXPECT_EQ(streamInChunks(c.body, 4096), c.messages);
  }
}

}  // namespace
}  // namespace velmo
