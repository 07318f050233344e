// The AT-SPI reader. GLib's headers come before Qt's: Qt's `signals` keyword
// would otherwise break GIO's structs.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <chrono>
#include <map>
#include <vector>

#include <unistd.h>

#include "core/log.h"
#include "platform/accessibility_reader.h"
#include "platform/accessibility_trust.h"
#include "platform/desktop/desktop_parts.h"

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;

// A call slower than this that failed was a time-out: the app is not
// answering, and the rest of this reading skips it.
constexpr auto timeoutLike = std::chrono::milliseconds(150);
// The walk that looks for the focused element when neither the focus events
// nor the collection search found it.
constexpr int focusWalkNodeLimit = 1500;
constexpr auto focusWalkTimeLimit = std::chrono::milliseconds(500);

// How one app behaves during one reading. Once a call into it timed out,
// every later call through elements of the same reading returns at once.
struct AppHealth {
  bool failed = false;
};

// Owns one GError.
struct Error {
  GError* error = nullptr;
  ~Error() {
    if (error) g_error_free(error);
  }
  GError** out() {
    if (error) {
      g_error_free(error);
      error = nullptr;
    }
    return &error;
  }
  explicit operator bool() const { return error != nullptr; }
};

template <class T>
struct GObjectRef {
  T* object = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* owned) : object(owned) {}
  ~GObjectRef() {
    if (object) g_object_unref(object);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  T* get() const { return object; }
  explicit operator bool() const { return object != nullptr; }
};

