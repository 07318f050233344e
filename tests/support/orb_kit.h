// Test kit for orb sessions: a scripted model backend and a complete set of
// session services on stores of their own in a private folder, with the cues,
// toasts, clipboard and insertions recorded. Header only (used by the app
// tests and the orb benchmark).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/avatar/avatar_stage.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/history/history_library.h"
#include "app/orb/orb_session.h"
#include "app/providers/usage_store.h"
#include "app/quick/sticky_note_store.h"
#include "app/search/memory_store.h"
#include "app/voice/speech_player.h"
#include "app/voice/voice_recorder.h"
#include "core/backends.h"
#include "core/dates.h"
#include "core/history.h"
#include "platform/user_defaults.h"
#include "qt/wait_until.h"

namespace velmo::test {

// Processes events until `done` holds or `limit` passes; the result of `done`.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return velmo::testing::waitUntil(std::move(done), limit);
}

// A saved chat of `turns` turns, each a one-line question ("How does part N
// of the system work?") and a Markdown answer of about `answerLength`
// characters that names its part: a paragraph with inline styles, a short
// list, then plain paragraphs.
inline ConversationRecord savedChat(int turns, std::size_t answerLength = 600) {
  ConversationRecord record;
  record.id = "6F1A4C2E-0B7D-4E59-9A3C-2D8E5F7A1B90";
  record.created = record.updated = dates::now();
  for (int n = 0; n < turns; ++n) {
    const std::string part = std::to_string(n);
    ConversationRecord::Turn turn;
    turn.prompt = "How does part " + part + " of the system work?";
    turn.response = "Part " + part +
                    " works in **three** steps: it reads `settings.json`, checks each value and keeps what it "
                    "knows.\n\n- the *first* step reads\n- the second checks\n- the third keeps\n";
    for (int p = 1; turn.response.size() < answerLength; ++p)
      turn.response += "\nParagraph " + std::to_string(p) + " of part " + part +
                       " goes on in plain sentences, with a comma here and there, so that it wraps over a few lines "
                       "in the orb.\n";
    record.turns.push_back(std::move(turn));
  }
  return record;
}

// A model backend that answers each turn with the next script (the last one
// repeats) and keeps every request it got.
class ScriptedBackend : public ModelBackend {
 public:
  struct Script {
    std::vector<BackendEvent> events;
    // Thrown after the events instead of a normal end.
    std::exception_ptr error{};
    // The stream waits before this event until release() (or a stop).
    std::optional<std::size_t> holdBefore{};
  };

  explicit ScriptedBackend(std::vector<Script> scripts, bool stateful = false)
      : state_(std::make_shared<State>()), stateful_(stateful) {
    state_->scripts = std::move(scripts);
  }

  // A plain answer in the given pieces, with a finished event.
  static Script answer(const std::vector<std::string>& pieces, std::optional<std::string> responseID = std::nullopt) {
    Script script;
    for (const auto& piece : pieces) script.events.push_back(BackendEvent::textDelta(piece));
    script.events.push_back(BackendEvent::finished(std::move(responseID)));
    return script;
  }
  static Script failure(std::exception_ptr error, std::vector<BackendEvent> before = {}) {
    Script script;
    script.events = std::move(before);
    script.error = std::move(error);
    return script;
  }

  bool isStateful() const override { return stateful_; }

  BackendStream streamTurn(TurnRequest request) override {
    Script script;
    {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back(request);
      const std::size_t n = state_->requests.size() - 1;
      script = state_->scripts.empty() ? Script{}
                                       : state_->scripts[std::min(n, state_->scripts.size() - 1)];
    }
    auto state = state_;
    return BackendStream::make([script, state](BackendStream::Sink& sink) {
      for (std::size_t i = 0; i < script.events.size(); ++i) {
        if (script.holdBefore && *script.holdBefore == i) {
          {
            std::lock_guard lock(state->mutex);
            state->holding = true;
          }
          state->changed.notify_all();
          std::unique_lock lock(state->mutex);
          state->changed.wait(lock, sink.stopToken(), [&] { return state->released; });
          state->holding = false;
          if (sink.stopRequested()) return;
        }
        if (!sink.yield(script.events[i])) return;
      }
      if (script.error) std::rethrow_exception(script.error);
    });
  }

  std::vector<TurnRequest> requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
  }
  std::size_t requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
  }
  bool holding() const {
    std::lock_guard lock(state_->mutex);
    return state_->holding;
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<Script> scripts;
    std::vector<TurnRequest> requests;
    bool holding = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
  bool stateful_;
};

// Everything an orb session uses, private to one test.
class OrbKit {
 public:
  explicit OrbKit(const std::string& root)
      : root_(prepared(root)),
        settings(UserDefaults(root + "/defaults.json"), root),
        usage(root + "/Usage.json"),
        memory(root + "/Memory.json", [this] { return settings.memoryEnabled(); }),
        history(root + "/History"),
        avatar(&settings),
        stickyNotes(root + "/StickyNotes.json") {
    setup.openAIKey = "sk-test";
    setup.openRouterKey = "or-test";
    setup.localServerURL = "http://127.0.0.1:9/v1";
    setup.localModel = "local-model";
  }

