#include "app/look/window_utilities.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <vector>

#include "app/look/held_keys.h"
#include "app/look/painting.h"
#include "app/look/window_frame.h"
#include "platform/panel_window.h"

namespace velmo {

WindowDragArea* WindowDragArea::install(QWidget* region, bool showsHand, std::function<void()> onMoved) {
  return new WindowDragArea(region, showsHand, std::move(onMoved));
}

WindowDragArea::WindowDragArea(QWidget* region, bool showsHand, std::function<void()> onMoved)
    : QObject(region), region_(region), showsHand_(showsHand), onMoved_(std::move(onMoved)) {
  region_->installEventFilter(this);
  // Transparent parts of the region take the drag as well.
  region_->setAttribute(Qt::WA_NoMousePropagation, false);
  if (showsHand_) region_->setCursor(Qt::OpenHandCursor);
}

bool WindowDragArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched != region_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      pressed_ = true;
      dragging_ = false;
      pressGlobal_ = e->globalPosition().toPoint();
      windowStart_ = region_->window()->pos();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!pressed_ || !(e->buttons() & Qt::LeftButton)) return false;
      const QPoint delta = e->globalPosition().toPoint() - pressGlobal_;
      if (!dragging_ && delta.manhattanLength() < QApplication::startDragDistance()) return true;
      if (!dragging_) {
        dragging_ = true;
        if (showsHand_) region_->setCursor(Qt::ClosedHandCursor);
      }
      region_->window()->move(windowStart_ + delta);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || !pressed_) return false;
      pressed_ = false;
      if (dragging_) {
        dragging_ = false;
        if (showsHand_) region_->setCursor(Qt::OpenHandCursor);
        if (onMoved_) onMoved_();
      }
      return true;
    }
    default:
      return false;
  }
}

namespace {

// One registration: sees the window's Close event and, when the close goes
// through (the window hides right after), runs the action and removes itself.
class CloseWatcher : public QObject {
 public:
  CloseWatcher(QWidget* window, std::function<void()> action)
      : QObject(window), window_(window), action_(std::move(action)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    if (event->type() == QEvent::Close) {
      closing_ = true;
      // A refused close leaves no Hide behind; forget it on the next turn.
      QTimer::singleShot(0, this, [this] { closing_ = false; });
    } else if (event->type() == QEvent::Hide && closing_) {
      closing_ = false;
      window_->removeEventFilter(this);
      auto action = std::move(action_);
      deleteLater();
      if (action) action();
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
  std::function<void()> action_;
  bool closing_ = false;
};

// Escape that reached the window unused closes it. Key events travel from
// the focused widget up to the window until one takes them, so a field or a
// page that uses Escape keeps it.
class EscapeCloser : public QObject {
 public:
  EscapeCloser(QWidget* window, std::function<bool()> allowed)
      : QObject(window), window_(window), allowed_(std::move(allowed)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    // A held Escape closes one window, not each of the app's windows that
    // takes the keyboard after it.
    if (HeldKeys::isRepeat(*key)) return true;
    if (allowed_ && !allowed_()) return false;
    // After this event: the close deletes windows that go when closed.
    QTimer::singleShot(0, window_, [window = window_] {
      if (window) window->close();
    });
    return true;
  }

 private:
  QPointer<QWidget> window_;
  std::function<bool()> allowed_;
};

}  // namespace

void WindowClose::whenClosed(QWidget* window, std::function<void()> action) {
  if (!window) return;
  new CloseWatcher(window, std::move(action));
}

namespace {

class PlaceKeeper : public QObject {
 public:
  explicit PlaceKeeper(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("velmoPlaceKeeper"));
    window->windowHandle()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWindow* handle = window_->windowHandle();
    if (watched != handle) return false;
    switch (event->type()) {
      case QEvent::Show:
        // Qt has given the native window the widget's place by now; the
        // map request follows.
        mapping_ = true;
        corrections_ = 0;
        break;
      case QEvent::Hide:
        mapping_ = false;
        break;
      case QEvent::Move:
      case QEvent::Resize:
        // Seen before the widget takes the reported place as its own.
        if (mapping_) putBack(*handle);
        break;
      case QEvent::Expose:
        if (mapping_ && handle->isExposed()) {
          putBack(*handle);
          mapping_ = false;
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void putBack(QWindow& handle) {
    if (!window_->testAttribute(Qt::WA_Moved) || handle.position() == window_->geometry().topLeft()) return;
    if (corrections_ >= kMostCorrections) return;
    ++corrections_;
    handle.setPosition(window_->geometry().topLeft());
  }

  static constexpr int kMostCorrections = 3;
  QWidget* window_;
  bool mapping_ = false;
  int corrections_ = 0;
};

}  // namespace

namespace WindowPlace {

void keepWhileMapping(QWidget* window) {
  if (window == nullptr || window->windowHandle() == nullptr) return;
  if (window->findChild<QObject*>(QStringLiteral("velmoPlaceKeeper"), Qt::FindDirectChildrenOnly)) return;
  new PlaceKeeper(window);
}

namespace {

constexpr const char* kPlacesItself = "velmoPlacesItself";

// While the window manager takes in new screens it may drop a move the app
// asked for, or carry out its own idea of the window's place after it, and
// Qt may never hear of it: Qt keeps the place it asked for and the window
// stays where it was, off the new screen, until the user moves it. For a
// dozen seconds after each fitting the place is checked on the X server (on
// the event loop, doubling the pause each time) and asked for again, a few
// times at most: where the X server has it elsewhere than asked and out of
// its screen's area, or where the window manager moved it out of the area
// again where Qt heard of it. A place inside the area the user gave it
// since is kept.
// The first check once the window manager had a moment; the last about
// 13 seconds after the fitting, for a machine too busy to settle sooner.
std::chrono::milliseconds gFirstCheck{50};
int gChecks = 8;

class PlaceCheck : public QObject {
 public:
  static void start(QWidget* window) {
    delete window->findChild<QObject*>(QStringLiteral("velmoPlaceCheck"), Qt::FindDirectChildrenOnly);
    new PlaceCheck(window);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    if (event->type() == QEvent::Hide) deleteLater();
    return false;
  }

