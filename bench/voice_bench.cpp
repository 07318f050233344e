// Voice on this computer: recognising a 10-second dictation (as an AAC
// recording, the way the recorder makes them), the wait between the end of
// speech and its final text, loading the speech model, and how soon
// read-aloud with an espeak-ng voice starts (the first audio made, and the
// first sound handed to a private sound server).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/voice/on_device_speech.h"
#include "app/voice/speech_player.h"
#include "app/foundation/app_settings.h"
#include "platform/aac_file_writer.h"
#include "platform/audio_decoder.h"
#include "platform/audio_stream_player.h"
#include "platform/speech_recognizer.h"
#include "platform/speech_synthesizer.h"
#include "pulse/pulse_server.h"
#include "scratch_folder.h"

namespace {

const std::string kData = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-";

std::string folder() {
  static const std::string path = [] {
    return velmo::bench::scratchFolder("velmo-bench-voice");
  }();
  return path;
}

// About 10 seconds of read English: two recordings one after the other.
const velmo::AudioDecoder::PCM& tenSeconds() {
  static const velmo::AudioDecoder::PCM pcm = [] {
    velmo::AudioDecoder::PCM all = velmo::AudioDecoder::decodeFile(kData + "0870.wav", 16000, 1);
    const auto more = velmo::AudioDecoder::decodeFile(kData + "0880.wav", 16000, 1);
    all.samples.insert(all.samples.end(), more.samples.begin(), more.samples.end());
    return all;
  }();
  return pcm;
}

// The same as a recording: AAC in MPEG-4, 16 kHz mono.
const std::string& tenSecondRecording() {
  static const std::string path = [] {
    const std::string file = folder() + "/dictation.m4a";
    std::filesystem::remove(file);
    velmo::AacFileWriter writer(file, 16000, 1);
    writer.write(tenSeconds().samples.data(), tenSeconds().samples.size());
    writer.finish();
    return file;
  }();
  return path;
}

void BM_OnDeviceRecognitionOfATenSecondRecording(benchmark::State& state) {
  const std::string& file = tenSecondRecording();
  const double seconds = tenSeconds().seconds();
  // The model stays loaded between dictations; its loading is measured below.
  { velmo::SpeechRecognizer warm; }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = velmo::OnDeviceSpeech::transcribe(file, "en_US", {}, {});
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(text);
  }
  state.counters["audio_s"] = seconds;
  state.counters["real_time_factor"] = total / double(state.iterations()) / seconds;
}
BENCHMARK(BM_OnDeviceRecognitionOfATenSecondRecording)->Unit(benchmark::kMillisecond)->Iterations(3);

// From the last sample of speech to its final text: the recogniser has heard
// everything and is told the input ended.
void BM_EndOfSpeechToFinalText(benchmark::State& state) {
  const auto& pcm = tenSeconds();
  for (auto _ : state) {
    state.PauseTiming();
    velmo::SpeechRecognizer recognizer;
    recognizer.process(pcm.samples.data(), pcm.samples.size(), {});
    state.ResumeTiming();
    std::string final;
    recognizer.finish([&final](const velmo::SpeechRecognizer::Result& r) { final = r.text; });
    benchmark::DoNotOptimize(final);
  }
}
BENCHMARK(BM_EndOfSpeechToFinalText)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SpeechModelLoad(benchmark::State& state) {
  for (auto _ : state) {
    velmo::SpeechRecognizer::releaseCache();
    velmo::SpeechRecognizer recognizer;
    benchmark::DoNotOptimize(&recognizer);
  }
  velmo::SpeechRecognizer::releaseCache();
}
BENCHMARK(BM_SpeechModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// From asking espeak-ng to speak an answer to its first audio.
void BM_ReadAloudFirstAudio(benchmark::State& state) {
  const std::string answer =
      "The bridge opened in 1937. It was the longest suspension bridge in the world for nearly thirty years, and it "
      "still carries more than a hundred thousand cars every day.";
  velmo::SpeechSynthesizer::voices();  // the voice list is read once per run
  for (auto _ : state) {
    bool heard = false;
    velmo::SpeechSynthesizer::speak(answer, "gmw/en-US", [&heard](const std::int16_t*, std::size_t count, auto&) {
      if (count > 0) heard = true;
      return !heard;  // the first audio is all this measures
    });
    benchmark::DoNotOptimize(heard);
  }
}
BENCHMARK(BM_ReadAloudFirstAudio)->Unit(benchmark::kMillisecond);

// From SpeechPlayer::speak to the first sound handed to a private sound
// server (the output is already open, as after any earlier sound).
void BM_ReadAloudStartToSoundServer(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bench_voice";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  velmo::test::PulseServer pulse;
  if (!pulse.isRunning()) {
    state.SkipWithError("no private sound server");
    return;
  }
  pulse.exportEnvironment();
  {
    const std::string file = folder() + "/defaults.json";
    std::filesystem::remove(file);
    velmo::AppSettings settings(velmo::UserDefaults(file), folder());
    settings.setReadAloudEngine(velmo::VoiceEngine::onDevice);
    velmo::SpeechPlayer::Services services;
    services.settings = &settings;
    services.keys = [] { return velmo::ProviderSetup(); };
    velmo::SpeechPlayer player(services);
    std::uint64_t started = 0;
    QObject::connect(&player.output(), &velmo::AudioStreamPlayer::started,
                     [&started](std::uint64_t id) { started = id; });
    const auto waitUntil = [](const std::function<bool()>& done, int ms) {
      QElapsedTimer timer;
      timer.start();
      while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      }
      return done();
    };
    // A first reading opens the output (and lets a new null sink settle).
    player.speak("Ready.", "warm");
    waitUntil([&] { return !player.speakingID(); }, 10000);
    for (auto _ : state) {
      started = 0;
      QElapsedTimer timer;
      timer.start();
      player.speak("Here is the answer to your question.", "bench");
      const bool ok = waitUntil([&] { return started != 0; }, 5000);
      state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
      if (!ok) state.SkipWithError("no sound started");
      player.stop();
    }
    // The output's thread goes before the sound server does.
    player.output().shutdown();
  }
}
BENCHMARK(BM_ReadAloudStartToSoundServer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
