// OrbSession: one conversation of the orb. It holds what the orb shows (the
// turns, the context switches, the running state, a pending approval), the
// conversation as the model sees it, and the operations that steer it:
// sending a question, stopping, a new chat, reopening a saved chat, text
// actions, "/" and "@" commands, model comparison, voice input and putting
// an answer back into the app the user came from.
//
// The session lives on the GUI thread and never waits there. A model turn
// gathers its inputs on the GUI thread (waiting for the window screenshot,
// the tool servers and the project files through callbacks), then runs the
// agent loop on a worker thread of its own; every event of the loop comes
// back as a queued call and is applied here, in order. A tool call that
// needs approval suspends the worker until the GUI answers it through
// approve(). stop() bumps the run generation: whatever an older run still
// reports afterwards changes nothing.
//
// Every published field has its own change signal; turnChanged(index) says
// that one turn's content changed, turnsChanged() that the list itself did.
// What a model's streamed events change in a turn is told at most once a
// frame (kTurnFrameMs), after the queued events of a wake-up are all
// applied: a burst of thousands of pieces makes one view update a frame, not
// one per piece. The end of a run tells what is still untold at once; other
// changes of a turn are told as they are made.
//
// Sessions without a panel (routines) set isHeadless: they change no status,
// play no cue, never search the web, never type into apps, never read aloud,
// and decline every approval.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/assistant_status.h"
#include "app/foundation/text_inserter.h"
#include "app/model/captured_context.h"
#include "app/orb/page_reader.h"
#include "app/providers/provider_access.h"
#include "app/voice/silence_watch.h"
#include "core/agent.h"
#include "core/backends.h"
#include "core/chart_tool.h"
#include "core/dates.h"
#include "core/history.h"
#include "core/placement.h"
#include "core/prompts.h"
#include "core/skills.h"
#include "core/slash_commands.h"
#include "core/sound_design.h"
#include "core/spaces.h"
#include "core/sticky_notes.h"
#include "core/tool_call.h"

namespace velmo {

class AppSettings;
class AvatarStage;
class HistoryLibrary;
class MemoryStore;
class SpeechPlayer;
class StickyNoteStore;
class UsageStore;
class VoiceRecorder;
namespace Transcription {
struct Live;
}

// Everything a session uses of the rest of the app. standard() gives the
// running app's shared objects; tests fill in their own.
struct OrbServices {
  using Tools = std::vector<std::shared_ptr<const AgentTool>>;

  AppSettings* settings = nullptr;
  AssistantStatus* status = nullptr;
  UsageStore* usage = nullptr;
  MemoryStore* memory = nullptr;
  HistoryLibrary* history = nullptr;
  AvatarStage* avatar = nullptr;
  SpeechPlayer* speech = nullptr;
  StickyNoteStore* stickyNotes = nullptr;

  std::function<void(SoundDesign::Sound)> playCue;

  // The keys, settings and sign-in at this moment (GUI thread).
  std::function<ProviderSetup()> providerSetup;
  std::function<bool(Provider, const ProviderSetup&)> isReady;
  // The sentence that refuses a question to a provider that is not ready.
  std::function<std::string(Provider, const ProviderSetup&)> notReadySentence;
  // A new backend; called on the run's worker thread.
  std::function<std::shared_ptr<ModelBackend>(Provider, const ProviderSetup&, std::stop_token)> backend;

  std::function<std::vector<Skill>()> enabledSkills;
  // The connected tool servers' tools, handed over on the GUI thread.
  std::function<void(std::function<void(Tools)>)> serverTools;
  // Told which of them a question had no room for (GUI thread).
  std::function<void(const Tools& leftOut)> serverToolsLeftOut;
  // A JPEG of the context's window, or nothing, handed over on the GUI thread.
  std::function<void(const CapturedContext&, std::function<void(std::optional<std::string>)>)> windowJPEG;
  // The page or document of a process, or nothing, handed over on the GUI thread.
  std::function<void(std::int64_t pid, const std::string& windowTitle,
                     std::function<void(std::optional<PageReader::Page>)>)>
      readPage;
  std::function<bool()> accessibilityTrusted;
  // Whether the notes app can be reached now (answered without waiting).
  std::function<bool()> notesAppAvailable;
  std::int64_t ownProcessID = 0;

