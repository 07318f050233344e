#include "core/sse_parser.h"

#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace velmo {

namespace {

// Event-stream lines are mostly ASCII JSON: skip ASCII a word at a time and
// leave the rest, which starts on a character boundary, to the full check.
bool isValidUTF8(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & 0x8080808080808080ULL) break;
  }
  return i == s.size() || text::isValidUTF8(s.substr(i));
}

}  // namespace

SSEError SSEError::tooLarge(std::size_t limit) {
  const std::string size = limit >= 1'000'000 ? std::to_string(limit / 1'000'000) + " MB"
                                               : std::to_string(limit) + " bytes";
  return SSEError("The server sent an event larger than " + size + ".");
}

bool holdsOnlyEventLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;
    const std::string_view name = line.substr(0, line.find(':'));
    if (name != "data" && name != "event" && name != "id" && name != "retry") return false;
  }
  return true;
}

// --- SSEParser -----------------------------------------------------------------

std::optional<SSEMessage> SSEParser::feed(std::string_view line) {
  SSEMessage message;
  if (feed(line, message)) return message;
  return std::nullopt;
}

bool SSEParser::feed(std::string_view line, SSEMessage& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return dispatch(out);
  if (line.front() == ':') return false;  // comment

  std::string_view name = line;
  std::string_view value;
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }

  if (name == "data") {
    if (data_.size() + value.size() + (dataLines_ > 0 ? 1 : 0) > dataLimit_) tooLarge();
    if (dataLines_ > 0) data_ += '\n';
    data_.append(value);
    ++dataLines_;
  } else if (name == "event") {
    event_.assign(value);
    hasEvent_ = true;
  }
  // Any other field (id, retry, unknown or differently cased names) is ignored.
  return false;
}

void SSEParser::tooLarge() {
  data_.clear();
  data_.shrink_to_fit();
  dataLines_ = 0;
  throw SSEError::tooLarge(dataLimit_);
}

std::optional<SSEMessage> SSEParser::flush() {
  SSEMessage message;
  if (flush(message)) return message;
  return std::nullopt;
}

bool SSEParser::flush(SSEMessage& out) { return dispatch(out); }

bool SSEParser::dispatch(SSEMessage& out) {
  const bool hasMessage = dataLines_ > 0;
  if (hasMessage) {
    if (!hasEvent_) {
      out.event.reset();
    } else if (out.event) {
      out.event->assign(event_);
    } else {
      out.event.emplace(event_);
    }
    // Swapping hands the joined data to `out` and takes back out's old buffer,
    // so neither side reallocates on the next message.
    out.data.swap(data_);
  }
  data_.clear();
  dataLines_ = 0;
  event_.clear();
  hasEvent_ = false;
  return hasMessage;
}

// --- SSELineSplitter -----------------------------------------------------------

bool SSELineSplitter::nextLine(std::string_view& chunk, std::string_view& line) {
  if (pendingIsLine_) {
    pending_.clear();
    pendingIsLine_ = false;
  }
  const void* found = chunk.empty() ? nullptr : std::memchr(chunk.data(), '\n', chunk.size());
  if (found == nullptr) {
    if (pending_.size() + chunk.size() > lineLimit_) tooLong();
    pending_.append(chunk);
    chunk = {};
    return false;
  }
  const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
  if (pending_.size() + length > lineLimit_) tooLong();
  std::string_view raw;
  if (pending_.empty()) {
    raw = chunk.substr(0, length);
  } else {
    pending_.append(chunk.data(), length);
    pendingIsLine_ = true;
    raw = pending_;
  }
  chunk.remove_prefix(length + 1);
  line = decoded(raw);
  return true;
}

void SSELineSplitter::tooLong() {
  pending_.clear();
  pending_.shrink_to_fit();
  pendingIsLine_ = false;
  throw SSEError::tooLarge(lineLimit_);
}

bool SSELineSplitter::takeRest(std::string_view& line) {
  if (pendingIsLine_) {
    pending_.clear();
    pendingIsLine_ = false;
  }
  if (pending_.empty()) return false;
  pendingIsLine_ = true;
  line = decoded(pending_);
  return true;
}

std::string_view SSELineSplitter::decoded(std::string_view raw) {
  if (isValidUTF8(raw)) return raw;
  decoded_ = text::decodeUTF8Lossy(raw);
  return decoded_;
}

std::vector<std::string> SSELineSplitter::feed(std::string_view chunk) {
  std::vector<std::string> lines;
  feed(chunk, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::optional<std::string> SSELineSplitter::finish() {
  std::optional<std::string> last;
  finish([&](std::string_view line) { last.emplace(line); });
  return last;
}

// --- SSEStream -----------------------------------------------------------------

std::vector<SSEMessage> SSEStream::feed(std::string_view chunk) {
  std::vector<SSEMessage> messages;
  feed(chunk, [&](const SSEMessage& message) { messages.push_back(message); });
  return messages;
}

std::vector<SSEMessage> SSEStream::finish() {
  std::vector<SSEMessage> messages;
  finish([&](const SSEMessage& message) { messages.push_back(message); });
  return messages;
}

}  // namespace velmo
