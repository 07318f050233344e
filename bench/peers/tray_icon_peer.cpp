// The floor of a tray app's start, the peer of the desktop start benchmark: a
// Qt Widgets application that shows one icon in the system tray and runs
// until it is ended.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap picture(22, 22);
  picture.fill(Qt::darkGray);
  QSystemTrayIcon icon{QIcon(picture)};
  icon.show();
  return app.exec();
}