  // The clock, locale and time zone of the "Now:" line (empty: the system's).
  std::function<dates::TimePoint()> now;
  std::string locale;
  std::string timeZone;

  std::function<std::unique_ptr<VoiceRecorder>()> makeRecorder;
  // Transcribes a recording: notes, then the text or the sentence for the user.
  std::function<void(const std::string& file, std::function<void(std::string)> onNote,
                     std::function<void(std::optional<std::string> text, std::optional<std::string> error)>)>
      transcribe;
  // Loads the on-device model while the question is spoken, so the text is
  // there sooner after the stop.
  std::function<void()> prepareTranscription;
  // Why speech cannot become text now (Transcription::refusal), said
  // before anything is recorded.
  std::function<std::optional<std::string>()> transcriptionRefusal;
  // Recognition while the question is spoken, fed the recorder's samples,
  // where the engine allows it; nothing otherwise (the recording is then
  // transcribed after the stop).
  std::function<std::shared_ptr<Transcription::Live>()> startLive;
  // The live text once the audio has ended, or the error that stopped it,
  // on the GUI thread.
  std::function<void(std::shared_ptr<Transcription::Live>,
                     std::function<void(std::optional<std::string> text, std::optional<std::string> error)>)>
      finishLive;

  std::function<void()> showSearchPanel;
  std::function<void(std::optional<std::string> draft, std::optional<StickyNote::Color>, bool dictate)> showStickyNotes;
  std::function<void(const std::string& text, const std::optional<CapturedContext>&)> openCanvas;

  // Answer delivery: typing into the captured app, the clipboard and toasts.
  std::function<void(std::string text, CapturedContext context, TextInserter::Mode mode,
                     std::function<void(TextInserter::Outcome)> done)>
      insertText;
  std::function<void(const std::string& text)> copyToClipboard;
  std::function<void(const std::string& text, const std::string& symbol, double seconds)> showToast;
  // Asks the keyring to unlock (it may ask for the password).
  std::function<void()> unlockKeyring;

  static OrbServices standard();
  // The sentence that refuses a provider that is not ready: the provider's
  // own, or for a ChatGPT session without the plan, the plan's.
  static std::string notReadySentenceFor(Provider provider, const ProviderSetup& setup);
};

class OrbSession : public QObject {
  Q_OBJECT

 public:
  // The shortest time between two tellings of a turn's changes: a frame.
  static constexpr int kTurnFrameMs = 16;

  // One tool call or web search of a turn.
  struct ToolLog {
    enum class Status { running, done, failed };
    std::string id;       // the call's id, or "web-<n>" for a web search
    std::string summary;  // the line shown to the user
    Status status = Status::running;
    // The tool itself ran (not declined, not unknown): what a failed turn
    // still shows as done.
    bool ran = false;
    friend bool operator==(const ToolLog&, const ToolLog&) = default;
  };

  // One model's answer in a comparison.
  struct Alternative {
    std::string id;
    std::string label;
    std::string response;
    std::optional<std::string> error;
    bool isRunning = true;
    bool counted = false;
    friend bool operator==(const Alternative&, const Alternative&) = default;
  };

  // One question and its answer as the orb shows it.
  struct Turn {
    std::string id;
    std::string prompt;    // the label shown, not necessarily what the model got
    std::string response;  // without a leading placement marker
    std::vector<ToolLog> tools;
    std::vector<Citation> citations;
    std::optional<std::string> error;
    // The error is that the model's server could not be reached (no network
    // yet, the local server not running): the same question may work later.
    bool unreachable = false;
    // The error is that the provider's key is saved in a keyring that stayed
    // locked: the orb offers to unlock it.
    bool keyringLocked = false;
    std::vector<std::string> images;  // picture file paths
    std::vector<ChartSpec> charts;
    std::optional<std::string> assistant;  // the @-assistant that answered
    std::vector<Alternative> alternatives;
  };

  // A tool call waiting for the user's decision.
  struct Approval {
    std::string id;
    ToolCall call;
    std::function<void(bool)> resolve;
    // What the card shows: the call's summary, and for a call that changes
    // an existing calendar event, that event as the calendar holds it.
    std::string summary;
  };

