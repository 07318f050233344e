// The parts of libvelmo_sound.so, each in a file of its own, that its one
// SoundLayer hands out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound_layer.h"

struct pa_proplist;

namespace velmo {

SoundOutputStream* makeSinkStream(AudioOutput& owner, int voices);
std::unique_ptr<MicrophoneCapture::Engine> startMicrophone(std::function<void(AudioBlock)> onBuffer,
                                                           CaptureOptions options);
std::unique_ptr<SystemAudioTap::Engine> startCallAudio(std::vector<std::uint32_t> processes,
                                                       std::function<void(AudioBlock)> onBuffer, std::string app,
                                                       CaptureOptions options);

std::shared_ptr<SoundOutputChoice> followOutputs(QObject* owner);
void readOutput(SoundOutputChoice& output);
AudioStreamEngine* makeStreamEngine(std::shared_ptr<AudioStreamPlayer::Queue> queue,
                                    std::shared_ptr<SoundOutputChoice> output);
QObject* startRecording(const AudioRecording& recording, AudioRecording::Started started);
void releaseRecording(QObject* engine, bool discard);
void shutdownRecordings();
bool hasMicrophone();

namespace AudioProcesses {

AudioClients clients();
// The app id of a client's or stream's property list as the server gives
// it (nothing gives an empty id).
std::string bundleIdentifier(const pa_proplist* properties);

}  // namespace AudioProcesses

}  // namespace velmo
