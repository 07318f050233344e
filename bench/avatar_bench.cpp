// Drawing the avatar, offscreen, against blitting a finished picture of the
// same size (the peer: the least a frame can cost), in one run.
//
// Frame: one desktop frame as the avatar window draws it: the pose of
// delighted at the desktop clock (seconds since 2001), the look, the
// confetti's back layer, the character at cell 3.5 into 150 × 150, the
// confetti's front layer. The peer draws a 150 × 150 picture of that frame
// into the same target. Goal: a median of at most 1 ms, half the window's
// 2 ms frame budget.
//
// EffectPickerTick: one tick of the effect picker (the time taken, nine
// 72 × 72 tiles each painting its effect, the calm character and the front
// layer, and the tile look) against nine tiles showing a finished picture.
// Goal: a median of at most 5 ms.
//
// ShapedFrame: the frame as the window draws it without a compositor: the
// frame, then its pixels of half opacity or more as the window's shape,
// against the plain frame (the peer). Goal: a median of at most 2 ms.
//
// The sides alternate for VELMO_BENCH_ROUNDS rounds (15 when unset), each
// round the median of 20 runs; reported: the medians in milliseconds and
// their ratio.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <cstdlib>
#include <memory>
#include <vector>

#include "alternate.h"
#include "app/avatar/avatar_effects.h"
#include "app/avatar/avatar_pickers.h"
#include "app/avatar/pixel_avatar.h"
#include "app/avatar/visible_pixels.h"
#include "offscreen_app.h"

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;

QApplication& app() { return velmo::bench::offscreenApp(); }

int rounds() {
  const char* text = std::getenv("VELMO_BENCH_ROUNDS");
  return text ? std::max(1, std::atoi(text)) : 15;
}

// The median seconds of `runs` calls.
double medianOf(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(bench::secondsSince(start));
  }
  return bench::median(times);
}

void drawFrame(QPainter& p, double t) {
  const QSizeF size(150, 150);
  const QColor ink(0, 0, 0);
  const PixelAvatar::Pose pose = PixelAvatar::pose(Mood::delighted, t, 5, QPointF(0.2, -0.5), true);
  AvatarEffects::paint(AvatarEffect::confetti, p, size, 3.5, std::fmod(t, 10000), false, ink);
  PixelAvatar::draw(p, pose, AvatarCharacter::fox, size, false, true, 3.5);
  AvatarEffects::paint(AvatarEffect::confetti, p, size, 3.5, std::fmod(t, 10000), true, ink);
}

void Frame(benchmark::State& state) {
  app();
  QImage target(150, 150, QImage::Format_ARGB32_Premultiplied);
  QImage finished(150, 150, QImage::Format_ARGB32_Premultiplied);
  finished.fill(Qt::transparent);
  {
    QPainter p(&finished);
    drawFrame(p, 8.1e8);
  }
  double t = 8.1e8;
  for (auto _ : state) {
    const bench::Alternated figures = bench::alternate(
        rounds(),
        [&] {
          return medianOf(20, [&] {
            target.fill(Qt::transparent);
            QPainter p(&target);
            drawFrame(p, t += 1.0 / 30);
          });
        },
        [&] {
          return medianOf(20, [&] {
            target.fill(Qt::transparent);
            QPainter p(&target);
            p.drawImage(0, 0, finished);
          });
        });
    state.SetIterationTime(bench::median(figures.ours));
    bench::report(state, figures, "blit");
  }
}
BENCHMARK(Frame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void ShapedFrame(benchmark::State& state) {
  app();
  QImage target(150, 150, QImage::Format_ARGB32_Premultiplied);
  QRegion shape;
  double t = 8.1e8;
  const auto frame = [&] {
    target.fill(Qt::transparent);
    QPainter p(&target);
    drawFrame(p, t += 1.0 / 30);
  };
  for (auto _ : state) {
    const bench::Alternated figures = bench::alternate(
        rounds(),
        [&] {
          return medianOf(20, [&] {
            frame();
            shape = visiblePixels(target);
          });
        },
        [&] { return medianOf(20, frame); });
    state.SetIterationTime(bench::median(figures.ours));
    bench::report(state, figures, "unshaped");
  }
  benchmark::DoNotOptimize(shape);
}
BENCHMARK(ShapedFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void EffectPickerTick(benchmark::State& state) {
  app();
  double clock = 8.1e8;
  EffectPicker picker({[] { return AvatarEffect::confetti; }, [](AvatarEffect) {}}, AvatarCharacter::fox);
  picker.setClock([&] { return clock; });
  picker.resize(460, 260);
  picker.show();
  // The peer: nine tiles of the same size showing a finished picture.
  QWidget peer;
  std::vector<QLabel*> labels;
  QPixmap finished(picker.tiles()[0]->size());
  finished.fill(Qt::transparent);
  {
    QPainter p(&finished);
    picker.tiles()[0]->render(&p);
  }
  for (int i = 0; i < 9; ++i) {
    auto* label = new QLabel(&peer);
    label->setPixmap(finished);
    label->setGeometry(picker.tiles()[std::size_t(i)]->geometry());
    labels.push_back(label);
  }
  peer.resize(460, 260);
  peer.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    const bench::Alternated figures = bench::alternate(
        rounds(),
        [&] {
          return medianOf(20, [&] {
            clock += 1.0 / 12;
            picker.tick();
            for (PickerTileButton* tile : picker.tiles()) tile->repaint();
          });
        },
        [&] {
          return medianOf(20, [&] {
            for (QLabel* label : labels) label->repaint();
          });
        });
    state.SetIterationTime(bench::median(figures.ours));
    bench::report(state, figures, "pictures");
  }
}
BENCHMARK(EffectPickerTick)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
