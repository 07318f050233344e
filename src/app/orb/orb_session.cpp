#include "app/orb/orb_session.h"

#include <curl/curl.h>
#include <unistd.h>

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "app/actions/calendar_tools.h"
#include "app/automation/mcp_hub.h"
#include "app/avatar/avatar_stage.h"
#include "app/canvas/canvas_controller.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/sound_player.h"
#include "app/foundation/toast.h"
#include "app/history/history_library.h"
#include "app/orb/orb_instructions.h"
#include "app/orb/finder_selection.h"
#include "app/orb/orb_session_internal.h"
#include "app/orb/window_screenshot.h"
#include "app/providers/chatgpt_plan.h"
#include "app/providers/usage_store.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/search/memory_store.h"
#include "app/search/search_panel.h"
#include "app/skills/skill_catalog.h"
#include "app/skills/velmo_skills.h"
#include "app/voice/speech_player.h"
#include "app/voice/transcription.h"
#include "app/voice/voice_recorder.h"
#include "core/cancellation.h"
#include "core/file_tools.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/uuid.h"
#include "platform/accessibility_reader.h"
#include "platform/audio_recorder.h"
#include "platform/keychain_cache.h"
#include "platform/notes_app.h"
#include "platform/pasteboard.h"

namespace velmo {

// --- Services ------------------------------------------------------------------

OrbServices OrbServices::standard() {
  OrbServices s;
  s.settings = &AppSettings::shared();
  s.status = &AssistantStatus::shared();
  s.usage = &UsageStore::shared();
  s.memory = &MemoryStore::shared();
  s.history = &HistoryLibrary::shared();
  s.avatar = &AvatarStage::shared();
  s.speech = &SpeechPlayer::shared();
  s.stickyNotes = &StickyNoteStore::shared();
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.providerSetup = [] { return ProviderSetup::current(); };
  s.isReady = [](Provider provider, const ProviderSetup& setup) { return ProviderAccess::isReady(provider, setup); };
  s.notReadySentence = &OrbServices::notReadySentenceFor;
  s.backend = [](Provider provider, const ProviderSetup& setup, std::stop_token stop) {
    return ProviderAccess::backend(provider, setup, std::move(stop));
  };
  // Made now, so the skills are read by the time the first question needs them.
  SkillCatalog& skills = SkillCatalog::shared();
  s.enabledSkills = [&skills] {
    std::vector<Skill> enabled = VelmoSkills::enabled(skills.skills());
    skills.reload();
    return enabled;
  };
  s.serverTools = [](std::function<void(Tools)> done) { MCPHub::shared().agentTools(std::move(done)); };
  s.serverToolsLeftOut = [](const Tools& leftOut) { MCPHub::shared().noteLeftOut(leftOut); };
  s.windowJPEG = [](const CapturedContext& context, std::function<void(std::optional<std::string>)> done) {
    ScreenCapture::windowJPEG(context, [done = std::move(done)](ScreenCapture::Result result) {
      if (result.failure || result.jpeg.empty()) {
        done(std::nullopt);
      } else {
        done(std::move(result.jpeg));
      }
    });
  };
  s.readPage = [](std::int64_t pid, const std::string& windowTitle,
                  std::function<void(std::optional<PageReader::Page>)> done) {
    PageReader::read(pid, std::move(done), windowTitle);
  };
  s.accessibilityTrusted = [] { return AccessibilityReader::shared().isTrusted(); };
  s.notesAppAvailable = [] { return NotesAppPresence::shared().available(); };
  s.ownProcessID = static_cast<std::int64_t>(::getpid());
  s.now = [] { return dates::now(); };
  s.makeRecorder = [] { return std::make_unique<VoiceRecorder>(); };
  s.transcribe = [](const std::string& file, std::function<void(std::string)> onNote,
                    std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    Transcription::transcribe(file, std::move(onNote), [done = std::move(done)](Transcription::Result result) {
      done(std::move(result.text), std::move(result.error));
    });
  };
  s.prepareTranscription = [] { Transcription::prepare(); };
  s.transcriptionRefusal = [] { return Transcription::refusal(Transcription::Setup::current()); };
  s.startLive = [] { return Transcription::startLive(Transcription::Setup::current(), AudioRecorder::kCaptureRate); };
  s.finishLive = [](std::shared_ptr<Transcription::Live> live,
                    std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    Transcription::finishLive(std::move(live), [done = std::move(done)](Transcription::Result result) {
      done(std::move(result.text), std::move(result.error));
    });
  };
  s.showSearchPanel = [] { SearchPanel::shared().show(); };
  s.showStickyNotes = [](std::optional<std::string> draft, std::optional<StickyNote::Color> color, bool dictate) {
    StickyNotesPanel::shared().show(draft, color, dictate);
  };
  s.openCanvas = [](const std::string& text, const std::optional<CapturedContext>& context) {
    CanvasController::shared().open(text, context);
  };
  s.insertText = [](std::string text, CapturedContext context, TextInserter::Mode mode,
                    std::function<void(TextInserter::Outcome)> done) {
    TextInserter::insert(std::move(text), std::move(context), mode, std::move(done));
  };
  s.copyToClipboard = [](const std::string& text) {
    Pasteboard::general().clearContents();
    Pasteboard::general().writeString(text);
  };
  s.showToast = [](const std::string& text, const std::string& symbol, double seconds) {
    Toast::shared().show(QString::fromStdString(text), QString::fromStdString(symbol), false, seconds);
  };
  s.unlockKeyring = [] { KeychainCache::shared().unlock(); };
  return s;
}

std::string OrbServices::notReadySentenceFor(Provider provider, const ProviderSetup& setup) {
  if (provider == Provider::chatGPT && setup.signIn) {
    const auto plan = std::dynamic_pointer_cast<ChatGPTPlan>(setup.signIn);
    const bool signedIn = plan ? plan->session().has_value() : setup.signIn->hasSession();
    if (signedIn) return std::string(orb::planNotEnabledSentence);
  }
  return ProviderAccess::Failure::notReady(provider, setup).what();
}

namespace orb {

bool isStandardToolName(const std::string& name) {
  const auto& all = StandardTools::all();
  return std::any_of(all.begin(), all.end(),
                     [&](const auto& tool) { return text::canonicallyEqual(tool->name(), name); });
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Something went wrong.";
  }
}

bool isUnreachable(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HTTPError& e) {
    switch (e.kind()) {
      // What stands between the app and the server may be gone later: a
      // proxy, a network's sign-in page, a server too slow for now.
      case HTTPError::Kind::timedOut:
      case HTTPError::Kind::stalled:
      case HTTPError::Kind::proxy:
      case HTTPError::Kind::webPage:
        return true;
      case HTTPError::Kind::transport:
        break;
      default:
        return false;
    }
    switch (e.curlCode()) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

void ApprovalWait::resolve(bool allow) {
  {
    std::lock_guard lock(mutex);
    if (decision) return;
    decision = allow;
  }
  ready.notify_all();
}

bool EventQueue::push(AgentEvent event) {
  std::lock_guard lock(mutex);
  events.push_back(std::move(event));
  if (scheduled) return false;
  scheduled = true;
  return true;
}

std::vector<AgentEvent> EventQueue::take() {
  std::lock_guard lock(mutex);
  std::vector<AgentEvent> out(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  events.clear();
  scheduled = false;
  return out;
}

bool ApprovalWait::get(std::stop_token stop) {
  std::unique_lock lock(mutex);
  if (!ready.wait(lock, stop, [&] { return decision.has_value(); })) return false;
  return *decision;
}

}  // namespace orb

// --- Creation -------------------------------------------------------------------

OrbSession::OrbSession(CapturedContext context, OrbServices services, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      services_(std::move(services)),
      recorder_(services_.makeRecorder ? services_.makeRecorder() : std::make_unique<VoiceRecorder>()),
      conversationID_(uuid::make()),
      created_(now()) {
  AppSettings& settings = *services_.settings;
  includeSelection_ = context_.hasSelection();
  includeScreenshot_ = settings.screenshotByDefault();
  includeWindowInfo_ = context_.appName.has_value();
  includeFiles_ = !context_.selectedFiles.empty();
  describeFiles();
  autoPlace_ = settings.autoPlaceAnswers() && context_.isEditable && context_.app.has_value();

  project_ = settings.activeProject();
  std::optional<Assistant> assistant;
  if (project_ && project_->assistantID) {
    for (const Assistant& a : settings.assistants()) {
      if (a.id == *project_->assistantID) {
        assistant = a;
        break;
      }
    }
  }
  setAssistant(std::move(assistant));

  connect(recorder_.get(), &VoiceRecorder::isRecordingChanged, this, [this] { emit isListeningChanged(); });
  turnFrame_ = new QTimer(this);
  turnFrame_->setSingleShot(true);
  turnFrame_->setTimerType(Qt::PreciseTimer);
  connect(turnFrame_, &QTimer::timeout, this, &OrbSession::tellTurnChanges);
  QPointer<OrbSession> self(this);
  recorder_->onLimitReached = [self] {
    if (self) self->finishRecording(self->services_.settings->sendAfterDictation());
  };
  recorder_->onInputLost = [self] {
    if (self) self->microphoneLost();
  };
}

OrbSession::~OrbSession() {
  // A worker must never wait for an answer no one can give any more, nor go
  // on working for a session that is gone.
  if (pendingApproval_) {
    auto approval = std::move(*pendingApproval_);
    pendingApproval_.reset();
    if (approval.resolve) approval.resolve(false);
  }
  if (task_) task_->cancel();
  if (voiceTask_) voiceTask_->cancel();
  if (silenceWatch_) silenceWatch_->cancel();
  // Stopped runs end promptly; waiting for them here means no worker is left
  // posting to a session, or an app, that is gone.
  for (Worker& worker : workers_) worker.task->cancel();
  workers_.clear();
}

void OrbSession::startWorker(const std::shared_ptr<Task>& task, std::function<void()> body) {
  std::erase_if(workers_, [](const Worker& worker) { return worker.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({task, done, std::jthread([body = std::move(body), done] {
                        body();
                        done->store(true);
                      })});
}

dates::TimePoint OrbSession::now() const { return services_.now ? services_.now() : dates::now(); }

// --- Published state ------------------------------------------------------------

#define VELMO_SETTER(Setter, field, signal) \
  void OrbSession::Setter(decltype(field) value) { \
    if (field == value) return;                     \
    field = std::move(value);                       \
    emit signal();                                  \
  }

VELMO_SETTER(setDraft, draft_, draftChanged)
VELMO_SETTER(setIncludeSelection, includeSelection_, includeSelectionChanged)
VELMO_SETTER(setIncludeScreenshot, includeScreenshot_, includeScreenshotChanged)
VELMO_SETTER(setPage, page_, pageChanged)
VELMO_SETTER(setIncludePage, includePage_, includePageChanged)
VELMO_SETTER(setAttachedImage, attachedImage_, attachedImageChanged)
VELMO_SETTER(setIncludeWindowInfo, includeWindowInfo_, includeWindowInfoChanged)
VELMO_SETTER(setIncludeFiles, includeFiles_, includeFilesChanged)
VELMO_SETTER(setAutoPlace, autoPlace_, autoPlaceChanged)
VELMO_SETTER(setShowingHistory, showingHistory_, showingHistoryChanged)
VELMO_SETTER(setVoiceError, voiceError_, voiceErrorChanged)
VELMO_SETTER(setTranscriptionNote, transcriptionNote_, transcriptionNoteChanged)
VELMO_SETTER(setTranscribing, isTranscribing_, isTranscribingChanged)
VELMO_SETTER(setConversing, isConversing_, isConversingChanged)
VELMO_SETTER(setRunning, isRunning_, isRunningChanged)

#undef VELMO_SETTER

void OrbSession::setStartingRecording(bool on) {
  if (isStartingRecording_ == on) return;
  isStartingRecording_ = on;
  emit isStartingRecordingChanged();
  emit isListeningChanged();
}

void OrbSession::setAssistant(std::optional<Assistant> assistant) {
  assistant_ = std::move(assistant);
  emit assistantChanged();
  if (services_.avatar) services_.avatar->setAssistant(assistant_);
}

void OrbSession::setProject(std::optional<Project> project) {
  project_ = std::move(project);
  projectBlock_.reset();
  emit projectChanged();
}

bool OrbSession::isListening() const { return recorder_->isRecording() || isStartingRecording_; }

void OrbSession::setPhase(AssistantStatus::Phase phase) {
  if (isHeadless || !services_.status) return;
  services_.status->setPhase(phase);
}

void OrbSession::cue(SoundDesign::Sound sound) {
  if (isHeadless || !services_.playCue) return;
  services_.playCue(sound);
}

void OrbSession::appendTurn(Turn turn) {
  turns_.push_back(std::move(turn));
  emit turnsChanged();
}

void OrbSession::changedTurn(std::size_t index) {
  std::erase(untoldTurns_, index);
  emit turnChanged(static_cast<int>(index));
}

void OrbSession::streamedIntoTurn(std::size_t index) {
  if (std::find(untoldTurns_.begin(), untoldTurns_.end(), index) == untoldTurns_.end()) untoldTurns_.push_back(index);
  if (turnFrame_->isActive()) return;
  // Told once the events being applied now are all in, and a frame after the
  // last telling at the soonest.
  const qint64 since = lastTold_.isValid() ? lastTold_.elapsed() : kTurnFrameMs;
  turnFrame_->start(int(std::max<qint64>(0, kTurnFrameMs - since)));
}

void OrbSession::tellTurnChanges() {
  turnFrame_->stop();
  if (untoldTurns_.empty()) return;
  const std::vector<std::size_t> changed = std::exchange(untoldTurns_, {});
  lastTold_.start();
  QPointer<OrbSession> self(this);
  for (const std::size_t index : changed) {
    if (!self) return;
    if (hasTurn(index)) emit turnChanged(static_cast<int>(index));
  }
}

// --- The conversation turn -----------------------------------------------------------

void OrbSession::send(const std::string& prompt, const std::string& label, bool replaceWhenDone) {
  if (isRunning_) return;
  fillOpenedTranscript();
  AppSettings& settings = *services_.settings;

  const Provider provider = assistant_ && assistant_->provider ? *assistant_->provider : settings.provider();
  const std::string model =
      assistant_ && assistant_->model && !assistant_->model->empty() ? *assistant_->model : settings.model(provider);

  // The on-device model has no tools: an explicit "remember that …" is kept
  // here and answered at once.
  if (provider == Provider::appleIntelligence && settings.memoryEnabled() && services_.memory) {
    if (auto fact = MemoryStore::explicitFact(prompt)) {
      services_.memory->add(*fact);
      const std::string first = text::graphemePrefix(*fact, 1);
      Turn turn;
      turn.id = uuid::make();
      turn.prompt = label;
      turn.response = std::string(rememberedPrefix) + text::lowercased(first) + fact->substr(first.size());
      appendTurn(turn);
      setPhase(AssistantStatus::Phase::ready);
      cue(SoundDesign::Sound::done);
      if (onAnswer) onAnswer(turn);
      return;
    }
  }

  ProviderSetup setup = services_.providerSetup ? services_.providerSetup() : ProviderSetup();
  if (!services_.isReady(provider, setup)) {
    Turn turn;
    turn.id = uuid::make();
    turn.prompt = label;
    turn.error = services_.notReadySentence(provider, setup);
    turn.keyringLocked = ProviderAccess::Failure::notReady(provider, setup).isKeyringLocked();
    appendTurn(turn);
    setPhase(AssistantStatus::Phase::error);
    cue(SoundDesign::Sound::error);
    if (onAnswer) onAnswer(turn);
    return;
  }

  // Another provider cannot continue a chain stored by the last one: send the
  // whole conversation again.
  if (stateProvider_ && *stateProvider_ != provider) {
    agentState_.responseID.reset();
    agentState_.sentCount = 0;
  }
  const bool firstTurn = agentState_.transcript.empty() && turns_.empty();
  runProvider_ = provider;
  runProgress_.reset();
  countedRequest_ = false;

  Turn turn;
  turn.id = uuid::make();
  turn.prompt = label;
  if (assistant_) turn.assistant = assistant_->name;
  appendTurn(std::move(turn));
  const std::size_t index = turns_.size() - 1;

  setRunning(true);
  setPhase(AssistantStatus::Phase::thinking);

  std::optional<std::string> placement;
  if (autoPlace_ && context_.isEditable && context_.app && !isHeadless && !replaceWhenDone && !isConversing_) {
    placement = AutoPlacement::instructions(context_.appName, context_.hasSelection() && includeSelection_, true);
  }
  placementBuffer_.clear();
  placementSettled_ = !placement.has_value();
  runPlacement_.reset();

  cue(SoundDesign::Sound::send);

  task_ = std::make_shared<Task>();
  auto run = std::make_shared<Run>();
  run->task = task_;
  run->generation = generation_;
  run->index = index;
  run->firstTurn = firstTurn;
  run->provider = provider;
  run->prompt = prompt;
  run->placementInstructions = std::move(placement);
  run->model = model;
  run->replaceWhenDone = replaceWhenDone;
  run->setup = std::move(setup);
  afterFilesDescribed([this, run] { runGatherContext(run); });
}

void OrbSession::describeFiles() {
  if (context_.selectedFiles.empty()) return;
  const std::size_t count = std::min(context_.selectedFiles.size(), CapturedContext::promptFileLimit);
  std::vector<std::string> files(context_.selectedFiles.begin(),
                                 context_.selectedFiles.begin() + static_cast<std::ptrdiff_t>(count));
  QPointer<OrbSession> self(this);
  runDetached([self, files = std::move(files)] {
    std::vector<std::string> lines;
    lines.reserve(files.size());
    for (const std::string& file : files) lines.push_back(FinderSelection::describe(file));
    postToGui([self, lines = std::move(lines)]() mutable {
      if (!self) return;
      self->fileLines_ = std::move(lines);
      for (auto& then : std::exchange(self->waitingForFiles_, {})) then();
    });
  });
}

void OrbSession::afterFilesDescribed(std::function<void()> then) {
  QTimer::singleShot(0, this, [this, then = std::move(then)]() mutable {
    // Without the files in the turn (none, or their chip removed) nothing
    // waits for their lines.
    if (fileLines_ || !includeFiles_ || context_.selectedFiles.empty()) {
      then();
      return;
    }
    waitingForFiles_.push_back(std::move(then));
  });
}

void OrbSession::runGatherContext(const std::shared_ptr<Run>& run) {
  if (run->task->cancelled()) return;
  if (!run->firstTurn) {
    runGatherTools(run, PromptBuilder::userItem(run->prompt, std::nullopt, std::nullopt));
    return;
  }
  PromptContext context = contextForFirstTurn(run->provider);
  if (attachedImage_) {
    runGatherTools(run, PromptBuilder::userItem(run->prompt, context, attachedImage_));
    return;
  }
  if (!includeScreenshot_ || (!summonScreenshot && !services_.windowJPEG)) {
    runGatherTools(run, PromptBuilder::userItem(run->prompt, context, std::nullopt));
    return;
  }
  // A failed screenshot is not reported: the turn goes without one.
  QPointer<OrbSession> self(this);
  auto withPicture = [self, run, context](std::optional<std::string> jpeg) {
    if (!self || run->task->cancelled()) return;
    self->runGatherTools(run, PromptBuilder::userItem(run->prompt, context, jpeg));
  };
  if (summonScreenshot) {
    summonScreenshot(std::move(withPicture));
  } else {
    services_.windowJPEG(context_, std::move(withPicture));
  }
}

void OrbSession::runGatherTools(const std::shared_ptr<Run>& run, TranscriptItem userItem) {
  if (run->task->cancelled()) return;
  AppSettings& settings = *services_.settings;
  OrbInstructions::ToolGates gates;
  gates.provider = run->provider;
  gates.toolsEnabled = settings.toolsEnabled();
  gates.memoryEnabled = settings.memoryEnabled();
  gates.macActionsEnabled = settings.macActionsEnabled();
  gates.notesEnabled = settings.notesEnabled();
  gates.notesAppAvailable = services_.notesAppAvailable && services_.notesAppAvailable();
  gates.mailEnabled = settings.mailEnabled();
  gates.fileActionsEnabled = settings.fileActionsEnabled();
  gates.calculationsEnabled = settings.calculationsEnabled();
  const auto& servers = settings.mcpServers();
  gates.anyServerEnabled =
      std::any_of(servers.begin(), servers.end(), [](const MCPServerConfig& s) { return s.enabled; });
  gates.imagesEnabled = settings.imagesEnabled();
  gates.openAIKey = run->setup.openAIKey;

  const bool fileTools = gates.fileTools();
  std::vector<Skill> skills;
  if (fileTools && services_.enabledSkills) skills = services_.enabledSkills();
  const bool wantsWebSearch = assistant_ && assistant_->webSearch ? *assistant_->webSearch : settings.webSearch();
  const bool webSearch = wantsWebSearch && provider::supportsWebSearch(run->provider) && !isHeadless;
  gates.webSearch = webSearch;

  auto finish = [this, run, gates, fileTools, skills = std::move(skills), webSearch](TranscriptItem item,
                                                                                     OrbServices::Tools serverTools) {
    OrbInstructions::ToolServices toolServices;
    toolServices.memory = services_.memory;
    toolServices.showToast = services_.showToast;
    OrbInstructions::ToolOffer offer = OrbInstructions::offerTools(gates, serverTools, toolServices);
    // The servers' tools a provider had no room for: the Connections page
    // and the orb say whose, and how to choose.
    if (gates.anyServerEnabled && services_.serverToolsLeftOut) services_.serverToolsLeftOut(offer.leftOut);
    if (std::optional<std::string> notice = OrbInstructions::leftOutNotice(offer)) setVoiceError(std::move(notice));
    std::vector<std::string> blocks;
    blocks.push_back(OrbInstructions::nowLine(now(), services_.locale, services_.timeZone));
    for (auto& paragraph : offer.paragraphs) blocks.push_back(std::move(paragraph));
    runGatherProject(run, std::move(item), std::move(blocks), std::move(offer.tools), fileTools, skills, webSearch);
  };

  if (gates.provider != Provider::appleIntelligence && gates.anyServerEnabled && services_.serverTools) {
    QPointer<OrbSession> self(this);
    auto item = std::make_shared<TranscriptItem>(std::move(userItem));
    services_.serverTools([self, run, item, finish](OrbServices::Tools tools) {
      if (!self || run->task->cancelled()) return;
      finish(std::move(*item), std::move(tools));
    });
    return;
  }
  finish(std::move(userItem), {});
}

void OrbSession::runGatherProject(const std::shared_ptr<Run>& run, TranscriptItem userItem,
                                  std::vector<std::string> blocks, OrbServices::Tools tools, bool fileTools,
                                  std::vector<Skill> skills, bool webSearch) {
  if (run->task->cancelled()) return;
  if (services_.memory) {
    if (auto facts = services_.memory->instructions()) blocks.push_back(*facts);
  }
  QPointer<OrbSession> self(this);
  auto item = std::make_shared<TranscriptItem>(std::move(userItem));
  auto state = std::make_shared<std::tuple<std::vector<std::string>, OrbServices::Tools, std::vector<Skill>>>(
      std::move(blocks), std::move(tools), std::move(skills));
  currentProjectBlock([self, run, item, state, fileTools, webSearch](std::optional<std::string> projectBlock) {
    if (!self || run->task->cancelled()) return;
    auto& [blocks, tools, skills] = *state;
    if (projectBlock) blocks.push_back(*projectBlock);
    if (self->assistant_) blocks.push_back(self->assistant_->promptBlock());
    if (run->placementInstructions) blocks.push_back(*run->placementInstructions);
    const std::string workingDirectory = paths::expandTilde(self->services_.settings->workingDirectory());
    const std::string base = PromptBuilder::instructions(fileTools, skills, workingDirectory, webSearch);
    self->runStartAgent(run, std::move(*item), OrbInstructions::compose(base, blocks), std::move(tools), webSearch);
  });
}

void OrbSession::runStartAgent(const std::shared_ptr<Run>& run, TranscriptItem userItem, std::string instructions,
                               OrbServices::Tools tools, bool webSearch) {
  if (run->task->cancelled()) return;
  AppSettings& settings = *services_.settings;
  AgentState state = agentState_;
  state.transcript.push_back(std::move(userItem));
  std::optional<std::string> effort = settings.reasoningEffortValue();
  if (webSearch && effort == "minimal") effort = "low";
  const std::string workingDirectory = paths::expandTilde(settings.workingDirectory());

  QPointer<OrbSession> self(this);
  auto events = std::make_shared<orb::EventQueue>();
  startWorker(run->task, [self, run, events, backendFor = services_.backend, state = std::move(state),
                       instructions = std::move(instructions), tools = std::move(tools), webSearch,
                       effort = std::move(effort), workingDirectory]() mutable {
    const std::stop_token stop = run->task->stop.get_token();
    auto result = std::make_shared<RunResult>();
    try {
      std::shared_ptr<ModelBackend> backend = backendFor(run->provider, run->setup, stop);
      Agent agent(std::move(backend), run->model, std::move(instructions), std::move(tools), webSearch,
                  std::move(effort), workingDirectory, maxToolRounds);
      result->state = agent.run(
          std::move(state),
          [self, run, stop](const ToolCall& call) {
            auto wait = std::make_shared<orb::ApprovalWait>();
            // The real event behind an edit or removal is looked up here, off
            // the GUI thread, so the card shows what will change.
            auto detail = calendar_tools::approvalDetail(call.name(), call.arguments());
            postToGui([self, run, call, wait, detail = std::move(detail)] {
              if (!self) {
                wait->resolve(false);
                return;
              }
              self->requestApproval(
                  call, run->generation, [wait](bool allow) { wait->resolve(allow); }, detail);
            });
            return wait->get(stop);
          },
          [self, run, events](const AgentEvent& event) {
            // One wake-up of the GUI thread takes every event queued by then,
            // in order; later posts (an approval, the end) come after them.
            if (!events->push(event)) return;
            postToGui([self, run, events] {
              for (const AgentEvent& queued : events->take()) {
                if (!self || run->generation != self->generation_) return;
                self->apply(queued, run->index);
              }
            });
          },
          stop,
          [self, run](const AgentState& progress) {
            postToGui([self, run, progress] {
              if (self && run->generation == self->generation_) self->runProgress_ = progress;
            });
          });
    } catch (...) {
      result->error = std::current_exception();
    }
    postToGui([self, run, result] {
      if (self) self->runFinished(run, result);
    });
  });
}

void OrbSession::runFinished(const std::shared_ptr<Run>& run, std::shared_ptr<RunResult> result) {
  QPointer<OrbSession> self(this);
  if (result->state) {
    if (run->generation == generation_) {
      agentState_ = std::move(*result->state);
      stateProvider_ = run->provider;
      runProgress_.reset();
      endBlock(run);
    }
  } else {
    // Tools that ran before the failure stay in the conversation, so the
    // next request tells the model what was done already: it would
    // otherwise do it again (the user's stop keeps them too, see stop()).
    if (run->generation == generation_ && runProgress_) {
      agentState_ = std::move(*runProgress_);
      stateProvider_ = run->provider;
      runProgress_.reset();
    }
    // Only the session's own stop is a quiet end; a transfer cancelled by
    // anything else left the answer incomplete, so it ends as an error.
    const bool quiet = orb::isCancellation(result->error) && run->task->cancelled();
    if (!quiet && run->generation == generation_ && hasTurn(run->index)) {
      const std::string description = orb::describe(result->error);
      turns_[run->index].error = description;
      turns_[run->index].unreachable = orb::isUnreachable(result->error);
      changedTurn(run->index);
      if (text::lowercased(description).find("previous response") != std::string::npos) {
        agentState_.responseID.reset();
        agentState_.sentCount = 0;
      }
    }
    endBlock(run);
  }
  // Delivery and the answer callback may close the orb and release the
  // session (with deleteLater, or at once).
  if (!self) return;
  tellTurnChanges();
  if (!self) return;
  closingStep(run);
  if (self) emit runSettled();
}

void OrbSession::endBlock(const std::shared_ptr<Run>& run) {
  if (run->generation != generation_) return;
  const std::size_t index = run->index;
  setRunning(false);
  if (!placementSettled_ && hasTurn(index)) {
    // An answer shorter than a marker is shown after all.
    turns_[index].response += placementBuffer_;
    placementBuffer_.clear();
    placementSettled_ = true;
    changedTurn(index);
  }
  if (run->task->cancelled() || !hasTurn(index)) return;
  saveToHistory();
  const Turn& turn = turns_[index];
  if (turn.error) {
    endConversation();
    setPhase(AssistantStatus::Phase::error);
    cue(SoundDesign::Sound::error);
  } else if (run->replaceWhenDone) {
    deliver(TextInserter::Mode::replace);
  } else if (runPlacement_ && autoPlace_ && latestResponse()) {
    turns_[index].response = text::trim(turns_[index].response);
    changedTurn(index);
    saveToHistory();
    deliver(*runPlacement_ == Placement::replace ? TextInserter::Mode::replace : TextInserter::Mode::insert);
  } else if (!isHeadless) {
    setPhase(AssistantStatus::Phase::ready);
    cue(SoundDesign::Sound::done);
    if (services_.speech && (services_.settings->speakAnswers() || isConversing_)) {
      services_.speech->speak(turn.response, turn.id);
    }
    if (isConversing_ && services_.speech && !services_.speech->speakingID()) listenForTurn();
  }
}

void OrbSession::closingStep(const std::shared_ptr<Run>& run) {
  if (run->generation != generation_ || !hasTurn(run->index) || !onAnswer) return;
  const Turn turn = turns_[run->index];
  onAnswer(turn);
}

// --- Events and approvals --------------------------------------------------------------

void OrbSession::apply(const AgentEvent& event, std::size_t index) {
  if (!hasTurn(index)) return;
  Turn& turn = turns_[index];
  if (const auto* e = event.as<AgentEvent::TextDelta>()) {
    if (placementSettled_) {
      turn.response += e->text;
      streamedIntoTurn(index);
    } else {
      placementBuffer_ += e->text;
      AutoPlacement::Split split = AutoPlacement::split(placementBuffer_);
      if (split.pending) return;
      placementSettled_ = true;
      runPlacement_ = split.placement;
      placementBuffer_.clear();
      turn.response += split.body;
      streamedIntoTurn(index);
    }
    if (!isHeadless && services_.status && services_.status->phase() != AssistantStatus::Phase::streaming)
      setPhase(AssistantStatus::Phase::streaming);
  } else if (const auto* e = event.as<AgentEvent::ToolStarted>()) {
    setPhase(AssistantStatus::Phase::thinking);
    turn.tools.push_back(ToolLog{e->call.id(), e->call.summary(), ToolLog::Status::running});
    streamedIntoTurn(index);
  } else if (const auto* e = event.as<AgentEvent::ToolFinished>()) {
    auto entry = std::find_if(turn.tools.begin(), turn.tools.end(),
                              [&](const ToolLog& log) { return log.id == e->call.id(); });
    if (entry != turn.tools.end()) {
      entry->status = e->isError ? ToolLog::Status::failed : ToolLog::Status::done;
      entry->ran = e->ran;
    }
    if (!e->isError && e->call.name() == "create_image") {
      constexpr std::string_view before = "Saved the picture to ";
      constexpr std::string_view after = ". It's shown";
      const std::size_t start = e->output.find(before);
      if (start != std::string::npos) {
        const std::size_t from = start + before.size();
        const std::size_t end = e->output.find(after, from);
        if (end != std::string::npos) turn.images.push_back(e->output.substr(from, end - from));
      }
    } else if (!e->isError && e->call.name() == "show_chart") {
      try {
        turn.charts.push_back(ChartSpec::fromArguments(e->call.arguments()));
      } catch (const std::exception&) {
        // A chart that does not read is left out.
      }
    }
    streamedIntoTurn(index);
  } else if (const auto* e = event.as<AgentEvent::WebSearch>()) {
    auto running = std::find_if(turn.tools.rbegin(), turn.tools.rend(), [](const ToolLog& log) {
      return log.summary == webSearchSummary && log.status == ToolLog::Status::running;
    });
    if (e->status == "completed") {
      if (running != turn.tools.rend()) {
        running->status = ToolLog::Status::done;
        streamedIntoTurn(index);
      }
    } else if (running == turn.tools.rend()) {
      setPhase(AssistantStatus::Phase::thinking);
      turn.tools.push_back(ToolLog{"web-" + std::to_string(turn.tools.size()), std::string(webSearchSummary),
                                   ToolLog::Status::running});
      streamedIntoTurn(index);
    }
  } else if (const auto* e = event.as<AgentEvent::Citations>()) {
    bool added = false;
    for (const Citation& citation : e->citations) {
      if (std::find(turn.citations.begin(), turn.citations.end(), citation) == turn.citations.end()) {
        turn.citations.push_back(citation);
        added = true;
      }
    }
    if (added) streamedIntoTurn(index);
  } else if (const auto* e = event.as<AgentEvent::Usage>()) {
    if (services_.usage) services_.usage->record(e->usage, runProvider_, !countedRequest_, now());
    countedRequest_ = true;
  }
}

void OrbSession::requestApproval(const ToolCall& call, std::uint64_t generation, std::function<void(bool)> resume,
                                 std::optional<std::string> detail) {
  // A run stopped meanwhile gets no card.
  if (generation != generation_ || isHeadless) {
    resume(false);
    return;
  }
  const AppSettings& settings = *services_.settings;
  if (settings.autoApproveTools() && settings.toolsEnabled() && orb::isStandardToolName(call.name())) {
    resume(true);
    return;
  }
  QPointer<OrbSession> self(this);
  pendingApproval_ = Approval{uuid::make(), call, [self, resume = std::move(resume)](bool allow) {
                                if (self && !self->isHeadless) self->setPhase(AssistantStatus::Phase::thinking);
                                resume(allow);
                              },
                              call.summary() + (detail ? "\nIn the calendar: " + *detail : std::string())};
  emit pendingApprovalChanged();
  setPhase(AssistantStatus::Phase::attention);
  cue(SoundDesign::Sound::attention);
}

void OrbSession::approve(bool allow) {
  if (!pendingApproval_) return;
  Approval approval = std::move(*pendingApproval_);
  pendingApproval_.reset();
  emit pendingApprovalChanged();
  if (approval.resolve) approval.resolve(allow);
}

// --- Record and history -------------------------------------------------------------------

ConversationRecord OrbSession::record() const {
  ConversationRecord out;
  out.id = conversationID_;
  out.created = created_;
  out.updated = now();
  out.appName = context_.appName;
  for (const Turn& turn : turns_) {
    ConversationRecord::Turn saved;
    saved.prompt = turn.prompt;
    saved.response = turn.response;
    saved.citations = turn.citations;
    saved.error = turn.error;
    if (!turn.images.empty()) saved.images = turn.images;
    if (!turn.charts.empty()) saved.charts = turn.charts;
    saved.assistant = turn.assistant;
    out.turns.push_back(std::move(saved));
  }
  out.lastResponseID = agentState_.responseID;
  out.provider = stateProvider_;
  if (project_) out.projectID = project_->id;
  return out;
}

void OrbSession::saveToHistory() {
  if (!services_.settings->saveHistory() || turns_.empty() || !services_.history) return;
  services_.history->save(record());
}

std::optional<std::string> OrbSession::latestResponse() const {
  if (turns_.empty() || turns_.back().response.empty()) return std::nullopt;
  return turns_.back().response;
}

void OrbSession::present(const std::string& prompt, const std::string& response) {
  Turn turn;
  turn.id = uuid::make();
  turn.prompt = prompt;
  turn.response = response;
  appendTurn(std::move(turn));
  setPhase(AssistantStatus::Phase::ready);
  cue(SoundDesign::Sound::done);
}

// --- Tools and instructions ---------------------------------------------------------------------

PromptContext OrbSession::contextForFirstTurn(Provider provider) const {
  PromptContext context = context_.promptContext(false);
  if (includeFiles_ && fileLines_) context.selectedFiles = *fileLines_;
  if (!includeSelection_) context.selectedText.reset();
  const std::size_t limit =
      provider == Provider::appleIntelligence && services_.settings->appleModel() == "on-device"
          ? OrbInstructions::onDeviceContextLimit
          : OrbInstructions::contextLimit;
  if (context.selectedText && context.selectedText->size() > limit &&
      text::graphemeCount(*context.selectedText) > limit) {
    context.selectedText = text::graphemePrefix(*context.selectedText, limit) +
                           std::string(OrbInstructions::selectionCutMarker);
  }
  if (!includeWindowInfo_) {
    context.appName.reset();
    context.windowTitle.reset();
  }
  if (includePage_ && page_) {
    context.pageTitle = page_->title;
    context.pageURL = page_->url;
    context.pageText = OrbInstructions::cut(page_->text, limit);
  }
  return context;
}

void OrbSession::currentProjectBlock(std::function<void(std::optional<std::string>)> done) {
  if (!project_) {
    done(std::nullopt);
    return;
  }
  if (projectBlock_) {
    done(projectBlock_);
    return;
  }
  QPointer<OrbSession> self(this);
  Project project = *project_;
  runDetached([self, project, done = std::move(done)] {
    auto files = std::make_shared<std::vector<Project::FileText>>(OrbInstructions::readProjectFiles(project.files));
    postToGui([self, project, files, done] {
      if (!self) return;
      std::string block = project.promptBlock(*files, OrbInstructions::projectBudget);
      // Kept only while the conversation is still on the same project.
      if (self->project_ && self->project_->id == project.id) self->projectBlock_ = block;
      done(std::move(block));
    });
  });
}

}  // namespace velmo
