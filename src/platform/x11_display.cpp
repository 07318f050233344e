// Qt before Xlib (see the header).
#include <QGuiApplication>

#include "platform/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include "platform/x11_extensions.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmo::x11 {

namespace {

std::atomic<unsigned long> errors{0};

int countError(Display*, XErrorEvent*) {
  errors.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

std::atomic<void (*)()> beforeTheEnd{nullptr};

int connectionLost(Display*) {
  // The first thread here runs what must come last; the others wait for it.
  static std::mutex ending;
  const std::lock_guard lock(ending);
  if (void (*last)() = beforeTheEnd.exchange(nullptr)) last();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

Display* display() {
  static Display* connection = [] () -> Display* {
    // Only beside Qt's own X11 connection: an app (or test) on another Qt
    // platform must not reach a desktop it does not show on.
    if (QGuiApplication::instance() == nullptr || QGuiApplication::platformName() != "xcb") return nullptr;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    Display* d = XOpenDisplay(nullptr);
    if (d != nullptr) XSetErrorHandler(countError);
    return d;
  }();
  return connection;
}

unsigned long errorCount() { return errors.load(std::memory_order_relaxed); }

void whenConnectionLost(void (*last)()) {
  beforeTheEnd = last;
  XSetIOErrorHandler(connectionLost);
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, const char* property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom(d, property), 0, 1024, False, type, &actualType, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<std::vector<unsigned long>> result;
  if (data != nullptr && actualType == type && format == 32) {
    // Format-32 properties come back as an array of longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    result.emplace(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return result;
}

std::optional<std::string> utf8Property(Display* d, Window w, const char* property) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom(d, property), 0, 65536, False, atom(d, "UTF8_STRING"), &actualType, &format,
                         &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<std::string> result;
  if (data != nullptr && actualType == atom(d, "UTF8_STRING") && format == 8)
    result.emplace(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return result;
}

std::optional<Window> activeWindow(Display* d) {
  auto values = cardinals(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!values || values->empty() || (*values)[0] == 0) return std::nullopt;
  return static_cast<Window>((*values)[0]);
}

std::optional<std::int64_t> windowProcess(Display* d, Window w) {
  if (auto values = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL); values && !values->empty() && (*values)[0] > 0)
    return static_cast<std::int64_t>((*values)[0]);
  const XResCalls* xres = x11::xres();
  int eventBase = 0, errorBase = 0;
  if (xres == nullptr || !xres->queryExtension(d, &eventBase, &errorBase)) return std::nullopt;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  std::optional<std::int64_t> pid;
  if (xres->queryClientIds(d, 1, &spec, &count, &ids) == Success) {
    for (long i = 0; i < count && !pid; ++i) {
      const pid_t value = xres->getClientPid(&ids[i]);
      if (value > 0) pid = value;
    }
    xres->clientIdsDestroy(count, ids);
  }
  return pid;
}

std::optional<std::string> windowTitle(Display* d, Window w) {
  if (auto title = utf8Property(d, w, "_NET_WM_NAME")) return title;
  XTextProperty property{};
  if (!XGetWMName(d, w, &property) || property.value == nullptr) return std::nullopt;
  std::optional<std::string> title;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(d, &property, &list, &count) >= Success && list != nullptr) {
    if (count > 0 && list[0] != nullptr) title.emplace(list[0]);
    XFreeStringList(list);
  }
  XFree(property.value);
  return title;
}

std::pair<std::string, std::string> windowClass(Display* d, Window w) {
  XClassHint hint{};
  std::pair<std::string, std::string> result;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_name) result.first = hint.res_name;
    if (hint.res_class) result.second = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return result;
}

std::optional<QRect> frameRect(Display* d, Window w) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(d, w, &attributes)) return std::nullopt;
  int rootX = 0, rootY = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, attributes.root, 0, 0, &rootX, &rootY, &child)) return std::nullopt;
  long left = 0, right = 0, top = 0, bottom = 0;
  if (auto extents = cardinals(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL); extents && extents->size() >= 4) {
    left = static_cast<long>((*extents)[0]);
    right = static_cast<long>((*extents)[1]);
    top = static_cast<long>((*extents)[2]);
    bottom = static_cast<long>((*extents)[3]);
  }
  return QRect(static_cast<int>(rootX - left), static_cast<int>(rootY - top),
               static_cast<int>(attributes.width + left + right), static_cast<int>(attributes.height + top + bottom));
}

bool windowExists(Display* d, Window w) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(d, w, &attributes) != 0;
}

}  // namespace velmo::x11
