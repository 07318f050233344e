#include "core/responses_backend.h"

#include <algorithm>
#include <utility>

#include "core/cancellation.h"
#include "core/http.h"
#include "core/overloaded.h"
#include "core/tool_call.h"

namespace velmo {

namespace {

ToolCall callFromItem(const JSON& item, const std::optional<std::string>& ns) {
  const JSON* arguments = item.find("arguments");
  const std::string raw = arguments && arguments->isString() ? *arguments->string() : std::string("{}");
  JSON parsed;
  try {
    parsed = JSON::parse(raw);
  } catch (const JSONError&) {
    parsed = JSON::emptyObject();
  }
  return ToolCall(item.stringOr("call_id"), ResponsesBackend::plainName(item.stringOr("name"), ns), std::move(parsed),
                  raw);
}

}  // namespace

ResponsesBackend::ResponsesBackend(std::shared_ptr<const OpenAIClient> client, bool stateful,
                                   std::optional<std::string> toolNamespace)
    : client_(std::move(client)), stateful_(stateful), toolNamespace_(std::move(toolNamespace)) {}

JSON ResponsesBackend::inputItem(const TranscriptItem& item, const std::optional<std::string>& ns) {
  return std::visit(
      Overloaded{
          [](const TranscriptItem::User& u) {
            JSON::Array content;
            content.push_back(JSON::object({{"type", "input_text"}, {"text", u.text}}));
            for (const auto& url : u.imageDataURLs)
              content.push_back(JSON::object({{"type", "input_image"}, {"image_url", url}}));
            return JSON::object({{"role", "user"}, {"content", JSON(std::move(content))}});
          },
          [](const TranscriptItem::Assistant& a) { return JSON::object({{"role", "assistant"}, {"content", a.text}}); },
          [&](const TranscriptItem::ToolCall& c) {
            JSON out = JSON::object(
                {{"type", "function_call"}, {"call_id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
            if (ns) out.set("namespace", *ns);
            return out;
          },
          [](const TranscriptItem::ToolResult& r) {
            return JSON::object({{"type", "function_call_output"}, {"call_id", r.id}, {"output", r.output}});
          },
      },
      item.value);
}

std::string ResponsesBackend::plainName(std::string_view name, const std::optional<std::string>& ns) {
  if (!ns) return std::string(name);
  for (std::string_view separator : {".", "__", "/"}) {
    const std::string prefix = *ns + std::string(separator);
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

ResponsesRequest ResponsesBackend::responsesRequest(const TurnRequest& turn) const {
  const AgentState& state = turn.state;
  ResponsesRequest request;
  request.model = turn.model;
  request.instructions = turn.instructions;

  std::size_t first = 0;
  if (stateful_ && state.responseID) {
    request.previousResponseID = state.responseID;
    const auto sent = static_cast<std::size_t>(std::max<std::int64_t>(state.sentCount, 0));
    first = std::min(sent, state.transcript.size());
  }
  for (std::size_t i = first; i < state.transcript.size(); ++i)
    request.input.push_back(inputItem(state.transcript[i], toolNamespace_));

  std::vector<JSON> functions;
  for (const auto& tool : turn.tools)
    functions.push_back(JSON::object({{"type", "function"},
                                      {"name", tool.name},
                                      {"description", tool.description},
                                      {"parameters", tool.parameters}}));
  if (toolNamespace_ && !functions.empty()) {
    request.tools.push_back(JSON::object({{"type", "namespace"},
                                          {"name", *toolNamespace_},
                                          {"description", std::string(namespaceDescription)},
                                          {"tools", JSON(std::move(functions))}}));
  } else {
    request.tools = std::move(functions);
  }
  if (turn.webSearch) request.tools.push_back(JSON::object({{"type", "web_search"}}));

  request.reasoningEffort = turn.reasoningEffort;
  if (!stateful_) request.store = false;
  return request;
}

BackendStream ResponsesBackend::streamTurn(TurnRequest turn) {
  ResponsesRequest request = responsesRequest(turn);
  return BackendStream::make([client = client_, request = std::move(request), stateful = stateful_,
                              ns = toolNamespace_](BackendStream::Sink& sink) mutable {
    std::optional<std::string> responseID;
    bool completed = false;
    const auto onEvent = [&](ResponseStreamEvent&& event) {
      std::visit(Overloaded{
                     [&](const ResponseStreamEvent::Created& e) {
                       if (!e.id.empty()) responseID = e.id;
                     },
                     [&](const ResponseStreamEvent::TextDelta& e) { sink.yield(BackendEvent::textDelta(e.text)); },
                     [&](const ResponseStreamEvent::OutputItemDone& e) {
                       const std::string type = e.item.stringOr("type");
                       if (!e.item.isObject()) return;
                       if (type == "function_call") {
                         sink.yield(BackendEvent::toolCall(callFromItem(e.item, ns)));
                       } else if (type == "message") {
                         auto citations = Citation::from(e.item);
                         if (!citations.empty()) sink.yield(BackendEvent::citations(std::move(citations)));
                       }
                     },
                     [&](const ResponseStreamEvent::Completed& e) {
                       completed = true;
                       if (!e.response.isObject()) return;
                       if (const std::string* id = e.response["id"].string()) responseID = *id;
                       if (auto usage = TokenUsage::fromJSON(e.response.find("usage")))
                         sink.yield(BackendEvent::usage(*usage));
                     },
                     [&](const ResponseStreamEvent::WebSearch& e) { sink.yield(BackendEvent::webSearch(e.status)); },
                     [](const ResponseStreamEvent::Ignored&) {},
                 },
                 event.value);
    };
    // The events are read on this stream's own thread, straight from the
    // transfer; dropping the stream stops the transfer through the token.
    client->streamEvents(request, onEvent, sink.stopToken());
    // A cancelled stream is no finished answer.
    throwIfCancelled(sink.stopToken());
    // Nor is a body that ended before "response.completed", however cleanly
    // its connection closed: the answer was cut off.
    if (!completed) throw HTTPError::connectionLost("no response.completed");
    sink.yield(BackendEvent::finished(stateful ? responseID : std::nullopt));
  });
}

}  // namespace velmo
