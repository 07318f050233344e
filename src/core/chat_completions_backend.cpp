#include "core/chat_completions_backend.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/cancellation.h"
#include "core/overloaded.h"
#include "core/openai_client.h"
#include "core/text.h"

namespace velmo {

namespace {

// Redirects are followed the way a browser session would; libcurl keeps the
// Authorization header from other hosts.
constexpr int kRedirects = 16;

constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kChunkErrorText = "The model server reported an error.";
// The largest body kept in case it is a whole answer rather than a stream.
constexpr std::size_t kPlainAnswerLimit = 4 * 1024 * 1024;
// The effort that servers of this protocol do not take as a reasoning setting.
constexpr std::string_view kUnsentEffort = "minimal";

const std::string* stringMember(const JSON* object, std::string_view key) {
  if (!object) return nullptr;
  const JSON* member = object->find(key);
  return member ? member->string() : nullptr;
}

bool containsIgnoringASCIICase(std::string_view haystack, std::string_view needle) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != haystack.end();
}

}  // namespace

// --- Tool calls ----------------------------------------------------------------------

void ToolCallAccumulator::add(const JSON& fragment) {
  // An index that is no usable whole number (not finite, beyond 64 bits)
  // counts as missing: the fragment starts an entry of its own.
  std::int64_t index = static_cast<std::int64_t>(entries_.size());
  if (const JSON* member = fragment.find("index")) {
    if (auto value = member->intValue()) index = *value;
  }
  Entry& entry = entries_[index];
  if (const std::string* id = stringMember(&fragment, "id"); id && !id->empty()) entry.id = *id;
  if (const JSON* function = fragment.find("function")) {
    if (const std::string* name = stringMember(function, "name"); name && !name->empty()) entry.name += *name;
    if (const std::string* arguments = stringMember(function, "arguments")) entry.arguments += *arguments;
  }
}

std::vector<ToolCall> ToolCallAccumulator::finished() const {
  std::vector<ToolCall> calls;
  for (const auto& [index, entry] : entries_) {
    if (entry.name.empty()) continue;
    const std::string raw = entry.arguments.empty() ? std::string("{}") : entry.arguments;
    JSON arguments;
    try {
      arguments = JSON::parse(raw);
    } catch (const JSONError&) {
      arguments = JSON::emptyObject();
    }
    std::string id = entry.id.empty() ? "call_" + std::to_string(index) : entry.id;
    calls.emplace_back(std::move(id), entry.name, std::move(arguments), raw);
  }
  return calls;
}

// --- Reading the stream -----------------------------------------------------------------

void ChatTurnReader::feed(std::string_view bytes) {
  page_.feed(bytes);
  // Until the first message the body may yet be one whole answer from a
  // server that does not stream; kept only while it is of answer size.
  if (!streamed_) {
    if (plain_.size() + bytes.size() <= kPlainAnswerLimit) {
      plain_.append(bytes);
    } else {
      plain_.clear();
      streamed_ = true;
    }
  }
  sse_.feed(bytes, [&](const SSEMessage& message) { handleMessage(message.data); });
}

void ChatTurnReader::handleMessage(std::string_view data) {
  if (!streamed_) {
    streamed_ = true;
    plain_.clear();
    plain_.shrink_to_fit();
  }
  handle(data);
}

void ChatTurnReader::finish() {
  try {
    sse_.finish([&](const SSEMessage& message) { handleMessage(message.data); });
  } catch (const JSONError&) {
    // Half a chunk at the end of a body that never finished is where the
    // connection broke, not a server that sent bad data.
    if (ended_) throw;
  }
  // A server that ignored "stream" sent the whole answer as one object: its
  // finish reason (or its error) says how it ended, as a chunk's would.
  if (!streamed_) {
    const std::string body = text::trim(plain_);
    plain_.clear();
    if (!body.empty() && body.front() == '{') {
      try {
        handle(body);
      } catch (const JSONError&) {
        // Cut off inside the object: a lost connection, told below.
      }
    } else if (!holdsOnlyEventLines(body)) {
      // Neither a stream nor an answer: no connection broke, the server
      // sent something else.
      throw OpenAIError::invalidResponse();
    }
  }
  // The body may end cleanly (a close, a complete length) and still be cut
  // off: only the end mark says the answer is whole.
  if (!ended_) throw HTTPError::connectionLost("no end mark");
  if (!citations_.empty()) onEvent_(BackendEvent::citations(std::move(citations_)));
  citations_.clear();
  for (ToolCall& call : calls_.finished()) onEvent_(BackendEvent::toolCall(std::move(call)));
  calls_ = ToolCallAccumulator();
  onEvent_(BackendEvent::finished());
}