  // The texts of the session, used as they stand.
  static constexpr std::string_view rememberedPrefix = "Got it. I'll remember that ";
  static constexpr std::string_view rememberedReply = "Got it. I'll remember that.";
  static constexpr std::string_view webSearchSummary = "Searching the web";
  static constexpr int maxToolRounds = 16;
  // A spoken conversation ends after this many turns in a row without words.
  static constexpr int kTurnsWithoutWords = 3;
  static constexpr std::string_view noWordsHeard =
      "Ended the conversation: no words were heard in three tries.";

  explicit OrbSession(CapturedContext context, OrbServices services = OrbServices::standard(),
                      QObject* parent = nullptr);
  ~OrbSession() override;

  const CapturedContext& context() const { return context_; }
  const OrbServices& services() const { return services_; }
  VoiceRecorder& recorder() const { return *recorder_; }

  // --- Published state -------------------------------------------------------
  const std::string& draft() const { return draft_; }
  void setDraft(std::string draft);
  bool includeSelection() const { return includeSelection_; }
  void setIncludeSelection(bool on);
  bool includeScreenshot() const { return includeScreenshot_; }
  void setIncludeScreenshot(bool on);
  const std::optional<PageReader::Page>& page() const { return page_; }
  void setPage(std::optional<PageReader::Page> page);
  bool includePage() const { return includePage_; }
  void setIncludePage(bool on);
  const std::optional<std::string>& attachedImage() const { return attachedImage_; }
  void setAttachedImage(std::optional<std::string> jpeg);
  bool includeWindowInfo() const { return includeWindowInfo_; }
  void setIncludeWindowInfo(bool on);
  bool includeFiles() const { return includeFiles_; }
  void setIncludeFiles(bool on);
  bool autoPlace() const { return autoPlace_; }
  void setAutoPlace(bool on);
  bool showingHistory() const { return showingHistory_; }
  void setShowingHistory(bool on);
  const std::optional<Assistant>& assistant() const { return assistant_; }
  // Also puts the assistant on the avatar's stage.
  void setAssistant(std::optional<Assistant> assistant);
  const std::optional<Project>& project() const { return project_; }
  // Also forgets the project block built for the conversation.
  void setProject(std::optional<Project> project);
  const std::vector<Turn>& turns() const { return turns_; }
  bool isRunning() const { return isRunning_; }
  bool isTranscribing() const { return isTranscribing_; }
  const std::optional<std::string>& transcriptionNote() const { return transcriptionNote_; }
  // The last voice failure, or a notice about a command.
  const std::optional<std::string>& voiceError() const { return voiceError_; }
  const std::optional<Approval>& pendingApproval() const { return pendingApproval_; }
  bool isStartingRecording() const { return isStartingRecording_; }
  bool isConversing() const { return isConversing_; }
  // The recorder records or is starting to.
  bool isListening() const;

  // Set by the owner right after creation.
  std::function<void()> onFinish;                // done with the panel (closes the orb)
  std::function<void(const Turn&)> onAnswer;     // every finished or refused turn
  // The window screenshot taken when the orb was summoned, before it covered
  // the window; the first turn asks it instead of taking a new one.
  std::function<void(std::function<void(std::optional<std::string>)>)> summonScreenshot;
  bool isHeadless = false;

  // --- The conversation turn -------------------------------------------------
  // Starts one model turn: `prompt` goes to the model, `label` is shown as
  // the question; `replaceWhenDone` types the answer over the selection in
  // the source app. Nothing happens while a turn runs.
  void send(const std::string& prompt, const std::string& label, bool replaceWhenDone = false);

  // The conversation as the model sees it, and the provider of its last run.
  const AgentState& agentState() {
    fillOpenedTranscript();
    return agentState_;
  }
  const std::optional<Provider>& stateProvider() const { return stateProvider_; }
  const std::string& conversationID() const { return conversationID_; }
  dates::TimePoint created() const { return created_; }

  // --- Events and approvals --------------------------------------------------
  // Answers the pending approval (true runs the call); nothing without one.
  void approve(bool allow);

  // --- Record and history ----------------------------------------------------
  // The saved-chat form of the conversation, made now.
  ConversationRecord record() const;
  // The last turn's answer; nothing when there are no turns or it is empty.
  std::optional<std::string> latestResponse() const;
  // Shows a finished question and answer without asking a model.
  void present(const std::string& prompt, const std::string& response);

  // --- Controls --------------------------------------------------------------
  void stop();
  void startNewChat();
  // Shows and continues a saved chat.
  void open(const ConversationRecord& record);
  // Runs a saved text action on `text`, or on the captured selection.
  void run(const SelectionAction& action, const std::optional<std::string>& text = std::nullopt);
  // Reads the page or document of the captured app in the background.
  void loadPage();

