#include "x11/tray_host.h"

// Qt first: Xlib's headers define macros that Qt's clash with.
#include <unistd.h>

#include <functional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "x11/x11_session.h"

namespace velmo::test::x11 {

namespace {

pid_t propertyPid(Display* d, ::Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

}  // namespace

TrayHost::TrayHost(bool reservesStrip) {
  process::Options options;
  options.executable = "trayer";
  options.arguments = {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                       "--SetDockType", "true", "--transparent", "false"};
  if (reservesStrip) options.arguments.insert(options.arguments.end(), {"--SetPartialStrut", "true"});
  child_ = process::Child::start(options);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  ready_ = waitUntil([&] { return XGetSelectionOwner(d, selection) != 0; }, std::chrono::seconds(20));
  XCloseDisplay(d);
}

TrayHost::~TrayHost() {
  if (display_ != nullptr && displayOwner_ == ::getpid()) XCloseDisplay(display_);
  child_->terminate(process::Seconds(1.0));
}

pid_t TrayHost::pid() const { return child_->pid(); }

std::optional<QPoint> TrayHost::iconOf(pid_t app) const {
  // A process forked from the one that opened the connection opens its own:
  // requests of two processes on one connection would confuse both. (The
  // inherited one is left as it is: closing it sends a request too.)
  if (display_ == nullptr || displayOwner_ != ::getpid()) {
    display_ = XOpenDisplay(nullptr);
    displayOwner_ = ::getpid();
  }
  Display* d = display_;
  if (d == nullptr) return std::nullopt;
  // A window that goes away during the look raises an X error, which Xlib's
  // default handler answers by ending the process.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const pid_t host = pid();
  if (hostWindows_.empty()) {
    // The top-most windows the host owns, anywhere on the display (a window
    // manager may have put them in frames).
    std::function<void(::Window)> collect = [&](::Window w) {
      if (propertyPid(d, w) == host) {
        hostWindows_.push_back(w);
        return;
      }
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
      for (unsigned int i = 0; i < n; ++i) collect(children[i]);
      if (children != nullptr) XFree(children);
    };
    collect(DefaultRootWindow(d));
  }
  std::optional<QPoint> found;
  bool hostWindowGone = false;
  std::function<void(::Window, bool)> walk = [&](::Window w, bool top) {
    if (!top && propertyPid(d, w) == app) {
      XWindowAttributes attributes;
      int x = 0, y = 0;
      ::Window child = 0;
      if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable &&
          XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        found = QPoint(x + attributes.width / 2, y + attributes.height / 2);
      return;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) {
      hostWindowGone = hostWindowGone || top;
      return;
    }
    for (unsigned int i = 0; i < n && !found; ++i) walk(children[i], false);
    if (children != nullptr) XFree(children);
  };
  for (const ::Window w : hostWindows_) {
    if (found) break;
    walk(w, true);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  // The host made its windows anew: looked up again on the next look.
  if (hostWindowGone) hostWindows_.clear();
  return found;
}

}  // namespace velmo::test::x11
