#include "app/orb/orb_panel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/foundation/screen_coordinates.h"
#include "app/look/held_keys.h"
#include "app/look/window_utilities.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/prompt_field.h"
#include "platform/panel_window.h"
#include "platform/window_shape.h"

namespace velmo {

OrbPanel::OrbPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint) {
  setObjectName(QStringLiteral("velmoOrb"));
  setWindowTitle(QStringLiteral("Velmo"));
  HeldKeys::watch();
  // The card draws its own corners and shadow; the rest stays clear.
  setAttribute(Qt::WA_TranslucentBackground);
  resize(kInitialWidth, kInitialHeight);
  // The native window exists from here on, so the window manager hints can
  // be set on it before it is first shown.
  winId();
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  WindowPlace::keepWhileMapping(this);
  // Its controller keeps it on screen, by the orb's own margins.
  WindowPlace::placesItself(this);
  // Qt may already count the window active from a moment's mistake (see
  // changeEvent) when the keyboard really comes: the window manager's word
  // then tells this showing had it, and so does the X server's notice that
  // it gave the window the keyboard, which a GUI thread that is late to the
  // window manager's changes does not miss.
  const auto tookKeyboard = [this](std::uint64_t window) {
    if (!isVisible() || window != std::uint64_t(winId())) return;
    keyThisShowing_ = true;
    // Qt that never saw the window lose the keyboard tells no change.
    tellKeyboardReady();
  };
  const auto activeChanged = [this, tookKeyboard](std::uint64_t window) {
    followActiveWindow(window);
    tookKeyboard(window);
  };
  activeWatch_ = PanelWindow::watchActiveWindow(activeChanged, [this, tookKeyboard](std::uint64_t window, std::uint32_t) {
    tookKeyboard(window);
    // After Qt's own handling of the same notice.
    if (window == std::uint64_t(winId())) QTimer::singleShot(0, this, [this] { catchUpActivation(); });
  });
  // The field that takes the keys gets them a moment after the window.
  connect(qApp, &QApplication::focusChanged, this, [this] { tellKeyboardReady(); });
}

void OrbPanel::catchUpActivation() {
  // Hidden, the window stops being Qt's active window at once, but stays
  // its focus window until 0.4 s after the server took the keyboard from it
  // (Qt waits that long for the keyboard to come back). Shown again and
  // given the keyboard within that time, Qt counts it as no change: the
  // window's widgets never hear they are active, so the keys the shortcut
  // held stay held, and they never hear the keyboard go either, so an orb
  // with only a prompt stays when the user moves on.
  if (!isVisible() || isActiveWindow() || QGuiApplication::focusWindow() != windowHandle() || !holdsKeyboard()) return;
  QApplication::setActiveWindow(this);
}

void OrbPanel::followActiveWindow(std::uint64_t window) {
  if (!isVisible() || window == 0) return;
  if (window == std::uint64_t(winId())) {
    if (steppedBehind_) {
      steppedBehind_ = false;
      PanelWindow::keepAbove(windowHandle());
    }
    return;
  }
  if (steppedBehind_) return;
  // Only for the app's own ordinary windows: over another app the orb
  // floats on, as it is made to.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || w->internalWinId() != WId(window) || !w->isVisible()) continue;
    if (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog) return;
    steppedBehind_ = PanelWindow::stepBehind(windowHandle(), window);
    return;
  }
}

bool OrbPanel::focusNextPrevChild(bool next) {
  // Tab with nothing of the orb holding the keyboard starts where the
  // orb's own order starts, not at the first key made.
  if (auto* view = qobject_cast<OrbView*>(view_); view && view->tabInReadingOrder(next)) return true;
  return QWidget::focusNextPrevChild(next);
}

void OrbPanel::tellKeyboardReady() {
  if (keyboardReadyTold_ || !isVisible() || !isActiveWindow() || !holdsKeyboard()) return;
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || !isAncestorOf(focus)) return;
  // As the orb opens the window may hand the keyboard to its first key,
  // which takes no typing: keys let go now would be lost. The prompt takes
  // it (telling again once it has it); while the user speaks the prompt is
  // away and the keys wait for it to come back.
  if (auto* view = qobject_cast<OrbView*>(view_); view && !focus->testAttribute(Qt::WA_InputMethodEnabled)) {
    if (view->session().isListening() || view->session().isTranscribing()) return;
    if (view->promptField()->edit()->isVisible()) {
      view->promptField()->focusPrompt();
      return;
    }
  }
  keyboardReadyTold_ = true;
  if (onKeyboardReady) onKeyboardReady();
}

OrbPanel::~OrbPanel() = default;

QSize OrbPanel::shownSize() const { return view_ ? view_->size() : size(); }

QRectF OrbPanel::frame() const {
  return ScreenCoordinates::placementFromRoot(QRectF(pos(), shownSize()), ScreenCoordinates::primaryScreenGeometry());
}

void OrbPanel::setFrameTopLeftPoint(QPointF topLeft) {
  const QSize shown = shownSize();
  const QRectF root = ScreenCoordinates::rootFromPlacement(
      QRectF(topLeft.x(), topLeft.y() - shown.height(), shown.width(), shown.height()),
      ScreenCoordinates::primaryScreenGeometry());
  move(int(std::lround(root.x())), int(std::lround(root.y())));
}

void OrbPanel::setFrameOrigin(QPointF origin) {
  const QSize shown = shownSize();
  const QRectF root = ScreenCoordinates::rootFromPlacement(QRectF(origin, QSizeF(shown)),
                                                           ScreenCoordinates::primaryScreenGeometry());
  move(int(std::lround(root.x())), int(std::lround(root.y())));
}