void ChatTurnReader::handle(std::string_view data) {
  if (data == kDoneMarker) {
    ended_ = true;
    return;
  }
  const JSON chunk = JSON::parse(data);
  if (chunk.find("error")) {
    const std::string* message = stringMember(chunk.find("error"), "message");
    throw OpenAIError::responseFailed(message ? *message : std::string(kChunkErrorText));
  }
  if (auto usage = TokenUsage::fromJSON(chunk.find("usage"))) onEvent_(BackendEvent::usage(*usage));

  const JSON::Array* choices = chunk["choices"].array();
  if (!choices || choices->empty()) return;
  const JSON& choice = choices->front();
  if (const std::string* reason = stringMember(&choice, "finish_reason"); reason && !reason->empty()) ended_ = true;
  const JSON* delta = choice.find("delta");
  if (!delta) delta = choice.find("message");
  if (!delta) return;

  if (const std::string* content = stringMember(delta, "content"); content && !content->empty())
    onEvent_(BackendEvent::textDelta(*content));
  if (const JSON::Array* calls = (*delta)["tool_calls"].array()) {
    for (const JSON& fragment : *calls) calls_.add(fragment);
  }
  if (const JSON::Array* annotations = (*delta)["annotations"].array()) {
    for (const JSON& annotation : *annotations) addCitation(annotation);
  }
}

void ChatTurnReader::addCitation(const JSON& annotation) {
  if (!annotation.isObject()) return;
  const std::string* type = stringMember(&annotation, "type");
  if (!type || *type != "url_citation") return;
  // OpenAI nests the source under "url_citation"; some servers put its
  // members on the annotation itself.
  const JSON* source = annotation.find("url_citation");
  if (source && !source->isObject()) return;
  if (!source) source = &annotation;
  const std::string* url = stringMember(source, "url");
  if (!url) return;
  const std::string* title = stringMember(source, "title");
  Citation citation(title ? *title : *url, *url);
  if (std::find(citations_.begin(), citations_.end(), citation) == citations_.end())
    citations_.push_back(std::move(citation));
}

// --- The backend -----------------------------------------------------------------------

ChatCompletionsBackend::ChatCompletionsBackend(std::string apiKey, std::string baseURL,
                                               std::shared_ptr<HTTPSession> session, Limits limits)
    : apiKey_(std::move(apiKey)),
      baseURL_(std::move(baseURL)),
      session_(session ? std::move(session) : HTTPSession::shared()),
      limits_(limits) {}

void ChatCompletionsBackend::authorize(HTTPRequest& request) const {
  if (!apiKey_.empty()) request.setHeader("Authorization", "Bearer " + apiKey_);
}

bool ChatCompletionsBackend::isOpenRouterHost() const {
  const auto host = urlHost(baseURL_);
  return host && containsIgnoringASCIICase(*host, openRouterDomain);
}

JSON::Array ChatCompletionsBackend::messages(std::string_view instructions,
                                             const std::vector<TranscriptItem>& transcript) {
  JSON::Array out;
  out.push_back(JSON::object({{"role", "system"}, {"content", instructions}}));

  // An answer text and the tool calls that follow it go out as one
  // assistant message.
  std::optional<std::string> pendingText;
  JSON::Array pendingCalls;
  const auto flush = [&] {
    if (!pendingText && pendingCalls.empty()) return;
    JSON message = JSON::object({{"role", "assistant"}, {"content", pendingText ? JSON(*pendingText) : JSON()}});
    if (!pendingCalls.empty()) message.set("tool_calls", JSON(std::move(pendingCalls)));
    out.push_back(std::move(message));
    pendingText.reset();
    pendingCalls.clear();
  };

  for (const TranscriptItem& item : transcript) {
    std::visit(Overloaded{
                   [&](const TranscriptItem::User& u) {
                     flush();
                     if (u.imageDataURLs.empty()) {
                       out.push_back(JSON::object({{"role", "user"}, {"content", u.text}}));
                       return;
                     }
                     JSON::Array content;
                     content.push_back(JSON::object({{"type", "text"}, {"text", u.text}}));
                     for (const std::string& url : u.imageDataURLs)
                       content.push_back(
                           JSON::object({{"type", "image_url"}, {"image_url", JSON::object({{"url", url}})}}));
                     out.push_back(JSON::object({{"role", "user"}, {"content", JSON(std::move(content))}}));
                   },
                   [&](const TranscriptItem::Assistant& a) {
                     flush();
                     pendingText = a.text;
                   },
                   [&](const TranscriptItem::ToolCall& c) {
                     pendingCalls.push_back(JSON::object(
                         {{"id", c.id},
                          {"type", "function"},
                          {"function", JSON::object({{"name", c.name}, {"arguments", c.arguments}})}}));
                   },
                   [&](const TranscriptItem::ToolResult& r) {
                     flush();
                     out.push_back(JSON::object({{"role", "tool"}, {"tool_call_id", r.id}, {"content", r.output}}));
                   },
               },
               item.value);
  }
  flush();
  return out;
}

