#include "core/mcp.h"

#include <climits>
#include <set>
#include <utility>

#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"

namespace velmo {

namespace {

std::string closedMessage(const std::string& tail) {
  if (tail.empty()) return "The tool server stopped.";
  return "The tool server stopped: " + tail;
}

bool isNonEmptyObject(const JSON& value) {
  const JSON::Object* o = value.object();
  return o != nullptr && !o->empty();
}

// Keeps ASCII letters, digits, "_" and "-"; every other character becomes "_".
std::string cleanedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const std::string& cluster : text::graphemes(name)) {
    const char c = cluster.size() == 1 ? cluster[0] : '\0';
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(keep ? c : '_');
  }
  return out;
}

}  // namespace

MCPError::MCPError(Kind kind, std::string detail, const std::string& message)
    : std::runtime_error(message), kind_(kind), detail_(std::move(detail)) {}

MCPError MCPError::server(std::string message, std::optional<int> code) {
  std::string shown = message;
  MCPError error(Kind::server, std::move(message), shown);
  error.code_ = code;
  return error;
}

MCPError MCPError::closed(std::string errorTail) {
  std::string shown = closedMessage(errorTail);
  return MCPError(Kind::closed, std::move(errorTail), shown);
}

MCPError MCPError::timedOut(std::string method) {
  std::string shown = "The tool server didn't answer (" + method + ").";
  return MCPError(Kind::timedOut, std::move(method), shown);
}

