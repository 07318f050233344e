// Server-sent events ("text/event-stream"): the line parser, the byte-level
// line splitter that every HTTP caller puts in front of it, and SSEStream,
// which joins the two.
//
// Only the field rules of the format are implemented: no last event id, no
// reconnection, no retry delay.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

// One dispatched message.
struct SSEMessage {
  // The last "event" field of the message; absent when it had none.
  std::optional<std::string> event;
  // The "data" values in order, joined with "\n" (none at the end).
  std::string data;

  friend bool operator==(const SSEMessage&, const SSEMessage&) = default;
};

// Turns the lines of one body into messages. Each line is fed without its
// line feed; a trailing carriage return is removed here. A plain value:
// copying it copies its pending state. Not for use by two threads at once.
class SSEParser {
 public:
  SSEParser() = default;

  // A message comes back only for the blank line that ends one with data.
  std::optional<SSEMessage> feed(std::string_view line);

  // Same, writing into `out` and giving true when a message was dispatched.
  // `out`'s buffers are reused, so a caller that keeps one SSEMessage around
  // parses a long stream without allocating per event.
  bool feed(std::string_view line, SSEMessage& out);

  // Whatever is pending at the end of the body, by the blank-line rule;
  // leaves the parser empty.
  std::optional<SSEMessage> flush();
  bool flush(SSEMessage& out);

 private:
  bool dispatch(SSEMessage& out);

  // The pending message: the event name (when hasEvent_) and the data lines
  // already joined with "\n" (dataLines_ of them).
  std::string event_;
  bool hasEvent_ = false;
  std::string data_;
  std::size_t dataLines_ = 0;
};

// Cuts a response body, arriving in chunks of any size, into lines at each
// line-feed byte. A line is given without its line feed (a carriage return
// before it stays, for the parser to remove) and decoded as UTF-8 with each
// invalid sequence replaced by U+FFFD. Decoding waits for the whole line, so
// a character split between chunks survives.
//
// Every byte is scanned once and only the unfinished tail of a chunk is
// copied; complete lines inside a chunk are handed out in place.
class SSELineSplitter {
 public:
  // Calls onLine(std::string_view) for every line completed by `chunk`. The
  // view is valid only during the call.
  template <class OnLine>
  void feed(std::string_view chunk, OnLine&& onLine) {
    std::string_view line;
    while (nextLine(chunk, line)) onLine(line);
  }

  // The last line when the body did not end with a line feed.
  template <class OnLine>
  void finish(OnLine&& onLine) {
    std::string_view line;
    if (takeRest(line)) onLine(line);
  }

  // Convenience forms that collect the lines.
  std::vector<std::string> feed(std::string_view chunk);
  std::optional<std::string> finish();

 private:
  // Takes the next complete line out of `chunk` (which is advanced past it);
  // false when `chunk` holds no further line feed, its rest then being kept.
  bool nextLine(std::string_view& chunk, std::string_view& line);
  bool takeRest(std::string_view& line);
  std::string_view decoded(std::string_view raw);

  std::string pending_;           // bytes of an unfinished line
  bool pendingIsLine_ = false;    // pending_ was handed out and must be cleared
  std::string decoded_;           // storage for a line that needed repair
};

// A body's whole path from bytes to messages: a line splitter feeding a
// parser. One per response body.
class SSEStream {
 public:
  // Calls onMessage(const SSEMessage&) for every message completed by
  // `chunk`. The message is reused between calls (no allocation per event
  // once its buffers have grown); copy or move out what must be kept.
  template <class OnMessage>
  void feed(std::string_view chunk, OnMessage&& onMessage) {
    splitter_.feed(chunk, [&](std::string_view line) {
      if (parser_.feed(line, message_)) onMessage(std::as_const(message_));
    });
  }

  // End of body: the unterminated last line, then whatever is pending.
  template <class OnMessage>
  void finish(OnMessage&& onMessage) {
    splitter_.finish([&](std::string_view line) {
      if (parser_.feed(line, message_)) onMessage(std::as_const(message_));
    });
    if (parser_.flush(message_)) onMessage(std::as_const(message_));
  }

  // Convenience forms that collect the messages.
  std::vector<SSEMessage> feed(std::string_view chunk);
  std::vector<SSEMessage> finish();

 private:
  SSELineSplitter splitter_;
  SSEParser parser_;
  SSEMessage message_;
};

}  // namespace velmo
