#include "platform/text_recognition.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/screen_text.h"
#include "core/text.h"
#include "process_probe.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The theme's ink and paper, light and dark.
const QColor kLightInk = QColor::fromRgbF(0.11f, 0.11f, 0.115f);
const QColor kLightPaper = QColor::fromRgbF(0.965f, 0.96f, 0.948f);
const QColor kDarkInk = QColor::fromRgbF(0.93f, 0.925f, 0.91f);
const QColor kDarkPaper = QColor::fromRgbF(0.115f, 0.115f, 0.12f);

const std::vector<std::string> kLines = {
    "Quarterly report 2026: revenue rose 14.5% to $3,280.",
    "Contact maria.lopez@example.com (ext. 4471) before Friday.",
    "Invoice #A-9081 is due on 12/03; pay by bank transfer!",
    "The meeting moved from 10:30 to 11:45, room B-204.",
};

QFont font(const char* family, int pixels) {
  QFont f(QString::fromLatin1(family));
  f.setPixelSize(pixels);
  return f;
}

// Lines of text on a plain ground, as a window shows them.
QImage render(const std::vector<std::string>& lines, const QFont& f, QColor ink, QColor paper) {
  const QFontMetrics metrics(f);
  int width = 0;
  for (const auto& l : lines) width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(l)));
  const int lineStep = metrics.height() + metrics.height() / 2;
  QImage image(width + 32, int(lines.size()) * lineStep + 24, QImage::Format_RGB32);
  image.fill(paper);
  QPainter p(&image);
  p.setFont(f);
  p.setPen(ink);
  int y = 12 + metrics.ascent();
  for (const auto& l : lines) {
    p.drawText(16, y, QString::fromStdString(l));
    y += lineStep;
  }
  return image;
}

std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

double accuracy(const std::string& expected, const std::string& read) {
  const auto e = text::toUTF32(expected);
  return 1.0 - double(editDistance(e, text::toUTF32(read))) / double(e.size());
}

std::string readText(TextRecognition& engine, const QImage& image) {
  return ScreenText::joinedText(ScreenText::readingOrder(engine.read(image)));
}

TextRecognition& engine() {
  static TextRecognition instance(TextRecognition::Options{{"eng"}, std::chrono::milliseconds(15000), {}});
  return instance;
}

TEST(TextRecognition, ReadsScreenFontsInBothAppearances) {
  struct Case {
    const char* family;
    int pixels;
    bool dark;
  } cases[] = {
      {"Inter", 11, false}, {"Inter", 11, true},          {"Inter", 13, false},
      {"Inter", 13, true},  {"JetBrains Mono", 12, false}, {"JetBrains Mono", 12, true},
  };
  const std::string expected = text::join(kLines, "\n");
  for (const auto& c : cases) {
    const QImage image = render(kLines, font(c.family, c.pixels), c.dark ? kDarkInk : kLightInk,
                                c.dark ? kDarkPaper : kLightPaper);
    const std::string read = readText(engine(), image);
    EXPECT_GE(accuracy(expected, read), 0.98)
        << c.family << " " << c.pixels << (c.dark ? " dark" : " light") << "\nread:\n" << read;
  }
}

TEST(TextRecognition, TwoColumnsInterleaveByHeight) {
  const QFont f = font("Inter", 13);
  const QFontMetrics metrics(f);
  const std::vector<std::string> left = {"Apples grow on trees", "Carrots grow in soil", "Rice grows in water"};
  const std::vector<std::string> right = {"Monday is washing day", "Tuesday is market day", "Friday is pizza night"};
  const QImage leftPicture = render(left, f, kLightInk, kLightPaper);
  const QImage rightPicture = render(right, f, kLightInk, kLightPaper);
  QImage image(leftPicture.width() + 200 + rightPicture.width(), leftPicture.height(), QImage::Format_RGB32);
  image.fill(kLightPaper);
  {
    QPainter p(&image);
    p.drawImage(0, 0, leftPicture);
    p.drawImage(leftPicture.width() + 200, 0, rightPicture);
  }
  const auto lines = ScreenText::readingOrder(engine().read(image));
  std::vector<std::string> read;
  for (const auto& l : lines) read.push_back(l.text);
  const std::vector<std::string> expected = {left[0], right[0], left[1], right[1], left[2], right[2]};
  EXPECT_EQ(read, expected);
  for (const auto& l : lines) {
    EXPECT_GE(l.x, 0);
    EXPECT_LE(l.x + l.width, 1.0001);
    EXPECT_GE(l.y, 0);
    EXPECT_LE(l.y + l.height, 1.0001);
  }
}

