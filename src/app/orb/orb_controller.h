// OrbController: the one owner of the orb panel and of the conversation it
// shows. show() opens the orb for a captured context next to the text cursor
// (or where the user left it, or high in the middle of the screen, as the
// settings ask), close() puts it away; with the morph setting on, both play
// the short pixel transition between the orb and a bar at its top edge, or
// the desktop avatar when the orb grew out of it.
//
// While the orb shows, its top edge stays put as its content grows and
// shrinks (it grows downwards) and it is pushed back onto the screen when it
// would leave it. It closes when it loses the keyboard while no question has
// been asked yet. A drag of the orb by its title bar or footer is remembered
// under "orbTopLeft" in the user defaults, as the text "{x, y}" of its
// top-left corner in placement coordinates.
//
// The shell calls show(), close(), bringBack() and toggle() and reads
// panel() and session(). Everything runs on the GUI thread.
#pragma once

#include <QObject>
#include <QRect>
#include <QPointer>
#include <QRectF>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/captured_context.h"
#include "app/orb/orb_placement.h"
#include "core/sound_design.h"

class QWidget;

namespace velmo {

class AppSettings;
class AssistantStatus;
class AvatarController;
class AvatarStage;
class OrbSession;
class OrbWindow;
class PixelTransition;

// Everything the controller uses; standard() gives the running app's.
struct OrbControllerServices {
  AppSettings* settings = nullptr;
  AssistantStatus* status = nullptr;
  AvatarStage* avatarStage = nullptr;
  AvatarController* avatar = nullptr;
  // The transition to run; none: the controller keeps one of its own.
  PixelTransition* transition = nullptr;
  std::function<void(SoundDesign::Sound)> playCue;
  // Make ready ahead what the first cue, the first screenshot and the first
  // context capture would set up while the orb opens (prepare()).
  std::function<void()> prepareCues;
  std::function<void()> prepareScreenshot;
  std::function<void()> prepareCapture;
  // Whether the desktop asks for reduced motion.
  std::function<bool()> reduceMotion;
  std::function<orb_placement::Desktop()> desktop;
  std::function<std::unique_ptr<OrbWindow>()> makePanel;
  std::function<std::unique_ptr<OrbSession>(CapturedContext)> makeSession;
  // The orb's content for a session: closes the orb with onClose, and calls
  // onMoved when the user finished dragging it.
  std::function<QWidget*(OrbSession&, std::function<void()> onClose, std::function<void()> onMoved)> makeView;
  // The orb's window (its X11 id) has the keyboard with its prompt ready,
  // or the orb closed (0) before that: the keys the open shortcut held for
  // it go there, or wherever the keyboard is (GlobalHotkeys::releaseKeyboard).
  std::function<void(std::uint64_t window)> keyboardTaken;
  // Captures the context of the app in front (toggle()).
  std::function<void(std::function<void(CapturedContext)>)> captureContext;
  // Starts the window screenshot of a summon: `grabbed` runs (GUI thread)
  // once the screen's pixels are read, and the orb shows only then, so it is
  // never in the picture. `covered`: the orb's area (logical root
  // coordinates) when it shows already. Returns how the session asks for the
  // picture. None: the session takes its own when it needs one.
  using PictureRequest = std::function<void(std::function<void(std::optional<std::string>)>)>;
  std::function<PictureRequest(const CapturedContext&, std::optional<QRect> covered, std::function<void()> grabbed)>
      takeScreenshot;

  static OrbControllerServices standard();
};

class OrbController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view savedPositionKey = "orbTopLeft";
  // Seconds per frame of the transition when opening and when closing.
  static constexpr double kOpenFrameTime = 0.034;
  static constexpr double kCloseFrameTime = 0.03;
  // How long the orb's window waits for its transition's first frame at most.
  static constexpr std::chrono::milliseconds kFrontWait{50};
  // The avatar square the orb grows out of, and the bar at its top edge.
  static constexpr double kAvatarSquare = 56;
  static constexpr double kBarHeight = 12;
  static constexpr double kBarWidthShare = 0.6;
  static constexpr double kBarBelowTop = 16;

