// The tidy-up of a dictated transcript by the user's model: the fixed
// instructions with the style line of the target app's writing style and
// the user's dictionary, the prompt that fences the transcript in, and the
// reading of the answer. Plain text work; the call itself is AIText's.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/writing_styles.h"

namespace velmo::DictationTidy {

// How long the model may take before the raw transcript is delivered.
inline constexpr std::chrono::seconds timeLimit{8};

// The nine fixed lines, each ending with a line break.
std::string_view baseInstructions();
// One line per style, without a line break of its own.
std::string_view styleLine(WritingStyle style);
// The base, the style line and, with a dictionary, a line break and the
// words to spell as written.
std::string instructions(WritingStyle style, const std::vector<std::string>& dictionary);
// "<dictation>", the transcript and "</dictation>" on lines of their own.
std::string prompt(std::string_view transcript);
// The text to deliver for a model answer: without the dictation tags and
// the white space around it; the transcript itself for an empty answer.
std::string cleaned(std::string_view answer, std::string_view transcript);

}  // namespace velmo::DictationTidy