TEST(TextRecognition, PicturesWithoutTextGiveNothing) {
  QImage plain(600, 300, QImage::Format_RGB32);
  plain.fill(QColor(70, 120, 200));

  QImage gradient(600, 300, QImage::Format_RGB32);
  {
    QPainter p(&gradient);
    QLinearGradient g(0, 0, 600, 300);
    g.setColorAt(0, Qt::black);
    g.setColorAt(0.5, QColor(200, 80, 40));
    g.setColorAt(1, Qt::white);
    p.fillRect(gradient.rect(), g);
  }

  QImage shapes(600, 300, QImage::Format_RGB32);
  shapes.fill(Qt::white);
  {
    QPainter p(&shapes);
    p.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator random(41);
    for (int i = 0; i < 60; ++i) {
      p.setBrush(QColor::fromRgb(random.generate() | 0xff000000u));
      p.setPen(Qt::NoPen);
      const int x = random.bounded(580), y = random.bounded(280);
      const int w = 8 + random.bounded(60), h = 8 + random.bounded(60);
      if (i % 2) p.drawEllipse(x, y, w, h);
      else p.drawRect(x, y, w, h);
    }
  }
  const std::pair<const char*, QImage> cases[] = {{"plain", plain}, {"gradient", gradient}, {"shapes", shapes}};
  for (const auto& [name, image] : cases) EXPECT_EQ(readText(engine(), image), "") << name;
}

TEST(TextRecognition, DeadlineEndsAReadWithWhatItHas) {
  // A long page and no time: the read must still come back (the caller's
  // busy toast waits on it) and what comes back is at most the page.
  std::vector<std::string> page;
  for (int i = 0; i < 40; ++i) page.insert(page.end(), kLines.begin(), kLines.end());
  const QImage image = render(page, font("Inter", 13), kLightInk, kLightPaper);
  TextRecognition hurried(TextRecognition::Options{{"eng"}, std::chrono::milliseconds(1), {}});
  const TextRecognition::Reading reading = hurried.reading(image);
  EXPECT_TRUE(reading.cutShort) << "the reading says it was cut short";
  const auto& lines = reading.lines;
  EXPECT_LT(lines.size(), page.size());
  // What did come back is text of the page, not the blanks of unread words.
  for (const auto& line : lines) {
    double best = 0;
    for (const auto& expected : kLines) best = std::max(best, accuracy(expected, line.text));
    EXPECT_GE(best, 0.9) << line.text;
  }
}

// Without tesseract's English model nothing can be read: the reading says
// so, naming the package, rather than reading as "no text". The next
// picture looks for the model again, so installing it needs no restart.
TEST(TextRecognition, AMissingEnglishModelIsSaidAndLookedForAgain) {
  namespace fs = std::filesystem;
  fs::path model;
  for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"})
    if (fs::exists(fs::path(dir) / "eng.traineddata")) model = fs::path(dir) / "eng.traineddata";
  ASSERT_FALSE(model.empty()) << "tesseract-ocr-eng is not installed";
  const fs::path data = fs::temp_directory_path() / ("velmo-tessdata-" + std::to_string(::getpid()));
  fs::remove_all(data);
  fs::create_directories(data);
  const char* before = std::getenv("TESSDATA_PREFIX");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TESSDATA_PREFIX", data.c_str(), 1);

  TextRecognition missing(TextRecognition::Options{{"eng"}, std::chrono::milliseconds(15000), {}});
  const QImage image = render({kLines[0]}, font("Inter", 13), kLightInk, kLightPaper);
  const TextRecognition::Reading first = missing.reading(image);
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(first.unavailable, TextRecognition::kNoEnglishModel);
  EXPECT_NE(first.unavailable.find("tesseract-ocr-eng"), std::string::npos);

  fs::create_symlink(model, data / "eng.traineddata");
  const TextRecognition::Reading second = missing.reading(image);
  EXPECT_EQ(second.unavailable, "");
  EXPECT_GE(accuracy(kLines[0], ScreenText::joinedText(ScreenText::readingOrder(second.lines))), 0.98);

  if (saved) ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
  else ::unsetenv("TESSDATA_PREFIX");
  fs::remove_all(data);
}

