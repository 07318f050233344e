#include "platform/panel_window.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointF>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace velmo::PanelWindow {

namespace {

// Qt's own connection: requests on it are ordered with Qt's creation and
// mapping of the window.
xcb_connection_t* xcbConnection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// An atom lasts as long as the server: each name is asked for once, not at
// every showing of a panel (each asking is a round trip to the server).
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  static std::mutex guard;
  static xcb_connection_t* askedOf = nullptr;
  static std::map<std::string, xcb_atom_t, std::less<>> known;
  {
    const std::lock_guard<std::mutex> lock(guard);
    if (askedOf != c) {
      known.clear();
      askedOf = c;
    }
    if (const auto found = known.find(std::string_view(name)); found != known.end()) return found->second;
  }
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t result = reply->atom;
  std::free(reply);
  const std::lock_guard<std::mutex> lock(guard);
  if (askedOf == c) known.emplace(name, result);
  return result;
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  if (tree == nullptr) return XCB_WINDOW_NONE;
  const xcb_window_t root = tree->root;
  std::free(tree);
  return root;
}

// A request to the window manager about a client window, as a pager sends
// it (source 2).
void askWindowManager(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, const char* type,
                      std::initializer_list<uint32_t> data) {
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(c, type);
  std::size_t i = 0;
  for (const uint32_t value : data) event.data.data32[i++] = value;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

bool prepareToShow(QWindow* window) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || window == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window->winId());
  // Qt merges these with its own states when it maps the window. Sticky:
  // the panel shows on whichever workspace the user is on.
  const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                               atom(c, "_NET_WM_STATE_STICKY")};
  xcb_change_property(c, XCB_PROP_MODE_APPEND, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 3, states);
  // Window managers without the sticky state (openbox) take "all desktops".
  const uint32_t allDesktops = 0xFFFFFFFF;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                      &allDesktops);
  xcb_flush(c);
  return true;
}

bool prepareUntitledDialog(QWindow* window) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || window == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t dialog = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dialog);
  // Motif hints: flags (functions, decorations), functions (move, close),
  // decorations (border, title, window menu), input mode, status.
  const uint32_t motif[5] = {1u | 2u, 4u | 32u, 2u | 8u | 16u, 0, 0};
  const xcb_atom_t motifAtom = atom(c, "_MOTIF_WM_HINTS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, motifAtom, motifAtom, 32, 5, motif);
  // No name at all: window managers show a nameless dialog with an empty
  // title bar (an empty name would read as "no name set" too).
  for (const char* name : {"_NET_WM_NAME", "WM_NAME", "_NET_WM_ICON_NAME", "WM_ICON_NAME"})
    xcb_delete_property(c, id, atom(c, name));
  xcb_flush(c);
  return true;
}

bool requestActivation(QWindow* window) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || window == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_window_t root = rootOf(c, id);
  if (root == XCB_WINDOW_NONE) return false;
  askWindowManager(c, root, id, "_NET_ACTIVE_WINDOW", {2u, XCB_CURRENT_TIME, 0u});
  xcb_flush(c);
  return true;
}

namespace {

// Qt's places are scaled about the screen's top left, which the scaling
// keeps (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS); the X server's are not.
QPoint origin(const QWindow* window) { return window->screen() ? window->screen()->geometry().topLeft() : QPoint(); }

QPoint toServer(const QWindow* window, QPoint at) {
  const QPoint o = origin(window);
  return o + (QPointF(at - o) * window->devicePixelRatio()).toPoint();
}

QPoint fromServer(const QWindow* window, QPoint at) {
  const QPoint o = origin(window);
  return o + (QPointF(at - o) / window->devicePixelRatio()).toPoint();
}

}  // namespace

