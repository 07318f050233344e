#include "platform/text_recognition.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/log.h"
#include "platform/layer_loader.h"
#include "platform/text_recognition_layer.h"

namespace velmo {

namespace {

// The workers of this process, for their stop at exit.
std::mutex& workersMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<TextRecognition::Worker*>& workers() {
  static std::vector<TextRecognition::Worker*> list;
  return list;
}

void stopWorkersAtExit();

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
    {
      std::lock_guard lock(workersMutex());
      workers().push_back(this);
    }
    thread = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Worker() {
    {
      std::lock_guard lock(workersMutex());
      std::erase(workers(), this);
    }
    stop();
  }

  // Ends the thread, and with it the engine: the picture being read and
  // those waiting end at once with what was read of them.
  void stop() {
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

  // The engine, from the text recognition layer (opened here, on the worker,
  // with the first picture); null, with the reason in `why`, when it cannot
  // be had.
  std::unique_ptr<TextRecognitionLayer::Engine> makeEngine(std::string& why, std::string& notice) const {
    const std::string locale = options.locale.empty() ? QLocale::system().name().toStdString() : options.locale;
    const std::string own = tesseractLanguage(locale);
    try {
      auto engine = TextRecognitionLayer::get().engine(options.languages, own);
      // The layer loads nothing at all only when English cannot be loaded.
      if (!engine) why = kNoEnglishModel;
      // Read with what there is, but say once what would read the rest.
      if (engine && options.languages.empty() && !own.empty() && !engine->reads(own))
        notice = missingLanguageText(locale);
      return engine;
    } catch (const LayerLoader::Missing& missing) {
      logLine(std::string("text recognition: ") + missing.what());
      why = missing.what();
      return nullptr;
    }
  }

  std::vector<ScreenText::Observation> readOne(TextRecognitionLayer::Engine& engine, const QImage& image,
                                               bool& cutShort) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    const auto start = std::chrono::steady_clock::now();
    double scale = 1;
    const QImage grey = prepared(image, &scale);
    std::vector<ScreenText::Observation> out;
    const std::vector<std::pair<int, int>> bands = TextRecognition::bands(grey);
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const auto left = options.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start);
      if (left.count() <= 0 || cancel.stop_requested()) {
        cutShort = true;
        break;
      }
      const auto [top, rows] = bands[i];
      bool complete = true;
      const QImage band = bands.size() == 1 ? grey : grey.copy(0, top, grey.width(), rows);
      std::vector<ScreenText::Observation> lines = engine.read(band, scale, cancel, left, complete);
      if (!complete) cutShort = true;
      // Back into the whole picture's terms: y from its bottom.
      const double height = grey.height();
      for (ScreenText::Observation& line : lines) {
        line.y = (height - top - rows + line.y * rows) / height;
        line.height = line.height * rows / height;
        out.push_back(std::move(line));
      }
    }
    return out;
  }

  void run(std::stop_token stop) {
    std::unique_ptr<TextRecognitionLayer::Engine> api;
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        if (!wake.wait(lock, stop, [this] { return !jobs.empty(); })) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Until an engine starts, every picture tries again: a model installed
      // meanwhile is found without a restart.
      Reading result;
      if (!api) {
        api = makeEngine(result.unavailable, result.notice);
        // Tesseract keeps objects of its own in statics, made with the first
        // engine: at exit they go before a worker held by a static of ours,
        // whose engine still points at them. A stop registered now runs
        // before they go.
        static std::once_flag registered;
        if (api) std::call_once(registered, [] { std::atexit(stopWorkersAtExit); });
      }
      if (api) result.lines = readOne(*api, job.image, result.cutShort);
      if (job.done) job.done(std::move(result));
    }
  }
};

namespace {

void stopWorkersAtExit() {
  std::vector<TextRecognition::Worker*> list;
  {
    std::lock_guard lock(workersMutex());
    list = workers();
  }
  for (TextRecognition::Worker* worker : list) {
    worker->stop();
    if (worker->thread.joinable() && worker->thread.get_id() != std::this_thread::get_id()) worker->thread.join();
  }
}

}  // namespace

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

TextRecognition::Reading TextRecognition::reading(const QImage& image) {
  auto promise = std::make_shared<std::promise<Reading>>();
  auto future = promise->get_future();
  recognize(image, [promise](Reading reading) { promise->set_value(std::move(reading)); });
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

std::vector<std::pair<int, int>> TextRecognition::bands(const QImage& grey) {
  const int width = std::max(1, grey.width()), height = grey.height();
  if (double(width) * height <= kBandPixels * 1.5) return {{0, height}};
  const int rows = std::max(64, static_cast<int>(kBandPixels / width));
  // A row of nearly one shade crosses no text.
  auto blank = [&](int y) {
    const uchar* row = grey.constScanLine(y);
    const auto [low, high] = std::minmax_element(row, row + grey.width());
    return *high - *low <= 24;
  };
  std::vector<std::pair<int, int>> out;
  int top = 0;
  while (top < height) {
    int end = std::min(height, top + rows);
    if (end < height) {
      // The blank row nearest above the cut, within a quarter of a band.
      for (int y = end; y > end - rows / 4 && y > top; --y) {
        if (blank(y)) {
          end = y;
          break;
        }
      }
    }
    out.emplace_back(top, end - top);
    top = end;
  }
  return out;
}

std::string TextRecognition::missingLanguageText(std::string_view localeName) {
  const QLocale locale(QString::fromUtf8(localeName.data(), static_cast<qsizetype>(localeName.size())));
  const std::string language = QLocale::languageToString(locale.language()).toStdString();
  std::string package = "tesseract-ocr-" + tesseractLanguage(localeName);
  std::replace(package.begin(), package.end(), '_', '-');
  return "Velmo reads text on the screen in English only: tesseract's " + language +
         " model is missing. Install the package " + package + " to read " + language + " too.";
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
