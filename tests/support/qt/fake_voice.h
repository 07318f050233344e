// A microphone and a transcriber that answer when the test says so, for the
// dictated sticky notes' tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/quick/note_dictation.h"
#include "app/voice/voice_recorder.h"

namespace velmo::testing {

class FakeRecorder : public VoiceRecorder {
 public:
  void start(std::function<void(std::optional<std::string>)> done) override {
    ++starts;
    pending = std::move(done);
  }
  // Completes the start under way: recording, or the failure.
  void comeUp(std::optional<std::string> failure = std::nullopt) {
    auto done = std::move(pending);
    pending = nullptr;
    if (!failure) setRecording(true);
    if (done) done(failure);
  }
  std::optional<std::string> stop() override {
    if (!isRecording()) return std::nullopt;
    setRecording(false);
    if (tooShort) return std::nullopt;
    return "/tmp/velmo-fake-recording-" + std::to_string(starts) + ".m4a";
  }
  void cancel() override {
    ++cancels;
    setRecording(false);
  }
  void reachLimit() {
    if (onLimitReached) onLimitReached();
  }
  void loseInput() {
    if (onInputLost) onInputLost();
  }

  std::function<void(std::optional<std::string>)> pending;
  int starts = 0;
  int cancels = 0;
  bool tooShort = false;
};

// A dictation on a FakeRecorder whose transcripts the test hands out.
struct FakeVoice {
  struct Transcript {
    std::string file;
    std::function<void(std::optional<std::string>, std::optional<std::string>)> done;
  };

  FakeVoice() {
    recorder = new FakeRecorder;
    NoteDictation::Services services;
    services.transcribe = [this](const std::string& file, auto done) { transcripts.push_back({file, done}); };
    services.playCue = [](SoundDesign::Sound) {};
    services.stopReadAloud = [] {};
    services.removeFile = [](const std::string&) {};
    dictation = std::make_unique<NoteDictation>(recorder, services);
  }
  // Records with the dictation that was started, stops, and hands out `text`.
  void finish(const std::string& text) {
    if (recorder->pending) recorder->comeUp();
    dictation->stop();
    if (transcripts.empty()) return;
    Transcript t = transcripts.front();
    transcripts.erase(transcripts.begin());
    t.done(text, std::nullopt);
  }

  FakeRecorder* recorder;
  std::unique_ptr<NoteDictation> dictation;
  std::vector<Transcript> transcripts;
};

}  // namespace velmo::testing
