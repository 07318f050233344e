#include "platform/screen_capture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "platform/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace velmo::ScreenCapture {

namespace {

bool hasAtom(const std::optional<std::vector<unsigned long>>& values, Atom atom) {
  return values && std::find(values->begin(), values->end(), atom) != values->end();
}

// A shared-memory picture the X server writes into (MIT-SHM), kept between
// grabs of the same size: setting one up costs more than the grab itself.
struct SharedImage {
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  int width = 0, height = 0;

  void release(Display* d) {
    if (image == nullptr) return;
    XShmDetach(d, &info);
    XSync(d, False);
    shmdt(info.shmaddr);
    image->data = nullptr;  // not malloc'ed: XDestroyImage must not free it
    XDestroyImage(image);
    image = nullptr;
  }

  bool prepare(Display* d, int w, int h) {
    if (image != nullptr && width == w && height == h) return true;
    release(d);
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff)
      return false;
    XImage* created = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info,
                                      static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (created == nullptr) return false;
    auto discard = [&] {
      created->data = nullptr;
      XDestroyImage(created);
      return false;
    };
    if (created->bits_per_pixel != 32) return discard();
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(created->bytes_per_line) * static_cast<size_t>(h),
                        IPC_CREAT | 0600);
    if (info.shmid < 0) return discard();
    info.shmaddr = created->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    const unsigned long errorsBefore = x11::errorCount();
    const bool attached = info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &info);
    if (attached) XSync(d, False);
    // Marked for removal now: the segment goes once both sides have detached.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!attached || x11::errorCount() != errorsBefore) {
      if (attached) XShmDetach(d, &info);
      if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
      return discard();
    }
    image = created;
    width = w;
    height = h;
    return true;
  }
};

// The root window's pixels through shared memory: no copy of the picture
// through the X connection. Null when the server cannot do it (a remote
// display, another pixel layout); the caller then asks Qt.
QImage sharedMemoryGrab(const QRect& area) {
  static SharedImage shared;
  // The segment (megabytes for a big window) goes a while after the last grab.
  static QTimer* release = [] {
    auto* timer = new QTimer(QGuiApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(60000);
    QObject::connect(timer, &QTimer::timeout, [] {
      if (Display* d = x11::display()) shared.release(d);
    });
    return timer;
  }();
  Display* d = x11::display();
  if (d == nullptr || !XShmQueryExtension(d)) return {};
  if (!shared.prepare(d, area.width(), area.height())) return {};
  release->start();
  if (!XShmGetImage(d, RootWindow(d, DefaultScreen(d)), shared.image, area.x(), area.y(), AllPlanes)) return {};
  return QImage(reinterpret_cast<const uchar*>(shared.image->data), area.width(), area.height(),
                shared.image->bytes_per_line, QImage::Format_RGB32)
      .copy();
}

}  // namespace

bool available() { return x11::display() != nullptr && QGuiApplication::primaryScreen() != nullptr; }

std::vector<WindowInfo> onScreenWindows() {
  std::vector<WindowInfo> windows;
  Display* d = x11::display();
  if (d == nullptr) return windows;
  auto stacking = x11::cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (!stacking) stacking = x11::cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW);
  if (!stacking) return windows;
  const Atom hidden = x11::atom(d, "_NET_WM_STATE_HIDDEN");
  const Atom above = x11::atom(d, "_NET_WM_STATE_ABOVE");
  const Atom normal = x11::atom(d, "_NET_WM_WINDOW_TYPE_NORMAL");
  const Atom dialog = x11::atom(d, "_NET_WM_WINDOW_TYPE_DIALOG");
  // The stacking list runs bottom to top; callers want the front first.
  for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
    const Window w = static_cast<Window>(*it);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) continue;
    const auto state = x11::cardinals(d, w, "_NET_WM_STATE", XA_ATOM);
    if (hasAtom(state, hidden)) continue;
    auto frame = x11::frameRect(d, w);
    if (!frame) continue;
    WindowInfo info;
    info.id = w;
    info.processIdentifier = x11::windowProcess(d, w).value_or(0);
    info.frame = *frame;
    const auto types = x11::cardinals(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    const bool normalType = !types || types->empty() || (*types)[0] == normal || (*types)[0] == dialog;
    info.normalLayer = normalType && !hasAtom(state, above);
    info.title = x11::windowTitle(d, w).value_or("");
    windows.push_back(std::move(info));
  }
  return windows;
}

QImage grabArea(const QRect& area) {
  if (area.isEmpty()) return {};
  if (Display* d = x11::display()) {
    const QRect root(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    if (root.contains(area)) {
      QImage image = sharedMemoryGrab(area);
      if (!image.isNull()) return image;
    }
  }
  // Most windows lie on one screen: its grab is the picture, no copy.
  for (QScreen* screen : QGuiApplication::screens()) {
    if (!screen->geometry().contains(area)) continue;
    const QRect local = area.translated(-screen->geometry().topLeft());
    return screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
  }
  QImage image;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect part = area.intersected(screen->geometry());
    if (part.isEmpty()) continue;
    // The root window's pixels, with the area given relative to the screen.
    const QPixmap pixels = screen->grabWindow(0, part.x() - screen->geometry().x(),
                                              part.y() - screen->geometry().y(), part.width(), part.height());
    if (pixels.isNull()) continue;
    if (image.isNull()) {
      image = QImage(area.size(), QImage::Format_RGB32);
      image.fill(Qt::black);
    }
    QPainter painter(&image);
    painter.drawPixmap(part.topLeft() - area.topLeft(), pixels);
  }
  return image;
}

}  // namespace velmo::ScreenCapture
