// NoteDictation: speech turned into sticky-note text. It records with its
// own VoiceRecorder, has the recording transcribed with the engine chosen in
// the voice settings, trims the transcript and hands it, once, to the
// continuation its caller gave. What the text becomes is the caller's
// business: the held notes key sticks it as a note, the board puts it into
// the composer or onto the note being edited.
//
//   if (dictation.isActive()) dictation.stop();
//   else dictation.start([](std::string text) { ... });   // trimmed, never empty
//
// One dictation at a time; a start while one records, starts or is written
// down is ignored. Every start and every cancel count an attempt, so a
// recorder that comes up after a cancel (or after a newer start) is thrown
// away at once. No window and no toast of its own: the cue `send` when it
// starts, `error` when it fails, and `error()` for whoever shows it.
// GUI thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/sound_design.h"

namespace velmo {

class VoiceRecorder;

class NoteDictation : public QObject {
  Q_OBJECT

 public:
  struct Services {
    // Transcribes the file; `done` runs once on the GUI thread with the text
    // or the sentence for the user.
    std::function<void(const std::string& file,
                       std::function<void(std::optional<std::string> text, std::optional<std::string> error)> done)>
        transcribe;
    std::function<void(SoundDesign::Sound)> playCue;
    std::function<void()> stopReadAloud;
    // Why speech cannot become text now (Transcription::refusal): said
    // instead of recording.
    std::function<std::optional<std::string>()> refusal;
    // Deletes a recording once it has been transcribed.
    std::function<void(const std::string& file)> removeFile;
    static Services standard();
  };

  static NoteDictation& shared();
  // On `recorder` (nothing: a new VoiceRecorder of its own); the dictation
  // owns it.
  explicit NoteDictation(VoiceRecorder* recorder = nullptr, Services services = Services::standard(),
                         QObject* parent = nullptr);
  ~NoteDictation() override;

  VoiceRecorder& recorder() const { return *recorder_; }
  // The recorder records now.
  bool isRecording() const;
  // A recording was asked for and has not begun yet.
  bool starting() const { return starting_; }
  // From the moment a recording is handed to transcription until it is done.
  bool isTranscribing() const { return isTranscribing_; }
  // Recording or starting: what the microphone keys show as active.
  bool isActive() const { return isRecording() || starting_; }
  // Why the last dictation failed; cleared by the next start.
  const std::optional<std::string>& error() const { return error_; }
  // The number of the current attempt: start() returns it, cancel() moves it on.
  std::uint64_t attempt() const { return attempt_; }

  // Starts a dictation whose text goes to `then`; the attempt's number, or
  // nothing when a dictation is already under way or speech cannot become
  // text now (error() says why; `then` is dropped).
  std::optional<std::uint64_t> start(std::function<void(std::string)> then);
  // Ends the recording and starts the transcription; while starting, the
  // recording ends as soon as it has begun.
  void stop();
  // Abandons a recording that is starting or under way; nothing is
  // delivered. A transcription already under way still delivers.
  void cancel();

 signals:
  // Any of the states above changed.
  void changed();

 private:
  void started(std::uint64_t attempt, const std::optional<std::string>& failure);
  void transcribed(const std::string& file, std::function<void(std::string)> deliver,
                   const std::optional<std::string>& text, const std::optional<std::string>& failure);

  Services services_;
  VoiceRecorder* recorder_;
  bool starting_ = false;
  bool stopWhenStarted_ = false;
  bool isTranscribing_ = false;
  std::optional<std::string> error_;
  std::uint64_t attempt_ = 0;
  std::function<void(std::string)> deliver_;
};

}  // namespace velmo