  // --- Model comparison ------------------------------------------------------
  void compare(const std::string& question);
  // Keeps one alternative as the turn's answer.
  void choose(const Alternative& alternative, const Turn& turn);
  // Asks the session's own model for one answer made of the alternatives.
  void merge(const Turn& turn);

  // --- Commands ----------------------------------------------------------------
  // Sends the draft as a question, or runs the "/" or "@" command it names.
  void submitDraft();
  // The "/" list, built on first use and kept for the session.
  const std::vector<SlashCommand>& slashCommands();
  // The "@" list, from the settings as they are now.
  std::vector<SlashCommand> assistantCommands() const;
  void runCommand(const SlashCommand& command, const std::string& argument);

  // --- Voice -------------------------------------------------------------------
  void startRecording();
  void finishRecording(bool send);
  void beginConversation();
  void endConversation();
  void listenForTurn();
  void toggleSpeech(const Turn& turn);
  // Shows a notice where voice errors show (the shell's quick-action hint).
  void showVoiceError(std::optional<std::string> text) { setVoiceError(std::move(text)); }

  // --- Delivery ------------------------------------------------------------------
  // Puts the latest answer into the source app (or on the clipboard).
  void deliver(TextInserter::Mode mode);

  // The first turn's context after the switches and limits (also used by
  // model comparison). The selected files' lines are there once they are
  // described (areFilesDescribed()).
  PromptContext contextForFirstTurn(Provider provider) const;
  // The selected files (the first 100) are described in the background when
  // the session is made, as looking at them may wait on the disk; a send
  // that includes them waits for it, without blocking the event loop.
  bool areFilesDescribed() const { return fileLines_.has_value(); }

 signals:
  void draftChanged();
  void includeSelectionChanged();
  void includeScreenshotChanged();
  void pageChanged();
  void includePageChanged();
  void attachedImageChanged();
  void includeWindowInfoChanged();
  void includeFilesChanged();
  void autoPlaceChanged();
  void showingHistoryChanged();
  void assistantChanged();
  void projectChanged();
  void turnsChanged();
  void turnChanged(int index);
  void isRunningChanged();
  void isTranscribingChanged();
  void transcriptionNoteChanged();
  void voiceErrorChanged();
  void pendingApprovalChanged();
  void isStartingRecordingChanged();
  void isConversingChanged();
  void isListeningChanged();
  // A model turn's worker has ended and what it gave was applied (or
  // dropped, after a stop).
  void runSettled();

 private:
  struct Run;
  struct Task;
  struct RunResult;

  // Turn machinery.
  void setRunning(bool running);
  void setPhase(AssistantStatus::Phase phase);
  void cue(SoundDesign::Sound sound);
  void appendTurn(Turn turn);
  // A turn changed: told at once, or, for what streamed events changed, at
  // the next frame.
  void changedTurn(std::size_t index);
  void streamedIntoTurn(std::size_t index);
  // Tells the views of the turns streamed into since they were last told.
  void tellTurnChanges();
  bool hasTurn(std::size_t index) const { return index < turns_.size(); }
  void setVoiceError(std::optional<std::string> text);
  void setTranscriptionNote(std::optional<std::string> note);
  void setTranscribing(bool on);
  void setStartingRecording(bool on);
  void setConversing(bool on);
  void resetSwitches();
  dates::TimePoint now() const;

  void describeFiles();
  // Runs `then` from the event loop once the files the turn may need are
  // described.
  void afterFilesDescribed(std::function<void()> then);
  void runGatherContext(const std::shared_ptr<Run>& run);
  void runGatherTools(const std::shared_ptr<Run>& run, TranscriptItem userItem);
  void runGatherProject(const std::shared_ptr<Run>& run, TranscriptItem userItem, std::vector<std::string> blocks,
                        OrbServices::Tools tools, bool fileTools, std::vector<Skill> skills, bool webSearch);
  void runStartAgent(const std::shared_ptr<Run>& run, TranscriptItem userItem, std::string instructions,
                     OrbServices::Tools tools, bool webSearch);
  void runFinished(const std::shared_ptr<Run>& run, std::shared_ptr<RunResult> result);
  void endBlock(const std::shared_ptr<Run>& run);
  void closingStep(const std::shared_ptr<Run>& run);

