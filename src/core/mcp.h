// The client side of the Model Context Protocol: JSON-RPC 2.0 with an external
// tool server over any MCPTransport, the server's tools as agent tools, and
// the one error type of the client and its transports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tool.h"
#include "core/json.h"

namespace velmo {

class MCPError : public std::runtime_error {
 public:
  enum class Kind { server, closed, timedOut };

  // The server's (or the transport's) message, shown as it is; `code` is the
  // JSON-RPC error code of an error reply.
  static MCPError server(std::string message, std::optional<int> code = std::nullopt);
  // The server stopped; `errorTail` is the end of its error output, may be empty.
  static MCPError closed(std::string errorTail);
  // `method` went unanswered within its time limit.
  static MCPError timedOut(std::string method);

  Kind kind() const noexcept { return kind_; }
  // The text the case carries (message, error tail or method).
  const std::string& detail() const noexcept { return detail_; }
  // The JSON-RPC error code of the server's error reply, if any.
  std::optional<int> code() const noexcept { return code_; }
  // What the user and the model see; the same as what().
  std::string message() const { return what(); }

  // The message of an error reply without a usable one.
  static constexpr std::string_view defaultServerMessage = "The tool server reported an error.";

 private:
  MCPError(Kind kind, std::string detail, const std::string& message);
  Kind kind_;
  std::string detail_;
  std::optional<int> code_;
};

// A connection to one tool server. Implementations are thread-safe: several
// requests may wait at once (from different threads), each reply is matched
// to its request by id, and no lock is held while a request waits.
class MCPTransport {
 public:
  virtual ~MCPTransport() = default;

  // Sends one request and waits for its reply. Gives the reply's "result" (an
  // empty object when the reply has neither result nor error); an error reply
  // throws MCPError::server. A stop request ends the wait with
  // CancellationError; the late reply is then dropped. A request the app
  // stops waiting for (a stop, or its time limit) is cancelled at the server
  // with notifications/cancelled, "initialize" aside. A "tools/call" carries
  // a progress token: each progress notice of the server gives it its whole
  // time limit again, up to an overall ceiling.
  virtual JSON request(std::string_view method, const JSON& params, std::stop_token stop = {}) = 0;
  // Sends one notification; no reply is awaited.
  virtual void notify(std::string_view method, const JSON& params, std::stop_token stop = {}) = 0;
  // Ends the connection. Never fails.
  virtual void close() noexcept = 0;
  // Asks the server to end at once without waiting for anything (a local
  // server's whole process group gets the terminate signal); close() still
  // follows. For the app's quit, which does not wait for close(). Never fails.
  virtual void hangUp() noexcept {}
  // Calls `handler` with the method and params of every notification the
  // server sends (those about progress included), on a thread of the
  // transport; it must not wait. Replaces the handler set before.
  virtual void onNotification(std::function<void(const std::string& method, const JSON& params)> handler) {
    (void)handler;
  }
  // Calls `ended` once, on any thread, with the sentence of the end, when the
  // connection is over for good (a local server's process exited, or
  // close()); at once when it is over already. A connection that cannot end
  // by itself (a remote server's: each message is a request of its own)
  // never calls it.
  virtual void whenEnded(std::function<void(const std::string& sentence)> ended) { (void)ended; }
};

// JSON-RPC messages the transports share.
namespace mcp_messages {
// {"jsonrpc": "2.0", "id": id, "method": method, "params": params}
JSON request(std::int64_t id, std::string_view method, const JSON& params);
// {"jsonrpc": "2.0", "method": method, "params": params}
JSON notification(std::string_view method, const JSON& params);
// The "result" of a reply (an empty object when there is none or the reply is
// not an object). A reply with an "error" member of any value throws
// MCPError::server with the error's "message" when that is a string, else
// MCPError::defaultServerMessage (and its "code" when that is a number).
JSON resultOf(const JSON& reply);
// The answer to a request the server sent: "ping" gets an empty result,
// "roots/list" no roots, every other method the -32601 error.
JSON answerTo(const JSON& id, const std::string& method);
// notifications/cancelled for the request `id`.
JSON cancelled(std::int64_t id, std::string_view reason);
// `params` with a progress token (the request's own id) in "_meta", for the
// methods whose answer may take long ("tools/call"); the others unchanged.
JSON withProgressToken(std::string_view method, const JSON& params, std::int64_t id);
// The request id a notifications/progress message is about, if it is one.
std::optional<std::int64_t> progressOf(const std::string& method, const JSON& params);

// Why a request is cancelled at the server.
inline constexpr std::string_view stoppedReason = "The user stopped the question.";
inline constexpr std::string_view timedOutReason = "Velmo stopped waiting for the answer.";
}  // namespace mcp_messages

// One tool a server lists.
struct MCPToolInfo {
  std::string name;
  std::string description;
  JSON inputSchema;
  bool readOnly = false;  // declared read-only and closed-world