 private:
  explicit PlaceCheck(QWidget* window) : QObject(window), window_(window), asked_(window->geometry().topLeft()) {
    setObjectName(QStringLiteral("velmoPlaceCheck"));
    window->installEventFilter(this);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      check();
      if (--checksLeft_ <= 0) {
        deleteLater();
        return;
      }
      timer_.start(timer_.interval() * 2);
    });
    timer_.start(gFirstCheck);
  }

  void check() {
    if (!window_->isVisible() || window_->isMinimized() || window_->isMaximized() || window_->isFullScreen()) return;
    if (window_->geometry().topLeft() != asked_) {
      // Left where it is when that is inside its area.
      if (asksLeft_ <= 0) return;
      WindowFrame::fit(window_);
      if (window_->geometry().topLeft() != asked_) --asksLeft_;
      asked_ = window_->geometry().topLeft();
      return;
    }
    QWindow* handle = window_->windowHandle();
    const std::optional<QPoint> real = PanelWindow::placeOnServer(handle);
    // Inside its area there: the user moved it meanwhile (Qt hears of a
    // move by the window manager's frame only at its end), or the window
    // manager chose another place that is as good.
    if (!real || *real == asked_ || asksLeft_ <= 0 || WindowFrame::fitsAt(window_, *real)) return;
    --asksLeft_;
    PanelWindow::requestMove(handle, asked_);
  }

  static constexpr int kMostAsks = 3;
  QWidget* window_;
  QPoint asked_;
  QTimer timer_;
  int checksLeft_ = gChecks;
  int asksLeft_ = kMostAsks;
};

void bringWindowsInside() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Menus go away by themselves; a hidden window is put inside when it
    // shows again (a minimised one is moved now: the window manager brings
    // it back where it is); the tray icon's window lives inside the tray's,
    // where its place is the tray's own.
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::Desktop || !window->isVisible() || window->isMaximized() ||
        window->isFullScreen() || window->property(kPlacesItself).toBool() || window->inherits("QSystemTrayIconSys"))
      continue;
    WindowFrame::fit(window);
    PlaceCheck::start(window);
  }
}

// Hears every change of the screens: one added, removed or made the primary,
// a screen's size or place, and its available area (the window manager's
// work area, which follows a resolution change a moment later). Tells once
// per turn of the event loop: the windows' own rules first, then the
// fitting of the others.
class ScreenWatch : public QObject {
 public:
  static ScreenWatch& shared() {
    static QPointer<ScreenWatch> watch;
    if (!watch) watch = new ScreenWatch;
    return *watch;
  }

  void listen(QObject* context, std::function<void()> action) {
    listeners_.push_back({QPointer<QObject>(context), std::move(action)});
  }

 private:
  ScreenWatch() : QObject(QCoreApplication::instance()) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) return;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
      follow(screen);
      heard();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this] { heard(); });
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { heard(); });
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
  }

  void follow(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { heard(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { heard(); });
  }

  void heard() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
      pending_ = false;
      tell();
    });
  }

  void tell() {
    std::erase_if(listeners_, [](const Listener& l) { return l.context.isNull(); });
    // A copy: a rule may add a listener.
    const std::vector<Listener> listeners = listeners_;
    for (const Listener& l : listeners)
      if (l.context) l.action();
    bringWindowsInside();
  }

  struct Listener {
    QPointer<QObject> context;
    std::function<void()> action;
  };
  std::vector<Listener> listeners_;
  bool pending_ = false;
};

}  // namespace

void followScreens() { ScreenWatch::shared(); }

void placesItself(QWidget* window) {
  if (window != nullptr) window->setProperty(kPlacesItself, true);
}

void whenScreensChange(QObject* context, std::function<void()> action) {
  ScreenWatch::shared().listen(context, std::move(action));
}

void setPlaceChecks(std::chrono::milliseconds firstPause, int checks) {
  gFirstCheck = firstPause;
  gChecks = checks;
}

}  // namespace WindowPlace

