#include "app/voice/ai_text.h"

#include <atomic>

#include "app/foundation/app_settings.h"
#include "app/voice/voice_tasks.h"
#include "core/agent.h"
#include "core/cancellation.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo::AIText {

Request Request::current(const AppSettings& settings, std::string instructions, std::string prompt, Effort effort) {
  Request request;
  request.provider = settings.provider();
  request.setup = ProviderSetup::current(request.provider);
  if (!ProviderAccess::isReady(request.provider, request.setup)) throw Unavailable();
  request.model = settings.model();
  // Whatever effort the user picked, a one-shot answer needs little thought.
  if (effort == Effort::lowWhenSet && settings.reasoningEffortValue()) request.reasoningEffort = "low";
  request.workingDirectory = paths::expandTilde(settings.workingDirectory());
  request.instructions = std::move(instructions);
  request.prompt = std::move(prompt);
  return request;
}

std::string completeNow(const Request& request, std::stop_token stop) {
  const auto makeBackend = request.backend ? request.backend
                                           : [](Provider provider, const ProviderSetup& setup, std::stop_token s) {
                                               return ProviderAccess::backend(provider, setup, std::move(s));
                                             };
  const Agent agent(makeBackend(request.provider, request.setup, stop), request.model, request.instructions, {},
                    false, request.reasoningEffort, request.workingDirectory, 1);
  AgentState state;
  state.transcript.push_back(TranscriptItem::user(request.prompt));
  const AgentState result = agent.run(
      std::move(state), [](const ToolCall&) { return false; }, [](const AgentEvent&) {}, stop);
  for (auto it = result.transcript.rbegin(); it != result.transcript.rend(); ++it) {
    if (const auto* assistant = it->as<TranscriptItem::Assistant>()) return text::trim(assistant->text);
  }
  return std::string();
}

void Call::cancel() {
  cancelled_->store(true);
  stop_.request_stop();
}

bool Call::isCancelled() const { return cancelled_->load(); }

std::shared_ptr<Call> complete(std::string instructions, std::string prompt, std::function<void(Result)> done,
                               Effort effort) {
  Request request;
  try {
    request = Request::current(AppSettings::shared(), std::move(instructions), std::move(prompt), effort);
  } catch (const Unavailable& e) {
    auto call = std::make_shared<Call>();
    VoiceTasks::onGuiThread([call, done = std::move(done), text = std::string(e.what())] {
      if (done && !call->isCancelled()) done(Result{std::nullopt, text, true});
    });
    return call;
  }
  return complete(std::move(request), std::move(done));
}

std::shared_ptr<Call> complete(Request request, std::function<void(Result)> done) {
  auto call = std::make_shared<Call>();
  call->stop_ = VoiceTasks::run([request = std::move(request), done = std::move(done),
                                 cancelled = call->cancelled_](std::stop_token stop) {
    Result result;
    try {
      result.text = completeNow(request, stop);
    } catch (const CancellationError&) {
      return;
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    VoiceTasks::onGuiThread([done, cancelled, result = std::move(result)] {
      if (done && !cancelled->load()) done(result);
    });
  });
  return call;
}

}  // namespace velmo::AIText
