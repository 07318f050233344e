#include "core/openai_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/sse_parser.h"
#include "core/text.h"

namespace velmo {

namespace {

const std::string* stringMemberOf(const JSON* object, std::string_view key) {
  if (!object) return nullptr;
  const JSON* member = object->find(key);
  return member ? member->string() : nullptr;
}

std::string failedResponseText(const JSON& event) {
  const JSON* response = event.find("response");
  if (!response) return "The response failed.";
  const JSON* error = response->find("error");
  if (const std::string* code = stringMemberOf(error, "code")) {
    std::optional<std::string_view> param;
    if (const std::string* p = stringMemberOf(error, "param")) param = *p;
    if (auto sentence = OpenAIError::planMessage(*code, param)) return *sentence;
  }
  if (const std::string* message = stringMemberOf(error, "message")) return *message;
  if (const std::string* reason = stringMemberOf(response->find("incomplete_details"), "reason"))
    return "Response stopped early: " + *reason;
  return "The response failed.";
}

std::string errorEventText(const JSON& event) {
  if (const std::string* message = stringMemberOf(&event, "message")) return *message;
  if (const std::string* message = stringMemberOf(event.find("error"), "message")) return *message;
  return "OpenAI reported an error.";
}

// Redirects of API requests are followed the way a browser session would.
constexpr int kClientRedirects = 16;

// The title of an error page (a gateway's or a proxy's), its runs of white
// space made one space and its commonest entities read; empty without one.
std::string pageTitle(std::string_view page) {
  // Lowered byte for byte, so that offsets found here hold in the page: a
  // page in another encoding than UTF-8 or with letters whose lower case is
  // longer would shift them.
  std::string lower(page);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::size_t open = lower.find("<title");
  if (open == std::string::npos) return {};
  const std::size_t start = lower.find('>', open);
  const std::size_t end = start == std::string::npos ? start : lower.find("</title", start);
  if (end == std::string::npos) return {};
  std::string title;
  bool space = false;
  for (const char c : page.substr(start + 1, end - start - 1)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = true;
      continue;
    }
    if (space && !title.empty()) title += ' ';
    space = false;
    title += c;
  }
  for (const auto& [entity, character] : {std::pair<std::string_view, std::string_view>{"&lt;", "<"},
                                          {"&gt;", ">"},
                                          {"&quot;", "\""},
                                          {"&#39;", "'"},
                                          {"&amp;", "&"}}) {
    for (std::size_t at = title.find(entity); at != std::string::npos; at = title.find(entity, at + 1))
      title.replace(at, entity.size(), character);
  }
  return text::decodeUTF8Lossy(title.substr(0, 300));
}

}  // namespace

// --- OpenAIError ---------------------------------------------------------------

OpenAIError OpenAIError::http(long status, std::string message) {
  const std::string description = "OpenAI returned " + std::to_string(status) + ": " + message;
  return OpenAIError(Kind::http, status, std::move(message), description);
}

OpenAIError OpenAIError::responseFailed(std::string text) {
  const std::string description = text;
  return OpenAIError(Kind::responseFailed, 0, std::move(text), description);
}

OpenAIError OpenAIError::missingAPIKey() {
  return OpenAIError(Kind::missingAPIKey, 0, {}, "Add your OpenAI API key in Settings.");
}

OpenAIError OpenAIError::invalidResponse() {
  return OpenAIError(Kind::invalidResponse, 0, {}, "OpenAI sent a response Velmo couldn't read.");
}

std::optional<std::string> OpenAIError::planMessage(std::string_view code, std::optional<std::string_view> param) {
  if (code == "subscription_sharing_usage_limit_exceeded")
    return "Usage limit reached. Review your plan or Velmo's limit in ChatGPT settings → Usage.";
  if (code == "subscription_sharing_user_not_eligible")
    return "Your ChatGPT plan can't be used in other apps. A Go, Plus or Pro plan is needed, and your workspace must "
           "allow it.";
  if (code == "subscription_sharing_usage_unavailable" || code == "subscription_sharing_user_unavailable")
    return "ChatGPT plan usage is temporarily unavailable. Try again in a little while.";
  if (code == "subscription_sharing_unsupported_capability") {
    std::string sentence = "That isn't supported when using your ChatGPT plan";
    if (param) {
      sentence += " (";
      sentence += *param;
      sentence += ")";
    }
    return sentence + ". Turn off web search or tools, or pick another model.";
  }
  if (code == "subscription_sharing_invalid_user" || code == "chatpass_v2_scope_not_authorized" ||
      code == "chatpass_v2_invalid_authorization_context")
    return "ChatGPT didn't accept this sign-in for plan usage. Sign out and continue with ChatGPT again in Settings.";
  if (code == "subscription_sharing_route_not_supported") return "This kind of request can't use your ChatGPT plan.";
  return std::nullopt;
}