// A big picture is read in bands, cut between its lines: every line comes
// back whole, in its place, and a reading in time is not cut short.
TEST(TextRecognition, ABigPictureIsReadInBandsCutBetweenLines) {
  std::vector<std::string> page;
  for (int i = 0; i < 16; ++i) page.insert(page.end(), kLines.begin(), kLines.end());
  const QImage text = render(page, font("Inter", 13), kLightInk, kLightPaper);
  QImage wide(2600, text.height(), QImage::Format_RGB32);
  wide.fill(kLightPaper);
  QPainter(&wide).drawImage(0, 0, text);
  const QImage grey = TextRecognition::prepared(wide);
  const auto bands = TextRecognition::bands(grey);
  ASSERT_GT(bands.size(), 1u);
  int next = 0;
  for (const auto& [top, rows] : bands) {
    EXPECT_EQ(top, next) << "bands follow one another";
    EXPECT_LE(double(rows) * grey.width(), TextRecognition::kBandPixels * 1.01);
    next = top + rows;
    if (top == 0) continue;
    // The cut crosses no text.
    const uchar* row = grey.constScanLine(top);
    const auto [low, high] = std::minmax_element(row, row + grey.width());
    EXPECT_LE(*high - *low, 24) << "row " << top;
  }
  EXPECT_EQ(next, grey.height());

  const TextRecognition::Reading reading = engine().reading(wide);
  EXPECT_FALSE(reading.cutShort);
  EXPECT_GE(accuracy(text::join(page, "\n"), ScreenText::joinedText(ScreenText::readingOrder(reading.lines))), 0.98);
  for (const auto& line : reading.lines) {
    EXPECT_GE(line.y, 0);
    EXPECT_LE(line.y + line.height, 1.0001);
  }
  // A small picture is one band.
  EXPECT_EQ(TextRecognition::bands(TextRecognition::prepared(text.copy(0, 0, 600, 200))).size(), 1u);
}

// Tesseract's models in a folder of the test's own that holds only the
// English one, for as long as it lives.
class OnlyEnglishModel {
 public:
  OnlyEnglishModel() {
    namespace fs = std::filesystem;
    for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"})
      if (fs::exists(fs::path(dir) / "eng.traineddata")) model_ = fs::path(dir) / "eng.traineddata";
    data_ = fs::temp_directory_path() / ("velmo-tessdata-eng-" + std::to_string(::getpid()));
    fs::remove_all(data_);
    fs::create_directories(data_);
    if (!model_.empty()) fs::create_symlink(model_, data_ / "eng.traineddata");
    if (const char* before = std::getenv("TESSDATA_PREFIX")) saved_ = before;
    ::setenv("TESSDATA_PREFIX", data_.c_str(), 1);
  }
  ~OnlyEnglishModel() {
    if (saved_) ::setenv("TESSDATA_PREFIX", saved_->c_str(), 1);
    else ::unsetenv("TESSDATA_PREFIX");
    std::filesystem::remove_all(data_);
  }
  bool found() const { return !model_.empty(); }

 private:
  std::filesystem::path model_, data_;
  std::optional<std::string> saved_;
};

