#include "app/meetings/meeting_capture.h"

#include <stdexcept>

// Until the sound server's captures and the live recogniser are wired in,
// notes say so plainly instead of pretending to listen.
namespace velmo {

namespace {

constexpr const char* kMissing = "Meeting audio isn't available in this build.";

class MissingTranscriber : public MeetingTranscriber {
 public:
  void start(const std::string&, const std::vector<std::string>&, OnResult) override {
    throw std::runtime_error(kMissing);
  }
  void feed(const AudioBlock&) override {}
  void finish() override {}
};

class MissingMicrophone : public MeetingMicrophone {
 public:
  void start(OnBuffer) override { throw std::runtime_error(kMissing); }
  void stop() override {}
};

class MissingCallAudio : public MeetingCallAudio {
 public:
  void start(std::vector<std::uint32_t>, OnBuffer) override { throw std::runtime_error(kMissing); }
  void stop() override {}
};

}  // namespace

std::unique_ptr<MeetingTranscriber> makeLiveTranscriber() { return std::make_unique<MissingTranscriber>(); }
std::shared_ptr<MeetingMicrophone> makeMicrophoneCapture() { return std::make_shared<MissingMicrophone>(); }
std::shared_ptr<MeetingCallAudio> makeSystemAudioTap() { return std::make_shared<MissingCallAudio>(); }

}  // namespace velmo
