// Pictures read with Tesseract, for TextRecognition.
#include "platform/text_recognition.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/log.h"
#include "platform/text_recognition_layer.h"

namespace velmo {

namespace {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct Word {
  std::string text;
  Box box;
  float confidence = 0;
};

// Splits a line at wide gaps, drops unsure words and turns each piece into
// an observation with its box normalised to the picture (origin bottom-left).
void addLine(const std::vector<Word>& words, const Box& line, int width, int height,
             std::vector<ScreenText::Observation>& out) {
  if (words.empty() || width <= 0 || height <= 0) return;
  const int lineHeight = std::max(1, line.bottom - line.top);
  std::vector<std::vector<const Word*>> pieces(1);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && words[i].box.left - words[i - 1].box.right > 2 * lineHeight) pieces.emplace_back();
    pieces.back().push_back(&words[i]);
  }
  for (const auto& piece : pieces) {
    std::string text;
    std::optional<Box> box;
    for (const Word* w : piece) {
      if (w->confidence < TextRecognition::kMinimumConfidence || w->text.empty()) continue;
      if (!text.empty()) text += ' ';
      text += w->text;
      if (!box) {
        box = w->box;
      } else {
        box->left = std::min(box->left, w->box.left);
        box->top = std::min(box->top, w->box.top);
        box->right = std::max(box->right, w->box.right);
        box->bottom = std::max(box->bottom, w->box.bottom);
      }
    }
    if (!box) continue;
    ScreenText::Observation o;
    o.text = std::move(text);
    o.x = double(box->left) / width;
    o.width = double(box->right - box->left) / width;
    o.y = double(height - box->bottom) / height;
    o.height = double(box->bottom - box->top) / height;
    out.push_back(std::move(o));
  }
}

// One loaded Tesseract, used on TextRecognition's worker thread.
class TesseractEngine final : public TextRecognitionLayer::Engine {
 public:
  TesseractEngine(std::vector<std::string> languages, std::string ownLanguage)
      : languages_(std::move(languages)), ownLanguage_(std::move(ownLanguage)) {}

  bool load() {
    api_ = makeEngine(*this);
    return api_ != nullptr;
  }

  std::string languages(tesseract::TessBaseAPI& api) const {
    if (!languages_.empty()) {
      std::string joined;
      for (const auto& l : languages_) joined += (joined.empty() ? "" : "+") + l;
      return joined;
    }
    const std::string& own = ownLanguage_;
    if (own.empty() || own == "eng") return "eng";
    const char* dataPath = api.GetDatapath();
    std::error_code ec;
    if (dataPath && std::filesystem::exists(std::filesystem::path(dataPath) / (own + ".traineddata"), ec)) {
      return "eng+" + own;
    }
    return "eng";
  }

  static std::unique_ptr<tesseract::TessBaseAPI> makeEngine(const TesseractEngine& wants) {
    setMsgSeverity(L_SEVERITY_NONE);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      logLine("text recognition: tesseract's English model is missing (tesseract-ocr-eng)");
      return nullptr;
    }
    const std::string wanted = wants.languages(*api);
    if (wanted != "eng" && api->Init(nullptr, wanted.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      logLine("text recognition: could not load " + wanted + "; reading English only");
      if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
    }
    api->SetVariable("debug_file", "/dev/null");
    return api;
  }

  static bool cancelled(void* source, int) {
    return static_cast<std::stop_source*>(source)->stop_requested();
  }

  bool reads(const std::string& language) const override {
    std::vector<std::string> loaded;
    api_->GetLoadedLanguagesAsVector(&loaded);
    return std::find(loaded.begin(), loaded.end(), language) != loaded.end();
  }

  std::vector<ScreenText::Observation> read(const QImage& grey, double scale, std::stop_source& cancel,
                                             std::chrono::milliseconds deadline, bool& complete) override {
    tesseract::TessBaseAPI& api = *api_;
    std::vector<ScreenText::Observation> out;
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));
    api.SetSourceResolution(static_cast<int>(std::lround(96 * scale)));
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &TesseractEngine::cancelled;
    monitor.cancel_this = &cancel;
    monitor.set_deadline_msecs(static_cast<int32_t>(deadline.count()));
    // A picture cut short at its deadline keeps what was read before it.
    complete = api.Recognize(&monitor) == 0 && !monitor.deadline_exceeded();
    if (!complete) logLine("text recognition: stopped at the deadline; keeping what was read");

    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
      std::vector<Word> words;
      Box line;
      float lineConfidence = 0;
      do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
          if (lineConfidence >= TextRecognition::kMinimumLineConfidence) addLine(words, line, grey.width(), grey.height(), out);
          words.clear();
          it->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom);
          lineConfidence = it->Confidence(tesseract::RIL_TEXTLINE);
        }
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!text) continue;
        Word w;
        w.text = text.get();
        // Blank words are the ones a deadline left unread.
        if (w.text.find_first_not_of(" \t\n") == std::string::npos) continue;
        w.confidence = it->Confidence(tesseract::RIL_WORD);
        // Words the LSTM split out of one blob (an e-mail address in a
        // monospaced font) come with no score of their own: they take the line's.
        if (w.confidence <= 0) w.confidence = lineConfidence;
        it->BoundingBox(tesseract::RIL_WORD, &w.box.left, &w.box.top, &w.box.right, &w.box.bottom);
        words.push_back(std::move(w));
      } while (it->Next(tesseract::RIL_WORD));
      if (lineConfidence >= TextRecognition::kMinimumLineConfidence) addLine(words, line, grey.width(), grey.height(), out);
    }
    api.Clear();
    return out;
  }

 private:
  std::vector<std::string> languages_;
  std::string ownLanguage_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

class Layer final : public TextRecognitionLayer {
 public:
  std::unique_ptr<Engine> engine(const std::vector<std::string>& languages, const std::string& ownLanguage) override {
    // Tesseract asks for 4 threads in its parallel loops whatever the
    // default count says; with no active levels allowed every parallel
    // region runs on the calling thread alone. (This holds for the whole
    // process: nothing else in the app uses OpenMP.)
    omp_set_max_active_levels(0);
    auto engine = std::make_unique<TesseractEngine>(languages, ownLanguage);
    if (!engine->load()) return nullptr;
    return engine;
  }
};

}  // namespace

}  // namespace velmo

extern "C" velmo::TextRecognitionLayer* velmo_ocr_layer() {
  static velmo::TextRecognitionLayer* layer = new velmo::Layer;  // never destroyed: a worker may read at exit
  return layer;
}
