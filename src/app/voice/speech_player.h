// SpeechPlayer: reads text aloud, one item at a time: an answer of the orb,
// the voice preview of the settings, the guide's try-it step. It speaks with
// an OpenAI voice (the audio fetched, decoded and streamed) or with a voice
// of this computer (espeak-ng, streamed as it is made), and publishes which
// item is being read, whether audio is being fetched, a live level for the
// orb's visuals, and once per installation a suggestion of a better voice.
//
//   SpeechPlayer::shared().speak(turn.response, turn.id);   // stops earlier reading first
//   connect(&SpeechPlayer::shared(), &SpeechPlayer::speakingIDChanged, ...);
//   SpeechPlayer::shared().stop();                           // before any listening starts
//
// OpenAI is used when there is an OpenAI key and read-aloud is set to OpenAI,
// or to automatic while the provider is OpenAI; otherwise this computer's
// voices. While OpenAI audio is fetched isLoading() is true and speakingID()
// already names the item. A failed fetch writes "Velmo: read-aloud failed:
// …" to the log and plays the error cue; nothing is shown.
//
// GUI thread only; fetching, decoding and speech synthesis run on workers.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/foundation/assistant_status.h"
#include "app/providers/provider_access.h"
#include "core/sound_design.h"

class QTimer;

namespace velmo {

class AppSettings;
class AudioStreamPlayer;
class UserDefaults;

class SpeechPlayer : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kTipShownKey = "betterVoiceTipShown";
  static constexpr int kMeterIntervalMs = 50;

  // What the player uses of the rest of the app; standard() gives the
  // running app's, tests fill in their own.
  struct Services {
    AppSettings* settings = nullptr;
    // The OpenAI key, its base URL and session as they are now.
    std::function<ProviderSetup()> keys;
    UserDefaults* defaults = nullptr;  // for "betterVoiceTipShown"
    AssistantStatus* status = nullptr;
    std::function<void(SoundDesign::Sound)> playCue;
    static Services standard();
  };

  static SpeechPlayer& shared();
  explicit SpeechPlayer(QObject* parent = nullptr);
  explicit SpeechPlayer(Services services, QObject* parent = nullptr);
  ~SpeechPlayer() override;

  const std::optional<std::string>& speakingID() const { return speakingID_; }
  bool isLoading() const { return isLoading_; }
  // A language name for which a better voice could be had; set at most once
  // per installation, cleared by the view that shows it.
  const std::optional<std::string>& betterVoiceSuggestion() const { return betterVoiceSuggestion_; }
  void clearBetterVoiceSuggestion();
  // The tip was shown to the user: no suggestion is made again.
  void markBetterVoiceTipShown();
  // Loudness of what is heard, 0...1, every 0.05 s.
  double level() const { return level_; }

  // Whether read-aloud goes to OpenAI now.
  bool usesOpenAI() const;

  // Stops earlier reading, then reads the Markdown text as plain speech with
  // `id` as speakingID while it reads. Empty speech stops and says nothing.
  virtual void speak(const std::string& markdown, const std::string& id);
  // Stops any reading at once; speakingID becomes none, and a "speaking"
  // status goes back to "ready" while the orb is open, else to "idle".
  virtual void stop();

  // Tells whether the orb panel is visible (none: it is not); set by the orb.
  void setOrbVisibility(std::function<bool()> visible) { orbVisible_ = std::move(visible); }

  // The sound output (tests read how far it played).
  AudioStreamPlayer& output();
  // Closes the sound output every player shares (done at quit; a process
  // whose sound server goes away first calls it before). Waits for an output
  // still connecting to the server, at most `limit`.
  static void shutdownOutput(std::chrono::milliseconds limit);

 signals:
  void speakingIDChanged();
  void isLoadingChanged(bool loading);
  void betterVoiceSuggestionChanged();
  void levelChanged(double level);
  // A word of system speech is about to be heard: its place in the spoken
  // text (characters from 0).
  void wordStarted(int textOffset, int length);

 protected:
  void setSpeakingID(std::optional<std::string> id);
  void setLoading(bool loading);
  void setBetterVoiceSuggestion(std::optional<std::string> language);
  void setLevel(double level);

 private:
  struct Job;

  void speakWithOpenAI(const std::string& text, const ProviderSetup& keys);
  void speakOnThisComputer(const std::string& text);
  void startMeter();
  void tick();
  void streamFinished(std::uint64_t stream);
  void setStatus(AssistantStatus::Phase phase);

  Services services_;
  std::function<bool()> orbVisible_;
  std::optional<std::string> speakingID_;
  bool isLoading_ = false;
  std::optional<std::string> betterVoiceSuggestion_;
  double level_ = 0;
  double wordBeat_ = 0;
  QTimer* meterTimer_ = nullptr;
  std::shared_ptr<Job> job_;  // the reading under way
  AudioStreamPlayer* output_ = nullptr;
  // Held while a worker begins a stream, so that a stop cannot slip between
  // its check and the start of the sound.
  std::shared_ptr<std::mutex> beginLock_ = std::make_shared<std::mutex>();
};

}  // namespace velmo