  // The session services, all on this kit.
  OrbServices services() {
    OrbServices s;
    s.settings = &settings;
    s.status = &status;
    s.usage = &usage;
    s.memory = &memory;
    s.history = &history;
    s.avatar = &avatar;
    s.speech = &speech;
    s.stickyNotes = &stickyNotes;
    s.playCue = [this](SoundDesign::Sound sound) { cues.push_back(sound); };
    s.providerSetup = [this] { return setup; };
    s.isReady = [this](Provider provider, const ProviderSetup& setup) {
      if (auto forced = readiness.find(provider); forced != readiness.end()) return forced->second;
      return ProviderAccess::isReady(provider, setup);
    };
    s.notReadySentence = &OrbServices::notReadySentenceFor;
    s.backend = [this](Provider provider, const ProviderSetup& setup,
                       std::stop_token stop) -> std::shared_ptr<ModelBackend> {
      // A comparison asks for its backends from several workers at once.
      std::lock_guard lock(backendMutex);
      backendProviders.push_back(provider);
      if (auto found = backends.find(provider); found != backends.end()) return found->second;
      if (backend) return backend;
      return ProviderAccess::backend(provider, setup, std::move(stop));
    };
    s.enabledSkills = [this] { return skills; };
    s.serverTools = [this](std::function<void(OrbServices::Tools)> done) {
      ++serverToolRequests;
      done(serverTools);
    };
    s.serverToolsLeftOut = [this](const OrbServices::Tools& tools) { leftOutTools.push_back(tools); };
    s.windowJPEG = [this](const CapturedContext&, std::function<void(std::optional<std::string>)> done) {
      ++screenshotRequests;
      done(screenshot);
    };
    s.readPage = [this](std::int64_t pid, const std::string&, std::function<void(std::optional<PageReader::Page>)> done) {
      pageRequests.push_back(pid);
      done(page);
    };
    s.accessibilityTrusted = [this] { return trusted; };
    s.notesAppAvailable = [] { return true; };
    s.ownProcessID = ownPID;
    s.now = [this] { return now; };
    s.locale = "en_US";
    s.timeZone = "Europe/Stockholm";
    s.makeRecorder = [] { return std::make_unique<VoiceRecorder>(); };
    s.transcribe = [](const std::string&, std::function<void(std::string)>,
                      std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
      done(std::nullopt, std::string("no transcription in tests"));
    };
    s.showSearchPanel = [this] { ++searchPanelShown; };
    s.showStickyNotes = [this](std::optional<std::string>, std::optional<StickyNote::Color>, bool) {
      ++stickyPanelShown;
    };
    s.openCanvas = [this](const std::string& text, const std::optional<CapturedContext>&) {
      canvasTexts.push_back(text);
    };
    s.insertText = [this](std::string text, CapturedContext, TextInserter::Mode mode,
                          std::function<void(TextInserter::Outcome)> done) {
      insertions.push_back({std::move(text), mode});
      done(insertOutcome);
    };
    s.copyToClipboard = [this](const std::string& text) { clipboard = text; };
    s.showToast = [this](const std::string& text, const std::string&, double) { toasts.push_back(text); };
    return s;
  }

  const std::string& root() const { return root_; }

  static std::string prepared(const std::string& root) {
    std::filesystem::create_directories(root);
    return root;
  }

  std::string root_;
  AppSettings settings;
  AssistantStatus status;
  UsageStore usage;
  MemoryStore memory;
  HistoryLibrary history;
  AvatarStage avatar;
  SpeechPlayer speech;
  StickyNoteStore stickyNotes;

  ProviderSetup setup;
  std::map<Provider, bool> readiness;
  std::shared_ptr<ModelBackend> backend;
  std::map<Provider, std::shared_ptr<ModelBackend>> backends;
  std::mutex backendMutex;
  std::vector<Provider> backendProviders;
  std::vector<Skill> skills;
  OrbServices::Tools serverTools;
  int serverToolRequests = 0;
  std::vector<OrbServices::Tools> leftOutTools;  // what each question had no room for
  std::optional<std::string> screenshot;
  int screenshotRequests = 0;
  std::optional<PageReader::Page> page;
  std::vector<std::int64_t> pageRequests;
  bool trusted = true;
  std::int64_t ownPID = 4242;
  // 2025-03-14 13:05:00 UTC, a Friday.
  dates::TimePoint now = dates::fromUnixSeconds(1741957500);
  std::vector<SoundDesign::Sound> cues;
  std::vector<std::string> toasts;
  std::optional<std::string> clipboard;
  struct Insertion {
    std::string text;
    TextInserter::Mode mode;
  };
  std::vector<Insertion> insertions;
  TextInserter::Outcome insertOutcome = TextInserter::Outcome::pasted;
  int searchPanelShown = 0;
  int stickyPanelShown = 0;
  std::vector<std::string> canvasTexts;
};

}  // namespace velmo::test