std::optional<QPoint> placeOnServer(const QWindow* window) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || window == nullptr) return std::nullopt;
  // The first screen's root, as Qt has it: no round trip of its own.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(window->winId()), root, 0, 0), nullptr);
  if (reply == nullptr) return std::nullopt;
  const QPoint at(reply->dst_x, reply->dst_y);
  std::free(reply);
  return fromServer(window, at);
}

bool requestMove(QWindow* window, QPoint topLeft) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || window == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_window_t root = rootOf(c, id);
  if (root == XCB_WINDOW_NONE) return false;
  // Static gravity (10): the place is the window's own, whatever its frame;
  // x and y given (bits 8 and 9), from a pager (2).
  constexpr uint32_t kStatic = 10;
  const QPoint at = toServer(window, topLeft);
  askWindowManager(c, root, id, "_NET_MOVERESIZE_WINDOW",
                   {kStatic | (1u << 8) | (1u << 9) | (2u << 12), static_cast<uint32_t>(at.x()),
                    static_cast<uint32_t>(at.y()), 0u, 0u});
  xcb_flush(c);
  return true;
}

namespace {

bool setAbove(QWindow* window, bool above) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || window == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_window_t root = rootOf(c, id);
  if (root == XCB_WINDOW_NONE) return false;
  // _NET_WM_STATE: action 0 remove, 1 add; the source 2 (a pager).
  askWindowManager(c, root, id, "_NET_WM_STATE", {above ? 1u : 0u, atom(c, "_NET_WM_STATE_ABOVE"), 0u, 2u});
  xcb_flush(c);
  return true;
}

}  // namespace

bool stepBehind(QWindow* window, std::uint64_t active) {
  if (!setAbove(window, false)) return false;
  xcb_connection_t* c = xcbConnection();
  const auto id = static_cast<xcb_window_t>(window->winId());
  // Some window managers put a window that leaves the layer above on top
  // of the ordinary ones: it goes under the window the user turned to.
  // _NET_RESTACK_WINDOW: source 2, the sibling, stack mode Below (1).
  if (active != 0)
    askWindowManager(c, rootOf(c, id), id, "_NET_RESTACK_WINDOW", {2u, static_cast<uint32_t>(active), 1u});
  xcb_flush(c);
  return true;
}

bool keepAbove(QWindow* window) { return setAbove(window, true); }

bool sendPending() {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr) return false;
  xcb_flush(c);
  return true;
}

bool focusInput(QWindow* window) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || window == nullptr || !window->isExposed()) return false;
  // Checked: a window that is not viewable any more (hidden meanwhile) only
  // makes the server answer with an error, which is dropped here.
  const xcb_void_cookie_t cookie = xcb_set_input_focus_checked(
      c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()), XCB_CURRENT_TIME);
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  const bool ok = error == nullptr;
  std::free(error);
  return ok;
}

namespace {

std::uint64_t readActiveWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t activeAtom) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, activeAtom, XCB_ATOM_WINDOW, 0, 1), nullptr);
  std::uint64_t active = 0;
  if (reply != nullptr) {
    if (xcb_get_property_value_length(reply) >= 4) active = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
  }
  return active;
}

}  // namespace

std::optional<std::array<std::uint16_t, 3>> trayForeground() {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr) return std::nullopt;
  // The tray of the first screen, as Qt's own tray icon uses it.
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "_NET_SYSTEM_TRAY_S0")), nullptr);
  if (owner == nullptr) return std::nullopt;
  const xcb_window_t manager = owner->owner;
  std::free(owner);
  if (manager == XCB_WINDOW_NONE) return std::nullopt;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, manager, atom(c, "_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 0, 12), nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<std::array<std::uint16_t, 3>> colour;
  if (reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    colour = std::array<std::uint16_t, 3>{std::uint16_t(values[0]), std::uint16_t(values[1]), std::uint16_t(values[2])};
  }
  std::free(reply);
  return colour;
}

std::uint64_t activeWindow() {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr) return 0;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  return readActiveWindow(c, screen->root, atom(c, "_NET_ACTIVE_WINDOW"));
}

