// The demos' drawing model: a scene is a tree of stacks and leaves (Node),
// laid out into a flat display list (DemoItem) that one painter draws. No
// widget is made per frame, and tests read the list instead of pixels.
#pragma once

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/avatar/pixel_avatar.h"

class QPainter;

namespace velmo::demo {

enum class Align { leading, center, trailing };

// One thing the painter draws, in the scene's coordinates.
struct DemoItem {
  enum class Kind { rounded, circle, dashed, shadow, text, symbol, avatar };
  Kind kind = Kind::rounded;
  QRectF rect;
  qreal radius = 0;          // rounded, shadow
  QColor fill;               // rounded, circle, dashed; the shadow's colour
  QColor border;             // drawn inside the shape
  qreal borderWidth = 0;
  qreal blur = 0;            // shadow
  QString text;              // text (lines split at "\n"); symbol name
  QFont font;
  qreal size = 0;            // symbol size
  QColor color;              // text, symbol
  std::optional<QColor> strike;  // a line through the text
  qreal opacity = 1;
  std::string tag;           // the node's tag, for tests
  bool relative = false;     // a decoration placed at `rect` from the frame's corner
  // avatar
  Mood mood = Mood::happy;
  double time = 0;
  double sinceChange = 0;
  AvatarCharacter character = AvatarCharacter::bot;
  double cell = 3.5;
};

// A decoration drawn over the node's whole frame (behind or in front of it):
// a DemoItem whose rect is relative (offset of a shadow; ignored otherwise).
using Deco = DemoItem;

struct Node {
  enum class Kind { vstack, hstack, zstack, text, box, spacer, symbol };
  Kind kind = Kind::box;
  std::vector<Node> children;
  qreal spacing = 0;
  Align align = Align::center;  // stacks: cross-axis alignment; zstack: both axes
  // text
  QString text;
  QFont font;
  QColor color;
  std::optional<QColor> strike;
  // box and symbol: the fixed size; a box with fillWidth takes the width offered
  QSizeF size;
  bool fillWidth = false;
  qreal symbolSize = 0;
  // spacer
  qreal minLength = 0;
  // modifiers, applied in this order: padding, frame, decorations, opacity, offset
  QMarginsF padding;
  std::optional<qreal> width;
  std::optional<qreal> height;
  qreal minWidth = 0;
  qreal minHeight = 0;
  Align frameAlign = Align::center;
  std::vector<Deco> under;
  std::vector<Deco> over;
  qreal opacity = 1;
  QPointF offset;
  std::string tag;
};

// Builders.
Node vstack(Align align, qreal spacing, std::vector<Node> children);
Node hstack(qreal spacing, std::vector<Node> children);
Node zstack(Align align, std::vector<Node> children);
Node label(const QString& text, const QFont& font, const QColor& color);
Node box(QSizeF size);
Node spacer(qreal minLength = 0);
Node symbol(const QString& name, qreal size, const QColor& color);

// Decorations.
Deco roundedFill(qreal radius, const QColor& fill);
Deco capsuleFill(const QColor& fill);  // radius = half the shorter side
Deco circleFill(const QColor& fill);
Deco borderInside(qreal radius, const QColor& color, qreal width);  // radius < 0: capsule
Deco ringInside(const QColor& color, qreal width);
Deco softShadow(qreal radius, const QColor& color, qreal blur, QPointF offset);

Node& padded(Node& node, qreal all);
Node& padded(Node& node, qreal horizontal, qreal vertical);

// The outer size of a node offered `proposedWidth` (nothing: its ideal).
QSizeF measure(const Node& node, std::optional<qreal> proposedWidth = std::nullopt);
// Lays `node` out centred in `area` and returns the display list.
std::vector<DemoItem> layout(const Node& node, const QRectF& area);

// Paints a display list.
void paint(QPainter& painter, const std::vector<DemoItem>& items);

// The font at a size and weight, with absolute letter spacing.
QFont font(qreal size, QFont::Weight weight = QFont::Normal, qreal letterSpacing = 0);
QFont monoFont(qreal size, QFont::Weight weight = QFont::Normal);

}  // namespace velmo::demo
