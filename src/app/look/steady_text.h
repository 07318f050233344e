// SteadyText: draws what QPainter::drawText(rect, flags, text) draws, and
// keeps the text's layout between calls for as long as its text, font, flags
// and room stay. drawText breaks and shapes its text anew at every call, as
// QFontMetricsF::elidedText does, so a painted row or key would pay both at
// every repaint. Text it cannot place as drawText does (right to left,
// mnemonics, length variants, decorated fonts) goes to drawText.
//
//   // A member of the widget, used from its paintEvent:
//   const SteadyText::Elided& shown = title_.elided(text(), p.font(), Qt::ElideRight, box.width());
//   title_.draw(p, box, Qt::AlignLeft | Qt::AlignVCenter, shown.text);
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <memory>
#include <optional>

class QPainter;

namespace velmo {

class SteadyText {
 public:
  SteadyText();
  ~SteadyText();
  SteadyText(const SteadyText&) = delete;
  SteadyText& operator=(const SteadyText&) = delete;

  // Draws `text` with the painter's font and pen, as drawText(rect, flags,
  // text) does.
  void draw(QPainter& painter, const QRectF& rect, int flags, const QString& text);

  // QFontMetricsF(font).elidedText(text, mode, width) and its advance.
  struct Elided {
    QString text;
    qreal advance = 0;
  };
  const Elided& elided(const QString& text, const QFont& font, Qt::TextElideMode mode, qreal width);
  // QFontMetricsF(font).horizontalAdvance(text), kept likewise.
  qreal advance(const QString& text, const QFont& font);

  // Whether `draw` places this text itself rather than through drawText.
  static bool drawsItself(int flags, const QString& text, const QFont& font, Qt::LayoutDirection direction);

 private:
  struct Laid;
  const Laid& laidOut(const QString& text, const QFont& font, int flags, QSizeF room);

  std::unique_ptr<Laid> laid_;
  struct ElidedFor {
    QString text;
    QFont font;
    Qt::TextElideMode mode;
    qreal width;
    Elided result;
  };
  std::optional<ElidedFor> elided_;
  struct AdvanceOf {
    QString text;
    QFont font;
    qreal advance;
  };
  std::optional<AdvanceOf> advance_;
};

}  // namespace velmo
