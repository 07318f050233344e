// Server-sent events ("text/event-stream"): the line parser, the byte-level
// line splitter that every HTTP caller puts in front of it, and SSEStream,
// which joins the two.
//
// Only the field rules of the format are implemented: no last event id, no
// reconnection, no retry delay.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

// Bytes one line, and the data of one message, may hold. A peer can send an
// endless line; no honest one comes near this (a whole finished response
// with its pictures is a few megabytes).
inline constexpr std::size_t sseSizeLimit = 64'000'000;

// A line or a message past its limit; what() is a sentence for the user.
class SSEError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // "The server sent an event larger than 64 MB."
  static SSEError tooLarge(std::size_t limit);
};

// Whether every line of `text` could belong to an event stream: blank, a
// comment, or a field the format names (data, event, id, retry). A body
// that ended without a message is a stream cut before its first one when
// this holds, and something else altogether when it doesn't.
bool holdsOnlyEventLines(std::string_view text);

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
  // A message whose data grows past `dataLimit` bytes throws SSEError.
  explicit SSEParser(std::size_t dataLimit) : dataLimit_(dataLimit) {}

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
  // Kept out of the hot path.
  [[noreturn, gnu::cold, gnu::noinline]] void tooLarge();

  // The pending message: the event name (when hasEvent_) and the data lines
  // already joined with "\n" (dataLines_ of them).
  std::string event_;
  bool hasEvent_ = false;
  std::string data_;
  std::size_t dataLines_ = 0;
  std::size_t dataLimit_ = sseSizeLimit;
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
  SSELineSplitter() = default;
  // A line longer than `lineLimit` bytes throws SSEError as soon as that
  // many bytes have arrived without a line feed.
  explicit SSELineSplitter(std::size_t lineLimit) : lineLimit_(lineLimit) {}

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
  [[noreturn, gnu::cold, gnu::noinline]] void tooLong();

  std::string pending_;           // bytes of an unfinished line
  bool pendingIsLine_ = false;    // pending_ was handed out and must be cleared
  std::string decoded_;           // storage for a line that needed repair
  std::size_t lineLimit_ = sseSizeLimit;
};

// A body's whole path from bytes to messages: a line splitter feeding a
// parser. One per response body.
class SSEStream {
 public:
  SSEStream() = default;
  // Lines and messages past `limit` bytes throw SSEError.
  explicit SSEStream(std::size_t limit) : splitter_(limit), parser_(limit) {}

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
