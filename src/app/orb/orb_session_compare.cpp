// Model comparison: one question asked of several models at once, their
// answers side by side in one turn, then one kept or all merged.
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/orb/orb_instructions.h"
#include "app/orb/orb_session.h"
#include "app/orb/orb_session_internal.h"
#include "app/providers/usage_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

constexpr std::string_view tooFewModels = "Pick two or more models to compare in Settings → General → Compare models.";

}  // namespace

void OrbSession::compare(const std::string& question) {
  const AppSettings& settings = *services_.settings;
  std::vector<ModelChoice> models;
  for (const ModelChoice& choice : settings.compareModels()) {
    if (!choice.model.empty() || choice.provider == Provider::appleIntelligence) models.push_back(choice);
  }
  if (models.size() < 2) {
    setVoiceError(std::string(tooFewModels));
    return;
  }
  if (isRunning_) return;
  fillOpenedTranscript();
  const bool firstTurn = agentState_.transcript.empty() && turns_.empty();

  Turn turn;
  turn.id = uuid::make();
  turn.prompt = question;
  for (const ModelChoice& choice : models) {
    Alternative alternative;
    alternative.id = uuid::make();
    alternative.label = choice.label();
    turn.alternatives.push_back(std::move(alternative));
  }
  const std::string turnID = turn.id;
  appendTurn(std::move(turn));
  const std::size_t index = turns_.size() - 1;

  setRunning(true);
  setPhase(AssistantStatus::Phase::thinking);
  cue(SoundDesign::Sound::send);

  auto task = std::make_shared<Task>();
  task_ = task;
  const ProviderSetup setup = services_.providerSetup ? services_.providerSetup() : ProviderSetup();
  const std::vector<TranscriptItem> transcript = agentState_.transcript;
  QPointer<OrbSession> self(this);
  afterFilesDescribed([self, task, question, firstTurn, models, index, turnID, transcript, setup] {
    if (!self) return;
    std::optional<PromptContext> context;
    if (firstTurn) context = self->contextForFirstTurn(self->services_.settings->provider());
    std::vector<std::string> blocks;
    if (self->assistant_) blocks.push_back(self->assistant_->promptBlock());
    self->currentProjectBlock([self, task, question, context, models, index, turnID, transcript, setup,
                               blocks](std::optional<std::string> projectBlock) mutable {
      if (!self) return;
      if (projectBlock) blocks.push_back(*projectBlock);
      const std::string workingDirectory = paths::expandTilde(self->services_.settings->workingDirectory());
      std::string instructions = PromptBuilder::instructions(false, {}, workingDirectory, false);
      if (!blocks.empty()) instructions = OrbInstructions::compose(instructions, blocks);
      std::vector<TranscriptItem> sent = transcript;
      sent.push_back(PromptBuilder::userItem(question, context, std::nullopt));

      auto remaining = std::make_shared<std::size_t>(models.size());
      for (std::size_t slot = 0; slot < models.size(); ++slot) {
        const ModelChoice choice = models[slot];
        self->startWorker(task, [self, task, slot, index, turnID, choice, instructions, sent, setup, workingDirectory,
                                 remaining, backendFor = self->services_.backend] {
          const std::stop_token stop = task->stop.get_token();
          std::optional<std::string> failure;
          try {
            std::shared_ptr<ModelBackend> backend = backendFor(choice.provider, setup, stop);
            Agent agent(std::move(backend), choice.model, instructions, {}, false, std::nullopt, workingDirectory,
                        maxToolRounds);
            agent.run(
                AgentState{sent, std::nullopt, 0}, [](const ToolCall&) { return false; },
                [self, slot, index, turnID, provider = choice.provider](const AgentEvent& event) {
                  postToGui([self, event, slot, index, turnID, provider] {
                    if (self) self->receive(event, slot, index, turnID, provider);
                  });
                },
                stop);
          } catch (...) {
            failure = orb::describe(std::current_exception());
          }
          postToGui([self, task, slot, index, turnID, failure, remaining] {
            if (!self) return;
            if (self->hasTurn(index) && self->turns_[index].id == turnID &&
                slot < self->turns_[index].alternatives.size()) {
              Alternative& alternative = self->turns_[index].alternatives[slot];
              if (failure) alternative.error = failure;
              alternative.isRunning = false;
              self->changedTurn(index);
            }
            if (--*remaining == 0) self->compareFinished(task);
          });
        });
      }
    });
  });
}

void OrbSession::compareFinished(const std::shared_ptr<Task>& task) {
  tellTurnChanges();
  // A stop already cleared the running state, and a newer run may have set
  // it again since: only the comparison that still owns it ends it.
  if (task_ == task) setRunning(false);
  if (task->cancelled()) return;
  setPhase(AssistantStatus::Phase::ready);
  cue(SoundDesign::Sound::done);
  saveToHistory();
}

void OrbSession::receive(const AgentEvent& event, std::size_t slot, std::size_t index, const std::string& turnID,
                         Provider provider) {
  // Events of a comparison that a new chat or another turn replaced are dropped.
  if (!hasTurn(index) || turns_[index].id != turnID || slot >= turns_[index].alternatives.size()) return;
  Alternative& alternative = turns_[index].alternatives[slot];
  if (const auto* e = event.as<AgentEvent::TextDelta>()) {
    alternative.response += e->text;
    streamedIntoTurn(index);
    if (!isHeadless && services_.status && services_.status->phase() != AssistantStatus::Phase::streaming)
      setPhase(AssistantStatus::Phase::streaming);
  } else if (const auto* e = event.as<AgentEvent::Usage>()) {
    if (services_.usage) services_.usage->record(e->usage, provider, !alternative.counted, now());
    alternative.counted = true;
  }
}

void OrbSession::choose(const Alternative& alternative, const Turn& turn) {
  auto found = std::find_if(turns_.begin(), turns_.end(), [&](const Turn& t) { return t.id == turn.id; });
  if (found == turns_.end()) return;
  found->response = alternative.response;
  found->assistant = alternative.label;
  found->alternatives.clear();
  changedTurn(static_cast<std::size_t>(found - turns_.begin()));
  fillOpenedTranscript();
  agentState_.transcript.push_back(TranscriptItem::user(found->prompt));
  agentState_.transcript.push_back(TranscriptItem::assistant(alternative.response));
  agentState_.responseID.reset();
  agentState_.sentCount = 0;
  saveToHistory();
}

void OrbSession::merge(const Turn& turn) {
  std::vector<std::string> answers;
  for (const Alternative& alternative : turn.alternatives) {
    if (alternative.response.empty()) continue;
    answers.push_back("<answer model=\"" + alternative.label + "\">\n" + alternative.response + "\n</answer>");
  }
  const std::string prompt = "The question was: " + turn.prompt +
                             "\n\nHere are answers from different models. Write one answer that keeps the best of "
                             "each and fixes their mistakes. Don't mention the models.\n\n" +
                             text::join(answers, "\n\n");
  send(prompt, "Merge the answers", false);
}

}  // namespace velmo