// --- ResponsesRequest ------------------------------------------------------------

JSON ResponsesRequest::body() const {
  JSON body = JSON::emptyObject();
  body.set("model", model);
  body.set("input", JSON(input));
  body.set("stream", true);
  if (instructions) body.set("instructions", *instructions);
  if (!tools.empty()) {
    body.set("tools", JSON(tools));
    body.set("parallel_tool_calls", true);
  }
  if (reasoningEffort) body.set("reasoning", JSON::object({{"effort", *reasoningEffort}}));
  if (previousResponseID) body.set("previous_response_id", *previousResponseID);
  if (store) body.set("store", *store);
  return body;
}

// --- ResponseStreamEvent -------------------------------------------------------------

ResponseStreamEvent ResponseStreamEvent::decode(const JSON& json) {
  const std::string type = json.stringOr("type");
  if (type == "response.created") {
    const std::string* id = stringMemberOf(json.find("response"), "id");
    return created(id ? *id : std::string());
  }
  if (type == "response.output_text.delta") return textDelta(json.stringOr("delta"));
  if (type == "response.output_item.done") {
    const JSON* item = json.find("item");
    return outputItemDone(item ? *item : JSON());
  }
  if (type == "response.completed") {
    const JSON* response = json.find("response");
    return completed(response ? *response : JSON());
  }
  constexpr std::string_view webSearchPrefix = "response.web_search_call.";
  if (type.starts_with(webSearchPrefix)) return webSearch(type.substr(webSearchPrefix.size()));
  if (type == "response.failed" || type == "response.incomplete")
    throw OpenAIError::responseFailed(failedResponseText(json));
  if (type == "error") throw OpenAIError::responseFailed(errorEventText(json));
  return ignored(type);
}

// --- OpenAIClient ----------------------------------------------------------------------

OpenAIClient::OpenAIClient(std::string apiKey, std::string baseURL, std::shared_ptr<HTTPSession> session)
    : apiKey_(std::move(apiKey)),
      baseURL_(std::move(baseURL)),
      session_(session ? std::move(session) : HTTPSession::shared()) {}

HTTPRequest OpenAIClient::request(std::string_view path, std::string_view method) const {
  HTTPRequest r;
  r.method = std::string(method);
  r.url = appendingPathComponent(baseURL_, path);
  r.timeout = std::chrono::seconds(60);
  r.maxRedirects = kClientRedirects;
  r.headers = {{"Authorization", "Bearer " + apiKey_}, {"Content-Type", "application/json"}};
  return r;
}

EventStream<ResponseStreamEvent> OpenAIClient::stream(ResponsesRequest request) const {
  return EventStream<ResponseStreamEvent>::make(
      [client = *this, request = std::move(request)](EventStream<ResponseStreamEvent>::Sink& sink) {
        client.streamEvents(
            request, [&](ResponseStreamEvent&& event) { sink.yield(std::move(event)); }, sink.stopToken());
      });
}

void OpenAIClient::streamEvents(const ResponsesRequest& request,
                                const std::function<void(ResponseStreamEvent&&)>& onEvent,
                                std::stop_token stop) const {
  HTTPRequest http = this->request("responses", "POST");
  http.setHeader("Accept", "text/event-stream");
  http.timeout = std::chrono::seconds(600);
  http.body = request.body().encodedOrThrow();

  std::string errorBody;
  SSEStream sse;
  WebPageGuard page;
  bool completed = false;
  // The body's start while no message has come, to tell a stream cut before
  // its first event from a body that is no stream at all.
  std::string start;
  bool anyMessage = false;
  bool startCut = false;
  constexpr std::size_t startBytes = 4096;
  const auto onMessage = [&](const SSEMessage& message) {
    anyMessage = true;
    if (message.data == "[DONE]") return;
    ResponseStreamEvent event = ResponseStreamEvent::decode(JSON::parse(message.data));
    if (event.as<ResponseStreamEvent::Completed>()) completed = true;
    onEvent(std::move(event));
  };
  HTTPResponse head;
  try {
    head = session_->send(
        http, [&](const HTTPResponse& h) { head = h; },
        [&](std::string_view chunk) {
          if (head.isSuccess()) {
            page.feed(chunk);
            if (!anyMessage && !startCut) {
              const std::size_t room = startBytes - start.size();
              start.append(chunk.substr(0, room));
              startCut = chunk.size() > room;
            }
            sse.feed(chunk, onMessage);
          } else {
            appendErrorBody(errorBody, chunk);
          }
        },
        std::move(stop));
  } catch (const ErrorBodyFull&) {
  }
  if (head.status == 0) throw OpenAIError::invalidResponse();
  if (!head.isSuccess()) throw OpenAIError::http(head.status, errorMessage(errorBody));
  try {
    sse.finish(onMessage);
  } catch (const JSONError&) {
    // Half an event at the end of a response that never completed is where
    // the connection broke, not a server that sent bad data.
    if (!completed) throw HTTPError::connectionLost("half an event at the end");
    throw;
  }
  if (!anyMessage) {
    // Only whole lines count when the start was cut short.
    const std::string_view lines = startCut ? std::string_view(start).substr(0, start.rfind('\n') + 1) : start;
    if (!holdsOnlyEventLines(lines)) throw OpenAIError::invalidResponse();
  }
}

