#include "app/orb/orb_controller.h"

#include <QImage>
#include <QTimer>
#include <cmath>
#include <iterator>
#include <QWidget>
#include <utility>

#include "app/avatar/avatar_controller.h"
#include "app/avatar/avatar_stage.h"
#include "app/avatar/pixel_transition.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/foundation/screen_coordinates.h"
#include "app/foundation/sound_player.h"
#include "app/look/motion.h"
#include "app/look/window_utilities.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/window_screenshot.h"
#include "platform/global_hotkeys.h"
#include "platform/workspace.h"

namespace velmo {

namespace pl = orb_placement;

OrbControllerServices OrbControllerServices::standard() {
  OrbControllerServices s;
  s.settings = &AppSettings::shared();
  s.status = &AssistantStatus::shared();
  s.avatarStage = &AvatarStage::shared();
  s.avatar = &AvatarController::shared();
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.prepareCues = [] { SoundPlayer::shared().prepare(); };
  s.prepareScreenshot = [] { ScreenCapture::WindowShot::prepare(); };
  s.prepareCapture = [] { runDetached([] { Workspace::readAppEntries(); }); };
  s.reduceMotion = [] { return Motion::reduced(); };
  s.desktop = [] { return pl::Desktop::current(); };
  s.makePanel = [] { return std::make_unique<OrbPanel>(); };
  s.makeSession = [](CapturedContext context) { return std::make_unique<OrbSession>(std::move(context)); };
  s.makeView = [](OrbSession& session, std::function<void()> onClose, std::function<void()> onMoved) -> QWidget* {
    return new OrbView(session, AppSettings::shared(), std::move(onClose), std::move(onMoved));
  };
  s.keyboardTaken = [](std::uint64_t window) { GlobalHotkeys::releaseHeldKeyboard(window); };
  s.captureContext = [](std::function<void(CapturedContext)> done) {
    ContextCapture::capture(AppSettings::shared().copyFallback(), std::move(done));
  };
  s.takeScreenshot = [](const CapturedContext& context, std::optional<QRect> covered,
                        std::function<void()> grabbed) -> PictureRequest {
    auto shot = ScreenCapture::WindowShot::take(context, std::move(grabbed), covered);
    return [shot](std::function<void(std::optional<std::string>)> done) {
      shot->whenDone([done = std::move(done)](ScreenCapture::Result result) {
        done(result.failure ? std::nullopt : std::optional<std::string>(std::move(result.jpeg)));
      });
    };
  };
  return s;
}

OrbController& OrbController::shared() {
  static OrbController* controller = new OrbController(OrbControllerServices::standard());
  return *controller;
}

OrbController::OrbController(OrbControllerServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  transition_ = services_.transition ? services_.transition : new PixelTransition(this);
  WindowPlace::whenScreensChange(this, [this] { screensChanged(); });
}

OrbController::~OrbController() {
  if (session_) session_->stop();
  // The views go before the conversation they show.
  if (panel_) panel_->setContentView(nullptr);
  panel_.reset();
  session_.reset();
}

void OrbController::dropLater(std::unique_ptr<OrbSession> session) {
  if (session) session.release()->deleteLater();
}

// --- Geometry ----------------------------------------------------------------------

QRectF OrbController::outline(const QRectF& frame) {
  return QRectF(frame.x() + 2, frame.y() + 7, frame.width() - 9, frame.height() - 9);
}

QRectF OrbController::bar(const QRectF& outline) {
  return QRectF(pl::midX(outline) - 0.3 * outline.width(), pl::maxY(outline) - kBarBelowTop,
                kBarWidthShare * outline.width(), kBarHeight);
}

QRectF OrbController::avatarSquare(const QRectF& avatarFrame) {
  return QRectF(pl::midX(avatarFrame) - kAvatarSquare / 2, pl::midY(avatarFrame) - kAvatarSquare / 2, kAvatarSquare,
                kAvatarSquare);
}

std::optional<QRectF> OrbController::visibleAvatarSquare() const {
  if (!services_.avatar) return std::nullopt;
  if (const std::optional<QRectF> frame = services_.avatar->visibleFrame()) return avatarSquare(*frame);
  return std::nullopt;
}

bool OrbController::morphs() const {
  const bool reduced = services_.reduceMotion && services_.reduceMotion();
  return services_.settings->liquidMorph() && !reduced;
}

pl::Desktop OrbController::desktop() const { return services_.desktop ? services_.desktop() : pl::Desktop::current(); }

bool OrbController::isVisible() const { return panel_ && panel_->isPanelVisible(); }

// --- Open and close -------------------------------------------------------------------

void OrbController::show(CapturedContext context, std::optional<QRectF> anchor, bool fromAvatar) {
  // 1-2. A new conversation in place of the old one.
  if (session_) session_->stop();
  std::unique_ptr<OrbSession> previous = std::move(session_);
  const std::optional<QRectF> caret = context.caretRect;
  const CapturedContext captured = services_.takeScreenshot ? context : CapturedContext{};

  // The window's picture is taken before the orb covers it, and kept for
  // the first question. An orb not on screen yet shows once it is taken, so
  // the grab starts now, beside the making of the view; an orb on screen
  // stays, and the grab leaves out where it is once it is placed.
  const std::uint64_t show = ++shows_;
  waitingShow_ = 0;
  const bool wasVisible = isVisible();
  const auto takeScreenshot = [&](std::optional<QRect> covered) {
    return services_.takeScreenshot(captured, covered, [self = QPointer<OrbController>(this), show, fromAvatar] {
      if (!self || self->waitingShow_ != show) return;
      self->waitingShow_ = 0;
      self->reveal(fromAvatar);
    });
  };
  OrbControllerServices::PictureRequest picture;
  if (services_.takeScreenshot && !wasVisible) {
    waitingShow_ = show;
    picture = takeScreenshot(std::nullopt);
  }

  session_ = services_.makeSession(std::move(context));
  session_->summonScreenshot = std::move(picture);
  QPointer<OrbController> self(this);
  session_->onFinish = [self] {
    if (self) self->close();
  };
  // The page is read once the orb is on screen: its reading asks the app
  // element by element on this thread and would hold the first frame back.
  pageToLoad_ = session_.get();

  // 3-4. The panel hosts the new conversation's view at its size.
  OrbWindow& panel = panel_ ? *panel_ : makePanel();
  QWidget* view = services_.makeView(
      *session_,
      [self] {
        if (self) self->close();
      },
      [self] {
        if (self) self->savePosition();
      });
  panel.setContentView(view);
  dropLater(std::move(previous));
  panel.layoutIfNeeded();
  emit sessionChanged();

  // 5. Where it opens.
  placeIgnoringScreen(anchor, caret);
  keepOnScreen();

  if (services_.takeScreenshot) {
    if (!wasVisible) return;
    session_->summonScreenshot = takeScreenshot(
        ScreenCoordinates::rootFromPlacement(panel.frame(), ScreenCoordinates::primaryScreenGeometry())
            .toAlignedRect());
  }
  reveal(fromAvatar);
}

void OrbController::reveal(bool fromAvatar) {
  if (!panel_) return;
  OrbWindow& panel = *panel_;
  QPointer<OrbController> self(this);
  // 6-9. Shown plainly, or grown out of a bar or the avatar.
  const bool wasVisible = panel.isPanelVisible();
  if (!wasVisible && services_.playCue) services_.playCue(SoundDesign::Sound::open);
  const std::optional<QRectF> square = fromAvatar ? visibleAvatarSquare() : std::nullopt;
  if (wasVisible || !morphs()) {
    openedFromAvatar_ = openedFromAvatar_ && wasVisible;
    panel.setAlphaValue(1);
    panel.makeKeyAndOrderFront();
    QTimer::singleShot(0, this, &OrbController::loadPage);
  } else {
    openedFromAvatar_ = square.has_value();
    const QRectF to = outline(panel.frame());
    // Hidden until the transition's last frame, when it draws its frames;
    // a transition that draws nothing would leave no orb on screen.
    panel.setAlphaValue(transition_->drawsFrames() ? 0 : 1);
    QRectF from = bar(to);
    std::optional<AvatarCharacter> character;
    if (square) {
      if (services_.avatar) services_.avatar->setHiddenForMorph(true);
      from = *square;
      if (services_.avatarStage) character = services_.avatarStage->character();
    }
    transition_->run(from, to, false, character, kOpenFrameTime, [self] {
      if (self && self->panel_) self->panel_->setAlphaValue(1);
      if (self) self->loadPage();
    });
    // The orb's window comes once the transition's first frame is on the
    // screen: shown with it, its own first paint and the window manager's
    // work for it held that frame back. It comes anyway if the frame is
    // slow to show.
    const std::uint64_t show = shows_;
    frontWaiting_ = show;
    const auto front = [self, show] {
      if (!self || self->frontWaiting_ != show) return;
      self->frontWaiting_ = 0;
      if (self->panel_) self->panel_->makeKeyAndOrderFront();
    };
    transition_->whenFirstFrameShown(front);
    if (frontWaiting_ == show) QTimer::singleShot(kFrontWait, this, front);
  }
  // 10-11.
  panel.invalidateShadow();
  if (services_.status) services_.status->setPhase(AssistantStatus::Phase::listening);
}

void OrbController::takeHeldKeys() {
  // An orb that had the keyboard this showing is not on its way any more:
  // the keys go now, into it while it has the keyboard, else to the window
  // that has it (another of the app's, or the app the user went back to).
  if (panel_ && panel_->isPanelVisible() && panel_->toldKeyboardReady() && services_.keyboardTaken)
    services_.keyboardTaken(panel_->windowID());
}

void OrbController::loadPage() {
  // Only for the conversation that asked, once.
  if (!session_ || session_.get() != pageToLoad_) return;
  pageToLoad_ = nullptr;
  session_->loadPage();
}

void OrbController::close() {
  // Keys held for an orb that goes go where the keyboard goes now: once it
  // has left the orb, when the orb has it; at once to the window that has
  // it, when that is another (the orb never got it, or lost it).
  if (services_.keyboardTaken)
    services_.keyboardTaken(panel_ && panel_->isPanelVisible() && !panel_->isKeyWindow() ? panel_->windowID() : 0);
  // An orb still waiting for its screenshot's grab, or for its transition's
  // first frame, does not show after all.
  waitingShow_ = 0;
  const bool opening = frontWaiting_ != 0;
  frontWaiting_ = 0;
  if (opening) {
    // Its transition stops where it is.
    transition_->run(QRectF(), QRectF(), false, std::nullopt, 0, {});
    if (services_.avatar && services_.avatar->hasWindow()) services_.avatar->setHiddenForMorph(false);
    openedFromAvatar_ = false;
  }
  const bool wasVisible = isVisible();
  std::unique_ptr<OrbSession> previous = std::move(session_);
  if (previous) {
    previous->stop();
    emit sessionChanged();
  }
  if (services_.avatarStage) services_.avatarStage->setAssistant(std::nullopt);
  if (services_.status) services_.status->setPhase(AssistantStatus::Phase::idle);
  if (!wasVisible) {
    // Not shown yet (still waiting for its picture): its view still goes
    // before the conversation it shows, or it would outlive it.
    if (panel_ && panel_->contentView()) panel_->setContentView(nullptr);
    dropLater(std::move(previous));
    return;
  }
  if (services_.playCue) services_.playCue(SoundDesign::Sound::close);
  const std::optional<QRectF> square = openedFromAvatar_ ? visibleAvatarSquare() : std::nullopt;
  openedFromAvatar_ = false;

  OrbWindow& panel = *panel_;
  if (morphs()) {
    const QRectF orb = outline(panel.frame());
    panel.orderOut();
    panel.setContentView(nullptr);
    dropLater(std::move(previous));
    std::optional<AvatarCharacter> character;
    if (square && services_.avatarStage) character = services_.avatarStage->character();
    QPointer<OrbController> self(this);
    transition_->run(square ? *square : bar(orb), orb, true, character, kCloseFrameTime, [self] {
      AvatarController* avatar = self ? self->services_.avatar : nullptr;
      if (avatar && !self->openedFromAvatar_ && avatar->hasWindow()) avatar->setHiddenForMorph(false);
    });
    return;
  }
  panel.orderOut();
  panel.setContentView(nullptr);
  dropLater(std::move(previous));
  if (services_.avatar && services_.avatar->hasWindow()) services_.avatar->setHiddenForMorph(false);
}

bool OrbController::bringBack() {
  if (!isVisible() || !panel_->isPutAway()) return false;
  panel_->makeKeyAndOrderFront();
  return true;
}

void OrbController::toggle() {
  if (bringBack()) return;
  // An orb whose transition shows already is open to the user.
  if (isVisible() || frontWaiting_ != 0) {
    close();
    return;
  }
  if (!services_.captureContext) return;
  QPointer<OrbController> self(this);
  services_.captureContext([self](CapturedContext context) {
    if (self) self->show(std::move(context));
  });
}

void OrbController::prepare() {
  if (prepared_ || panel_) return;
  prepared_ = true;
  using Step = void (*)(OrbController&);
  static constexpr Step steps[] = {
      [](OrbController& c) {
        if (!c.panel_) c.makePanel();
      },
      [](OrbController& c) { c.transition_->prepare(); },
      [](OrbController& c) {
        // A summons' context: the rows and icons an app with a selection
        // shows are made and drawn too.
        CapturedContext context;
        context.app = RunningApplication{};
        context.app->localizedName = "Text Editor";
        context.app->bundleIdentifier = "org.velmo.Prepare";
        context.app->windowInstance = "velmo-prepare";
        context.appName = context.app->localizedName;
        context.windowTitle = "Notes";
        context.selectedText = "Prepared";
        context.isEditable = true;
        std::unique_ptr<OrbSession> session = c.services_.makeSession(std::move(context));
        std::unique_ptr<QWidget> view(c.services_.makeView(*session, {}, {}));
        view->adjustSize();
        QImage picture(view->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        view->render(&picture);
      },
      [](OrbController& c) {
        if (c.services_.prepareCues) c.services_.prepareCues();
      },
      [](OrbController& c) {
        if (c.services_.prepareScreenshot) c.services_.prepareScreenshot();
      },
      [](OrbController& c) {
        if (c.services_.prepareCapture) c.services_.prepareCapture();
      },
  };
  // A step per turn, each queued by the one before: a shortcut pressed
  // meanwhile waits for one step at most (the steps queued at once would be
  // run in one go, ahead of it).
  struct Next {
    static void after(QPointer<OrbController> self, std::size_t index) {
      QTimer::singleShot(0, self, [self, index] {
        // An orb shown meanwhile made what it needed itself.
        if (!self || self->session_) return;
        steps[index](*self);
        if (index + 1 < std::size(steps)) after(self, index + 1);
      });
    }
  };
  Next::after(QPointer<OrbController>(this), 0);
}

// --- The panel --------------------------------------------------------------------------

OrbWindow& OrbController::makePanel() {
  panel_ = services_.makePanel();
  OrbWindow& panel = *panel_;
  QPointer<OrbController> self(this);
  panel.onCancel = [self] {
    if (self) self->close();
  };
  panel.onResize = [self] {
    if (self) self->panelResized();
  };
  panel.onMove = [self] {
    if (self) self->panelMoved();
  };
  panel.onKeyboardReady = [self] {
    if (self && self->panel_ && self->services_.keyboardTaken)
      self->services_.keyboardTaken(self->panel_->windowID());
  };
  panel.onResignKey = [self] {
    // Decided on the next turn of the event loop, once the keyboard has
    // settled on its new window.
    QTimer::singleShot(0, self, [self] {
      if (self) self->panelResignedKey();
    });
  };
  return panel;
}

void OrbController::panelResized() {
  if (!panel_) return;
  const QRectF frame = panel_->frame();
  // The orb grows and shrinks downwards from a fixed top edge.
  if (std::abs(pl::maxY(frame) - anchorTop_) > 0.5) panel_->setFrameTopLeftPoint(QPointF(frame.x(), anchorTop_));
  keepOnScreen();
  panel_->invalidateShadow();
}

void OrbController::screensChanged() {
  if (!panel_) return;
  // The top edge counts from the primary screen's bottom, which may have
  // moved: it is where the panel is now, not where it was held before.
  anchorTop_ = pl::maxY(panel_->frame());
  if (isVisible()) keepOnScreen();
}

void OrbController::panelMoved() {
  if (panel_) anchorTop_ = pl::maxY(panel_->frame());
}

void OrbController::panelResignedKey() {
  // An orb with a conversation on it stays; one that shows only the prompt
  // closes, unless another window of the app took the keyboard, or the orb
  // has it again: a menu closing (the tray's, as the orb opens from it)
  // takes the keyboard away for a moment and gives it back.
  if (!session_ || !session_->turns().empty() || !panel_) return;
  if (panel_->isKeyWindow()) return;
  if (!panel_->anotherWindowIsKey()) close();
}

void OrbController::placeIgnoringScreen(const std::optional<QRectF>& anchor, const std::optional<QRectF>& caret) {
  const QRectF frame = panel_->frame();
  const std::optional<std::string> saved = services_.settings->defaults().string(savedPositionKey);
  const pl::Placed placed = pl::placeIgnoringScreen(frame.size(), anchor, caret, services_.settings->orbPlacement(),
                                                    saved, desktop());
  anchorTop_ = placed.anchorTop;
  panel_->setFrameTopLeftPoint(placed.topLeft);
}

void OrbController::keepOnScreen() {
  if (!panel_) return;
  if (const std::optional<QRectF> moved = pl::keepOnScreen(panel_->frame(), desktop())) {
    anchorTop_ = pl::maxY(*moved);
    panel_->setFrameOrigin(QPointF(moved->x(), moved->y()));
  }
}

void OrbController::savePosition() {
  if (!panel_) return;
  const QRectF frame = panel_->frame();
  services_.settings->defaults().set(savedPositionKey, pl::pointText(QPointF(frame.x(), pl::maxY(frame))));
}

}  // namespace velmo
