#include "core/agent.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/cancellation.h"
#include "core/openai_client.h"
#include "core/text.h"

namespace velmo {

Agent::Agent(std::shared_ptr<ModelBackend> backend, std::string model, std::string instructions,
             std::vector<std::shared_ptr<const AgentTool>> tools, bool webSearch,
             std::optional<std::string> reasoningEffort, std::string workingDirectory, std::int64_t maxTurns)
    : backend(std::move(backend)),
      model(std::move(model)),
      instructions(std::move(instructions)),
      tools(std::move(tools)),
      webSearch(webSearch),
      reasoningEffort(std::move(reasoningEffort)),
      workingDirectory(std::move(workingDirectory)),
      maxTurns(maxTurns) {}

std::string Agent::roundLimitText(std::int64_t maxTurns) {
  return "Stopped after " + std::to_string(maxTurns) + " tool rounds without a final answer.";
}

AgentState Agent::run(AgentState state, const Approve& approve, const OnEvent& onEvent, std::stop_token stop,
                      const OnProgress& onProgress) const {
  std::vector<ToolSpec> offer;
  offer.reserve(tools.size());
  for (const auto& tool : tools) offer.push_back(ToolSpec{tool->name(), tool->description(), tool->parameters()});
  ToolContext context;
  context.workingDirectory = workingDirectory;
  context.stop = stop;

  const auto emit = [&](AgentEvent event) {
    if (onEvent) onEvent(event);
  };

  // A negative limit allows no turn, like 0.
  const std::int64_t limit = std::max<std::int64_t>(maxTurns, 0);
  if (limit == 0) throw OpenAIError::responseFailed(roundLimitText(limit));

  for (std::int64_t turn = 0; turn < limit; ++turn) {
    throwIfCancelled(stop);
    TurnRequest request{model, instructions, state, offer, webSearch, reasoningEffort};
    BackendStream stream = backend->streamTurn(std::move(request));

    std::string answerText;
    std::vector<ToolCall> calls;
    while (auto event = stream.next(stop)) {
      if (const auto* e = event->as<BackendEvent::TextDelta>()) {
        answerText += e->text;
        emit({AgentEvent::TextDelta{e->text}});
      } else if (const auto* e = event->as<BackendEvent::ToolCallEvent>()) {
        calls.push_back(e->call);
      } else if (const auto* e = event->as<BackendEvent::WebSearch>()) {
        emit({AgentEvent::WebSearch{e->status}});
      } else if (const auto* e = event->as<BackendEvent::Citations>()) {
        emit({AgentEvent::Citations{e->citations}});
      } else if (const auto* e = event->as<BackendEvent::Usage>()) {
        emit({AgentEvent::Usage{e->usage}});
      } else if (const auto* e = event->as<BackendEvent::Finished>()) {
        if (backend->isStateful()) state.responseID = e->responseID;
      }
    }
    // The stream gives nothing when `stop` fired while waiting: not an end.
    throwIfCancelled(stop);

    if (!answerText.empty()) state.transcript.push_back(TranscriptItem::assistant(answerText));
    for (const auto& call : calls)
      state.transcript.push_back(TranscriptItem::toolCall(call.id(), call.name(), call.rawArguments()));
    const auto k = static_cast<std::int64_t>(state.transcript.size());

    if (calls.empty()) {
      state.sentCount = k;
      return state;
    }

    std::vector<std::string> images;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      throwIfCancelled(stop);
      ToolResult result = execute(calls[i], context, approve, onEvent);
      state.transcript.push_back(TranscriptItem::toolResult(calls[i].id(), result.text));
      for (const auto& image : result.images) images.push_back(image.dataURL());
      if (onProgress && i + 1 < calls.size()) {
        // Every call needs an answer before the conversation can go on.
        AgentState progress = state;
        for (std::size_t rest = i + 1; rest < calls.size(); ++rest)
          progress.transcript.push_back(TranscriptItem::toolResult(calls[rest].id(), std::string(notRunText)));
        progress.sentCount = k;
        onProgress(progress);
      }
    }
    if (!images.empty())
      state.transcript.push_back(TranscriptItem::user(std::string(imagesText), std::move(images)));
    if (onProgress) {
      AgentState progress = state;
      progress.sentCount = k;
      onProgress(progress);
    }

    if (turn + 1 == limit) throw OpenAIError::responseFailed(roundLimitText(limit));
    state.sentCount = k;
  }
  throw OpenAIError::responseFailed(roundLimitText(limit));  // not reached
}

ToolResult Agent::execute(const ToolCall& call, const ToolContext& context, const Approve& approve,
                          const OnEvent& onEvent) const {
  if (onEvent) onEvent({AgentEvent::ToolStarted{call}});
  ToolResult result;
  bool ran = false;
  const auto found = std::find_if(tools.begin(), tools.end(), [&](const auto& tool) { return text::canonicallyEqual(tool->name(), call.name()); });
  if (found == tools.end()) {
    result = ToolResult::error("Unknown tool " + call.name() + ".");
  } else if ((*found)->requiresApproval() && !(approve && approve(call))) {
    result = ToolResult::error(std::string(declinedText));
  } else {
    ran = true;
    try {
      result = (*found)->run(call.arguments(), context);
    } catch (const ToolFailure& failure) {
      result = ToolResult::error(failure.message());
    } catch (const std::exception& error) {
      result = ToolResult::error(error.what());
    } catch (...) {
      result = ToolResult::error("The tool failed.");
    }
  }
  if (onEvent) onEvent({AgentEvent::ToolFinished{call, result.text, result.isError, ran}});
  return result;
}

std::string Agent::answer(std::string_view prompt, std::stop_token stop) const {
  TextCollector collector;
  AgentState state{{TranscriptItem::user(std::string(prompt))}, std::nullopt, 0};
  run(
      std::move(state), [](const ToolCall&) { return false; },
      [&](const AgentEvent& event) {
        if (const auto* e = event.as<AgentEvent::TextDelta>()) collector.append(e->text);
      },
      std::move(stop));
  return text::trim(collector.text());
}

}  // namespace velmo
