// Agent: runs one request of a conversation against a model backend. It
// streams the answer to the caller as events, runs the tools the model asks
// for (asking the user first where a tool needs approval), feeds the results
// back, and repeats until the model answers without a tool or the round
// limit is reached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/agent_tool.h"
#include "core/backends.h"
#include "core/tool_call.h"

namespace velmo {

struct AgentEvent {
  struct TextDelta {
    std::string text;
  };
  struct ToolStarted {
    ToolCall call;
  };
  struct ToolFinished {
    ToolCall call;
    std::string output;
    bool isError = false;
    // The tool itself ran (it may still have failed); false when it was
    // declined or is unknown.
    bool ran = false;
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
  using Value = std::variant<TextDelta, ToolStarted, ToolFinished, WebSearch, Citations, Usage>;
  Value value;

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
};

// The text Agent::answer gathers; appends never interleave.
class TextCollector {
 public:
  void append(std::string_view piece) {
    std::lock_guard lock(mutex_);
    text_ += piece;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class Agent {
 public:
  // Called only for tools that require approval; true lets the call run.
  using Approve = std::function<bool(const ToolCall&)>;
  // Called for every event, in order; the loop waits for each call.
  using OnEvent = std::function<void(const AgentEvent&)>;

  std::shared_ptr<ModelBackend> backend;
  std::string model;
  std::string instructions;
  std::vector<std::shared_ptr<const AgentTool>> tools;
  bool webSearch = false;
  std::optional<std::string> reasoningEffort;
  std::string workingDirectory;
  std::int64_t maxTurns = 16;

  Agent(std::shared_ptr<ModelBackend> backend, std::string model, std::string instructions,
        std::vector<std::shared_ptr<const AgentTool>> tools, bool webSearch,
        std::optional<std::string> reasoningEffort, std::string workingDirectory, std::int64_t maxTurns);

  // Runs the conversation `state` to the model's final answer and gives the
  // conversation after it. Throws the backend stream's error,
  // OpenAIError::responseFailed at the round limit, and CancellationError
  // when `stop` fires (noticed before each turn, before each tool call and
  // while waiting for the model). A failed run gives nothing back; what its
  // tools did is told to `onProgress` as they finish: the conversation as far
  // as they got, with the request, what the model said and asked for, and
  // every result so far (a call of the round that did not get to run has
  // notRunText), ready to be sent on.
  using OnProgress = std::function<void(const AgentState&)>;
  AgentState run(AgentState state, const Approve& approve, const OnEvent& onEvent, std::stop_token stop = {},
                 const OnProgress& onProgress = {}) const;

  // The model's plain text answer to `prompt`, trimmed. Tools that need
  // approval are declined without asking anyone.
  std::string answer(std::string_view prompt, std::stop_token stop = {}) const;

  static constexpr std::string_view declinedText =
      "The user declined this action. Don't retry it; ask or continue without it.";
  static constexpr std::string_view notRunText = "Not run: the request ended before this call.";
  static constexpr std::string_view imagesText = "Images returned by view_image:";
  // "Stopped after <n> tool rounds without a final answer."
  static std::string roundLimitText(std::int64_t maxTurns);

 private:
  ToolResult execute(const ToolCall& call, const ToolContext& context, const Approve& approve,
                     const OnEvent& onEvent) const;
};

}  // namespace velmo
