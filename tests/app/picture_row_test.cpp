// Pictures under an answer: the decoded-picture cache and the strip with its
// keys, on real files.
#include "app/orb/views/picture_row.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "app/orb/views/picture_cache.h"
#include "app/orb/views/picture_thumbnail.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string folder() {
  const std::string dir = testing::testHome() + "/pictures";
  fs::create_directories(dir);
  return dir;
}

// A picture file of the given size: a gradient with a dark square, as PNG.
std::string picture(const std::string& name, int width, int height, QColor from = QColor(240, 140, 60),
                    QColor to = QColor(60, 90, 200)) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  p.fillRect(image.rect(), gradient);
  p.fillRect(QRect(width / 3, height / 3, width / 3, height / 3), QColor(30, 30, 40));
  p.end();
  const std::string path = folder() + "/" + name;
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
  return path;
}

std::string textFile(const std::string& name) {
  const std::string path = folder() + "/" + name;
  std::ofstream(path) << "This is not a picture, whatever its name says.\n";
  return path;
}

std::optional<QImage> fetch(PictureCache& cache, const std::string& path) {
  std::optional<std::optional<QImage>> result;
  cache.image(PictureCache::urlFor(path), nullptr, [&](std::optional<QImage> image) { result = std::move(image); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
  return result.value_or(std::nullopt);
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

TEST(PictureCache, AMissingFileAndANonPictureGiveNothingAndStayOutOfTheCache) {
  PictureCache cache;
  const std::string missing = folder() + "/never-there.png";
  const std::string notPicture = textFile("notes.png");
  EXPECT_FALSE(PictureCache::decode(QString::fromStdString(missing)));
  EXPECT_FALSE(PictureCache::decode(QString::fromStdString(notPicture)));
  EXPECT_FALSE(fetch(cache, missing));
  EXPECT_FALSE(fetch(cache, notPicture));
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(cache.totalCost(), 0);
  // Nothing cached, so the next look tries the file again.
  EXPECT_FALSE(fetch(cache, missing));
  EXPECT_EQ(cache.decodes(), 3);
}

TEST(PictureCache, DecodesEachFileOnceAndKeepsShowingWhatItDecoded) {
  PictureCache cache;
  const std::string path = picture("once.png", 64, 48);
  const QUrl url = PictureCache::urlFor(path);
  EXPECT_EQ(url.toString(), QStringLiteral("file://") + QString::fromStdString(path));
  EXPECT_FALSE(cache.cached(url));

  // Two asks while it decodes: one decode, both answered.
  int answers = 0;
  for (int i = 0; i < 2; ++i)
    cache.image(url, nullptr, [&](std::optional<QImage> image) {
      EXPECT_TRUE(image);
      ++answers;
    });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 2; }, 10000));
  EXPECT_EQ(cache.decodes(), 1);
  ASSERT_TRUE(cache.cached(url));
  EXPECT_EQ(cache.cached(url)->size(), QSize(64, 48));
  EXPECT_EQ(cache.totalCost(), 64 * 48 * 4);

  // Cached: answered within the call, without reading the file again, even
  // after the file changed or went.
  fs::remove(path);
  bool atOnce = false;
  cache.image(url, nullptr, [&](std::optional<QImage> image) { atOnce = image.has_value(); });
  EXPECT_TRUE(atOnce);
  EXPECT_EQ(cache.decodes(), 1);

  // A receiver that is gone before the picture is ready hears nothing.
  const std::string other = picture("other.png", 10, 10);
  bool heard = false;
  {
    QObject receiver;
    cache.image(PictureCache::urlFor(other), &receiver, [&](std::optional<QImage>) { heard = true; });
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return cache.decodes() == 2; }, 10000));
  EXPECT_FALSE(heard);
  EXPECT_TRUE(cache.cached(PictureCache::urlFor(other)));
}

TEST(PictureCache, HoldsNoMoreThanItsLimitAndLetsTheLongestUnusedGoFirst) {
  // Room for three 100 × 100 pictures (40 000 bytes each), not four.
  PictureCache cache(130000);
  EXPECT_EQ(PictureCache::kDefaultCostLimit, 256 * 1024 * 1024);
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(picture("limit-" + std::to_string(i) + ".png", 100, 100));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch(cache, paths[std::size_t(i)]));
  EXPECT_EQ(cache.count(), 3);
  // Looking at the first makes the second the longest unused.
  EXPECT_TRUE(cache.cached(PictureCache::urlFor(paths[0])));
  ASSERT_TRUE(fetch(cache, paths[3]));
  EXPECT_EQ(cache.count(), 3);
  EXPECT_LE(cache.totalCost(), cache.costLimit());
  EXPECT_TRUE(cache.cached(PictureCache::urlFor(paths[0])));
  EXPECT_FALSE(cache.cached(PictureCache::urlFor(paths[1])));
  EXPECT_TRUE(cache.cached(PictureCache::urlFor(paths[3])));

  // A picture larger than the whole cache is shown but not kept.
  const std::string huge = picture("huge.png", 300, 300);
  EXPECT_TRUE(fetch(cache, huge));
  EXPECT_FALSE(cache.cached(PictureCache::urlFor(huge)));
  EXPECT_LE(cache.totalCost(), cache.costLimit());
}

struct Recorded {
  std::vector<std::string> copied, opened, revealed;
  QImage copiedImage;
};

PictureStrip::Actions recording(Recorded& recorded) {
  PictureStrip::Actions actions;
  actions.copy = [&recorded](const QImage& image, const std::string& path) {
    recorded.copied.push_back(path);
    recorded.copiedImage = image;
  };
  actions.open = [&recorded](const std::string& path) { recorded.opened.push_back(path); };
  actions.reveal = [&recorded](const std::string& path) { recorded.revealed.push_back(path); };
  return actions;
}

