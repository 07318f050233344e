#include "app/guides/demos/demo_blocks.h"

#include <QEasingCurve>
#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace velmo::demo {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

double appear(double p, double from) {
  if (p < from) return 0;
  if (p > 0.94) return std::max(0.0, (1 - p) / 0.06);
  return std::min(1.0, (p - from) / 0.06);
}

QString typed(const QString& text, double fraction) {
  const std::string utf8 = text.toStdString();
  const double f = clamp01(fraction);
  const auto n = static_cast<std::size_t>(static_cast<double>(text::graphemeCount(utf8)) * f);
  return QString::fromStdString(text::graphemePrefix(utf8, n));
}

double Curve::progress(double elapsed) const {
  if (elapsed <= 0) return 0;
  if (kind == Kind::easeOut) {
    if (elapsed >= duration) return 1;
    static const QEasingCurve curve = [] {
      QEasingCurve c(QEasingCurve::BezierSpline);
      c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
      return c;
    }();
    return curve.valueForProgress(elapsed / duration);
  }
  // The damped oscillator released from rest one unit away from its target.
  const double omega = 2 * M_PI / std::max(response, 1e-3);
  const double zeta = damping;
  if (zeta >= 1) {
    const double decay = std::exp(-omega * elapsed);
    return 1 - decay * (1 + omega * elapsed);
  }
  const double omegaD = omega * std::sqrt(1 - zeta * zeta);
  const double decay = std::exp(-zeta * omega * elapsed);
  return 1 - decay * (std::cos(omegaD * elapsed) + zeta * omega / omegaD * std::sin(omegaD * elapsed));
}

QColor withAlpha(QColor color, double opacity) {
  color.setAlphaF(float(color.alphaF() * opacity));
  return color;
}

Inputs onWhite(const Inputs& in) {
  Inputs white = in;
  white.appearance = Appearance::light;
  return white;
}

QColor black(double opacity) { return withAlpha(Qt::black, opacity); }

QColor Inputs::ink(double opacity) const { return withAlpha(Theme::ink.resolved(appearance), opacity); }
QColor Inputs::paper() const { return Theme::paper.resolved(appearance); }
QColor Inputs::onInk(double opacity) const { return withAlpha(Theme::onInk.resolved(appearance), opacity); }
QColor Inputs::signal(double opacity) const { return withAlpha(Theme::signal.resolved(appearance), opacity); }
QColor Inputs::accentAt(double opacity) const {
  return withAlpha(accent.isValid() ? accent : Theme::ink.resolved(appearance), opacity);
}

Node keyCap(const Inputs& given, const std::string& key, const QString& label, bool pressed, bool wide) {
  const Inputs in = onWhite(given);
  // 0 up, 1 pressed; the spring may overshoot a little either way.
  const double down = in.animated("keycap." + key, pressed ? 1 : 0, Curve::spring(0.2, 0.6));
  Node n = demo::label(label, font(14, QFont::Medium), in.ink(0.8));
  n.padding = QMarginsF(6, 0, 6, 0);
  n.minWidth = wide ? 96 : 40;
  n.minHeight = 40;
  const double mix = std::clamp(down, 0.0, 1.0);
  n.under.push_back(softShadow(9, black(0.16 + (0.05 - 0.16) * mix), 2 + (0.5 - 2) * mix,
                               QPointF(0, 2.5 + (0.5 - 2.5) * mix)));
  n.under.push_back(roundedFill(9, Qt::white));
  n.over.push_back(borderInside(9, in.ink(0.1), 0.5));
  n.offset = QPointF(0, 2 * down);
  n.tag = "keycap";
  return n;
}

Node lines(const Inputs& in, const std::vector<double>& widths, const std::set<int>& highlight,
           double highlightAmount) {
  std::vector<Node> rows;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const double w = widths[i];
    Node line = box(QSizeF(w, 7));
    line.under.push_back(capsuleFill(in.ink(0.12)));
    line.tag = "line";
    if (!highlight.contains(int(i))) {
      rows.push_back(std::move(line));
      continue;
    }
    // Over the line, leading-aligned and centred on it, overhanging it by 3
    // points at each end when full.
    Deco mark = roundedFill(3, in.accentAt(0.3));
    mark.relative = true;
    mark.rect = QRectF(-3, -3.5, (w + 6) * highlightAmount, 14);
    mark.tag = "highlight";
    line.over.push_back(std::move(mark));
    rows.push_back(std::move(line));
  }
  return vstack(Align::leading, 8, std::move(rows));
}

Node darkPill(const Inputs&, std::vector<Node> content) {
  Node n = hstack(8, std::move(content));
  n.padding = QMarginsF(12, 0, 12, 0);
  n.height = 32;
  n.under.push_back(capsuleFill(QColor::fromRgbF(0.11f, 0.11f, 0.115f)));
  n.tag = "darkpill";
  return n;
}

