// libvelmo_sound.so's one export: the SoundLayer of its parts.
#include "platform/sound/sound_parts.h"

namespace velmo {

namespace {

class Layer final : public SoundLayer {
 public:
  SoundOutputStream* outputStream(AudioOutput& owner, int voices) override { return makeSinkStream(owner, voices); }
  std::unique_ptr<MicrophoneCapture::Engine> startMicrophone(std::function<void(AudioBlock)> onBuffer,
                                                             CaptureOptions options) override {
    return velmo::startMicrophone(std::move(onBuffer), std::move(options));
  }
  std::unique_ptr<SystemAudioTap::Engine> startCallAudio(std::vector<std::uint32_t> processes,
                                                         std::function<void(AudioBlock)> onBuffer, std::string app,
                                                         CaptureOptions options) override {
    return velmo::startCallAudio(std::move(processes), std::move(onBuffer), std::move(app), std::move(options));
  }
  AudioClients audioClients() override { return AudioProcesses::clients(); }
  std::shared_ptr<SoundOutputChoice> followOutputs(QObject* owner) override { return velmo::followOutputs(owner); }
  void readOutput(SoundOutputChoice& output) override { velmo::readOutput(output); }
  AudioStreamEngine* streamEngine(std::shared_ptr<AudioStreamPlayer::Queue> queue,
                                  std::shared_ptr<SoundOutputChoice> output) override {
    return makeStreamEngine(std::move(queue), std::move(output));
  }
  QObject* startRecording(const AudioRecording& recording, AudioRecording::Started started) override {
    return velmo::startRecording(recording, std::move(started));
  }
  void releaseRecording(QObject* recording, bool discard) override { velmo::releaseRecording(recording, discard); }
  void shutdownRecordings() override { velmo::shutdownRecordings(); }
  bool hasMicrophone() override { return velmo::hasMicrophone(); }
};

}  // namespace

}  // namespace velmo

extern "C" velmo::SoundLayer* velmo_sound_layer() {
  static velmo::SoundLayer* layer = new velmo::Layer;  // never destroyed
  return layer;
}
