// The demos' shared pieces: the fade curve, the typing rule, the scenes'
// inputs, the animations with history, and the six mock views every scene is
// built from (KeyCap, Lines, DarkPill, Bars, MiniWindow, VelmoPanel).
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/guides/demos/demo_layout.h"
#include "app/look/theme.h"
#include "app/model/avatar_character.h"

namespace velmo::demo {

// The opacity of an element that enters at `from`: 0 before, rising over 0.06
// of the cycle, 1, then falling to 0 over the cycle's last 0.06.
double appear(double p, double from);
// The part of `text` shown while typing it with completion `fraction`
// (clamped): its first ⌊n × fraction⌋ user-perceived characters.
QString typed(const QString& text, double fraction);
double clamp01(double x);

// How a value moves to a new target.
struct Curve {
  enum class Kind { spring, easeOut };
  Kind kind = Kind::easeOut;
  double response = 0.2;  // spring, seconds
  double damping = 1;     // spring, fraction of critical
  double duration = 0.2;  // ease-out, seconds
  static Curve spring(double response, double damping) { return {Kind::spring, response, damping, 0}; }
  static Curve easeOut(double duration) { return {Kind::easeOut, 0, 1, duration}; }
  // The share of the way covered `elapsed` seconds after the change (may
  // overshoot 1 for a spring).
  double progress(double elapsed) const;
};

// Animated values with history: the value `key` shows for `target`. Without
// history (tests, pictures) every value is its target.
class Animator {
 public:
  virtual ~Animator() = default;
  virtual double value(const std::string& key, double target, const Curve& curve) = 0;
};

struct Inputs {
  double p = 0;
  double t = 0;
  Appearance appearance = Appearance::light;
  QColor accent;                 // the user's accent (Theme::ink without one)
  QString dictationKey = QStringLiteral("right Alt");
  QString fullName;              // empty: "Ardo"
  AvatarCharacter character = AvatarCharacter::bot;
  bool ask = false;              // the screen region scene's variant
  Animator* animator = nullptr;  // nothing: values jump to their targets

  double animated(const std::string& key, double target, const Curve& curve) const {
    return animator ? animator->value(key, target, curve) : target;
  }
  QColor ink(double opacity = 1) const;
  QColor paper() const;
  QColor onInk(double opacity = 1) const;
  QColor signal(double opacity = 1) const;
  QColor accentAt(double opacity) const;
};

// The inputs for content drawn on a surface that is white in both
// appearances (keys, mock windows, white cards): ink from the light look, so
// that it stays readable in dark mode.
Inputs onWhite(const Inputs& in);

QColor withAlpha(QColor color, double opacity);
QColor black(double opacity);

// The six mock views. `key` names a KeyCap's spring among the scene's keys.
Node keyCap(const Inputs& in, const std::string& key, const QString& label, bool pressed, bool wide = false);
Node lines(const Inputs& in, const std::vector<double>& widths, const std::set<int>& highlight = {},
           double highlightAmount = 1);
Node darkPill(const Inputs& in, std::vector<Node> content);
Node bars(double t, bool active, int count, const QColor& color);
Node miniWindow(const Inputs& in, const QString& title, Node content, double width, double height);
Node velmoPanel(const Inputs& in, const QString& prompt, double answer = 0, const QString& chip = {});

// Shared rows: a text in a capsule, a button on an ink capsule.
Node chip(const QString& text, const QFont& font, const QColor& color, const QColor& fill, double horizontal,
          double vertical);
// An approval card: the question and a row of "Deny" and "Allow"; the ink
// under "Allow" dims to 0.75 once `pressed`.
Node approvalCard(const Inputs& in, const QString& question, bool pressed);

}  // namespace velmo::demo