Node bars(double t, bool active, int count, const QColor& color) {
  std::vector<Node> row;
  for (int i = 0; i < count; ++i) {
    double height = 3;
    if (active) {
      const double h = (std::sin(7 * t + 0.9 * i) + std::sin(3.1 * t + 0.4 * i) + 2) / 4;
      height = h * 15 + 3;
    }
    Node bar = box(QSizeF(2.5, height));
    bar.under.push_back(capsuleFill(color));
    bar.tag = "bar";
    row.push_back(std::move(bar));
  }
  Node n = hstack(2, std::move(row));
  n.height = 18;
  n.tag = "bars";
  return n;
}

Node miniWindow(const Inputs& given, const QString& title, Node content, double width, double height) {
  const Inputs in = onWhite(given);
  std::vector<Node> bar;
  std::vector<Node> dots;
  for (int i = 0; i < 3; ++i) {
    Node dot = box(QSizeF(7, 7));
    dot.under.push_back(circleFill(in.ink(0.15)));
    dots.push_back(std::move(dot));
  }
  bar.push_back(hstack(5, std::move(dots)));
  Node name = label(title, font(10, QFont::Medium), in.ink(0.4));
  name.padding = QMarginsF(6, 0, 0, 0);
  name.tag = "window.title";
  bar.push_back(std::move(name));
  bar.push_back(spacer());
  Node titleBar = hstack(0, std::move(bar));
  padded(titleBar, 10);
  Node divider = box(QSizeF(0, 0.5));
  divider.fillWidth = true;
  divider.under.push_back(roundedFill(0, in.ink(0.06)));
  padded(content, 14);
  Node n = vstack(Align::leading, 0, {std::move(titleBar), std::move(divider), std::move(content), spacer(0)});
  n.width = width;
  n.height = height;
  n.under.push_back(softShadow(12, black(0.06), 6, QPointF(0, 3)));
  n.under.push_back(roundedFill(12, Qt::white));
  n.over.push_back(borderInside(12, in.ink(0.08), 0.5));
  n.tag = "window";
  return n;
}

Node velmoPanel(const Inputs& in, const QString& prompt, double answer, const QString& chipText) {
  std::vector<Node> rows;
  rows.push_back(hstack(6, {symbol(QStringLiteral("asterisk"), 10, in.ink(0.5)),
                            label(QStringLiteral("VELMO"), font(9, QFont::DemiBold, 1.4), in.ink(0.5)), spacer()}));
  if (!chipText.isEmpty()) {
    Node dot = box(QSizeF(4, 4));
    dot.under.push_back(circleFill(in.ink(0.6)));
    Node text = label(chipText, font(10), in.ink(0.6));
    text.tag = "panel.chip";
    rows.push_back(hstack(4, {std::move(dot), std::move(text)}));
  }
  Node promptText = label(prompt.isEmpty() ? QStringLiteral(" ") : prompt, font(14, QFont::Light), in.ink());
  promptText.tag = "panel.prompt";
  rows.push_back(std::move(promptText));
  Node divider = box(QSizeF(0, 0.5));
  divider.fillWidth = true;
  divider.under.push_back(roundedFill(0, in.ink(0.15)));
  rows.push_back(std::move(divider));
  if (answer > 0) {
    Node answerLines = lines(in, {200 * answer, 170 * answer, 120 * answer});
    answerLines.tag = "panel.answer";
    rows.push_back(std::move(answerLines));
  }
  Node n = vstack(Align::leading, 10, std::move(rows));
  padded(n, 14);
  n.width = 260;
  n.frameAlign = Align::leading;
  n.under.push_back(softShadow(16, black(0.12), 12, QPointF(0, 5)));
  n.under.push_back(roundedFill(16, in.paper()));
  n.over.push_back(borderInside(16, in.ink(0.1), 0.5));
  n.tag = "panel";
  return n;
}

Node chip(const QString& text, const QFont& f, const QColor& color, const QColor& fill, double horizontal,
          double vertical) {
  Node n = label(text, f, color);
  padded(n, horizontal, vertical);
  n.under.push_back(capsuleFill(fill));
  n.tag = "chip";
  return n;
}

Node approvalCard(const Inputs& in, const QString& question, bool pressed) {
  Node deny = label(QStringLiteral("Deny"), font(11), in.ink(0.6));
  Node allow = chip(QStringLiteral("Allow"), font(11, QFont::Medium), in.onInk(), in.ink(pressed ? 0.75 : 1), 10, 4);
  allow.tag = "allow";
  Node n = vstack(Align::leading, 6,
                  {label(question, font(12), in.ink()), hstack(8, {spacer(), std::move(deny), std::move(allow)})});
  padded(n, 12);
  n.width = 260;
  n.under.push_back(roundedFill(12, in.signal(0.08)));
  n.tag = "approval";
  return n;
}

}  // namespace velmo::demo
