#include "platform/text_recognition.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QLocale>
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

}  // namespace

struct TextRecognition::Worker {
  struct Job {
    QImage image;
    Done done;
  };

  Options options;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::deque<Job> jobs;
  std::stop_source cancel;  // cancels the picture being read at shutdown
  std::jthread thread;

  explicit Worker(Options o) : options(std::move(o)) {
    thread = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Worker() {
    cancel.request_stop();
    thread.request_stop();
    wake.notify_all();
  }

  void enqueue(Job job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

  std::string languages(tesseract::TessBaseAPI& api) const {
    if (!options.languages.empty()) {
      std::string joined;
      for (const auto& l : options.languages) joined += (joined.empty() ? "" : "+") + l;
      return joined;
    }
    const std::string own = tesseractLanguage(QLocale::system().name().toStdString());
    if (own.empty() || own == "eng") return "eng";
    const char* dataPath = api.GetDatapath();
    std::error_code ec;
    if (dataPath && std::filesystem::exists(std::filesystem::path(dataPath) / (own + ".traineddata"), ec)) {
      return "eng+" + own;
    }
    return "eng";
  }

  std::unique_ptr<tesseract::TessBaseAPI> makeEngine() const {
    setMsgSeverity(L_SEVERITY_NONE);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      logLine("text recognition: tesseract's English model is missing (tesseract-ocr-eng)");
      return nullptr;
    }
    const std::string wanted = languages(*api);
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

  std::vector<ScreenText::Observation> readOne(tesseract::TessBaseAPI& api, const QImage& image) {
    std::vector<ScreenText::Observation> out;
    if (image.isNull() || image.width() < 1 || image.height() < 1) return out;
    double scale = 1;
    const QImage grey = prepared(image, &scale);
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));
    api.SetSourceResolution(static_cast<int>(std::lround(96 * scale)));
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &Worker::cancelled;
    monitor.cancel_this = &cancel;
    monitor.set_deadline_msecs(static_cast<int32_t>(options.deadline.count()));
    // A picture cut short at its deadline keeps what was read before it.
    const bool complete = api.Recognize(&monitor) == 0;
    if (!complete) logLine("text recognition: stopped at the deadline; keeping what was read");

    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
      std::vector<Word> words;
      Box line;
      float lineConfidence = 0;
      do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
          if (lineConfidence >= kMinimumLineConfidence) addLine(words, line, grey.width(), grey.height(), out);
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
      if (lineConfidence >= kMinimumLineConfidence) addLine(words, line, grey.width(), grey.height(), out);
    }
    api.Clear();
    return out;
  }

  void run(std::stop_token stop) {
    // Tesseract asks for 4 threads in its parallel loops whatever the
    // default count says; with no active levels allowed every parallel
    // region runs on the calling thread alone. (This holds for the whole
    // process: nothing else in the app uses OpenMP.)
    omp_set_max_active_levels(0);
    std::unique_ptr<tesseract::TessBaseAPI> api;
    bool tried = false;
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        if (!wake.wait(lock, stop, [this] { return !jobs.empty(); })) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      if (!tried) {
        tried = true;
        api = makeEngine();
      }
      std::vector<ScreenText::Observation> result;
      if (api) result = readOne(*api, job.image);
      if (job.done) job.done(std::move(result));
    }
  }
};

TextRecognition& TextRecognition::shared() {
  static TextRecognition instance;
  return instance;
}

TextRecognition::TextRecognition() : TextRecognition(Options{}) {}

TextRecognition::TextRecognition(Options options) : worker_(std::make_unique<Worker>(std::move(options))) {}

TextRecognition::~TextRecognition() = default;

void TextRecognition::recognize(QImage image, Done done) {
  worker_->enqueue({std::move(image), std::move(done)});
}

std::vector<ScreenText::Observation> TextRecognition::read(const QImage& image) {
  auto promise = std::make_shared<std::promise<std::vector<ScreenText::Observation>>>();
  auto future = promise->get_future();
  recognize(image, [promise](std::vector<ScreenText::Observation> lines) { promise->set_value(std::move(lines)); });
  return future.get();
}

QImage TextRecognition::prepared(const QImage& image, double* scale) {
  QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  if (grey.isNull()) return grey;
  std::uint64_t sum = 0;
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) sum += row[x];
  }
  const double pixels = double(grey.width()) * grey.height();
  if (double(sum) / pixels < 128) grey.invertPixels();
  double factor = std::min(kUpscale, std::sqrt(kMaxPixels / pixels));
  factor = std::max(1.0, factor);
  if (factor > 1.0001) {
    grey = grey.scaled(static_cast<int>(std::lround(grey.width() * factor)),
                       static_cast<int>(std::lround(grey.height() * factor)), Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
  }
  if (scale) *scale = factor;
  return grey;
}

std::string TextRecognition::tesseractLanguage(std::string_view localeName) {
  const QLocale locale(QString::fromUtf8(localeName.data(), static_cast<qsizetype>(localeName.size())));
  if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return {};
  if (locale.language() == QLocale::Chinese) {
    const bool traditional = locale.script() == QLocale::TraditionalHanScript ||
                             locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong ||
                             locale.territory() == QLocale::Macao;
    return traditional ? "chi_tra" : "chi_sim";
  }
  return QLocale::languageToCode(locale.language(), QLocale::ISO639Part2T).toStdString();
}

}  // namespace velmo