void WindowClose::closeOnKeys(QWidget* window, std::function<bool()> escapeCloses) {
  if (!window) return;
  HeldKeys::watch();
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window);
  close->setContext(Qt::WindowShortcut);
  QObject::connect(close, &QShortcut::activated, window, [window] {
    if (!HeldKeys::lastPressRepeated(Qt::Key_W)) window->close();
  });
  new EscapeCloser(window, std::move(escapeCloses));
}

namespace {

// Asks for the window once it is mapped: the window manager acts on an
// activation request only for a mapped window. A window the window manager
// gave the keyboard meanwhile (as it does a new window on mapping) asks no
// more: a late request would take the keyboard back from an app the user
// went to since.
class ActivationPending : public QObject {
 public:
  explicit ActivationPending(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("velmoActivationPending"));
    window->windowHandle()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (watched != handle) return false;
    if (event->type() == QEvent::Expose && handle->isExposed() && !exposed_) {
      exposed_ = true;
      // After the exposure is handled: the request may answer at once.
      QTimer::singleShot(0, this, [this] {
        // Not when the user minimised it meanwhile.
        if (!focused_ && window_ && window_->isVisible() && !window_->isMinimized()) WindowFront::activate(window_);
        deleteLater();
      });
    } else if (event->type() == QEvent::FocusIn) {
      focused_ = true;
      if (!exposed_) deleteLater();
    } else if (event->type() == QEvent::Hide) {
      deleteLater();
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
  bool exposed_ = false;
  bool focused_ = false;
};

}  // namespace

namespace WindowFront {

void unminimise(QWidget* window) {
  // show() and raise() leave a minimised window where it is, and a hidden
  // one that was minimised maps minimised again.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

void bring(QWidget* window) {
  if (window == nullptr) return;
  unminimise(window);
  // Inside the screen's free area as it is now (a panel may have come
  // since it last showed).
  if (!window->isMaximized() && !window->isFullScreen()) WindowFrame::fit(window);
  window->show();
  window->raise();
  window->activateWindow();
  activate(window);
}

bool activate(QWidget* window) {
  QWindow* handle = window ? window->windowHandle() : nullptr;
  if (handle == nullptr || !window->isVisible()) return false;
  if (!handle->isExposed()) {
    // Asked now too: a window the window manager keeps off the screen
    // without minimising it ("show desktop" unmaps every window) is mapped
    // again only by this request, so no exposure would ever come for it. A
    // window still being mapped is asked again once it is.
    PanelWindow::requestActivation(handle);
    // One wait at a time, on the native window the widget has now.
    delete window->findChild<QObject*>(QStringLiteral("velmoActivationPending"), Qt::FindDirectChildrenOnly);
    new ActivationPending(window);
    return false;
  }
  PanelWindow::requestActivation(handle);
  if (PanelWindow::activeWindow() != std::uint64_t(window->winId())) return false;
  takeKeyboard(window);
  return true;
}

void takeKeyboard(QWidget* window) {
  // Only for the window the window manager counts as active: the keyboard
  // follows what it decided, never steals past it.
  if (QGuiApplication::focusWindow() != window->windowHandle()) {
    PanelWindow::focusInput(window->windowHandle());
    return;
  }
  // Qt still counts the window as focused from before it hid, while its
  // widgets were deactivated by the hiding: the keyboard's return is no
  // change to Qt, so nothing would activate them again.
  if (!window->isActiveWindow()) QApplication::setActiveWindow(window);
}

}  // namespace WindowFront

namespace WindowShape {

QRegion card(const QRectF& body, qreal radius, QPointF shadow) {
  QRegion shape(Paint::roundedRect(body, radius).toFillPolygon().toPolygon());
  shape += QRegion(Paint::roundedRect(body.translated(shadow), radius).toFillPolygon().toPolygon());
  return shape;
}

namespace {

// Qt reads an empty mask as none: one pixel outside the window shows
// nothing instead.
const QRegion& nothing() {
  static const QRegion none(-1, -1, 1, 1);
  return none;
}

// Qt keeps no change it is told of outside a window's mask: what the window
// and its widgets came to show while it was cut to nothing (a view put in
// its place, a field's new text) never reached its backing store, which
// still holds what the window showed before. Shown again, all of it is
// drawn afresh.
void repaintAfterNothing(QWidget* window, const QRegion& before) {
  if (before != nothing()) return;
  window->update();
  for (QWidget* widget : window->findChildren<QWidget*>())
    if (widget->isVisible()) widget->update();
}

}  // namespace

void cut(QWidget* window, const QRegion& shape) {
  const QRegion mask = shape.isEmpty() ? nothing() : shape;
  const QRegion before = window->mask();
  if (before == mask) return;
  window->setMask(mask);
  repaintAfterNothing(window, before);
}

void uncut(QWidget* window) {
  const QRegion before = window->mask();
  if (before.isEmpty()) return;
  window->clearMask();
  repaintAfterNothing(window, before);
}

}  // namespace WindowShape

}  // namespace velmo
