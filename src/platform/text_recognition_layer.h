// TextRecognitionLayer: what text recognition needs of Tesseract, Leptonica
// and OpenMP, kept in the library libvelmo_ocr.so (src/platform/ocr) that
// TextRecognition's worker opens with the first picture it reads, so the
// app's start never loads them. The public face stays TextRecognition.
#pragma once

#include <QImage>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/screen_text.h"

namespace velmo {

class TextRecognitionLayer {
 public:
  static constexpr std::string_view layerName = "ocr";

  virtual ~TextRecognitionLayer() = default;

  // A loaded engine; used on one thread.
  class Engine {
   public:
    virtual ~Engine() = default;
    // The lines of a picture made ready by TextRecognition::prepared() at
    // `scale`; a read cut short by `cancel` or the deadline keeps what it
    // had, and `complete` says whether it was.
    virtual std::vector<ScreenText::Observation> read(const QImage& grey, double scale, std::stop_source& cancel,
                                                     std::chrono::milliseconds deadline, bool& complete) = 0;
    // Whether the engine reads this language (Tesseract's name).
    virtual bool reads(const std::string& language) const = 0;
  };
  // An engine for `languages` (Tesseract's names) or, when empty, English
  // with `ownLanguage` when its model is installed. Null, with a logged line,
  // when not even English can be loaded.
  virtual std::unique_ptr<Engine> engine(const std::vector<std::string>& languages, const std::string& ownLanguage) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static TextRecognitionLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::TextRecognitionLayer* velmo_ocr_layer();