std::string takeString(gchar* value) {
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

AccessibleRole mapRole(AtspiRole role, bool multiLine) {
  switch (role) {
    case ATSPI_ROLE_APPLICATION:
      return AccessibleRole::application;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return AccessibleRole::window;
    case ATSPI_ROLE_DOCUMENT_WEB:
      return AccessibleRole::webArea;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
      return AccessibleRole::document;
    case ATSPI_ROLE_HEADING:
      return AccessibleRole::heading;
    case ATSPI_ROLE_PARAGRAPH:
      return AccessibleRole::paragraph;
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_DESCRIPTION_LIST:
    case ATSPI_ROLE_DESCRIPTION_TERM:
    case ATSPI_ROLE_DESCRIPTION_VALUE:
    case ATSPI_ROLE_COMMENT:
    case ATSPI_ROLE_FOOTNOTE:
    case ATSPI_ROLE_CONTENT_INSERTION:
    case ATSPI_ROLE_CONTENT_DELETION:
    case ATSPI_ROLE_MARK:
    case ATSPI_ROLE_SUGGESTION:
      return AccessibleRole::group;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_TREE:
      return AccessibleRole::list;
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TREE_ITEM:
      return AccessibleRole::listItem;
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
      return AccessibleRole::table;
    case ATSPI_ROLE_TABLE_ROW:
      return AccessibleRole::row;
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return AccessibleRole::cell;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_SPIN_BUTTON:
      return multiLine ? AccessibleRole::textArea : AccessibleRole::textField;
    case ATSPI_ROLE_PASSWORD_TEXT:
      return AccessibleRole::passwordField;
    case ATSPI_ROLE_COMBO_BOX:
      return AccessibleRole::comboBox;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
      return AccessibleRole::staticText;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return AccessibleRole::button;
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return AccessibleRole::menuButton;
    case ATSPI_ROLE_CHECK_BOX:
      return AccessibleRole::checkBox;
    case ATSPI_ROLE_RADIO_BUTTON:
      return AccessibleRole::radioButton;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_CANVAS:
      return AccessibleRole::image;
    case ATSPI_ROLE_TOOL_BAR:
      return AccessibleRole::toolbar;
    case ATSPI_ROLE_MENU_BAR:
      return AccessibleRole::menuBar;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return AccessibleRole::menu;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
      return AccessibleRole::menuItem;
    case ATSPI_ROLE_LINK:
      return AccessibleRole::link;
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return AccessibleRole::scrollArea;
    case ATSPI_ROLE_TERMINAL:
      return AccessibleRole::terminal;
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
      return AccessibleRole::unknown;
    default:
      return AccessibleRole::other;
  }
}

AccessibleStates mapStates(AtspiStateSet* set) {
  AccessibleStates states;
  if (set == nullptr) return states;
  const std::pair<AtspiStateType, AccessibleState> table[] = {
      {ATSPI_STATE_FOCUSED, AccessibleState::focused},
      {ATSPI_STATE_FOCUSABLE, AccessibleState::focusable},
      {ATSPI_STATE_EDITABLE, AccessibleState::editable},
      {ATSPI_STATE_SELECTED, AccessibleState::selected},
      {ATSPI_STATE_SELECTABLE, AccessibleState::selectable},
      {ATSPI_STATE_SHOWING, AccessibleState::showing},
      {ATSPI_STATE_VISIBLE, AccessibleState::visible},
      {ATSPI_STATE_ACTIVE, AccessibleState::active},
      {ATSPI_STATE_MULTI_LINE, AccessibleState::multiLine},
      {ATSPI_STATE_SINGLE_LINE, AccessibleState::singleLine},
      {ATSPI_STATE_MANAGES_DESCENDANTS, AccessibleState::managesDescendants},
      {ATSPI_STATE_READ_ONLY, AccessibleState::readOnly},
  };
  for (const auto& [atspi, ours] : table)
    if (atspi_state_set_contains(set, atspi)) states.add(ours);
  return states;
}

std::optional<QRectF> usableRect(AtspiRect* rect) {
  if (rect == nullptr) return std::nullopt;
  std::optional<QRectF> result;
  if (!(rect->x == 0 && rect->y == 0 && rect->width == 0 && rect->height == 0) && rect->width >= 0 &&
      rect->height >= 0)
    result = QRectF(rect->x, rect->y, rect->width, rect->height);
  g_free(rect);
  return result;
}

class AtspiElement : public AccessibleElement {
 public:
  // Takes over one reference of `object`.
  AtspiElement(AtspiAccessible* object, std::shared_ptr<AppHealth> health)
      : object_(object), health_(std::move(health)) {}
  ~AtspiElement() override {
    if (object_) g_object_unref(object_);
  }
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  AtspiAccessible* object() const { return object_; }
  const std::shared_ptr<AppHealth>& health() const { return health_; }

  AccessibleRole role() override {
    if (!role_) {
      Error error;
      const AtspiRole raw = call([&] { return atspi_accessible_get_role(object_, error.out()); }, error);
      const bool entry = raw == ATSPI_ROLE_TEXT || raw == ATSPI_ROLE_ENTRY;
      role_ = error ? AccessibleRole::unknown
                    : mapRole(raw, entry && states().has(AccessibleState::multiLine));
      rawRole_ = error ? ATSPI_ROLE_INVALID : raw;
    }
    return *role_;
  }

  AccessibleStates states() override {
    if (health_->failed) return {};
    const auto start = Clock::now();
    AtspiStateSet* set = atspi_accessible_get_state_set(object_);
    AccessibleStates states = mapStates(set);
    if (set) g_object_unref(set);
    // The state call reports no error; an empty answer after a long wait
    // is the app not answering.
    if (states.bits == 0 && Clock::now() - start >= timeoutLike) health_->failed = true;
    return states;
  }

  std::optional<std::string> name() override {
    Error error;
    gchar* value = call([&] { return atspi_accessible_get_name(object_, error.out()); }, error);
    if (error || value == nullptr) {
      g_free(value);
      return std::nullopt;
    }
    return takeString(value);
  }

  int childCount() override {
    Error error;
    const int count = call([&] { return atspi_accessible_get_child_count(object_, error.out()); }, error);
    return error ? 0 : std::max(count, 0);
  }

  AccessibleElementRef childAt(int index) override {
    Error error;
    AtspiAccessible* child =
        call([&] { return atspi_accessible_get_child_at_index(object_, index, error.out()); }, error);
    if (error || child == nullptr) {
      if (child) g_object_unref(child);
      return nullptr;
    }
    return std::make_shared<AtspiElement>(child, health_);
  }

  AccessibleElementRef parent() override {
    Error error;
    AtspiAccessible* parent = call([&] { return atspi_accessible_get_parent(object_, error.out()); }, error);
    if (error || parent == nullptr) {
      if (parent) g_object_unref(parent);
      return nullptr;
    }
    return std::make_shared<AtspiElement>(parent, health_);
  }

  std::int64_t processIdentifier() override {
    if (health_->failed) return 0;
    Error error;
    // Answered by the bus daemon, not by the app.
    const guint pid = atspi_accessible_get_process_id(object_, error.out());
    return error ? 0 : static_cast<std::int64_t>(pid);
  }

  std::optional<std::string> text(std::size_t maxCharacters) override {
    if (isPassword()) return std::nullopt;
    GObjectRef<AtspiText> iface(textInterface());
    if (!iface) return std::nullopt;
    Error error;
    const int count = call([&] { return atspi_text_get_character_count(iface.get(), error.out()); }, error);
    if (error) return std::nullopt;
    const int end = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), maxCharacters));
    if (end == 0) return std::string();
    gchar* value = call([&] { return atspi_text_get_text(iface.get(), 0, end, error.out()); }, error);
    if (error) {
      g_free(value);
      return std::nullopt;
    }
    return takeString(value);
  }

  std::optional<std::string> selectedText() override {
    if (isPassword()) return std::nullopt;
    GObjectRef<AtspiText> iface(textInterface());
    if (!iface) return std::nullopt;
    Error error;
    const int selections = call([&] { return atspi_text_get_n_selections(iface.get(), error.out()); }, error);
    if (error) return std::nullopt;
    if (selections <= 0) return std::string();
    AtspiRange* range = call([&] { return atspi_text_get_selection(iface.get(), 0, error.out()); }, error);
    if (error || range == nullptr) {
      g_free(range);
      return std::nullopt;
    }
    const int start = range->start_offset, end = range->end_offset;
    g_free(range);
    if (end <= start) return std::string();
    gchar* value = call([&] { return atspi_text_get_text(iface.get(), start, end, error.out()); }, error);
    if (error) {
      g_free(value);
      return std::nullopt;
    }
    return AccessibilityReader::selectionText(takeString(value));
  }

  std::optional<QRectF> caretBounds() override {
    GObjectRef<AtspiText> iface(textInterface());
    if (!iface) return std::nullopt;
    Error error;
    // The selection's rectangle when there is one.
    const int selections = call([&] { return atspi_text_get_n_selections(iface.get(), error.out()); }, error);
    if (!error && selections > 0 && !isPassword()) {
      AtspiRange* range = call([&] { return atspi_text_get_selection(iface.get(), 0, error.out()); }, error);
      if (!error && range != nullptr && range->end_offset > range->start_offset) {
        const int start = range->start_offset, end = range->end_offset;
        g_free(range);
        if (auto rect = usableRect(call(
                [&] { return atspi_text_get_range_extents(iface.get(), start, end, ATSPI_COORD_TYPE_SCREEN,
                                                          error.out()); },
                error)))
          return rect;
      } else {
        g_free(range);
      }
    }
    if (health_->failed) return std::nullopt;
    const int caret = call([&] { return atspi_text_get_caret_offset(iface.get(), error.out()); }, error);
    if (error || caret < 0) return std::nullopt;
    if (auto rect = usableRect(call(
            [&] { return atspi_text_get_character_extents(iface.get(), caret, ATSPI_COORD_TYPE_SCREEN, error.out()); },
            error)))
      return QRectF(rect->x(), rect->y(), 0, rect->height());
    // Qt reports nothing for a caret at the end of the text: use the right
    // edge of the character before it.
    if (caret > 0 && !health_->failed) {
      if (auto rect = usableRect(call(
              [&] {
                return atspi_text_get_character_extents(iface.get(), caret - 1, ATSPI_COORD_TYPE_SCREEN, error.out());
              },
              error)))
        return QRectF(rect->x() + rect->width(), rect->y(), 0, rect->height());
    }
    return std::nullopt;
  }

  std::optional<TextRange> selectedRange() override {
    if (isPassword()) return std::nullopt;
    GObjectRef<AtspiText> iface(textInterface());
    if (!iface) return std::nullopt;
    Error error;
    const int selections = call([&] { return atspi_text_get_n_selections(iface.get(), error.out()); }, error);
    if (error) return std::nullopt;
    if (selections > 0) {
      AtspiRange* range = call([&] { return atspi_text_get_selection(iface.get(), 0, error.out()); }, error);
      if (error || range == nullptr) {
        g_free(range);
        return std::nullopt;
      }
      const long start = range->start_offset, end = range->end_offset;
      g_free(range);
      if (end > start) return TextRange{start, end - start};
    }
    const int caret = call([&] { return atspi_text_get_caret_offset(iface.get(), error.out()); }, error);
    if (error) return std::nullopt;
    return TextRange{caret, 0};
  }

  bool setSelectedRange(const TextRange& range) override {
    if (isPassword() || range.location < 0 || range.length < 0) return false;
    GObjectRef<AtspiText> iface(textInterface());
    if (!iface) return false;
    Error error;
    const int start = static_cast<int>(range.location);
    if (range.length == 0) {
      const gboolean moved = call([&] { return atspi_text_set_caret_offset(iface.get(), start, error.out()); }, error);
      return !error && moved;
    }
    const int end = static_cast<int>(range.location + range.length);
    // An element with a selection changes it; one without adds one.
    const int selections = call([&] { return atspi_text_get_n_selections(iface.get(), error.out()); }, error);
    if (error) return false;
    const gboolean set =
        selections > 0
            ? call([&] { return atspi_text_set_selection(iface.get(), 0, start, end, error.out()); }, error)
            : call([&] { return atspi_text_add_selection(iface.get(), start, end, error.out()); }, error);
    return !error && set;
  }

  bool hasEditableText() override {
    if (health_->failed) return false;
    AtspiEditableText* iface = atspi_accessible_get_editable_text_iface(object_);
    if (iface == nullptr) return false;
    g_object_unref(iface);
    return true;
  }

  std::optional<std::string> documentURL() override {
    if (health_->failed) return std::nullopt;
    GObjectRef<AtspiDocument> iface(atspi_accessible_get_document_iface(object_));
    if (!iface) return std::nullopt;
    for (const char* key : {"DocURL", "URI", "URL"}) {
      Error error;
      gchar* value = call(
          [&] { return atspi_document_get_document_attribute_value(iface.get(), const_cast<gchar*>(key), error.out()); },
          error);
      std::string url = takeString(value);
      if (!error && !url.empty()) return url;
      if (health_->failed) break;
    }
    return std::nullopt;
  }

  bool grabFocus() override {
    if (health_->failed) return false;
    GObjectRef<AtspiComponent> iface(atspi_accessible_get_component_iface(object_));
    if (!iface) return false;
    Error error;
    const gboolean ok = call([&] { return atspi_component_grab_focus(iface.get(), error.out()); }, error);
    return !error && ok;
  }

  bool isSameElement(AccessibleElement& other) override {
    auto* atspi = dynamic_cast<AtspiElement*>(&other);
    if (atspi == nullptr) return false;
    if (atspi->object_ == object_) return true;
    const AtspiObject& a = object_->parent;
    const AtspiObject& b = atspi->object_->parent;
    return a.app && b.app && a.path && b.path && a.app->bus_name && b.app->bus_name &&
           std::string_view(a.app->bus_name) == b.app->bus_name && std::string_view(a.path) == b.path;
  }

  bool isPassword() {
    role();
    return rawRole_ == ATSPI_ROLE_PASSWORD_TEXT;
  }

 private:
  // Runs one call into the app unless it stopped answering in this reading,
  // and notes a time-out.
  template <class F>
  auto call(F&& function, Error& error) -> decltype(function()) {
    using Result = decltype(function());
    if (health_->failed) {
      g_set_error_literal(error.out(), g_quark_from_static_string("velmo-atspi"), 1, "skipped");
      return Result{};
    }
    const auto start = Clock::now();
    Result result = function();
    if (error && Clock::now() - start >= timeoutLike) health_->failed = true;
    return result;
  }

  AtspiText* textInterface() {
    if (health_->failed) return nullptr;
    return atspi_accessible_get_text_iface(object_);
  }

  AtspiAccessible* object_;
  std::shared_ptr<AppHealth> health_;
  std::optional<AccessibleRole> role_;
  AtspiRole rawRole_ = ATSPI_ROLE_INVALID;
};

