#include "app/look/gallery.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/theme.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The pictures land in the build folder (look/ beside the test), for people
// to look at; the test checks a few key pixels.
QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

QImage shoot(QWidget& w, const QString& name) {
  w.resize(w.sizeHint());
  const QImage image = w.grab().toImage();
  EXPECT_TRUE(image.save(outputPath(name))) << name.toStdString();
  return image;
}

TEST(LookGallery, RendersBothAppearancesToPNG) {
  Motion::setReduced(true);
  Fonts::installAppFont();
  for (const bool dark : {false, true}) {
    std::unique_ptr<QWidget> column(LookGallery::column(dark));
    const QImage image = shoot(*column, dark ? QStringLiteral("gallery-dark.png") : QStringLiteral("gallery-light.png"));
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    EXPECT_EQ(image.pixel(2, 2), Theme::paper.resolved(appearance).rgb());
    EXPECT_GT(image.height(), 800);
  }
  LookGallery gallery;
  const QImage both = shoot(gallery, QStringLiteral("gallery.png"));
  EXPECT_EQ(both.pixel(2, 2), Theme::paper.light.rgb());
  EXPECT_EQ(both.pixel(both.width() - 3, 2), Theme::paper.dark.rgb());
  Motion::setReduced(false);
}

TEST(LookGallery, RendersTheToastToPNG) {
  Toast toast;
  toast.show(QStringLiteral("Copied. Press Ctrl+V to paste"), QStringLiteral("doc.on.clipboard"), false, std::nullopt,
             Toast::Action{QStringLiteral("Undo"), [] {}});
  const QImage image = toast.panel()->grab().toImage();
  ASSERT_TRUE(image.save(outputPath(QStringLiteral("toast.png"))));
  // Clear around the pill, the dark pill in the middle.
  EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
  const QPoint inside = toast.pillRect().toRect().topLeft() + QPoint(6, 20);
  EXPECT_EQ(image.pixel(inside), QColor::fromRgbF(0.11f, 0.11f, 0.115f).rgb());
  toast.show(QStringLiteral(""), QStringLiteral("checkmark"));
  ASSERT_TRUE(toast.panel()->grab().toImage().save(outputPath(QStringLiteral("toast-empty.png"))));
}

}  // namespace
}  // namespace velmo
