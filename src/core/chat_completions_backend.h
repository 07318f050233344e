// ChatCompletionsBackend: the model backend for servers that speak the
// OpenAI-compatible chat/completions protocol with server-sent events
// (OpenRouter, local servers). Always stateless: every turn sends the
// instructions and the whole transcript.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/backends.h"
#include "core/contact.h"
#include "core/http.h"
#include "core/json.h"
#include "core/sse_parser.h"
#include "core/tool_call.h"

namespace velmo {

// Gathers the tool-call fragments of one streamed answer into whole calls.
class ToolCallAccumulator {
 public:
  // One element of a delta's "tool_calls" list.
  void add(const JSON& fragment);
  // The complete calls in ascending order of index; entries without a name
  // are dropped.
  std::vector<ToolCall> finished() const;

 private:
  struct Entry {
    std::string id;
    std::string name;
    std::string arguments;
  };
  std::map<std::int64_t, Entry> entries_;
};

// Turns the body of one streamed answer into backend events: text as it
// arrives, usage, then at the end the citations and the gathered tool calls.
// Failures (a chunk that is not JSON, an "error" member) are thrown; so is a
// body that ends before its end mark ("[DONE]" or a choice's finish reason),
// as the lost connection it is. A body that holds no stream but one whole
// answer (a server that ignored "stream") is read as that answer; one that
// holds a web page, or anything else that is no stream, says so.
class ChatTurnReader {
 public:
  using OnEvent = std::function<void(BackendEvent&&)>;

  explicit ChatTurnReader(OnEvent onEvent) : onEvent_(std::move(onEvent)) {}

  // Bytes of the body in any pieces.
  void feed(std::string_view bytes);
  // The end of the body: the last unterminated line and pending data, then
  // the citations, the tool calls and `finished`; HTTPError ("The network
  // connection was lost.") when the end mark never came.
  void finish();

  // The data of one server-sent message.
  void handle(std::string_view data);

 private:
  void addCitation(const JSON& annotation);
  void handleMessage(std::string_view data);

  OnEvent onEvent_;
  WebPageGuard page_;
  SSEStream sse_;
  ToolCallAccumulator calls_;
  std::vector<Citation> citations_;
  bool ended_ = false;
  bool streamed_ = false;  // a server-sent message came
  std::string plain_;      // the body so far, while none has
};

// How long each request of a chat/completions server may go without a
// byte; tests set shorter ones.
struct ChatCompletionsLimits {
  std::chrono::seconds chat{600};
  std::chrono::seconds models{10};
  std::chrono::seconds key{60};
  // Bytes a second the model list must keep up once under way.
  std::size_t modelsSpeed = modelListMinimumSpeed;
};

class ChatCompletionsBackend : public ModelBackend {
 public:
  // Sent as "HTTP-Referer" to OpenRouter.
  static constexpr std::string_view websiteURL = contact::site;
  static constexpr std::string_view openRouterDomain = "openrouter.ai";

  using Limits = ChatCompletionsLimits;

  ChatCompletionsBackend(std::string apiKey, std::string baseURL,
                         std::shared_ptr<HTTPSession> session = HTTPSession::shared(), Limits limits = {});

  const std::string& apiKey() const { return apiKey_; }
  const std::string& baseURL() const { return baseURL_; }
  const std::shared_ptr<HTTPSession>& session() const { return session_; }

  bool isStateful() const override { return false; }
  BackendStream streamTurn(TurnRequest request) override;

  // The same turn on the calling thread: each event goes to `onEvent` as it
  // is read, `finished` last; throws what would end the stream with an error
  // (CancellationError when `stop` fires).
  void runTurn(const TurnRequest& request, const ChatTurnReader::OnEvent& onEvent, std::stop_token stop = {}) const;

  // The request body of one turn.
  JSON body(const TurnRequest& request) const;
  // The chat messages: the system message, then the transcript with each
  // answer text and its tool calls folded into one assistant message.
  static JSON::Array messages(std::string_view instructions, const std::vector<TranscriptItem>& transcript);

  // Adds "Authorization: Bearer <key>" unless the key is empty.
  void authorize(HTTPRequest& request) const;
  // The base URL's host names the OpenRouter service.
  bool isOpenRouterHost() const;
  // The HTTP request of one turn, body included (JSONError when the body
  // holds a number that cannot be written).
  HTTPRequest chatRequest(const TurnRequest& request) const;

  // The server's models sorted by id.
  std::vector<ModelInfo> listModels(std::stop_token stop = {}) const;
  // Returns when the server's key endpoint accepts the key; throws
  // OpenAIError::http (or the transport's error) otherwise.
  void checkKey(std::stop_token stop = {}) const;

 private:
  std::string apiKey_;
  std::string baseURL_;
  std::shared_ptr<HTTPSession> session_;
  Limits limits_;
};

}  // namespace velmo