// Whether the keyboard is in a password field of our own windows.
bool ownFocusIsPassword() {
  QObject* focus = QGuiApplication::focusObject();
  QAccessibleInterface* element = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
  return element != nullptr && element->state().passwordEdit;
}

// The last element that reported getting the keyboard focus.
struct FocusCache {
  AtspiAccessible* object = nullptr;
  bool password = false;
  void set(AtspiAccessible* source, bool isPassword) {
    if (source) g_object_ref(source);
    if (object) g_object_unref(object);
    object = source;
    password = isPassword;
  }
};

class AtspiReader : public AccessibilityReader {
 public:
  ~AtspiReader() override {
    // The process is ending; libatspi and its bus go with it.
  }

  bool isTrusted() override {
    // Never a blocking call: the switch is read once in the background and
    // then followed by the bus launcher's change signal (false until the
    // first answer).
    if (!trustMade_) {
      trustMade_ = true;
      // It goes with the application object, before the bus connection does.
      trust_ = new AccessibilityTrust(QDBusConnection::sessionBus(), QCoreApplication::instance());
      QObject::connect(trust_, &AccessibilityTrust::changed, trust_, [this](bool enabled) {
        if (enabled) start();
        trustChanged(enabled);
      });
      trust_->start();
    }
    return trust_ && trust_->isEnabled();
  }

