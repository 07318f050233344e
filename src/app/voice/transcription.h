// Transcription: turns one recording into text with the dictation engine the
// user chose: on this computer (OnDeviceSpeech) or OpenAI's transcription
// service. It is the single entry for all spoken input (the orb, dictation
// anywhere, dictated sticky notes). The caller owns the file and deletes it
// afterwards; this only reads it.
//
//   Transcription::transcribe(file,
//       [](std::string note) { showNote(note); },            // e.g. "Downloading speech model…"
//       [](Transcription::Result r) { r.text ? use(*r.text) : show(*r.error); });
//
// The engine: "OpenAI" with a key (without one: the needs-key sentence, and
// nothing is read or sent); "On this computer"; "automatic" uses this
// computer, and OpenAI only for a user of OpenAI with a key whose language
// this computer cannot transcribe at all. There is no retry and no switch of
// engine after a failure.
//
// transcribe() returns at once; the work runs on a worker thread and the
// notes and the result come back on the GUI thread (a note only while the
// work runs; the result once). Callers drop results they no longer want.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/settings_choices.h"
#include "app/voice/on_device_speech.h"
#include "core/backends.h"
#include "core/http.h"

namespace velmo::Transcription {

struct Result {
  std::optional<std::string> text;   // the transcript (may be empty)
  std::optional<std::string> error;  // else the sentence for the user
};

inline constexpr std::string_view downloadingNote = "Downloading speech model…";

// What one transcription reads, taken on the GUI thread when it starts.
struct Setup {
  VoiceEngine engine = VoiceEngine::automatic;
  std::string language;  // empty: the current locale
  std::string model;     // the OpenAI transcription model
  std::vector<std::string> dictionary;
  Provider provider = Provider::openAI;
  std::optional<std::string> apiKey;
  std::string openAIBaseURL;
  std::shared_ptr<HTTPSession> session;
  // Corrects recognised words against the dictionary (the vocabulary tools);
  // without one the on-device text is returned as recognised.
  std::function<std::string(const std::string& text, const std::vector<std::string>& dictionary)> correct;

  // The settings and the OpenAI key as they are now (GUI thread: the key
  // comes from the keyring cache).
  static Setup current();
};

enum class Engine { openAI, onDevice };

// The engine a transcription with this setup uses. Throws
// OnDeviceSpeech::Failure::needsOpenAIKey when it must be OpenAI and there
// is no key. `readiness` is asked only by the automatic rule, and only for a
// user of OpenAI with a key.
Engine engineFor(const Setup& setup,
                 const std::function<OnDeviceSpeech::Readiness(std::string_view)>& readiness = OnDeviceSpeech::readiness);

// Why a recording made now could not be turned into text with this setup:
// the sentence transcribe() would end with (OpenAI without a key, a
// language this computer cannot recognise), or nothing. Cheap: owners ask
// it before they record (GUI thread).
std::optional<std::string> refusal(const Setup& setup);

// The whole transcription on the calling (worker) thread. `onNote` is called
// on that thread. Throws what went wrong, CancellationError when `stop` fires.
std::string transcribeNow(const std::string& file, const Setup& setup,
                          const std::function<void(std::string)>& onNote, std::stop_token stop = {});

// Returns at once; see the top of this file.
void transcribe(const std::string& file, std::function<void(std::string note)> onNote,
                std::function<void(Result)> done);
void transcribe(const std::string& file, Setup setup, std::function<void(std::string note)> onNote,
                std::function<void(Result)> done);

// Recognition of a recording while it is made (see
// OnDeviceSpeech::LiveTranscript), with the setup it was started with.
struct Live {
  std::shared_ptr<OnDeviceSpeech::LiveTranscript> transcript;
  Setup setup;
};
// Starts it for audio at `sampleRate` when this setup transcribes on this
// computer with an installed model that hears live audio; else nothing (the
// file is transcribed afterwards as usual).
std::shared_ptr<Live> startLive(Setup setup, int sampleRate);
// Returns at once; `done` gets the live transcript, corrected as
// transcribe() would, or the error that stopped it, on the GUI thread.
void finishLive(std::shared_ptr<Live> live, std::function<void(Result)> done);

// Loads the on-device model ahead of time when the next transcription will
// use it; owners call it when a recording starts, so the text is there
// sooner after it stops.
void prepare();

}  // namespace velmo::Transcription
