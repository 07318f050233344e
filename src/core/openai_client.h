// The HTTP requests of the OpenAI API for one credential: the streamed
// Responses request, the model lists and (openai_audio.cpp) transcription and
// speech; the error type of every OpenAI and OpenAI-compatible request.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/backends.h"
#include "core/event_stream.h"
#include "core/http.h"
#include "core/json.h"

namespace velmo {

class OpenAIError : public std::runtime_error {
 public:
  enum class Kind { http, responseFailed, missingAPIKey, invalidResponse };

  // "OpenAI returned <status>: <message>"
  static OpenAIError http(long status, std::string message);
  static OpenAIError responseFailed(std::string text);
  static OpenAIError missingAPIKey();
  static OpenAIError invalidResponse();

  Kind kind() const noexcept { return kind_; }
  long status() const noexcept { return status_; }  // http only
  // The http message, or the responseFailed text.
  const std::string& message() const noexcept { return message_; }

  // The sentence for a ChatGPT-plan error code; nothing for any other code.
  static std::optional<std::string> planMessage(std::string_view code,
                                                std::optional<std::string_view> param = std::nullopt);

  friend bool operator==(const OpenAIError& a, const OpenAIError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.message_ == b.message_;
  }

 private:
  OpenAIError(Kind kind, long status, std::string message, const std::string& description)
      : std::runtime_error(description), kind_(kind), status_(status), message_(std::move(message)) {}
  Kind kind_;
  long status_;
  std::string message_;
};

struct ResponsesRequest {
  std::string model;
  std::optional<std::string> instructions;
  std::vector<JSON> input;
  std::vector<JSON> tools;
  std::optional<std::string> reasoningEffort;
  std::optional<std::string> previousResponseID;
  std::optional<bool> store;

  // The request body; optional members only when present, "tools" and
  // "parallel_tool_calls" only with tools.
  JSON body() const;
};

struct ResponseStreamEvent {
  struct Created {
    std::string id;
    friend bool operator==(const Created&, const Created&) = default;
  };
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct OutputItemDone {
    JSON item;
    friend bool operator==(const OutputItemDone&, const OutputItemDone&) = default;
  };
  struct Completed {
    JSON response;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct WebSearch {
    std::string status;
    friend bool operator==(const WebSearch&, const WebSearch&) = default;
  };
  struct Ignored {
    std::string type;
    friend bool operator==(const Ignored&, const Ignored&) = default;
  };
  using Value = std::variant<Created, TextDelta, OutputItemDone, Completed, WebSearch, Ignored>;
  Value value;

  static ResponseStreamEvent created(std::string id) { return {Created{std::move(id)}}; }
  static ResponseStreamEvent textDelta(std::string text) { return {TextDelta{std::move(text)}}; }
  static ResponseStreamEvent outputItemDone(JSON item) { return {OutputItemDone{std::move(item)}}; }
  static ResponseStreamEvent completed(JSON response) { return {Completed{std::move(response)}}; }
  static ResponseStreamEvent webSearch(std::string status) { return {WebSearch{std::move(status)}}; }
  static ResponseStreamEvent ignored(std::string type) { return {Ignored{std::move(type)}}; }

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }

  // One stream message's JSON as an event. Failed and incomplete responses
  // and error events throw OpenAIError::responseFailed.
  static ResponseStreamEvent decode(const JSON& json);

  friend bool operator==(const ResponseStreamEvent&, const ResponseStreamEvent&) = default;
};

// The file part of a multipart form.
struct MultipartFile {
  std::string fieldName;
  std::string fileName;
  std::string contentType;
  std::string bytes;
};

// Immutable after creation; one client may serve several requests at once
// from different threads. Every call blocks its thread; `stop` cancels it
// (CancellationError).
class OpenAIClient {
 public:
  OpenAIClient(std::string apiKey, std::string baseURL,
               std::shared_ptr<HTTPSession> session = HTTPSession::shared());

  const std::string& apiKey() const { return apiKey_; }
  const std::string& baseURL() const { return baseURL_; }
  const std::shared_ptr<HTTPSession>& session() const { return session_; }

  // `path` under the base URL; timeout 60 s; "Authorization: Bearer <key>"
  // and "Content-Type: application/json"; redirects followed as a browser
  // would.
  HTTPRequest request(std::string_view path, std::string_view method) const;

  // The streamed Responses request; it starts at once. Dropping the stream
  // cancels it.
  EventStream<ResponseStreamEvent> stream(ResponsesRequest request) const;
  // The same request on the calling thread: each decoded event goes to
  // `onEvent` as it arrives; returns at the normal end of the body, throws
  // what would end the stream with an error (CancellationError when `stop`
  // fires). For a caller that already runs on a worker thread of its own.
  void streamEvents(const ResponsesRequest& request, const std::function<void(ResponseStreamEvent&&)>& onEvent,
                    std::stop_token stop = {}) const;

  // Chat model ids of the API key's account, greatest first.
  std::vector<std::string> listModels(std::stop_token stop = {}) const;
  // The models of the ChatGPT plan, in the server's order.
  std::vector<ModelInfo> listPlanModels(std::stop_token stop = {}) const;

  // Returns for a 2xx status; throws OpenAIError::invalidResponse when there
  // is no HTTP status, else OpenAIError::http with errorMessage(body).
  static void check(const HTTPResponse& response, std::string_view body);
  // The sentence of an error reply body: a plan code's sentence, the error's
  // message, or the first 500 bytes of the body ("No details." when empty).
  static std::string errorMessage(std::string_view body);

  // Bytes of an error reply that are read; an honest one is a few hundred.
  // Past this the rest is not waited for and the reply is read from what
  // came (an unfinished JSON body gives its first 500 bytes).
  static constexpr std::size_t errorBodyLimit = 1'000'000;
  // Thrown by appendErrorBody once the limit is reached, to stop the
  // transfer; the caller catches it and reads what it has.
  struct ErrorBodyFull {};
  // Appends `chunk` to `body` up to errorBodyLimit; throws ErrorBodyFull
  // once the body holds that many bytes.
  static void appendErrorBody(std::string& body, std::string_view chunk);
  // Bytes of a model list; no real list comes near it.
  static constexpr std::size_t modelListLimit = 32'000'000;

  // --- Audio ---------------------------------------------------------------
  static const std::array<std::string_view, 10> voices;

  // Speech to text of a recording; the transcript, trimmed.
  std::string transcribe(std::string_view audio, std::string_view filename, std::string_view model,
                         const std::vector<std::string>& vocabulary, std::stop_token stop = {}) const;
  // Text to speech; MP3 bytes.
  std::string speech(std::string_view text, std::string_view model, std::string_view voice,
                     std::stop_token stop = {}) const;
  // Content type of an audio file by its extension.
  static std::string mimeType(std::string_view filename);
  // A multipart/form-data body: the fields in name order, then the file.
  static std::string multipartBody(std::string_view boundary, const std::map<std::string, std::string>& fields,
                                   const MultipartFile& file);

 private:
  std::string apiKey_;
  std::string baseURL_;
  std::shared_ptr<HTTPSession> session_;
};

}  // namespace velmo
