#include "platform/window_shape.h"

#include <string>

#include <QGuiApplication>
#include <xcb/xcb.h>

#include "platform/x11_display.h"
// After Xlib.
#include "platform/x11_extensions.h"

namespace velmo::WindowShape {

bool compositorRunning() {
  Display* d = x11::display();
  if (!d) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  return XGetSelectionOwner(d, x11::atom(d, name.c_str())) != 0;
}

bool setEmpty(std::uintptr_t window, bool empty) {
  Display* d = x11::display();
  const x11::XextCalls* xext = x11::xext();
  int event = 0, error = 0;
  if (!d || !window || xext == nullptr || !xext->shapeQueryExtension(d, &event, &error)) return false;
  const auto w = static_cast<::Window>(window);
  // Qt's own shape requests travel on its connection: sent first, so none of
  // them lands after this one.
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
    xcb_flush(x11->connection());
  if (empty)
    xext->shapeCombineRectangles(d, w, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else
    xext->shapeCombineMask(d, w, ShapeBounding, 0, 0, 0, ShapeSet);  // no mask: the whole window
  XFlush(d);
  return true;
}

}  // namespace velmo::WindowShape
