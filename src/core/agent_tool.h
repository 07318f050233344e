// The interface every tool the model may call implements, the records it
// exchanges with the agent loop, and helpers several tools share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velmo {

// A picture a tool result shows the model.
struct ToolImage {
  std::string data;      // the image file's bytes
  std::string mimeType;  // such as "image/png"

  // "data:<mimeType>;base64,<data in standard Base64>"
  std::string dataURL() const;

  friend bool operator==(const ToolImage& a, const ToolImage& b);
};

struct ToolResult {
  std::string text;                // what the model reads
  std::vector<ToolImage> images{}; // shown once the turn's tool calls have run
  bool isError = false;            // the call failed; the text says why

  static ToolResult ok(std::string text) { return ToolResult{std::move(text), {}, false}; }
  static ToolResult error(std::string text) { return ToolResult{std::move(text), {}, true}; }

  friend bool operator==(const ToolResult& a, const ToolResult& b);
};

// A tool's failure, worded for the model; what() is exactly the message.
class ToolFailure : public std::runtime_error {
 public:
  explicit ToolFailure(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// What one run hands every tool call.
struct ToolContext {
  // Absolute path of the folder relative paths are resolved against and in
  // which shell commands run.
  std::string workingDirectory;
  // Requested when the run is cancelled; a default token never is. Tools that
  // wait (processes, network) stop early when it fires.
  std::stop_token stop{};

  // A path as the model wrote it, made absolute: a leading "~" or "~user" is
  // expanded, a name written as list_directory shows an unusual one ($'…',
  // paths::shownName) is read back, a relative path is appended to the
  // working directory, and "." and ".." components are resolved lexically
  // (links are not followed). "" gives the working directory. Never fails.
  std::string resolve(std::string_view path) const;
};

// A tool is fixed when built and keeps no state between calls, so one value
// may run calls of several conversations at once.
class AgentTool {
 public:
  virtual ~AgentTool() = default;

  // The name the model calls the tool by.
  virtual std::string name() const = 0;
  // What the model is told the tool does.
  virtual std::string description() const = 0;
  // JSON Schema object of the arguments.
  virtual JSON parameters() const = 0;
  // True when the user must allow each call before it runs.
  virtual bool requiresApproval() const = 0;
  // Runs one call. Throws ToolFailure for a bad call or an impossible request;
  // other errors pass through with their own description. Blocks the calling
  // worker thread.
  virtual ToolResult run(const JSON& arguments, const ToolContext& context) const = 0;

  // {"type": "function", "name", "description", "parameters"}
  JSON definition() const;
};

// Shortens `text` to about `limit` characters (grapheme clusters): the first
// and last limit/2 characters around a note saying how many were left out.
// A text of at most `limit` characters comes back unchanged.
std::string truncate(std::string_view text, std::size_t limit);
// The same cut for a text of which only the start and the end were kept:
// `omitted` characters stood between `head` and `tail`.
std::string truncate(std::string_view head, std::uint64_t omitted, std::string_view tail, std::size_t limit);

// The string member `name` of `arguments`; throws ToolFailure
// `Missing "<name>".` when it is absent or not a string.
std::string requiredString(const JSON& arguments, std::string_view name);

// The guard that keeps tools from reading files that hold keys or passwords.
struct SecretFiles {
  static constexpr std::string_view refusal =
      "That file holds keys or passwords, so Velmo doesn't read it. If the user really wants it read, they can "
      "open it themselves.";

  // Matched as substrings of the standardized path, letter case exact.
  static constexpr std::array<std::string_view, 13> folderFragments = {
      "/.ssh/",          "/.aws/",      "/.gnupg/",           "/.kube/",
      "/.docker/",       "/.config/gh/", "/.azure/",          "/.gcloud/",
      "/.config/gcloud/", "/Library/Keychains/", "/.password-store/", "/.local/share/opencode/",
      // The desktop keyring's store on Linux.
      "/.local/share/keyrings/",
  };
  // Lower-case file names.
  static constexpr std::array<std::string_view, 14> names = {
      ".netrc",      ".npmrc",   ".pypirc",      ".git-credentials", ".env",    ".envrc",   "credentials",
      "auth.json",   ".claude.json", "id_rsa",   "id_ed25519",       "id_ecdsa", "id_dsa",   "known_hosts",
  };
  // Lower-case extensions, without the dot.
  static constexpr std::array<std::string_view, 10> extensions = {
      "pem", "key", "p12", "pfx", "keychain", "keychain-db", "kdbx", "asc", "gpg", "ovpn",
  };

  // True when the file at `path` must not be read.
  static bool isSecret(std::string_view path);
};

}  // namespace velmo
