// velmo-look: shows the look gallery, or with "--png FILE" renders it to a PNG.
#include <QApplication>
#include <QCommandLineParser>

#include "app/look/fonts.h"
#include "app/look/gallery.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velmo-look"));
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption png(QStringLiteral("png"), QStringLiteral("Render the gallery to FILE and exit."),
                         QStringLiteral("FILE"));
  parser.addOption(png);
  parser.process(app);
  velmo::Fonts::installAppFont();
  velmo::LookGallery gallery;
  gallery.resize(gallery.sizeHint());
  if (parser.isSet(png)) return gallery.grab().save(parser.value(png)) ? 0 : 1;
  gallery.show();
  return app.exec();
}