void OpenAIClient::check(const HTTPResponse& response, std::string_view body) {
  if (response.status == 0) throw OpenAIError::invalidResponse();
  if (response.isSuccess()) return;
  throw OpenAIError::http(response.status, errorMessage(body));
}

void OpenAIClient::appendErrorBody(std::string& body, std::string_view chunk) {
  body.append(chunk.substr(0, errorBodyLimit - std::min(errorBodyLimit, body.size())));
  if (body.size() >= errorBodyLimit) throw ErrorBodyFull{};
}

std::string OpenAIClient::errorMessage(std::string_view body) {
  try {
    const JSON json = JSON::parse(body);
    const JSON* error = json.find("error");
    if (const std::string* code = stringMemberOf(error, "code")) {
      std::optional<std::string_view> param;
      if (const std::string* p = stringMemberOf(error, "param")) param = *p;
      if (auto sentence = OpenAIError::planMessage(*code, param)) return *sentence;
    }
    if (const std::string* message = stringMemberOf(error, "message")) return *message;
  } catch (const JSONError&) {
  }
  // A page meant for a browser (a gateway's, a proxy's) says its title; its
  // markup would say nothing to the user.
  if (isWebPage(body).value_or(false)) {
    std::string title = pageTitle(body);
    return title.empty() ? "No details." : title;
  }
  std::string text = text::decodeUTF8Lossy(body.substr(0, std::min<std::size_t>(body.size(), 500)));
  return text.empty() ? "No details." : text;
}

std::vector<std::string> OpenAIClient::listModels(std::stop_token stop) const {
  HTTPRequest http = request("models", "GET");
  http.maxBodyBytes = modelListLimit;
  http.minimumSpeed = modelListMinimumSpeed;
  const HTTPResponse response = session_->fetch(http, std::move(stop));
  check(response, response.body);
  WebPageGuard().feed(response.body);
  const JSON json = JSON::parse(response.body);
  static constexpr std::string_view excluded[] = {"embedding", "tts",   "whisper", "dall-e", "moderation", "transcribe",
                                                  "realtime",  "audio", "image",   "search", "davinci",    "babbage"};
  std::vector<std::string> ids;
  if (const JSON::Array* data = json["data"].array()) {
    for (const JSON& element : *data) {
      const std::string* id = stringMemberOf(&element, "id");
      if (!id) continue;
      if (!(id->starts_with("gpt") || id->starts_with("o") || id->starts_with("chatgpt"))) continue;
      if (std::any_of(std::begin(excluded), std::end(excluded),
                      [&](std::string_view word) { return id->find(word) != std::string::npos; }))
        continue;
      ids.push_back(*id);
    }
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

std::vector<ModelInfo> OpenAIClient::listPlanModels(std::stop_token stop) const {
  HTTPRequest http = request("models", "GET");
  http.maxBodyBytes = modelListLimit;
  http.minimumSpeed = modelListMinimumSpeed;
  const HTTPResponse response = session_->fetch(http, std::move(stop));
  check(response, response.body);
  WebPageGuard().feed(response.body);
  const JSON json = JSON::parse(response.body);
  std::vector<ModelInfo> models;
  if (const JSON::Array* list = json["models"].array()) {
    for (const JSON& element : *list) {
      if (!element.isObject()) continue;
      const std::string* visibility = stringMemberOf(&element, "visibility");
      const std::string* slug = stringMemberOf(&element, "slug");
      if (!visibility || *visibility != "list" || !slug) continue;
      const std::string* name = stringMemberOf(&element, "display_name");
      models.push_back(ModelInfo{*slug, name ? *name : *slug});
    }
  }
  return models;
}

}  // namespace velmo
