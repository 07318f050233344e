// The session's controls: stopping, a new chat, reopening a saved chat, text
// actions and reading the page on screen.
#include <QPointer>
#include <iterator>

#include "app/foundation/app_settings.h"
#include "app/orb/orb_session.h"
#include "app/orb/orb_session_internal.h"
#include "app/voice/speech_player.h"
#include "app/voice/voice_recorder.h"
#include "core/uuid.h"

namespace velmo {

void OrbSession::stop() {
  // The tools that ran before the stop stay in the conversation.
  if (isRunning_ && runProgress_) {
    // A tool's end still on its way to this thread when the stop came is
    // dropped with the run: the run's progress tells how it ended.
    if (!turns_.empty()) {
      for (ToolLog& tool : turns_.back().tools) {
        if (tool.status != ToolLog::Status::running) continue;
        tool.status = ToolLog::Status::failed;
        for (const TranscriptItem& item : runProgress_->transcript) {
          const auto* result = item.as<TranscriptItem::ToolResult>();
          if (result == nullptr || result->id != tool.id) continue;
          tool.ran = result->output != Agent::declinedText;
          if (tool.ran) tool.status = ToolLog::Status::done;
        }
      }
    }
    agentState_ = std::move(*runProgress_);
    stateProvider_ = runProvider_;
  }
  runProgress_.reset();
  ++generation_;
  endConversation();
  if (pendingApproval_) {
    Approval approval = std::move(*pendingApproval_);
    pendingApproval_.reset();
    emit pendingApprovalChanged();
    if (approval.resolve) approval.resolve(false);
  }
  if (task_) task_->cancel();
  if (voiceTask_) {
    voiceTask_->cancel();
    voiceTask_.reset();
  }
  recorder_->cancel();
  dropLive();
  setStartingRecording(false);
  finishWhenStarted_.reset();
  setTranscribing(false);
  if (services_.speech) services_.speech->stop();
  if (isRunning_) {
    setRunning(false);
    using Phase = AssistantStatus::Phase;
    if (!isHeadless && services_.status) {
      const Phase phase = services_.status->phase();
      if (phase == Phase::thinking || phase == Phase::streaming || phase == Phase::attention)
        setPhase(Phase::listening);
    }
  }
}

void OrbSession::resetSwitches() {
  const AppSettings& settings = *services_.settings;
  setIncludeSelection(context_.hasSelection());
  setIncludeScreenshot(settings.screenshotByDefault());
  setIncludeWindowInfo(context_.appName.has_value());
  setIncludeFiles(!context_.selectedFiles.empty());
  setAutoPlace(context_.isEditable && settings.autoPlaceAnswers() && context_.app.has_value());
}

void OrbSession::startNewChat() {
  stop();
  conversationID_ = uuid::make();
  created_ = now();
  agentState_ = AgentState{};
  openedTurns_ = 0;
  stateProvider_.reset();
  turns_.clear();
  untoldTurns_.clear();
  emit turnsChanged();
  setDraft({});
  resetSwitches();
  setShowingHistory(false);
  setPhase(AssistantStatus::Phase::listening);
}

void OrbSession::open(const ConversationRecord& record) {
  stop();
  const AppSettings& settings = *services_.settings;
  conversationID_ = record.id;
  created_ = record.created;

  AgentState state;
  std::int64_t items = 0;
  for (const auto& turn : record.turns) items += turn.response.empty() ? 1 : 2;
  // Only the OpenAI server keeps a chain that this provider can continue.
  const Provider recorded = record.provider.value_or(Provider::openAI);
  if (record.lastResponseID && recorded == settings.provider() && recorded == Provider::openAI)
    state.responseID = record.lastResponseID;
  state.sentCount = items;
  agentState_ = std::move(state);
  stateProvider_ = record.provider;

  turns_.clear();
  untoldTurns_.clear();
  turns_.reserve(record.turns.size());
  openedTurns_ = record.turns.size();
  for (const auto& saved : record.turns) {
    Turn turn;
    turn.id = uuid::make();
    turn.prompt = saved.prompt;
    turn.response = saved.response;
    turn.citations = saved.citations;
    turn.error = saved.error;
    turn.assistant = saved.assistant;
    turn.images = saved.images.value_or(std::vector<std::string>{});
    turn.charts = saved.charts.value_or(std::vector<ChartSpec>{});
    turns_.push_back(std::move(turn));
  }
  emit turnsChanged();

  std::optional<Project> project;
  if (record.projectID) {
    for (const Project& p : settings.projects()) {
      if (p.id == *record.projectID) {
        project = p;
        break;
      }
    }
  }
  setProject(std::move(project));

  std::optional<Assistant> assistant;
  if (!record.turns.empty() && record.turns.back().assistant) {
    for (const Assistant& a : settings.assistants()) {
      if (a.name == *record.turns.back().assistant) {
        assistant = a;
        break;
      }
    }
  }
  setAssistant(std::move(assistant));

  setIncludeSelection(false);
  setIncludeScreenshot(false);
  setShowingHistory(false);
}

void OrbSession::fillOpenedTranscript() {
  if (openedTurns_ == 0) return;
  std::vector<TranscriptItem> opened;
  opened.reserve(openedTurns_ * 2 + agentState_.transcript.size());
  for (std::size_t i = 0; i < openedTurns_ && i < turns_.size(); ++i) {
    opened.push_back(TranscriptItem::user(turns_[i].prompt));
    if (!turns_[i].response.empty()) opened.push_back(TranscriptItem::assistant(turns_[i].response));
  }
  openedTurns_ = 0;
  std::move(agentState_.transcript.begin(), agentState_.transcript.end(), std::back_inserter(opened));
  agentState_.transcript = std::move(opened);
}

void OrbSession::run(const SelectionAction& action, const std::optional<std::string>& text) {
  if (isRunning_) return;
  const std::string input = text ? *text : context_.selectedText.value_or(std::string());
  const std::string prompt = PromptBuilder::render(action.prompt, input);
  setIncludeSelection(false);
  const bool replace = action.output == SelectionAction::Output::replace && !text && context_.hasSelection();
  send(prompt, action.title, replace);
}

void OrbSession::loadPage() {
  if (!services_.accessibilityTrusted || !services_.accessibilityTrusted() || !context_.app ||
      context_.app->processIdentifier == services_.ownProcessID || !services_.readPage) {
    return;
  }
  QPointer<OrbSession> self(this);
  services_.readPage(context_.app->processIdentifier, context_.windowTitle.value_or(std::string()),
                     [self](std::optional<PageReader::Page> page) {
                       if (!self || !page) return;
                       const bool selection = self->context_.hasSelection();
                       self->setPage(std::move(page));
                       self->setIncludePage(!selection);
                     });
}

}  // namespace velmo