KeyButton* key(QWidget* entry, const QString& title) {
  for (auto* button : entry->findChildren<KeyButton*>()) {
    if (button->text() == title) return button;
  }
  return nullptr;
}

TEST(PictureStrip, ShowsPicturesWithTheirKeysAndSaysWhichAreGone) {
  PictureCache cache;
  Recorded recorded;
  const std::string wide = picture("wide.png", 800, 400);
  const std::string missing = folder() + "/deleted.png";
  const std::string text = textFile("text.png");
  PictureStrip strip({wide, missing, text}, cache, recording(recorded));
  strip.resize(420, 600);
  strip.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return strip.isSettled(); }, 10000));
  EXPECT_EQ(strip.state(0), PictureStrip::EntryState::shown);
  EXPECT_EQ(strip.state(1), PictureStrip::EntryState::missing);
  EXPECT_EQ(strip.state(2), PictureStrip::EntryState::missing);
  EXPECT_EQ(PictureStrip::missingText(missing),
            QStringLiteral("The picture at ") + QString::fromStdString(missing) + QStringLiteral(" is gone."));
  EXPECT_TRUE(strip.entry(1)->findChildren<KeyButton*>().isEmpty());
  EXPECT_EQ(strip.thumbnail(1), nullptr);

  QWidget* entry = strip.entry(0);
  for (const char* title : {"Copy", "Open", "Show in File Manager"}) {
    KeyButton* button = key(entry, QString::fromLatin1(title));
    ASSERT_NE(button, nullptr) << title;
    EXPECT_FALSE(button->isProminent());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->faceRect().center().toPoint());
  }
  EXPECT_EQ(recorded.copied, std::vector<std::string>{wide});
  EXPECT_EQ(recorded.copiedImage.size(), QSize(800, 400));
  EXPECT_EQ(recorded.opened, std::vector<std::string>{wide});
  EXPECT_EQ(recorded.revealed, std::vector<std::string>{wide});

  // The keys stand 11 points to the leading side of the picture.
  PictureThumbnail* thumbnail = strip.thumbnail(0);
  ASSERT_NE(thumbnail, nullptr);
  EXPECT_EQ(thumbnail->mapTo(&strip, QPoint(0, 0)).x() - key(entry, "Copy")->mapTo(&strip, QPoint(0, 0)).x(),
            PictureStrip::kButtonOverhang);
  EXPECT_EQ(thumbnail->toolTip(), QStringLiteral("Drag it into any app"));
}

TEST(PictureThumbnail, KeepsItsProportionsAtMostTwoHundredSixtyHigh) {
  struct Case {
    QSize picture;
    int width;
    QSize shown;
  };
  const std::vector<Case> cases = {
      {{800, 400}, 400, {400, 200}},   // wide: the width decides
      {{800, 400}, 600, {520, 260}},   // …until the height limit
      {{300, 900}, 400, {87, 260}},    // tall: the height limit decides
      {{100, 100}, 50, {50, 50}},
  };
  for (const Case& c : cases) {
    QImage image(c.picture, QImage::Format_RGB32);
    image.fill(Qt::gray);
    PictureThumbnail thumbnail(image, "/x.png");
    EXPECT_EQ(thumbnail.shownSize(c.width), c.shown) << c.picture.width() << "x" << c.picture.height();
    EXPECT_EQ(thumbnail.heightForWidth(c.width), c.shown.height());
  }
}

TEST(PictureThumbnail, ADragCarriesTheFileWhileItIsThere) {
  const std::string path = picture("drag me.png", 40, 30);
  PictureThumbnail thumbnail(*PictureCache::decode(QString::fromStdString(path)), path);
  std::unique_ptr<QMimeData> data(thumbnail.dragData());
  ASSERT_EQ(data->urls().size(), 1);
  EXPECT_EQ(data->urls()[0], QUrl::fromLocalFile(QString::fromStdString(path)));
  EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
  fs::remove(path);
  data.reset(thumbnail.dragData());
  EXPECT_TRUE(data->urls().isEmpty());
}

TEST(PictureStrip, RendersLightAndDark) {
  PictureCache cache;
  Recorded recorded;
  const std::string landscape = picture("render-landscape.png", 900, 500);
  const std::string portrait = picture("render-portrait.png", 300, 450, QColor(90, 180, 120), QColor(250, 230, 120));
  const std::string gone = folder() + "/Velmo/generated-2025-03-14.png";
  for (const bool dark : {false, true}) {
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    QWidget surface;
    Theme::setAppearance(&surface, appearance);
    surface.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&surface);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* strip = new PictureStrip({landscape, portrait, gone}, cache, recording(recorded), &surface);
    layout->addWidget(strip);
    surface.resize(480, 900);
    surface.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->isSettled(); }, 10000));
    surface.resize(480, layout->totalHeightForWidth(480));
    QCoreApplication::processEvents();
    const QImage image = surface.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(dark ? "pictures-dark.png" : "pictures-light.png")));

    // The picture's corner is cut round: its very corner shows the paper.
    PictureThumbnail* first = strip->thumbnail(0);
    const QPoint corner = first->mapTo(&surface, QPoint(0, 0));
    EXPECT_EQ(image.pixel(corner), Theme::paper.resolved(appearance).rgb());
    EXPECT_NE(image.pixel(corner + QPoint(20, 20)), Theme::paper.resolved(appearance).rgb());
    EXPECT_EQ(first->height(), first->shownSize(first->width()).height());
    EXPECT_EQ(strip->thumbnail(1)->height(), 260) << "the portrait is as high as allowed";
  }
}

}  // namespace
}  // namespace velmo
