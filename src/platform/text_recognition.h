// TextRecognition: the text lines of a picture, read by tesseract in this
// process.
//
//   TextRecognition::shared().recognize(image, [](TextRecognition::Reading reading) {
//     // on the engine's thread: hop to the GUI thread before touching widgets
//   });
//
// One engine, started on first use (a few hundred milliseconds) on a worker
// thread of its own and kept for later pictures; pictures wait their turn.
// Tesseract's OpenMP is held to one thread: more ran slower on a busy
// machine, and four threads stalled outright. The picture is made grey,
// inverted when mostly dark (tesseract reads dark text on light), and
// scaled up twice (to at most 4 megapixels), which small screen fonts need.
//
// Each observation is one text line, split where two words are further
// apart than twice the line's height (two columns side by side are two
// observations); words read with a confidence under 40 are dropped, and
// lines under 50 altogether (random shapes come out as short nonsense at
// 10 to 45). A picture is read for at
// most the deadline (15 s): what was read by then is the result.
//
// Languages: English plus the pack of the user's language when it is
// installed (tesseract-ocr-<code>). Never throws. An engine that cannot
// start reads nothing and says why (English model missing: the package that
// brings it); it is tried again with the next picture, so installing the
// model needs no restart.
#pragma once

#include <QImage>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/screen_text.h"

namespace velmo {

class TextRecognition {
 public:
  struct Options {
    // Tesseract language codes; empty: English plus the user's language.
    std::vector<std::string> languages;
    std::chrono::milliseconds deadline{15000};
  };
  // What a picture gave: its lines, or, when no engine could read it, the
  // sentence for the user that says why (then there are no lines).
  struct Reading {
    std::vector<ScreenText::Observation> lines;
    std::string unavailable;
  };
  using Done = std::function<void(Reading)>;

  static constexpr const char* kNoEnglishModel =
      "Velmo can't read text on the screen: tesseract's English model is missing. Install the package "
      "tesseract-ocr-eng, then try again.";

  static constexpr int kMinimumConfidence = 40;
  static constexpr int kMinimumLineConfidence = 50;
  static constexpr double kUpscale = 2;
  static constexpr double kMaxPixels = 4'000'000;

  static TextRecognition& shared();
  TextRecognition();
  explicit TextRecognition(Options options);
  ~TextRecognition();
  TextRecognition(const TextRecognition&) = delete;
  TextRecognition& operator=(const TextRecognition&) = delete;

  // Reads the picture on the engine's thread; `done` runs there, once.
  void recognize(QImage image, Done done);
  // The same, waiting for the result (tests, benchmarks; never the GUI thread).
  Reading reading(const QImage& image);
  std::vector<ScreenText::Observation> read(const QImage& image) { return reading(image).lines; }

  // The picture as the engine gets it, and the scale applied.
  static QImage prepared(const QImage& image, double* scale = nullptr);
  // The tesseract code of a locale's language ("de_DE" → "deu", "zh_TW" →
  // "chi_tra"); empty when there is none.
  static std::string tesseractLanguage(std::string_view localeName);

  // The engine's thread (the implementation's own).
  struct Worker;

 private:
  std::unique_ptr<Worker> worker_;
};

}  // namespace velmo