JSON ChatCompletionsBackend::body(const TurnRequest& request) const {
  JSON body = JSON::emptyObject();
  body.set("model", request.model);
  body.set("messages", JSON(messages(request.instructions, request.state.transcript)));
  body.set("stream", true);
  body.set("stream_options", JSON::object({{"include_usage", true}}));
  if (isOpenRouterHost()) body.set("usage", JSON::object({{"include", true}}));
  if (!request.tools.empty()) {
    JSON::Array tools;
    for (const ToolSpec& tool : request.tools)
      tools.push_back(JSON::object({{"type", "function"},
                                    {"function", JSON::object({{"name", tool.name},
                                                               {"description", tool.description},
                                                               {"parameters", tool.parameters}})}}));
    body.set("tools", JSON(std::move(tools)));
  }
  if (request.reasoningEffort && *request.reasoningEffort != kUnsentEffort)
    body.set("reasoning", JSON::object({{"effort", *request.reasoningEffort}}));
  if (request.webSearch) body.set("plugins", JSON::array({JSON::object({{"id", "web"}})}));
  return body;
}

HTTPRequest ChatCompletionsBackend::chatRequest(const TurnRequest& request) const {
  HTTPRequest http;
  http.method = "POST";
  http.url = appendingPathComponent(baseURL_, "chat/completions");
  http.timeout = limits_.chat;
  http.maxRedirects = kRedirects;
  authorize(http);
  http.setHeader("Content-Type", "application/json");
  http.setHeader("Accept", "text/event-stream");
  if (isOpenRouterHost()) {
    http.setHeader("HTTP-Referer", std::string(websiteURL));
    http.setHeader("X-OpenRouter-Title", "Velmo");
  }
  http.body = body(request).encodedOrThrow();
  return http;
}

void ChatCompletionsBackend::runTurn(const TurnRequest& request, const ChatTurnReader::OnEvent& onEvent,
                                     std::stop_token stop) const {
  const HTTPRequest http = chatRequest(request);
  ChatTurnReader reader(onEvent);
  std::string errorBody;
  HTTPResponse head;
  try {
    head = session_->send(
        http, [&](const HTTPResponse& h) { head = h; },
        [&](std::string_view piece) {
          if (head.isSuccess()) reader.feed(piece);
          else OpenAIClient::appendErrorBody(errorBody, piece);
        },
        stop);
  } catch (const OpenAIClient::ErrorBodyFull&) {
  }
  if (head.status == 0) throw OpenAIError::invalidResponse();
  if (!head.isSuccess()) throw OpenAIError::http(head.status, OpenAIClient::errorMessage(errorBody));
  // A stopped turn is no finished answer.
  throwIfCancelled(stop);
  reader.finish();
}

BackendStream ChatCompletionsBackend::streamTurn(TurnRequest request) {
  return BackendStream::make([backend = *this, request = std::move(request)](BackendStream::Sink& sink) {
    backend.runTurn(
        request, [&](BackendEvent&& event) { sink.yield(std::move(event)); }, sink.stopToken());
  });
}

std::vector<ModelInfo> ChatCompletionsBackend::listModels(std::stop_token stop) const {
  HTTPRequest http;
  http.url = appendingPathComponent(baseURL_, "models");
  http.timeout = limits_.models;
  http.minimumSpeed = limits_.modelsSpeed;
  http.maxRedirects = kRedirects;
  authorize(http);
  const HTTPResponse response = session_->fetch(http, std::move(stop));
  OpenAIClient::check(response, response.body);
  WebPageGuard().feed(response.body);
  const JSON json = JSON::parse(response.body);

  std::vector<ModelInfo> models;
  if (const JSON::Array* data = json["data"].array()) {
    for (const JSON& element : *data) {
      if (!element.isObject()) continue;
      const std::string* id = stringMember(&element, "id");
      if (!id) continue;
      const std::string* name = stringMember(&element, "name");
      models.push_back(ModelInfo{*id, name ? *name : *id});
    }
  }
  // By code point, with canonically equivalent ids as one.
  std::vector<std::pair<std::string, ModelInfo>> keyed;
  keyed.reserve(models.size());
  for (ModelInfo& model : models) keyed.emplace_back(text::nfc(model.id), std::move(model));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  models.clear();
  for (auto& [key, model] : keyed) models.push_back(std::move(model));
  return models;
}

void ChatCompletionsBackend::checkKey(std::stop_token stop) const {
  HTTPRequest http;
  http.url = appendingPathComponent(baseURL_, "key");
  http.timeout = limits_.key;
  http.maxRedirects = kRedirects;
  authorize(http);
  const HTTPResponse response = session_->fetch(http, std::move(stop));
  OpenAIClient::check(response, response.body);
  WebPageGuard().feed(response.body);
}

}  // namespace velmo
