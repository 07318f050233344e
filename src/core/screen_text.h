// ScreenText: the text read out of a picture of the screen, put in reading
// order and counted.
//
// Recognition gives one observation per text line (or per column piece of a
// line); each carries its box in normalised picture coordinates with the
// origin at the bottom-left corner, y upwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::ScreenText {

struct Observation {
  std::string text;
  // Normalised box: 0..1 of the picture's width and height, origin
  // bottom-left, y upwards.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Observation&, const Observation&) = default;
};

// Centres further apart than this (in picture heights) are separate lines.
inline constexpr double kSameLineTolerance = 0.01;

// Reading order, stable: a higher vertical centre first when the centres
// differ by more than kSameLineTolerance, else the further left first. Lines
// of two columns interleave by height.
std::vector<Observation> readingOrder(std::vector<Observation> observations);

// The observations' texts in reading order, one per line ("\n" between),
// untrimmed; the empty text when there are none.
std::string joinedText(const std::vector<Observation>& observations);

// The number of pieces the text splits into at white space and line breaks
// (empty pieces dropped).
std::size_t wordCount(std::string_view text);

// "Copied 1 word", "Copied 12 words".
std::string copiedWordsText(std::size_t count);

}  // namespace velmo::ScreenText
