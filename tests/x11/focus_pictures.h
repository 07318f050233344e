// Pictures of a window with the keyboard's ring on one of its controls, in
// the light and the dark appearance, saved beside the test program
// (look/focus/NAME-light.png, -dark.png) to be looked at; each is checked
// for the ring, in the colour the appearance gives it.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <functional>

#include "app/look/theme.h"

namespace velmo::test::x11 {

// `onRing` is a point on the middle of the ring, in `owner`'s coordinates;
// `colour` the colour the ring should have there, asked in each appearance.
inline void expectRingPictures(QWidget* window, const QString& name, QWidget* owner, QPointF onRing,
                               const std::function<QColor()>& colour) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/focus");
  QDir().mkpath(dir);
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    const char* suffix = appearance == Appearance::light ? "-light" : "-dark";
    SCOPED_TRACE(name.toStdString() + suffix);
    Theme::setAppearance(window, appearance);
    const QImage picture = window->grab().toImage();
    EXPECT_TRUE(picture.save(dir + QLatin1Char('/') + name + QLatin1String(suffix) + QStringLiteral(".png")));
    const QPoint at = owner->mapTo(window, onRing.toPoint());
    const QColor shown = picture.pixelColor(at);
    const QColor wanted = colour();
    const int off = std::abs(shown.red() - wanted.red()) + std::abs(shown.green() - wanted.green()) +
                    std::abs(shown.blue() - wanted.blue());
    EXPECT_LE(off, 60) << "the ring at " << at.x() << "," << at.y() << " is " << shown.name().toStdString()
                       << ", not " << wanted.name().toStdString();
  }
  Theme::setAppearance(window, std::nullopt);
}

}  // namespace velmo::test::x11
