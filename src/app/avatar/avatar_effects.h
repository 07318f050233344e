// AvatarEffects: the nine particle effects painted around a pixel character.
// Stateless: every particle's place is a function of its index and the
// effect time, so the same time always gives the same squares. Particles are
// squares of the character's cell size, snapped to its lattice.
#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <vector>

#include "app/model/avatar_effect.h"

class QPainter;

namespace velmo {

// Where the particles go: one call per particle (one filled shape).
class CellSink {
 public:
  virtual ~CellSink() = default;
  virtual void fill(const std::vector<QRectF>& squares, const QColor& color) = 0;
};

// Paints each particle as one aliased path.
class PainterCellSink : public CellSink {
 public:
  explicit PainterCellSink(QPainter& painter) : painter_(painter) {}
  void fill(const std::vector<QRectF>& squares, const QColor& color) override;

 private:
  QPainter& painter_;
};

namespace AvatarEffects {

// Paints `effect` in a canvas of `size` with the character centred, cells of
// `cell` points, at effect time `time`: the layer behind the character, or
// with `front` the one in front of it. `ink` is the appearance's foreground
// (black in light, white in dark).
void paint(AvatarEffect effect, CellSink& sink, QSizeF size, double cell, double time, bool front, const QColor& ink);
void paint(AvatarEffect effect, QPainter& painter, QSizeF size, double cell, double time, bool front,
           const QColor& ink);

// The particles' pseudo-random number for index i and seed s, in [0, 1).
double hash(double i, double seed);

}  // namespace AvatarEffects

}  // namespace velmo
