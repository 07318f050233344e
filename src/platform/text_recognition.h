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
// 10 to 45). A picture is read for at most the deadline (15 s): what was
// read by then is the result, and the reading says it was cut short. A big
// picture (a whole 4K or 8K screen) is read in bands of rows, cut where a
// row is blank when one is near, one after another: Tesseract checks its
// deadline only while it reads words, not while it lays out the page, and
// the layout of a whole big screen alone outlasts the deadline.
//
// Languages: English plus the pack of the user's language when it is
// installed (tesseract-ocr-<code>). Without that pack the engine reads
// English, and its first reading says which package brings the language.
// Never throws. An engine that cannot start reads nothing and says why
// (English model missing: the package that brings it); it is tried again
// with the next picture, so installing the model needs no restart.
#pragma once

#include <QImage>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/screen_text.h"

namespace velmo {

class TextRecognition {
 public:
  struct Options {
    // Tesseract language codes; empty: English plus the user's language.
    std::vector<std::string> languages;
    std::chrono::milliseconds deadline{15000};
    // The desktop's locale ("ru_RU"); empty: the system's.
    std::string locale;
  };
  // What a picture gave: its lines, or, when no engine could read it, the
  // sentence for the user that says why (then there are no lines).
  struct Reading {
    std::vector<ScreenText::Observation> lines;
    std::string unavailable;
    // A sentence to show beside the lines, once: the desktop's language
    // has no model, and which package brings it.
    std::string notice;
    // The deadline came before the whole picture was read.
    bool cutShort = false;
  };
  using Done = std::function<void(Reading)>;

  static constexpr const char* kNoEnglishModel =
      "Velmo can't read text on the screen: tesseract's English model is missing. Install the package "
      "tesseract-ocr-eng, then try again.";

  // What a reading cut short at the deadline says beside its text.
  static constexpr const char* kCutShort = "Only part of the text could be read in time: some of it may be missing.";
  // The notice for a desktop whose language has no model ("ru_RU": Russian,
  // tesseract-ocr-rus).
  static std::string missingLanguageText(std::string_view localeName);

  static constexpr int kMinimumConfidence = 40;
  static constexpr int kMinimumLineConfidence = 50;
  static constexpr double kUpscale = 2;
  static constexpr double kMaxPixels = 4'000'000;
  // Pictures bigger than this are read in bands of about this many pixels.
  static constexpr double kBandPixels = 1'500'000;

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
  // The bands of rows a prepared picture is read in (first row, rows): the
  // whole picture when it is small.
  static std::vector<std::pair<int, int>> bands(const QImage& grey);
  // The tesseract code of a locale's language ("de_DE" → "deu", "zh_TW" →
  // "chi_tra"); empty when there is none.
  static std::string tesseractLanguage(std::string_view localeName);

  // The engine's thread (the implementation's own).
  struct Worker;

 private:
  std::unique_ptr<Worker> worker_;
};

}  // namespace velmo