// A desktop in a language whose model is not installed: the text is read
// with the English model, and the first reading says once which package
// brings the language.
TEST(TextRecognition, ADesktopLanguageWithoutItsModelIsSaidOnce) {
  OnlyEnglishModel models;
  ASSERT_TRUE(models.found()) << "tesseract-ocr-eng is not installed";
  struct Case {
    const char* locale;
    std::string notice;
  };
  const Case cases[] = {
      {"ru_RU", "Velmo reads text on the screen in English only: tesseract's Russian model is missing. Install the "
                "package tesseract-ocr-rus to read Russian too."},
      {"el_GR", "Velmo reads text on the screen in English only: tesseract's Greek model is missing. Install the "
                "package tesseract-ocr-ell to read Greek too."},
      {"zh_TW", "Velmo reads text on the screen in English only: tesseract's Chinese model is missing. Install the "
                "package tesseract-ocr-chi-tra to read Chinese too."},
      {"en_GB", ""},
      {"C", ""},
  };
  const QImage image = render({kLines[0]}, font("Inter", 13), kLightInk, kLightPaper);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TextRecognition reader(TextRecognition::Options{{}, std::chrono::milliseconds(15000), c.locale});
    const TextRecognition::Reading first = reader.reading(image);
    EXPECT_EQ(first.unavailable, "");
    EXPECT_EQ(first.notice, c.notice);
    EXPECT_GE(accuracy(kLines[0], ScreenText::joinedText(ScreenText::readingOrder(first.lines))), 0.98);
    EXPECT_EQ(reader.reading(image).notice, "") << "said once";
  }
}

TEST(TextRecognition, PreparedPictureIsGreyDarkInvertedAndScaled) {
  QImage dark(100, 50, QImage::Format_RGB32);
  dark.fill(QColor(20, 20, 20));
  double scale = 0;
  const QImage p = TextRecognition::prepared(dark, &scale);
  EXPECT_EQ(p.format(), QImage::Format_Grayscale8);
  EXPECT_EQ(p.size(), QSize(200, 100));
  EXPECT_DOUBLE_EQ(scale, 2);
  EXPECT_GT(qGray(p.pixel(10, 10)), 200);  // dark ground turned light

  QImage light(100, 50, QImage::Format_RGB32);
  light.fill(QColor(230, 230, 230));
  EXPECT_GT(qGray(TextRecognition::prepared(light).pixel(10, 10)), 200);

  // Large pictures are scaled only up to 4 megapixels, never down.
  QImage large(2000, 1500, QImage::Format_RGB32);
  large.fill(Qt::white);
  const QImage big = TextRecognition::prepared(large, &scale);
  EXPECT_LE(double(big.width()) * big.height(), TextRecognition::kMaxPixels * 1.01);
  EXPECT_GE(big.width(), 2000);
  QImage huge(3000, 2000, QImage::Format_RGB32);
  huge.fill(Qt::white);
  EXPECT_EQ(TextRecognition::prepared(huge).size(), QSize(3000, 2000));
}

TEST(TextRecognition, LanguageCodesOfLocales) {
  const std::pair<const char*, const char*> cases[] = {
      {"de_DE", "deu"}, {"fr_CA", "fra"}, {"en_US", "eng"}, {"zh_CN", "chi_sim"}, {"zh_TW", "chi_tra"},
      {"cs_CZ", "ces"}, {"C", ""},
  };
  for (const auto& [locale, code] : cases) EXPECT_EQ(TextRecognition::tesseractLanguage(locale), code) << locale;
}

constexpr const char* kExitChild = "VELMO_OCR_EXIT_CHILD";

// Run only as the child of the test below: one picture read by a
// recognition that a static holds (as the app's shared one is), then the
// process ends the usual way, its statics going.
TEST(TextRecognitionAtExit, DISABLED_ChildReadsAPictureAndEnds) {
  ASSERT_NE(std::getenv(kExitChild), nullptr);
  // Memcheck reads slowly: the deadline must not cut the picture short.
  static TextRecognition recognition(TextRecognition::Options{{"eng"}, std::chrono::milliseconds(600000), {}});
  EXPECT_FALSE(recognition.read(render({"Quarterly report"}, font("Inter", 13), kLightInk, kLightPaper)).empty());
}

// Tesseract keeps objects in statics of its own, made with its first engine,
// so they go at exit before a recognition a static of ours holds: an engine
// ended after them reads memory already freed. The child runs under memcheck,
// which ends it with status 9 on any such read.
TEST(TextRecognitionAtExit, TheEngineEndsBeforeTesseractsOwnStatics) {
  const int status =
      test::runOwnTestAsChild("TextRecognitionAtExit.DISABLED_ChildReadsAPictureAndEnds", kExitChild,
                              {"valgrind", "--quiet", "--error-exitcode=9", "--undef-value-errors=no", "--leak-check=no"});
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 127) << "valgrind is not installed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmo
