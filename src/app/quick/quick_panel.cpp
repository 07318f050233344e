#include "app/quick/quick_panel.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/held_keys.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "app/look/window_utilities.h"
#include "platform/panel_window.h"
#include "platform/workspace.h"

namespace velmo {

QuickPanel::QuickPanel(QWidget* content, QSize size, const QString& name, AppSettings& settings)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      settings_(settings),
      content_(content),
      designSize_(size) {
  setObjectName(name);
  setWindowTitle(QStringLiteral("Velmo"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(size);
  HeldKeys::watch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, kShadow, kShadow);
  layout->setSpacing(0);
  content_->setParent(this);
  layout->addWidget(content_);
  // The background drags the window; fields and buttons keep their clicks.
  WindowDragArea::install(this, false);
  WindowDragArea::install(content_, false);
  connect(&settings_, &AppSettings::useCustomAccentChanged, this, [this] { applyAccent(); });
  connect(&settings_, &AppSettings::accentHexChanged, this, [this] { applyAccent(); });
  applyAccent();
  activeWatch_ = PanelWindow::watchActiveWindow([this](std::uint64_t window) { activeWindowChanged(window); },
                                                [this](std::uint64_t window, std::uint32_t point) {
                                                  keyboardTaken(window, point);
                                                });
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
    if (focus == nullptr) hideIfAppInactive();
  });
  // The native window exists from here on, so the window manager hints can
  // be set before it is first shown.
  winId();
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  WindowPlace::keepWhileMapping(this);
  WindowShape::cut(this, WindowShape::card(cardRect(), kRadius, QPointF(kShadow, kShadow)));
}

QuickPanel::~QuickPanel() = default;

void QuickPanel::keyPressEvent(QKeyEvent* event) {
  // Escape that no field or row of the panel took closes it, wherever the
  // keyboard is (a Tab may have taken it off the panel's field); a held one
  // closes it once.
  if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    event->accept();
    if (!HeldKeys::isRepeat(*event)) orderOut();
    return;
  }
  QWidget::keyPressEvent(event);
}

QRectF QuickPanel::cardRect() const { return QRectF(0, 0, width() - kShadow, height() - kShadow); }

void QuickPanel::applyAccent() { Tint::set(this, settings_.accentColor()); }

std::vector<QuickPanel::ScreenArea> QuickPanel::screens() {
  std::vector<ScreenArea> areas;
  QList<QScreen*> all = QGuiApplication::screens();
  // The primary one first, so that it is the fallback.
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    all.removeAll(primary);
    all.prepend(primary);
  }
  for (QScreen* screen : all) areas.push_back({screen->geometry(), screen->availableGeometry()});
  return areas;
}

std::optional<QPoint> QuickPanel::activeWindowCentre() {
  Workspace& workspace = Workspace::shared();
  const std::optional<RunningApplication> app = workspace.frontmostApplication();
  if (!app || app->window == 0 || app->processIdentifier == QCoreApplication::applicationPid()) return std::nullopt;
  const std::optional<WindowDescription> window = workspace.describeWindow(app->window);
  if (!window || !window->frame) return std::nullopt;
  return window->frame->center();
}

std::optional<QPoint> QuickPanel::placement(QSize size, std::optional<QPoint> activeCentre, QPoint pointer,
                                            const std::vector<ScreenArea>& screens) {
  if (screens.empty()) return std::nullopt;
  auto holding = [&](QPoint point) -> const ScreenArea* {
    for (const ScreenArea& screen : screens)
      if (screen.geometry.contains(point)) return &screen;
    return nullptr;
  };
  const ScreenArea* screen = activeCentre ? holding(*activeCentre) : nullptr;
  if (screen == nullptr) screen = holding(pointer);
  if (screen == nullptr) screen = &screens.front();
  const QRect v = screen->available;
  const double x = v.x() + v.width() / 2.0 - size.width() / 2.0;
  const double y = v.y() + kTopShare * v.height();
  return QPoint(int(std::lround(x)), int(std::lround(y)));
}

void QuickPanel::clearBackground(QWidget* widget) {
  widget->setAutoFillBackground(false);
  QPalette palette = widget->palette();
  // Only these roles are the widget's own; the rest still follow the
  // appearance its window is drawn in.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Window, Qt::transparent);
  widget->setPalette(palette);
}

QRect QuickPanel::within(QSize size, QPoint topLeft, const QRect& available) {
  if (available.isEmpty()) return QRect(topLeft, size);
  const QSize fitted = size.boundedTo(available.size());
  const int x = std::clamp(topLeft.x(), available.left(), available.right() + 1 - fitted.width());
  const int y = std::clamp(topLeft.y(), available.top(), available.bottom() + 1 - fitted.height());
  return QRect(QPoint(x, y), fitted);
}