  void requestTrust(std::function<void(bool ok, std::string message)> done) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      done(false, "Couldn't switch on accessibility: there is no desktop session bus.");
      return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    message << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, watcher, done = std::move(done)] {
                       watcher->deleteLater();
                       const QDBusPendingReply<> reply = *watcher;
                       if (trust_) trust_->refresh();
                       if (reply.isError()) {
                         logLine("switching on accessibility failed: " + reply.error().message().toStdString());
                         done(false,
                              "Couldn't switch on accessibility: the accessibility service (at-spi2-core) is not "
                              "running in this session.");
                         return;
                       }
                       done(true, std::string(restartNote));
                     });
  }

  AccessibleElementRef application(std::int64_t processIdentifier) override {
    if (processIdentifier <= 0 || !isTrusted()) return nullptr;
    auto health = std::make_shared<AppHealth>();
    AtspiAccessible* app = findApplication(processIdentifier);
    if (app == nullptr) return nullptr;
    return std::make_shared<AtspiElement>(app, health);
  }

  AccessibleElementRef focusedElement(std::int64_t processIdentifier) override {
    if (processIdentifier <= 0 || !isTrusted()) return nullptr;
    auto health = std::make_shared<AppHealth>();
    // 1. The last focus event, when that element still has the focus and
    //    belongs to the app. The process is asked of the bus daemon, so an
    //    element of another (maybe frozen) app costs nothing here.
    if (focus_.object != nullptr) {
      g_object_ref(focus_.object);
      auto cached = std::make_shared<AtspiElement>(focus_.object, health);
      if (cached->processIdentifier() == processIdentifier) {
        if (cached->states().has(AccessibleState::focused)) return focusHolder(std::move(cached));
        if (health->failed) return nullptr;
      }
    }
    AtspiAccessible* app = findApplication(processIdentifier);
    if (app == nullptr) return nullptr;
    auto appElement = std::make_shared<AtspiElement>(app, health);
    // 2. One search inside the app (GTK offers it; Qt does not).
    if (AtspiAccessible* found = collectionSearch(app, *health))
      return remember(std::make_shared<AtspiElement>(found, health));
    if (health->failed) return nullptr;
    // 3. A walk of the active window, skipping what is not shown and the
    //    insides of big lists.
    AccessibleElementRef window = activeWindow(*appElement, {});
    if (!window) return nullptr;
    return remember(walkForFocus(window));
  }

  AccessibleElementRef focusedWindow(std::int64_t processIdentifier, std::string_view titleHint) override {
    if (processIdentifier <= 0 || !isTrusted()) return nullptr;
    AtspiAccessible* app = findApplication(processIdentifier);
    if (app == nullptr) return nullptr;
    AtspiElement appElement(app, std::make_shared<AppHealth>());
    return activeWindow(appElement, titleHint);
  }

  bool isSecureInputActive() override {
    if (focus_.object == nullptr || !focus_.password) return false;
    // The cache is kept up to date by the focus events themselves.
    return true;
  }

 private:
  void start() {
    if (started_) return;
    started_ = true;
    // 250 ms per call, and no extra grace for apps that just started.
    atspi_set_timeout(250, -1);
    if (atspi_init() > 1) logLine("the accessibility bus could not be reached");
    listener_ = atspi_event_listener_new(
        [](AtspiEvent* event, void* data) {
          auto* self = static_cast<AtspiReader*>(data);
          if (event->source == nullptr) {
            g_boxed_free(atspi_event_get_type(), event);
            return;
          }
          if (event->detail1 == 1) {
            // Our own element is answered for by this very thread: asking
            // its role over the bus would hold the thread until the call
            // times out, at every focus change in our windows.
            bool password = false;
            if (self->isOwn(event->source)) {
              password = ownFocusIsPassword();
            } else {
              GError* error = nullptr;
              password = atspi_accessible_get_role(event->source, &error) == ATSPI_ROLE_PASSWORD_TEXT;
              if (error) g_error_free(error);
            }
            self->focus_.set(event->source, password);
          } else if (event->source == self->focus_.object) {
            self->focus_.set(nullptr, false);
          }
          // The library keeps an object for every element an event came
          // from, for as long as its app runs. Ours (a new orb view each
          // time it opens) would pile up there without end, and nothing here
          // reads our own elements back: the library drops what it keeps of
          // us (what is held here stays valid).
          if (self->isOwn(event->source)) g_hash_table_remove_all(event->source->parent.app->hash);
          g_boxed_free(atspi_event_get_type(), event);
        },
        this, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener_, "object:state-changed:focused", &error)) {
      logLine("the accessibility focus events could not be followed");
    }
    if (error) g_error_free(error);
  }

  // The element belongs to this process. Asked of the bus daemon once per
  // app, so it never waits for an app.
  bool isOwn(AtspiAccessible* element) {
    AtspiApplication* app = element->parent.app;
    if (app == nullptr || app->bus_name == nullptr || app->hash == nullptr) return false;
    auto known = pids_.find(app->bus_name);
    if (known == pids_.end()) {
      // Asked with the reader's limit: the library asks it with none of its
      // own (the bus's 25 s), and a loaded machine's test run saw this
      // thread stand there for that long at a focus change.
      DBusMessage* message = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID");
      if (message == nullptr) return false;
      const char* name = app->bus_name;
      dbus_message_append_args(message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
      DBusError error;
      dbus_error_init(&error);
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(atspi_get_a11y_bus(), message, 250, &error);
      dbus_message_unref(message);
      dbus_uint32_t pid = 0;
      const bool answered =
          reply != nullptr && dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
      if (reply != nullptr) dbus_message_unref(reply);
      if (dbus_error_is_set(&error)) dbus_error_free(&error);
      if (!answered) return false;
      known = pids_.emplace(app->bus_name, std::int64_t(pid)).first;
    }
    return known->second == std::int64_t(getpid());
  }

  std::size_t ownElementsKept() override {
    if (!isTrusted()) return 0;
    AtspiAccessible* own = findApplication(getpid());
    if (own == nullptr) return 0;
    AtspiApplication* app = own->parent.app;
    const std::size_t kept = app && app->hash ? g_hash_table_size(app->hash) : 0;
    g_object_unref(own);
    return kept;
  }

  // The app's root on the bus (owned reference), matched by process.
  AtspiAccessible* findApplication(std::int64_t processIdentifier) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    AtspiAccessible* match = nullptr;
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, &error);
    if (error) {
      g_error_free(error);
      error = nullptr;
    }
    for (int i = 0; i < count && match == nullptr; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
      if (error) {
        g_error_free(error);
        error = nullptr;
      }
      if (app == nullptr) continue;
      std::int64_t pid = 0;
      const char* bus = app->parent.app && app->parent.app->bus_name ? app->parent.app->bus_name : nullptr;
      if (bus != nullptr) {
        if (auto known = pids_.find(bus); known != pids_.end()) pid = known->second;
      }
      if (pid == 0) {
        pid = atspi_accessible_get_process_id(app, &error);
        if (error) {
          g_error_free(error);
          error = nullptr;
          pid = 0;
        }
        if (bus != nullptr && pid > 0) pids_[bus] = pid;
      }
      if (pid == processIdentifier)
        match = app;
      else
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return match;
  }

  static AtspiAccessible* collectionSearch(AtspiAccessible* app, AppHealth& health) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(app);
    if (collection == nullptr) return nullptr;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule =
        atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                             ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    GError* error = nullptr;
    const auto start = Clock::now();
    GArray* matches =
        atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    AtspiAccessible* found = nullptr;
    if (error) {
      if (Clock::now() - start >= timeoutLike) health.failed = true;
      g_error_free(error);
    }
    if (matches) {
      for (guint i = 0; i < matches->len; ++i) {
        AtspiAccessible* item = g_array_index(matches, AtspiAccessible*, i);
        if (found == nullptr)
          found = item;
        else if (item)
          g_object_unref(item);
      }
      g_array_free(matches, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
    return found;
  }

  static AccessibleElementRef activeWindow(AccessibleElement& app, std::string_view titleHint) {
    AccessibleElementRef titled, showing;
    const int count = app.childCount();
    for (int i = 0; i < count && i < 64; ++i) {
      AccessibleElementRef window = app.childAt(i);
      if (!window) continue;
      const AccessibleStates states = window->states();
      if (states.has(AccessibleState::active)) return window;
      if (!titled && !titleHint.empty() && window->name() == titleHint) titled = window;
      if (!showing && states.has(AccessibleState::showing)) showing = window;
    }
    return titled ? titled : showing;
  }

  static AccessibleElementRef walkForFocus(const AccessibleElementRef& window) {
    const auto deadline = Clock::now() + focusWalkTimeLimit;
    std::vector<AccessibleElementRef> stack{window};
    int visited = 0;
    auto* health = static_cast<AtspiElement*>(window.get())->health().get();
    while (!stack.empty() && visited < focusWalkNodeLimit && Clock::now() < deadline && !health->failed) {
      AccessibleElementRef element = std::move(stack.back());
      stack.pop_back();
      ++visited;
      const AccessibleStates states = element->states();
      if (states.has(AccessibleState::focused)) return element;
      if (visited > 1 && !states.has(AccessibleState::showing)) continue;
      if (states.has(AccessibleState::managesDescendants)) continue;
      const int count = element->childCount();
      // Depth first, in order: push the children in reverse.
      for (int i = std::min(count, 2000) - 1; i >= 0; --i)
        if (auto child = element->childAt(i)) stack.push_back(std::move(child));
    }
    return nullptr;
  }

  // A focused element found by searching is what the focus events would
  // have said: later checks (the password state among them) start from it.
  // A pane that passes its focus on (a Qt scroll area's viewport) says it
  // has the focus as well, and its focus event may be the last one: the
  // element the user types into is the focused one around it. Only a plain
  // pane is looked past: a field inside a focused combo box is the field,
  // and an element whose role can't be told (an app slow to answer) is not
  // asked more of on the GUI thread.
  static AccessibleElementRef focusHolder(AccessibleElementRef element) {
    for (int level = 0; level < 3; ++level) {
      if (element->role() != AccessibleRole::group) break;
      AccessibleElementRef parent = element->parent();
      if (!parent || !parent->states().has(AccessibleState::focused)) break;
      element = std::move(parent);
    }
    return element;
  }

  AccessibleElementRef remember(AccessibleElementRef element) {
    if (auto* atspi = dynamic_cast<AtspiElement*>(element.get()); atspi && !atspi->health()->failed)
      focus_.set(atspi->object(), atspi->isPassword());
    return element;
  }

  bool started_ = false;
  QPointer<AccessibilityTrust> trust_;
  bool trustMade_ = false;
  AtspiEventListener* listener_ = nullptr;
  FocusCache focus_;
  std::map<std::string, std::int64_t> pids_;
};

}  // namespace

std::shared_ptr<AccessibilityReader> makeAtspiReader() { return std::make_shared<AtspiReader>(); }

}  // namespace velmo
