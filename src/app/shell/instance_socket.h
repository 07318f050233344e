// InstanceSocket: the Qt-free half of one app per user, shared by the app
// and its small `velmo` launcher. Where the running app listens (a socket
// in the user's private runtime folder), the wire form of a hand-over of
// arguments, and the client that hands them over.
#pragma once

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
// /tmp, "velmo-<uid>", made 0700); nothing when neither is usable.
std::optional<std::string> runtimeFolder();
std::string socketPath(const std::string& folder);
std::string lockPath(const std::string& folder);

// "velmo-args 1\n", the count, then each argument as its byte length and a
// line feed followed by its bytes.
std::string encode(const std::vector<std::string>& arguments);
// The arguments of a complete message; nothing while it is incomplete.
// Throws std::invalid_argument for a malformed one.
std::optional<std::vector<std::string>> decode(std::string_view message);

// Hands the arguments to the app listening on `socketPath`; true once it
// confirmed them (within 5 seconds).
bool forward(const std::string& socketPath, const std::vector<std::string>& arguments);

// The arguments that are links ("velmo://ask?q=…": a scheme, then ":");
// options ("-platform xcb", "--mcp") are not.
std::vector<std::string> links(int argc, char** argv);

}  // namespace velmo::InstanceSocket