void QuickPanel::present() {
  const std::optional<QPoint> topLeft =
      placer ? placer() : placement(designSize_, activeWindowCentre(), QCursor::pos(), screens());
  if (topLeft) {
    // Inside the free area of the screen it opens on: a panel taller than
    // that area takes its height, and its content scrolls.
    QRect available;
    for (const ScreenArea& screen : screens())
      if (screen.geometry.contains(*topLeft + QPoint(designSize_.width() / 2, 0))) available = screen.available;
    const QRect frame = within(designSize_, *topLeft, available);
    if (frame.size() != size()) setFixedSize(frame.size());
    move(frame.topLeft());
  }
  hadBeenActive_ = false;
  // What was decided about an earlier showing no longer holds.
  ++showing_;
  shownAt_ = PanelWindow::exchangePoint();
  // Minimised by the window manager (its key, "show desktop"), the panel
  // may have hidden itself as the app lost the keyboard: shown as it is, it
  // would map minimised again.
  WindowFront::unminimise(this);
  if (!isVisible()) {
    PanelWindow::prepareToShow(windowHandle());
    activationPending_ = true;
    show();
    // Also asked before it maps: while the window manager shows the desktop
    // it takes the window in without mapping it, and only this request
    // brings it up.
    PanelWindow::requestActivation(windowHandle());
  } else {
    PanelWindow::requestActivation(windowHandle());
    noteIfAlreadyActive();
  }
  raise();
  activateWindow();
}

void QuickPanel::noteIfAlreadyActive() {
  // The window manager sends no change when it still counts the panel as
  // active from before it hid, and does not give it the keyboard again.
  if (PanelWindow::activeWindow() != std::uint64_t(winId())) return;
  hadBeenActive_ = true;
  takeKeyboard();
}

void QuickPanel::takeKeyboard() { WindowFront::takeKeyboard(this); }

void QuickPanel::orderOut() {
  activationPending_ = false;
  hadBeenActive_ = false;
  hide();
}

void QuickPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Paint::card(p, cardRect(), kRadius, Theme::paper.in(this), Theme::edge.in(this), kBorder, Theme::drop.in(this),
              QPointF(kShadow, kShadow));
}

void QuickPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  WindowShape::cut(this, WindowShape::card(cardRect(), kRadius, QPointF(kShadow, kShadow)));
}

void QuickPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  if (isActiveWindow()) {
    // Qt's word alone does not tell the panel had the keyboard (see
    // PanelWindow::hasInputFocus); the window manager's does, later.
    if (PanelWindow::hasInputFocus(windowHandle(), true)) hadBeenActive_ = true;
    return;
  }
  hideIfAppInactive();
}

void QuickPanel::activeWindowChanged(std::uint64_t window) {
  // Until the panel asked to be activated, changes are the old front.
  if (!isVisible() || activationPending_) return;
  // No active window is a step of the window manager's, between the window
  // that had the keyboard and the next (it passes through it when the panel
  // takes the keyboard): not another app coming up. Leaving for the desktop
  // itself is seen by Qt's focus tracking.
  if (window == 0) return;
  if (window == winId()) {
    hadBeenActive_ = true;
    takeKeyboard();
    return;
  }
  // Until the panel has had the front for this showing, changes are the
  // old front's, however late they come in (a panel shown again while still
  // shown, minimised, has no mapping to wait for).
  if (!hadBeenActive_) return;
  // Another window of this app (the orb, the settings) is not the app
  // going inactive. Any other change after the panel had the front is.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->internalWinId() != 0 && std::uint64_t(top->internalWinId()) == window) return;
  QTimer::singleShot(0, this, [this, showing = showing_] {
    if (!isVisible() || showing != showing_) return;
    orderOut();
    if (onAutoHide) onAutoHide();
  });
}

void QuickPanel::keyboardTaken(std::uint64_t window, std::uint32_t point) {
  // The panel had the front for this showing even when the GUI thread got
  // to the window manager's changes only after the user had moved on, and
  // read another app as active in each: its leaving is then still seen.
  // A notice handled as late from before this showing tells of an earlier
  // one, whose keyboard this showing never had.
  if (isVisible() && window == std::uint64_t(internalWinId()) && PanelWindow::cameAfter(point, shownAt_))
    hadBeenActive_ = true;
}

void QuickPanel::hideIfAppInactive() {
  if (!isVisible() || !hadBeenActive_) return;
  // Decided on the next turn, once the keyboard has settled: another window
  // of this app taking it over is not the app going inactive.
  QTimer::singleShot(0, this, [this, showing = showing_] {
    if (!isVisible() || showing != showing_ || !hadBeenActive_ || isActiveWindow() ||
        QGuiApplication::focusWindow() != nullptr)
      return;
    if (PanelWindow::hasInputFocus(windowHandle(), false)) return;
    orderOut();
    if (onAutoHide) onAutoHide();
  });
}

bool QuickPanel::eventFilter(QObject* watched, QEvent* event) {
  // The window manager acts on an activation request only once the window
  // is mapped.
  if (watched == windowHandle() && event->type() == QEvent::Expose && activationPending_ &&
      windowHandle()->isExposed()) {
    activationPending_ = false;
    PanelWindow::requestActivation(windowHandle());
    noteIfAlreadyActive();
    }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velmo