  // The app's controller, made on first use.
  static OrbController& shared();
  explicit OrbController(OrbControllerServices services, QObject* parent = nullptr);
  ~OrbController() override;

  // Opens the orb with a new conversation for `context` (replacing the one
  // shown, without a sound, when it is open already). `anchor`: a rectangle
  // in placement coordinates to open next to (the avatar's square when the
  // avatar was clicked); `fromAvatar`: the orb grows out of the avatar. With
  // a screenshot service, a hidden orb shows once the window's picture has
  // been grabbed (from the event loop, a few milliseconds later).
  void show(CapturedContext context, std::optional<QRectF> anchor = std::nullopt, bool fromAvatar = false);
  // Stops the conversation and puts the orb away.
  void close();
  // An orb the window manager took off the screen while it was open ("show
  // desktop" unmaps every window) comes back as it was, in front with the
  // keyboard: true when there was one.
  bool bringBack();
  // The keys the open shortcut held go on now if the orb had the keyboard
  // this showing (it said so once, when it first got there): into the orb
  // while it has it, else where the keyboard is. An orb on its way says so
  // when it gets there.
  void takeHeldKeys();
  // Closes the orb when it shows; otherwise captures the context of the app
  // in front and opens the orb for it. An orb put away comes back instead.
  void toggle();
  // Makes what the first orb would make while the user waits: its panel,
  // its transition's window, a view drawn once off screen for a context like
  // a summons' (an app with a selection: fonts, glyphs, symbols, styles and
  // the icon theme loaded), the cues' output, the screenshot's connection
  // and the capture's list of apps, a step per turn of the event loop. Once,
  // and only before the first orb.
  void prepare();

  // The panel once the orb was first shown (kept afterwards).
  OrbWindow* panel() const { return panel_.get(); }
  // Whether the panel exists and shows.
  bool isVisible() const;
  // The conversation shown; none once closed.
  OrbSession* session() const { return session_.get(); }
  // The top edge held while the panel's height changes (placement y).
  double anchorTop() const { return anchorTop_; }
  bool openedFromAvatar() const { return openedFromAvatar_; }

  // The orb's outline inside its panel frame (without the shadow's margin).
  static QRectF outline(const QRectF& frame);
  // The bar at the top of an outline that the orb grows out of.
  static QRectF bar(const QRectF& outline);
  // The 56-point square centred on the avatar window's frame.
  static QRectF avatarSquare(const QRectF& avatarFrame);

 signals:
  void sessionChanged();

 private:
  OrbWindow& makePanel();
  // Shows the placed panel: the cue, the plain showing or the transition,
  // and the status.
  void reveal(bool fromAvatar);
  // Reads the page of the conversation shown, when it has not been read.
  void loadPage();
  void placeIgnoringScreen(const std::optional<QRectF>& anchor, const std::optional<QRectF>& caret);
  void keepOnScreen();
  void savePosition();
  void panelResized();
  void panelMoved();
  // Back inside the visible area of its screen after the screens changed.
  void screensChanged();
  void panelResignedKey();
  std::optional<QRectF> visibleAvatarSquare() const;
  bool morphs() const;
  orb_placement::Desktop desktop() const;
  // Deletes a session once the event loop gets to it: after the views that
  // show it, which go the same way and were handed over first, and never
  // inside one of its own calls (answer delivery closes the orb).
  static void dropLater(std::unique_ptr<OrbSession> session);

  OrbControllerServices services_;
  std::unique_ptr<OrbWindow> panel_;
  std::unique_ptr<OrbSession> session_;
  double anchorTop_ = 0;
  bool openedFromAvatar_ = false;
  PixelTransition* transition_ = nullptr;
  // Counts shows; the one waiting for its screenshot's grab, 0 for none.
  std::uint64_t shows_ = 0;
  std::uint64_t waitingShow_ = 0;
  // The show whose window waits for its transition's first frame; 0: none.
  std::uint64_t frontWaiting_ = 0;
  // The conversation whose page is still to be read once its orb shows.
  const OrbSession* pageToLoad_ = nullptr;
  bool prepared_ = false;
};

}  // namespace velmo