namespace mcp_messages {

JSON request(std::int64_t id, std::string_view method, const JSON& params) {
  return JSON::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

JSON notification(std::string_view method, const JSON& params) {
  return JSON::object({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

JSON resultOf(const JSON& reply) {
  if (const JSON* error = reply.find("error")) {
    std::optional<int> code;
    if (const std::optional<std::int64_t> c = (*error)["code"].intValue(); c && *c >= INT_MIN && *c <= INT_MAX)
      code = static_cast<int>(*c);
    if (const std::string* message = (*error)["message"].string()) throw MCPError::server(*message, code);
    throw MCPError::server(std::string(MCPError::defaultServerMessage), code);
  }
  if (const JSON* result = reply.find("result")) return *result;
  return JSON::emptyObject();
}

JSON answerTo(const JSON& id, const std::string& method) {
  JSON answer = JSON::object({{"jsonrpc", "2.0"}, {"id", id}});
  if (method == "ping") {
    answer.set("result", JSON::emptyObject());
  } else if (method == "roots/list") {
    answer.set("result", JSON::object({{"roots", JSON::emptyArray()}}));
  } else {
    answer.set("error", JSON::object({{"code", -32601}, {"message", "Velmo doesn't support " + method + "."}}));
  }
  return answer;
}

JSON cancelled(std::int64_t id, std::string_view reason) {
  return notification("notifications/cancelled", JSON::object({{"requestId", id}, {"reason", reason}}));
}

JSON withProgressToken(std::string_view method, const JSON& params, std::int64_t id) {
  if (method != "tools/call" || !params.isObject()) return params;
  JSON marked = params;
  JSON meta = params["_meta"].isObject() ? params["_meta"] : JSON::emptyObject();
  meta.set("progressToken", id);
  marked.set("_meta", std::move(meta));
  return marked;
}

std::optional<std::int64_t> progressOf(const std::string& method, const JSON& params) {
  if (method != "notifications/progress") return std::nullopt;
  const JSON& token = params["progressToken"];
  // Our tokens are whole numbers; a server may hand one back as text.
  if (const std::string* text = token.string()) {
    try {
      return JSON::parse(*text).intValue();
    } catch (const JSONError&) {
      return std::nullopt;
    }
  }
  return token.intValue();
}

}  // namespace mcp_messages

// --- MCPToolInfo -------------------------------------------------------------

std::optional<MCPToolInfo> MCPToolInfo::from(const JSON& element) {
  if (!isNonEmptyObject(element)) return std::nullopt;
  const std::string* name = element["name"].string();
  if (name == nullptr) return std::nullopt;

  MCPToolInfo info;
  info.name = *name;
  if (const std::string* d = element["description"].string()) {
    info.description = *d;
  } else if (const std::string* t = element["title"].string()) {
    info.description = *t;
  } else {
    info.description = *name;
  }

  const JSON* schema = element.find("inputSchema");
  if (schema == nullptr) {
    info.inputSchema = JSON::object({{"type", "object"}, {"properties", JSON::emptyObject()}});
  } else if (schema->isObject() && !schema->contains("type")) {
    info.inputSchema = *schema;
    info.inputSchema.set("type", "object");
  } else {
    info.inputSchema = *schema;
  }

  const JSON& annotations = element["annotations"];
  info.readOnly = annotations.isObject() && annotations["readOnlyHint"].boolValue() == true &&
                  annotations["openWorldHint"].boolValue() == false;
  return info;
}

bool operator==(const MCPToolInfo& a, const MCPToolInfo& b) {
  return text::canonicallyEqual(a.name, b.name) && text::canonicallyEqual(a.description, b.description) &&
         a.inputSchema == b.inputSchema && a.readOnly == b.readOnly;
}

// --- MCPClient ---------------------------------------------------------------

MCPClient::MCPClient(std::string name, std::unique_ptr<MCPTransport> transport)
    : name_(std::move(name)), transport_(std::move(transport)) {
  // The transport goes with the client, so it never calls a client that is gone.
  transport_->onNotification([this](const std::string& method, const JSON&) {
    if (method != "notifications/tools/list_changed") return;
    std::function<void()> changed;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      toolsChanged_ = true;
      changed = changed_;
    }
    if (changed) changed();
  });
}

MCPClient::~MCPClient() {
  // First, while the client is whole: the transport's threads may still
  // hand over a notification until it is gone.
  transport_.reset();
}

std::vector<MCPToolInfo> MCPClient::tools() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return tools_;
}

std::vector<MCPToolInfo> MCPClient::start(std::stop_token stop) {
  transport_->request("initialize",
                      JSON::object({{"protocolVersion", protocolVersion},
                                    {"capabilities", JSON::emptyObject()},
                                    {"clientInfo", JSON::object({{"name", "Velmo"}, {"version", "0.1"}})}}),
                      stop);
  transport_->notify("notifications/initialized", JSON::emptyObject(), stop);
  return listTools(stop);
}

void MCPClient::whenToolsChange(std::function<void()> changed) {
  const std::lock_guard<std::mutex> lock(mutex_);
  changed_ = std::move(changed);
}

bool MCPClient::toolsChanged() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return toolsChanged_;
}

std::vector<MCPToolInfo> MCPClient::listTools(std::stop_token stop) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    toolsChanged_ = false;
  }
  std::vector<MCPToolInfo> collected;
  std::optional<std::string> cursor;
  std::set<std::string> cursorsSent;
  for (int pages = 1;; ++pages) {
    JSON params = cursor ? JSON::object({{"cursor", *cursor}}) : JSON::emptyObject();
    JSON result;
    try {
      result = transport_->request("tools/list", params, stop);
    } catch (const MCPError& e) {
      // A server of resources or prompts only has no tools to list.
      if (pages > 1 || e.kind() != MCPError::Kind::server || e.code() != -32601) throw;
      break;
    }
    if (const JSON::Array* page = result["tools"].array()) {
      for (const JSON& element : *page) {
        if (std::optional<MCPToolInfo> info = MCPToolInfo::from(element)) collected.push_back(std::move(*info));
      }
    }
    const std::string* next = result["nextCursor"].string();
    if (next == nullptr || collected.size() >= toolListLimit) break;
    // A server that hands back a cursor it already gave, or new cursors
    // forever, would otherwise be asked without end.
    if (cursor) cursorsSent.insert(*cursor);
    if (cursorsSent.count(*next) != 0 || pages >= maxListPages) break;
    cursor = *next;
  }

  const std::lock_guard<std::mutex> lock(mutex_);
  tools_ = collected;
  return collected;
}

