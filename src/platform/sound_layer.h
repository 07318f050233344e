// SoundLayer: the sound output through Qt Multimedia (with the sound server's
// client library and Qt Network under it), kept in libvelmo_sound.so
// (src/platform/sound) and opened with the first sound, so the app's start
// never loads them. AudioOutput is its public face.
#pragma once

#include <QObject>
#include <functional>
#include <string_view>

#include "platform/audio_output.h"

namespace velmo {

// The stream of one AudioOutput; it lives on the output's audio thread.
class SoundOutputStream : public QObject {
 public:
  // GUI thread (Qt Multimedia's device list is read there): takes the
  // default output now and gives the play to run on the audio thread.
  virtual std::function<void()> play(int voice, AudioOutput::Samples samples, float volume) = 0;
  // Audio thread: stops every voice and closes the stream.
  virtual void pause() = 0;

 protected:
  explicit SoundOutputStream(AudioOutput& owner) : owner_(owner) {}
  // Audio thread: what the stream did, told to the output.
  void opened();
  void dropped();
  void setRunning(bool running);

 private:
  AudioOutput& owner_;
};

class SoundLayer {
 public:
  static constexpr std::string_view layerName = "sound";

  virtual ~SoundLayer() = default;
  virtual SoundOutputStream* outputStream(AudioOutput& owner, int voices) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static SoundLayer& get();
  // The layer when its library is open already, else null; never opens it.
  static SoundLayer* ifOpen();
  // Opens the library on a worker thread, then runs `then` on the GUI
  // thread (open or not: ifOpen() tells) unless `context` is gone.
  static void openAhead(QObject* context, std::function<void()> then);
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::SoundLayer* velmo_sound_layer();
