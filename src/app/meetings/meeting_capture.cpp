#include "app/meetings/meeting_capture.h"

#include <stdexcept>

// The sound server's captures and the live recogniser, where this build has
// them; where one is missing, notes say so plainly instead of pretending to
// listen.
#if __has_include("platform/system_audio_tap.h")
#include "platform/system_audio_tap.h"
#define VELMO_HAS_SYSTEM_AUDIO_TAP 1
#endif
#if __has_include("platform/microphone_capture.h")
#include "platform/microphone_capture.h"
#define VELMO_HAS_MICROPHONE_CAPTURE 1
#endif
#if __has_include("app/meetings/live_transcriber.h")
#include "app/meetings/live_transcriber.h"
#define VELMO_HAS_LIVE_TRANSCRIBER 1
#endif

namespace velmo {

namespace {

[[maybe_unused]] constexpr const char* kMissing = "Meeting audio isn't available in this build.";

#ifdef VELMO_HAS_LIVE_TRANSCRIBER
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

 private:
  LiveTranscriber transcriber_;
};
#else
class RecognizerTranscriber : public MeetingTranscriber {
 public:
  void start(const std::string&, const std::vector<std::string>&, OnResult) override {
    throw std::runtime_error(kMissing);
  }
  void feed(const AudioBlock&) override {}
  void finish() override {}
};
#endif

#ifdef VELMO_HAS_MICROPHONE_CAPTURE
class SoundServerMicrophone : public MeetingMicrophone {
 public:
  void start(OnBuffer onBuffer) override {
    capture_.start([onBuffer = std::move(onBuffer)](AudioBlock block) { onBuffer(block); });
  }
  void stop() override { capture_.stop(); }

 private:
  MicrophoneCapture capture_;
};
#else
class SoundServerMicrophone : public MeetingMicrophone {
 public:
  void start(OnBuffer) override { throw std::runtime_error(kMissing); }
  void stop() override {}
};
#endif

#ifdef VELMO_HAS_SYSTEM_AUDIO_TAP
class SoundServerCallAudio : public MeetingCallAudio {
 public:
  void start(std::vector<std::uint32_t> processes, OnBuffer onBuffer) override {
    tap_.start(std::move(processes), [onBuffer = std::move(onBuffer)](AudioBlock block) { onBuffer(block); });
  }
  void stop() override { tap_.stop(); }

 private:
  SystemAudioTap tap_;
};
#else
class SoundServerCallAudio : public MeetingCallAudio {
 public:
  void start(std::vector<std::uint32_t>, OnBuffer) override { throw std::runtime_error(kMissing); }
  void stop() override {}
};
#endif

}  // namespace

std::unique_ptr<MeetingTranscriber> makeLiveTranscriber() { return std::make_unique<RecognizerTranscriber>(); }
std::shared_ptr<MeetingMicrophone> makeMicrophoneCapture() { return std::make_shared<SoundServerMicrophone>(); }
std::shared_ptr<MeetingCallAudio> makeSystemAudioTap() { return std::make_shared<SoundServerCallAudio>(); }

}  // namespace velmo
