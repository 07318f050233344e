#include "platform/screen_capture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/x11_display.h"
#include "platform/x11_extensions.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace velmo::ScreenCapture {

namespace {

bool hasAtom(const std::optional<std::vector<unsigned long>>& values, Atom atom) {
  return values && std::find(values->begin(), values->end(), atom) != values->end();
}

// A shared-memory picture the X server writes into (MIT-SHM), kept between
// grabs of the same size: setting one up costs more than the grab itself.
// Used once the extension's library is open (sharedMemoryGrab).
struct SharedImage {
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  int width = 0, height = 0;

  void release(Display* d) {
    if (image == nullptr) return;
    x11::xext()->shmDetach(d, &info);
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
    XImage* created = x11::xext()->shmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info,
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
    const bool attached = info.shmaddr != reinterpret_cast<char*>(-1) && x11::xext()->shmAttach(d, &info);
    if (attached) XSync(d, False);
    // Marked for removal now: the segment goes once both sides have detached.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!attached || x11::errorCount() != errorsBefore) {
      if (attached) x11::xext()->shmDetach(d, &info);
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
// display, another pixel layout).
QImage sharedMemoryGrab(Display* d, SharedImage& shared, const QRect& area) {
  const x11::XextCalls* xext = x11::xext();
  if (d == nullptr || xext == nullptr || !xext->shmQueryExtension(d)) return {};
  if (!shared.prepare(d, area.width(), area.height())) return {};
  if (!xext->shmGetImage(d, RootWindow(d, DefaultScreen(d)), shared.image, area.x(), area.y(), AllPlanes)) return {};
  return QImage(reinterpret_cast<const uchar*>(shared.image->data), area.width(), area.height(),
                shared.image->bytes_per_line, QImage::Format_RGB32)
      .copy();
}

int shiftOf(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// One channel of a pixel, widened to 8 bits.
int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long value = (pixel & mask) >> shiftOf(mask);
  const unsigned long top = mask >> shiftOf(mask);
  return static_cast<int>(value * 255 / top);
}

// The same through a plain image request, for servers without shared memory.
QImage plainGrab(Display* d, const QRect& area) {
  XImage* image = XGetImage(d, RootWindow(d, DefaultScreen(d)), area.x(), area.y(), static_cast<unsigned>(area.width()),
                            static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  QImage result(area.size(), QImage::Format_RGB32);
  if (image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
      image->blue_mask == 0xff) {
    for (int y = 0; y < area.height(); ++y)
      std::memcpy(result.scanLine(y), image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                  static_cast<std::size_t>(area.width()) * 4);
  } else {
    for (int y = 0; y < area.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
      for (int x = 0; x < area.width(); ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        line[x] = qRgb(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                       channel(pixel, image->blue_mask));
      }
    }
  }
  XDestroyImage(image);
  return result;
}

// The area's pixels, with what lies off the root window black.
QImage grabOn(Display* d, SharedImage& shared, const QRect& area) {
  if (d == nullptr || area.isEmpty()) return {};
  const QRect root(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
  const QRect part = area.intersected(root);
  if (part.isEmpty()) return {};
  QImage pixels = sharedMemoryGrab(d, shared, part);
  if (pixels.isNull()) pixels = plainGrab(d, part);
  if (pixels.isNull() || part == area) return pixels;
  QImage image(area.size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.drawImage(part.topLeft() - area.topLeft(), pixels);
  return image;
}

std::vector<WindowInfo> windowsOn(Display* d) {
  std::vector<WindowInfo> windows;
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

// The app connection's shared picture; its segment (megabytes for a big
// window) goes a while after the last grab.
SharedImage& guiSharedImage() {
  static SharedImage shared;
  static QTimer* release = [] {
    auto* timer = new QTimer(QGuiApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(60000);
    QObject::connect(timer, &QTimer::timeout, [] {
      if (Display* d = x11::display()) shared.release(d);
    });
    return timer;
  }();
  release->start();
  return shared;
}

}  // namespace

bool available() { return x11::display() != nullptr && QGuiApplication::primaryScreen() != nullptr; }

std::vector<WindowInfo> onScreenWindows() { return windowsOn(x11::display()); }

QImage grabArea(const QRect& area) {
  Display* d = x11::display();
  if (d == nullptr || area.isEmpty()) return {};
  return grabOn(d, guiSharedImage(), area);
}

struct Connection::State {
  Display* display = nullptr;
  SharedImage shared;
};

Connection::Connection() : state_(std::make_unique<State>()) {
  const char* name = std::getenv("DISPLAY");
  if (name != nullptr && *name != '\0') state_->display = XOpenDisplay(name);
}

Connection::~Connection() {
  if (state_->display == nullptr) return;
  state_->shared.release(state_->display);
  XCloseDisplay(state_->display);
}

bool Connection::isOpen() const { return state_->display != nullptr; }

std::vector<WindowInfo> Connection::onScreenWindows() { return windowsOn(state_->display); }

QImage Connection::grabArea(const QRect& area) { return grabOn(state_->display, state_->shared, area); }

}  // namespace velmo::ScreenCapture