void OrbPanel::setAlphaValue(double alpha) {
  setWindowOpacity(alpha);
  // Opacity does nothing on screen without a compositor: a transparent orb
  // would show in full over the morph that grows into it.
  const bool cut = alpha <= 0 && !WindowShape::compositorRunning();
  if (cut == cutAway_) return;
  cutAway_ = cut;
  invalidateShadow();
}

void OrbPanel::makeKeyAndOrderFront() {
  // Shown again, it stands above other windows (Qt maps it so; a shown orb
  // that stepped behind a window of the app is put back).
  if (steppedBehind_ && isVisible()) PanelWindow::keepAbove(windowHandle());
  steppedBehind_ = false;
  if (!isVisible()) {
    PanelWindow::prepareToShow(windowHandle());
    activationPending_ = true;
    keyThisShowing_ = false;
    exposedThisShowing_ = false;
    keyboardReadyTold_ = false;
    show();
    // Also asked before it maps: while the window manager shows the desktop
    // it takes the window in without mapping it, and only this request
    // brings it up.
    PanelWindow::requestActivation(windowHandle());
  } else {
    // Brought back (after "show desktop"): the keys the open shortcut held
    // for it are its own again once it has the keyboard.
    keyboardReadyTold_ = false;
    PanelWindow::requestActivation(windowHandle());
  }
  raise();
  activateWindow();
  tellKeyboardReady();
}

void OrbPanel::orderOut() {
  activationPending_ = false;
  keyThisShowing_ = false;
  // Qt maps it above other windows again when it next shows.
  steppedBehind_ = false;
  hide();
}

void OrbPanel::setContentView(QWidget* view) {
  if (view_) {
    QWidget* old = view_;
    old->hide();
    old->deleteLater();
    view_ = nullptr;
  }
  if (view) {
    view->setParent(this);
    view->move(0, 0);
    view->setVisible(true);
    view_ = view;
    fit();
  }
}

void OrbPanel::layoutIfNeeded() { fit(); }

void OrbPanel::fit() {
  if (!view_) return;
  const QSize hint = view_->sizeHint();
  const bool resized = view_->size() != hint;
  if (resized) view_->resize(hint);
  // Without a shape the spare rows would show, and catch clicks.
  const auto* shaped = dynamic_cast<const PanelShape*>(view_.data());
  const int spare = shaped ? kSpareHeight : 0;
  // Room for the whole growth under way, not only for its first frame; and
  // the room made for it is not given back while the card grows into it,
  // which would resize the window, and paint it whole, at every few frames.
  const int coming = std::max(hint.height(), shaped ? shaped->heightToCome() : 0);
  const bool outgrown = hint.height() > height() || hint.width() != width();
  if (outgrown || coming + 2 * spare < height() || (spare == 0 && hint.height() != height())) {
    setFixedSize(hint.width(), (spare == 0 ? hint.height() : coming) + spare);
  } else if (resized) {
    // The window keeps its size: the view's new shape and the owner's
    // word on the new frame follow from here.
    invalidateShadow();
    if (onResize) onResize();
  }
}

void OrbPanel::invalidateShadow() {
  if (cutAway_) {
    WindowShape::cut(this, QRegion());
    return;
  }
  if (const auto* shaped = dynamic_cast<const PanelShape*>(view_.data())) {
    const QRegion shape = shaped->panelShape();
    if (shape.isEmpty()) {
      WindowShape::uncut(this);
    } else {
      WindowShape::cut(this, shape.translated(view_->pos()));
    }
  } else {
    WindowShape::uncut(this);
  }
}

bool OrbPanel::anotherWindowIsKey() const {
  const QWidget* active = QApplication::activeWindow();
  return active != nullptr && active != this;
}

bool OrbPanel::holdsKeyboard() const { return PanelWindow::hasInputFocus(windowHandle(), isActiveWindow()); }

bool OrbPanel::isKeyWindow() const {
  // Qt's record, the X server's or the window manager's: Qt's may lag
  // behind and hear of a loss that is already over, the window manager's
  // follows the server's a moment later.
  if (!isVisible()) return false;
  return isActiveWindow() || holdsKeyboard() || PanelWindow::activeWindow() == std::uint64_t(winId());
}

bool OrbPanel::isPutAway() const {
  const QWindow* handle = windowHandle();
  if (!isVisible() || !exposedThisShowing_ || handle == nullptr) return false;
  // The server's word first: the shortcut's press may come before Qt heard
  // that the desktop put the window away.
  return !handle->isExposed() || PanelWindow::isViewable(handle) == false;
}

void OrbPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (onCancel) onCancel();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool OrbPanel::event(QEvent* event) {
  // A hosted view asks for a new size.
  if (event->type() == QEvent::LayoutRequest) fit();
  return QWidget::event(event);
}

void OrbPanel::showEvent(QShowEvent* event) {
  fit();
  QWidget::showEvent(event);
}

void OrbPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  invalidateShadow();
  if (onResize) onResize();
}

void OrbPanel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (onMove) onMove();
}

void OrbPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  // Only a showing that had the keyboard can lose it, and Qt's word alone
  // does not tell it had (see PanelWindow::hasInputFocus).
  if (isActiveWindow()) {
    if (holdsKeyboard()) keyThisShowing_ = true;
    tellKeyboardReady();
  } else if (keyThisShowing_) {
    keyThisShowing_ = false;
    if (onResignKey) onResignKey();
  }
}

bool OrbPanel::eventFilter(QObject* watched, QEvent* event) {
  // The window manager manages the window once it is mapped: only then does
  // it act on an activation request.
  if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
    exposedThisShowing_ = true;
    if (activationPending_) {
      activationPending_ = false;
      PanelWindow::requestActivation(windowHandle());
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velmo
