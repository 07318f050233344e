// InstanceSocket: the Qt-free half of one app per user, shared by the app
// and its small `velmo` launcher. Where the running app listens (a socket
// in the user's private runtime folder), the wire form of a hand-over of
// arguments, and the client that hands them over.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::InstanceSocket {

// The largest hand-over taken (all arguments together).
inline constexpr std::size_t maximumMessage = 1 << 20;

// $XDG_RUNTIME_DIR when it is a folder of this user's that nobody else may
// enter, else such a folder of our own in the temporary folder ($TMPDIR or
// /tmp, "velmo-<uid>", made 0700), else (another user took that name) one
// in the user's cache folder ("velmo-runtime", made 0700); nothing when none
// is usable.
std::optional<std::string> runtimeFolder();
std::string socketPath(const std::string& folder);
std::string lockPath(const std::string& folder);

// "velmo-args 1\n", the count, then each argument as its byte length and a
// line feed followed by its bytes.
std::string encode(const std::vector<std::string>& arguments);
// The arguments of a complete message; nothing while it is incomplete.
// Throws std::invalid_argument for a malformed one.
std::optional<std::vector<std::string>> decode(std::string_view message);

// Reads a hand-over as it arrives, piece by piece: each byte is looked at
// once, however slowly a peer writes.
class Decoder {
 public:
  // Takes the next bytes. The arguments once the message is complete;
  // nothing while it is not. Throws std::invalid_argument as soon as the
  // message is malformed, longer than `maximumMessage` and a little for its
  // numbers, or followed by more bytes.
  std::optional<std::vector<std::string>> feed(std::string_view bytes);

 private:
  enum class Stage { header, count, size, argument, done };
  void endArgument();

  Stage stage_ = Stage::header;
  std::size_t matched_ = 0;  // bytes of the header seen
  std::string digits_;       // of the number being read
  std::size_t count_ = 0;
  std::size_t size_ = 0;  // of the argument being read
  std::size_t total_ = 0;
  std::vector<std::string> arguments_;
};

// The longest a hand-over may take: connecting, sending and the reply.
inline constexpr std::chrono::milliseconds handOverLimit{5000};

enum class Delivery {
  taken,          // the app confirmed the arguments
  nobodyListens,  // no app listens on the socket (none runs, or it is not listening yet)
  noAnswer,       // an app listens but did not take them within the limit, or refused them
};
// What a start says when the running app did not take its arguments.
inline constexpr std::string_view noAnswerLine = "The running Velmo did not answer.";
// Hands the arguments to the app listening on `socketPath`, within `limit`
// in all.
Delivery forward(const std::string& socketPath, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds limit = handOverLimit);

// The arguments that are links ("velmo://ask?q=…": a scheme, then ":");
// options ("-platform xcb", "--mcp") are not.
std::vector<std::string> links(int argc, char** argv);

}  // namespace velmo::InstanceSocket