ToolResult MCPClient::toolResult(const JSON& result) {
  std::vector<std::string> parts;
  std::vector<ToolImage> images;
  if (const JSON::Array* content = result["content"].array()) {
    for (const JSON& element : *content) {
      if (!isNonEmptyObject(element)) continue;
      const std::string* type = element["type"].string();
      if (type == nullptr) continue;
      if (*type == "text") {
        parts.push_back(element.stringOr("text"));
      } else if (*type == "image") {
        const std::string* data = element["data"].string();
        if (data == nullptr) continue;
        std::optional<std::string> bytes = base64::decode(*data);
        if (!bytes) continue;
        images.push_back(ToolImage{std::move(*bytes), element.stringOr("mimeType", "image/png")});
      } else if (*type == "resource_link") {
        parts.push_back(element.stringOr("name", "Link") + ": " + element.stringOr("uri"));
      } else if (*type == "resource") {
        const JSON& resource = element["resource"];
        std::string part;
        if (isNonEmptyObject(resource)) {
          if (const std::string* t = resource["text"].string()) {
            part = *t;
          } else if (const std::string* u = resource["uri"].string()) {
            part = *u;
          }
        }
        parts.push_back(std::move(part));
      }
    }
  }
  if (parts.empty()) {
    if (const JSON* structured = result.find("structuredContent")) parts.push_back(structured->encodedString());
  }
  std::string joined = truncate(text::join(parts, "\n\n"), 40000);
  if (joined.empty()) joined = "(no output)";
  const bool isError = result["isError"].boolValue().value_or(false);
  return ToolResult{std::move(joined), std::move(images), isError};
}

ToolResult MCPClient::call(std::string_view toolName, const JSON& arguments, std::stop_token stop) {
  JSON result = transport_->request("tools/call", JSON::object({{"name", toolName}, {"arguments", arguments}}), stop);
  return toolResult(result);
}

void MCPClient::stop() noexcept { transport_->close(); }

// --- MCPTool -----------------------------------------------------------------

MCPTool::MCPTool(std::string_view server, const MCPToolInfo& info, std::shared_ptr<MCPClient> client)
    : name_(qualifiedName(server, info.name)),
      description_("From " + std::string(server) + ": " + info.description),
      parameters_(info.inputSchema),
      requiresApproval_(!info.readOnly),
      toolName_(info.name),
      client_(std::move(client)) {}

std::string MCPTool::qualifiedName(std::string_view server, std::string_view tool) {
  // Every cleaned character is one ASCII byte, so bytes are characters here.
  std::string joined = cleanedName(server) + "__" + cleanedName(tool);
  if (joined.size() > nameLimit) joined.resize(nameLimit);
  return joined;
}

std::vector<MCPTool> MCPTool::tools(std::string_view server, const std::vector<MCPToolInfo>& infos,
                                    const std::shared_ptr<MCPClient>& client, std::set<std::string>& taken) {
  std::vector<MCPTool> result;
  result.reserve(infos.size());
  for (const MCPToolInfo& info : infos) {
    MCPTool tool(server, info, client);
    if (taken.count(tool.name_) != 0) {
      // Two tools under one name would send the model's calls for the second
      // to the first: number the later one.
      const std::string base = tool.name_;
      for (int n = 2;; ++n) {
        // Appended rather than prefixed with +: GCC 12 at -O3 misreads the
        // short concatenation as an overlapping copy (-Wrestrict).
        std::string suffix(1, '_');
        suffix += std::to_string(n);
        std::string candidate = base.substr(0, nameLimit - suffix.size()) + suffix;
        if (taken.count(candidate) == 0) {
          tool.name_ = std::move(candidate);
          break;
        }
      }
      logLine("The MCP tool \"" + info.name + "\" of the server \"" + std::string(server) + "\" would be named \"" +
              base + "\" like another tool; it is offered as \"" + tool.name_ + "\".");
    }
    taken.insert(tool.name_);
    result.push_back(std::move(tool));
  }
  return result;
}

ToolResult MCPTool::run(const JSON& arguments, const ToolContext& context) const {
  return client_->call(toolName_, arguments, context.stop);
}

}  // namespace velmo
