#include "core/screen_text.h"

#include <cmath>

#include "core/text.h"

namespace velmo::ScreenText {

namespace {

// a before b in reading order.
bool readsBefore(const Observation& a, const Observation& b) {
  const double centreA = a.y + a.height / 2;
  const double centreB = b.y + b.height / 2;
  if (std::abs(centreA - centreB) > kSameLineTolerance) return centreA > centreB;
  return a.x < b.x;
}

}  // namespace

std::vector<Observation> readingOrder(std::vector<Observation> observations) {
  // An insertion sort: the rule is not transitive across many lines (centres
  // 0.008 apart chain), which std::stable_sort may not be given; a few
  // hundred lines at most come in.
  for (std::size_t i = 1; i < observations.size(); ++i) {
    Observation moving = std::move(observations[i]);
    std::size_t j = i;
    while (j > 0 && readsBefore(moving, observations[j - 1])) {
      observations[j] = std::move(observations[j - 1]);
      --j;
    }
    observations[j] = std::move(moving);
  }
  return observations;
}

std::string joinedText(const std::vector<Observation>& observations) {
  std::string out;
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (i > 0) out += '\n';
    out += observations[i].text;
  }
  return out;
}

std::size_t wordCount(std::string_view text) {
  std::size_t count = 0;
  bool inWord = false;
  for (char32_t c : text::toUTF32(text)) {
    const bool space = text::isWhiteSpace(c) || text::isSpaceOrNewline(c);
    if (!space && !inWord) ++count;
    inWord = !space;
  }
  return count;
}

std::string copiedWordsText(std::size_t count) {
  return "Copied " + std::to_string(count) + (count == 1 ? " word" : " words");
}

}  // namespace velmo::ScreenText