  // One element of a tools/list "tools" array; nothing when the element is
  // not an object with a string "name".
  static std::optional<MCPToolInfo> from(const JSON& element);

  friend bool operator==(const MCPToolInfo& a, const MCPToolInfo& b);
};

// The conversation with one server. Thread-safe; several calls may be
// outstanding at once, and a call before start() is sent all the same.
class MCPClient {
 public:
  static constexpr std::string_view protocolVersion = "2025-06-18";
  // A server can hand out cursors forever; listing stops once this many tools
  // have been collected (after a whole page).
  static constexpr std::size_t toolListLimit = 500;
  // Most tools/list pages asked for in one start (a server that invents a new
  // cursor on every empty page would otherwise never be done).
  static constexpr int maxListPages = 100;

  // Nothing is sent.
  MCPClient(std::string name, std::unique_ptr<MCPTransport> transport);
  ~MCPClient();
  MCPClient(const MCPClient&) = delete;
  MCPClient& operator=(const MCPClient&) = delete;

  const std::string& name() const noexcept { return name_; }
  MCPTransport& transport() noexcept { return *transport_; }
  // The list the last successful start() gave; empty before.
  std::vector<MCPToolInfo> tools() const;

  // initialize, notifications/initialized, then listTools(). Failures of
  // the transport pass through; `tools` then keeps its value.
  std::vector<MCPToolInfo> start(std::stop_token stop = {});
  // tools/list page by page; the list becomes `tools`. A server that has no
  // tools to list (it answers -32601: it only offers resources or prompts)
  // gives an empty list. Failures pass through; `tools` then keeps its value.
  std::vector<MCPToolInfo> listTools(std::stop_token stop = {});
  // Calls `changed` (on a thread of the transport; it must not wait) each
  // time the server says its tool list changed. Replaces the callback set
  // before.
  void whenToolsChange(std::function<void()> changed);
  // Whether the server said its tool list changed since listTools() last
  // began.
  bool toolsChanged() const;
  // tools/call; the result's content as text and images. A tool that reports
  // failure gives a result with the error flag set, not an exception.
  ToolResult call(std::string_view toolName, const JSON& arguments, std::stop_token stop = {});
  // Closes the transport; the tools stay.
  void stop() noexcept;

  // The ToolResult of a tools/call result.
  static ToolResult toolResult(const JSON& result);

 private:
  std::string name_;
  std::unique_ptr<MCPTransport> transport_;
  mutable std::mutex mutex_;
  std::vector<MCPToolInfo> tools_;
  bool toolsChanged_ = false;
  std::function<void()> changed_;
};

// One server tool offered to the model.
class MCPTool : public AgentTool {
 public:
  static constexpr std::size_t nameLimit = 64;  // characters

  MCPTool(std::string_view server, const MCPToolInfo& info, std::shared_ptr<MCPClient> client);

  // The server's and the tool's names with every character other than an
  // ASCII letter, digit, "_" or "-" turned into "_", joined by "__", cut to
  // 64 characters.
  static std::string qualifiedName(std::string_view server, std::string_view tool);

  // The tools of one server, named so that no two tools share a name: a
  // qualified name already in `taken` (the names of tools offered so far,
  // any server's) gets a numbered ending, still within 64 characters. The new
  // names are added to `taken`.
  static std::vector<MCPTool> tools(std::string_view server, const std::vector<MCPToolInfo>& infos,
                                    const std::shared_ptr<MCPClient>& client, std::set<std::string>& taken);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  JSON parameters() const override { return parameters_; }
  bool requiresApproval() const override { return requiresApproval_; }
  // call(toolName, arguments) on the client; errors pass through unchanged.
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

  const std::string& toolName() const noexcept { return toolName_; }
  const std::shared_ptr<MCPClient>& client() const noexcept { return client_; }

 private:
  std::string name_;
  std::string description_;
  JSON parameters_;
  bool requiresApproval_ = true;
  std::string toolName_;
  std::shared_ptr<MCPClient> client_;
};

}  // namespace velmo