std::optional<std::uint64_t> inputFocus() {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr) return std::nullopt;
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  if (reply == nullptr) return std::nullopt;
  const std::uint64_t focus = reply->focus;
  std::free(reply);
  return focus;
}

std::optional<bool> isViewable(const QWindow* window) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || window == nullptr) return std::nullopt;
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
      c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window->winId())), nullptr);
  if (reply == nullptr) return std::nullopt;
  const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return viewable;
}

bool hasInputFocus(const QWindow* window, bool otherwise) {
  const std::optional<std::uint64_t> focus = inputFocus();
  if (!focus || window == nullptr) return otherwise;
  return *focus == std::uint64_t(window->winId());
}

namespace {

class ActiveWindowFilter final : public QAbstractNativeEventFilter {
 public:
  ActiveWindowFilter(xcb_connection_t* c, std::function<void(std::uint64_t)> changed,
                     std::function<void(std::uint64_t, std::uint32_t)> tookKeyboard)
      : connection_(c),
        activeAtom_(atom(c, "_NET_ACTIVE_WINDOW")),
        changed_(std::move(changed)),
        tookKeyboard_(std::move(tookKeyboard)) {
    // Qt listens to the root's property changes already; asking again
    // merges the mask, never narrows it.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root_ = screen->root;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root_), nullptr);
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (attributes != nullptr) {
      mask |= attributes->your_event_mask;
      std::free(attributes);
    }
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_FOCUS_IN) {
      // The keyboard given to the window itself, not the pointer's window
      // standing in while no window has it, nor a grab's start or end.
      auto* focus = reinterpret_cast<xcb_focus_in_event_t*>(event);
      if (tookKeyboard_ && focus->mode != XCB_NOTIFY_MODE_GRAB && focus->mode != XCB_NOTIFY_MODE_UNGRAB &&
          focus->detail != XCB_NOTIFY_DETAIL_POINTER && focus->detail != XCB_NOTIFY_DETAIL_POINTER_ROOT &&
          focus->detail != XCB_NOTIFY_DETAIL_NONE && focus->detail != XCB_NOTIFY_DETAIL_INFERIOR)
        tookKeyboard_(focus->event, event->full_sequence);
      return false;
    }
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
    if (property->window != root_ || property->atom != activeAtom_) return false;
    const std::uint64_t active = readActiveWindow(connection_, root_, activeAtom_);
    if (changed_) changed_(active);
    return false;
  }

 private:
  xcb_connection_t* connection_;
  xcb_atom_t activeAtom_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::function<void(std::uint64_t)> changed_;
  std::function<void(std::uint64_t, std::uint32_t)> tookKeyboard_;
};

}  // namespace

std::shared_ptr<void> watchActiveWindow(
    std::function<void(std::uint64_t window)> changed,
    std::function<void(std::uint64_t window, std::uint32_t point)> tookKeyboard) {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr || QCoreApplication::instance() == nullptr) return nullptr;
  auto* filter = new ActiveWindowFilter(c, std::move(changed), std::move(tookKeyboard));
  QCoreApplication::instance()->installNativeEventFilter(filter);
  return std::shared_ptr<void>(filter, [](void* raw) {
    auto* f = static_cast<ActiveWindowFilter*>(raw);
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(f);
    delete f;
  });
}

std::uint32_t exchangePoint() {
  xcb_connection_t* c = xcbConnection();
  if (c == nullptr) return 0;
  // A request of no effect: every event the server sends once it has come
  // to it carries its number or a later one, every earlier event a smaller
  // one. It goes out with the requests that follow it.
  return xcb_no_operation(c).sequence;
}

bool cameAfter(std::uint32_t notice, std::uint32_t point) {
  // The numbers wrap around.
  return static_cast<std::int32_t>(notice - point) >= 0;
}

}  // namespace velmo::PanelWindow
