// The audio side of the OpenAI client (transcription, speech, voices and the
// multipart body: declared on OpenAIClient, defined in openai_audio.cpp) and
// SpeechText, which turns a Markdown answer into text for reading aloud.
#pragma once

#include <string>
#include <string_view>

#include "core/openai_client.h"

namespace velmo {

struct SpeechText {
  // Headings, list marks, link targets and emphasis marks removed; each
  // fenced code block read as "(code omitted)"; trimmed.
  static std::string plain(std::string_view markdown);
};

}  // namespace velmo
