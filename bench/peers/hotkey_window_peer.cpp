// The floor of a window shown for a global shortcut, the peer of the
// hotkey-to-orb benchmark: a Qt Widgets application that grabs Alt+Space on
// a connection of its own (as a tray app must) and, when the key comes up,
// shows a frameless tool window of the orb's size at the place given on its
// command line (x y width height), filled with a colour; the next release
// hides it. It runs until it is ended.
//
// Qt before Xlib: Xlib's macros break Qt's headers.
#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

class Panel : public QWidget {
 public:
  Panel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(246, 245, 242));  // the orb's paper
    p.setPen(QColor(28, 28, 29));
    p.drawText(rect().adjusted(16, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("Ask anything"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const QRect place = argc >= 5 ? QRect(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]))
                                : QRect(360, 200, 549, 120);
  Panel panel;
  panel.setWindowTitle(QStringLiteral("Velmo"));  // as the orb's, which the bench looks for
  panel.setGeometry(place);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const Window root = DefaultRootWindow(display);
  const KeyCode space = XKeysymToKeycode(display, XK_space);
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(display, space, Mod1Mask | extra, root, True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);

  QSocketNotifier notifier(ConnectionNumber(display), QSocketNotifier::Read);
  auto drain = [&] {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyRelease || event.xkey.keycode != space) continue;
      if (panel.isVisible()) {
        panel.hide();
      } else {
        panel.show();
        panel.raise();
        panel.activateWindow();
      }
    }
  };
  QObject::connect(&notifier, &QSocketNotifier::activated, drain);
  drain();
  const int status = app.exec();
  XCloseDisplay(display);
  return status;
}
