// The records of a conversation and of one model turn, and the interface
// every model backend implements.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/event_stream.h"
#include "core/json.h"
#include "core/tool_call.h"

namespace velmo {

// The model provider a user picks; its stored value is the case name.
enum class Provider { openAI, chatGPT, openRouter, appleIntelligence, local };

namespace provider {
inline constexpr std::array<Provider, 5> allCases = {Provider::openAI, Provider::chatGPT, Provider::openRouter,
                                                     Provider::appleIntelligence, Provider::local};
// Exact, case-sensitive match of the stored value.
std::optional<Provider> fromRawValue(std::string_view raw);
std::string rawValue(Provider p);  // also its id
std::string label(Provider p);
bool hasAbilities(Provider p);
bool supportsWebSearch(Provider p);
JSON toJSON(Provider p);
// Throws JSONError when the value is not one of the five stored values.
Provider fromJSON(const JSON& json);
// The environment variable the provider's key is read from when the keyring
// holds none; null for a provider without such a key.
const char* keyVariable(Provider p);
}  // namespace provider

struct TokenUsage {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::optional<double> cost;

  // Reads the "usage" member of a Responses completion or a chat/completions
  // chunk; nothing when it holds no count.
  static std::optional<TokenUsage> fromJSON(const JSON* usage);
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct TranscriptItem {
  struct User {
    std::string text;
    std::vector<std::string> imageDataURLs;
  };
  struct Assistant {
    std::string text;
  };
  struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;
  };
  struct ToolResult {
    std::string id;
    std::string output;
  };
  using Value = std::variant<User, Assistant, ToolCall, ToolResult>;
  Value value;

  static TranscriptItem user(std::string text, std::vector<std::string> imageDataURLs = {}) {
    return {User{std::move(text), std::move(imageDataURLs)}};
  }
  static TranscriptItem assistant(std::string text) { return {Assistant{std::move(text)}}; }
  static TranscriptItem toolCall(std::string id, std::string name, std::string arguments) {
    return {ToolCall{std::move(id), std::move(name), std::move(arguments)}};
  }
  static TranscriptItem toolResult(std::string id, std::string output) {
    return {ToolResult{std::move(id), std::move(output)}};
  }

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  friend bool operator==(const TranscriptItem& a, const TranscriptItem& b);
};

struct AgentState {
  std::vector<TranscriptItem> transcript;
  std::optional<std::string> responseID;
  std::int64_t sentCount = 0;

  friend bool operator==(const AgentState&, const AgentState&) = default;
};

struct ToolSpec {
  std::string name;
  std::string description;
  JSON parameters;
};

struct TurnRequest {
  std::string model;
  std::string instructions;
  AgentState state;
  std::vector<ToolSpec> tools;
  bool webSearch = false;
  std::optional<std::string> reasoningEffort;
};

struct ModelInfo {
  std::string id;
  std::string name;
  friend bool operator==(const ModelInfo& a, const ModelInfo& b);
};

// Bytes a second a model list must keep up once it is under way: a real
// list comes at once, and one that trickles would keep "Checking…" up for
// hours instead of saying the server answers too slowly.
inline constexpr std::size_t modelListMinimumSpeed = 256;

struct BackendEvent {
  struct TextDelta {
    std::string text;
  };
  struct ToolCallEvent {
    velmo::ToolCall call;
  };
  struct WebSearch {
    std::string status;
  };
  struct Citations {
    std::vector<Citation> citations;
  };
  struct Usage {
    TokenUsage usage;
  };
  struct Finished {
    std::optional<std::string> responseID;
  };
  using Value = std::variant<TextDelta, ToolCallEvent, WebSearch, Citations, Usage, Finished>;
  Value value;

  static BackendEvent textDelta(std::string text) { return {TextDelta{std::move(text)}}; }
  static BackendEvent toolCall(velmo::ToolCall call) { return {ToolCallEvent{std::move(call)}}; }
  static BackendEvent webSearch(std::string status) { return {WebSearch{std::move(status)}}; }
  static BackendEvent citations(std::vector<Citation> list) { return {Citations{std::move(list)}}; }
  static BackendEvent usage(TokenUsage usage) { return {Usage{usage}}; }
  static BackendEvent finished(std::optional<std::string> responseID = std::nullopt) {
    return {Finished{std::move(responseID)}};
  }

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
};

using BackendStream = EventStream<BackendEvent>;

// Every backend: the producer starts when streamTurn returns; a successful
// turn ends with exactly one `finished`; a failed turn ends with an error
// after the events already yielded; dropping the stream cancels the work.
// Backends hold only configuration and may be used from several threads.
class ModelBackend {
 public:
  virtual ~ModelBackend() = default;
  virtual bool isStateful() const = 0;
  virtual BackendStream streamTurn(TurnRequest request) = 0;
};

}  // namespace velmo
