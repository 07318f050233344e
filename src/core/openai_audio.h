// The audio side of the OpenAI client (transcription, speech, voices and the
// multipart body: declared on OpenAIClient, defined in openai_audio.cpp) and
// SpeechText, which turns a Markdown answer into text for reading aloud.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/openai_client.h"

namespace velmo {

struct SpeechText {
  // Headings, list marks, link targets and emphasis marks removed; each
  // fenced code block read as "(code omitted)"; a web address read as its
  // host ("https://www.example.com/a?b" as "example.com"); a table's rows
  // read as their cells, its rule and other horizontal rules not at all;
  // trimmed.
  static std::string plain(std::string_view markdown);

  // How much the speech service reads at once, in characters.
  static constexpr std::size_t kPieceLimit = 4000;
  // The first piece is short, so the voice starts soon; each later one may
  // be three times the one before, up to the limit.
  static constexpr std::size_t kFirstPiece = 400;
  // Spoken text in pieces to fetch one after another: cut at sentence ends
  // (a sentence longer than a piece at a word boundary), every piece within
  // its limit, nothing left out; the pieces joined with spaces (or the line
  // breaks between them) are the text again.
  static std::vector<std::string> pieces(std::string_view text, std::size_t first = kFirstPiece,
                                         std::size_t limit = kPieceLimit);
};

}  // namespace velmo
