#include "platform/screen_capture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

#include "platform/x11_display.h"

#include <X11/Xatom.h>

namespace velmo::ScreenCapture {

namespace {

bool hasAtom(const std::optional<std::vector<unsigned long>>& values, Atom atom) {
  return values && std::find(values->begin(), values->end(), atom) != values->end();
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
