#include "app/meetings/meeting_capture.h"

#include <stdexcept>

// The seam's real parts: the sound server's captures and the live recogniser.
#include "app/meetings/live_transcriber.h"
#include "platform/microphone_capture.h"
#include "platform/system_audio_tap.h"

namespace velmo {

namespace {

class RecognizerTranscriber : public MeetingTranscriber {
 public:
  void start(const std::string& language, const std::vector<std::string>& vocabulary, OnResult onResult) override {
    transcriber_.start(language, vocabulary, [onResult = std::move(onResult)](std::string text, bool isFinal,
                                                                               double start) {
      onResult(text, isFinal, start);
    });
  }
  void feed(const AudioBlock& block) override { transcriber_.feed(block); }
  void finish() override { transcriber_.finish(); }
  double pendingSeconds() const override { return transcriber_.pendingSeconds(); }
  AudioBlock takeUnheard() override { return transcriber_.takeUnheard(); }

 private:
  LiveTranscriber transcriber_;
};

class SoundServerMicrophone : public MeetingMicrophone {
 public:
  void start(OnBuffer onBuffer, CaptureOptions options) override {
    capture_.start([onBuffer = std::move(onBuffer)](AudioBlock block) { onBuffer(block); }, std::move(options));
  }
  void stop() override { capture_.stop(); }

 private:
  MicrophoneCapture capture_;
};

class SoundServerCallAudio : public MeetingCallAudio {
 public:
  void start(std::vector<std::uint32_t> processes, std::string app, OnBuffer onBuffer,
             CaptureOptions options) override {
    tap_.start(
        std::move(processes), [onBuffer = std::move(onBuffer)](AudioBlock block) { onBuffer(block); }, std::move(app),
        std::move(options));
  }
  void follow(const std::string& app) override { tap_.follow(app); }
  void stop() override { tap_.stop(); }

 private:
  SystemAudioTap tap_;
};

}  // namespace

std::unique_ptr<MeetingTranscriber> makeLiveTranscriber() { return std::make_unique<RecognizerTranscriber>(); }
std::shared_ptr<MeetingMicrophone> makeMicrophoneCapture() { return std::make_shared<SoundServerMicrophone>(); }
std::shared_ptr<MeetingCallAudio> makeSystemAudioTap() { return std::make_shared<SoundServerCallAudio>(); }

}  // namespace velmo
