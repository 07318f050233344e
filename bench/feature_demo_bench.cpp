// One frame of each feature guide demo, painted offscreen at 400 × 300
// (device pixel ratio 1) with a warm glyph and shadow cache: the scene built
// from the clock, laid out and painted, as the 16 ms timer does on screen.
// Peer: a hand-written frame of the same kind (10 texts, 14 bars, two rounded
// cards with borders) painted straight with QPainter, no layout.
//
// Run with --benchmark_repetitions=600 --benchmark_report_aggregates_only
// and read the median; FirstFrame reports a cold first frame per scene.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/foundation/app_settings.h"
#include "app/guides/demos/feature_demo.h"
#include "app/look/fonts.h"
#include "scratch_folder.h"
#include "run.h"

namespace {

using namespace velmo;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_feature_demo";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    const std::string home = velmo::bench::scratchFolder("velmo-bench-demo");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* created = new QApplication(argc, argv);
    Fonts::installAppFont();
    return created;
  }();
  return *instance;
}

AppSettings& settings() {
  static AppSettings* s = [] {
    app();
    const std::string home = qEnvironmentVariable("HOME").toStdString();
    return new AppSettings(UserDefaults(home + "/bench.json"), home);
  }();
  return *s;
}

void paintScene(FeatureDemo& demo, QImage& image, double t) {
  image.fill(Qt::transparent);
  QPainter painter(&image);
  demo::paint(painter, demo.displayList(t, QSizeF(400, 300)));
}

void BM_SceneFrame(benchmark::State& state) {
  const auto which = static_cast<Feature::Demo>(state.range(0));
  FeatureDemo demo(which, settings());
  demo.setFullNameSource([] { return QString(); });
  QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(1);
  double t = 800000000;
  paintScene(demo, image, t);  // warm
  for (auto _ : state) {
    t += 0.016;
    paintScene(demo, image, t);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_SceneFrame)->DenseRange(0, 16)->Unit(benchmark::kMillisecond);

void BM_FirstFrame(benchmark::State& state) {
  const auto which = static_cast<Feature::Demo>(state.range(0));
  QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    state.PauseTiming();
    QPixmapCache::clear();
    FeatureDemo demo(which, settings());
    demo.setFullNameSource([] { return QString(); });
    state.ResumeTiming();
    paintScene(demo, image, 800000000);
  }
}
BENCHMARK(BM_FirstFrame)->DenseRange(0, 16)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer: a meeting-like frame drawn by hand.
void BM_PeerHandPainted(benchmark::State& state) {
  app();
  QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
  const QFont font = Fonts::system(13);
  double t = 800000000;
  for (auto _ : state) {
    t += 0.016;
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 238, 232));
    p.drawRoundedRect(QRectF(1, 1, 398, 298), 16, 16);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(60, 90, 280, 150), 12, 12);
    p.drawRoundedRect(QRectF(60, 30, 280, 50), 12, 12);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int i = 0; i < 10; ++i) p.drawText(QPointF(72, 110 + 13 * i), QStringLiteral("The release is planned %1").arg(i));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 120, 40));
    for (int i = 0; i < 14; ++i) {
      const double h = (std::sin(7 * t + 0.9 * i) + std::sin(3.1 * t + 0.4 * i) + 2) / 4 * 15 + 3;
      p.drawRoundedRect(QRectF(80 + 4.5 * i, 55 - h / 2, 2.5, h), 1.25, 1.25);
    }
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PeerHandPainted)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  app();
  benchmark::Initialize(&argc, argv);
  const int status = velmo::bench::runSpecified();
  return status;
}