  void apply(const AgentEvent& event, std::size_t index);
  void requestApproval(const ToolCall& call, std::uint64_t generation, std::function<void(bool)> resume,
                       std::optional<std::string> detail = std::nullopt);
  void saveToHistory();
  // The project block of the conversation, built once (reads the files off
  // the GUI thread); nothing without a project.
  void currentProjectBlock(std::function<void(std::optional<std::string>)> done);

  // Comparison.
  void compareFinished(const std::shared_ptr<Task>& task);
  void receive(const AgentEvent& event, std::size_t slot, std::size_t index, const std::string& turnID,
               Provider provider);

  // Commands.
  std::vector<SlashCommand> makeSlashCommands() const;
  void stickNote(const std::string& argument);
  void switchProject(const std::string& name);
  void appendFinishedTurn(std::string prompt, std::string response);

  // Voice.
  // `waited`: the seconds since the last tick by the clock.
  void silenceTick(double waited);
  // The recording lost its microphone: what was heard goes into the prompt
  // field unsent, and a conversation ends.
  void microphoneLost();
  // A conversation's turn gave no words: listen again, or after too many
  // in a row end the conversation saying so.
  void turnWithoutWords();
  void startLive();
  void dropLive();
  // Turns the recording into the prompt's text; `heard` is the text live
  // recognition already has.
  void transcribeRecording(const std::string& path, bool send, std::optional<std::string> heard = std::nullopt);

  CapturedContext context_;
  OrbServices services_;
  std::unique_ptr<VoiceRecorder> recorder_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Task> voiceTask_;
  // Recognition of the recording under way, when the engine hears live audio.
  std::shared_ptr<Transcription::Live> live_;

  std::string draft_;
  bool includeSelection_ = false;
  bool includeScreenshot_ = false;
  std::optional<PageReader::Page> page_;
  bool includePage_ = false;
  std::optional<std::string> attachedImage_;
  bool includeWindowInfo_ = false;
  bool includeFiles_ = false;
  std::optional<std::vector<std::string>> fileLines_;
  std::vector<std::function<void()>> waitingForFiles_;
  bool autoPlace_ = false;
  bool showingHistory_ = false;
  std::optional<Assistant> assistant_;
  std::optional<Project> project_;
  std::optional<std::string> projectBlock_;
  std::vector<Turn> turns_;
  // Turns changed and not told yet, the frame that tells them, and when the
  // last one did.
  std::vector<std::size_t> untoldTurns_;
  QTimer* turnFrame_ = nullptr;
  QElapsedTimer lastTold_;
  bool isRunning_ = false;
  bool isTranscribing_ = false;
  std::optional<std::string> transcriptionNote_;
  std::optional<std::string> voiceError_;
  std::optional<Approval> pendingApproval_;

  void fillOpenedTranscript();

  std::string conversationID_;
  dates::TimePoint created_;
  AgentState agentState_;
  // The turns of a saved chat just opened whose transcript items are not
  // made yet: they would be a second copy of every text, so they are made
  // from the turns when a question first needs them.
  std::size_t openedTurns_ = 0;
  std::optional<Provider> stateProvider_;
  std::shared_ptr<Task> task_;
  // Every worker thread the session started, with the task that stops it: the
  // session ends them before it goes, so none outlives what it works for.
  struct Worker {
    std::shared_ptr<Task> task;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Worker> workers_;
  void startWorker(const std::shared_ptr<Task>& task, std::function<void()> body);
  Provider runProvider_ = Provider::openAI;
  // The running turn's conversation as far as its tools got (Agent's
  // progress): what a failure or a stop keeps of it.
  std::optional<AgentState> runProgress_;
  bool countedRequest_ = false;
  std::string placementBuffer_;
  bool placementSettled_ = true;
  std::optional<Placement> runPlacement_;

  bool isStartingRecording_ = false;
  std::optional<bool> finishWhenStarted_;
  bool isConversing_ = false;
  QMetaObject::Connection conversationWatch_;
  std::shared_ptr<Task> silenceWatch_;
  SilenceWatch silence_;  // the counting of the current listening turn
  int turnsWithoutWords_ = 0;  // in a row, in the conversation under way

  std::optional<std::vector<SlashCommand>> slashCommands_;
};

}  // namespace velmo
