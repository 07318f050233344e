// Transcription: turns a recorded audio file into text with the dictation
// engine the user chose. Not built yet: every call fails with a sentence
// that says so. GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmo::Transcription {

struct Result {
  std::optional<std::string> text;   // the transcript
  std::optional<std::string> error;  // else the sentence for the user
};

// Returns at once. `onNote` gets short progress notes and `done` the result,
// both on the GUI thread; `done` runs once.
void transcribe(const std::string& file, std::function<void(std::string note)> onNote,
                std::function<void(Result)> done);

}  // namespace velmo::Transcription
