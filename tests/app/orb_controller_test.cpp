// The orb controller with a stand-in panel: the order of its cues, window
// steps, transitions and status writes when the orb opens and closes, the
// top edge held while the panel grows, the remembered position, and closing
// on losing the keyboard.
#include "app/orb/orb_controller.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/avatar/avatar_controller.h"
#include "app/avatar/pixel_transition.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "orb_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::waitUntil;
using Phase = AssistantStatus::Phase;
namespace pl = orb_placement;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/orb-controller-" + std::to_string(++counter);
}

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

std::string rect(const QRectF& r) {
  return std::to_string(int(r.x())) + "," + std::to_string(int(r.y())) + " " + std::to_string(int(r.width())) + "x" +
         std::to_string(int(r.height()));
}

// A window that keeps its top-left corner when its size changes, as X11
// windows do, and reports moves and resizes like the real panel.
class FakePanel : public OrbWindow {
 public:
  explicit FakePanel(std::vector<std::string>& log) : log_(log) {}
  ~FakePanel() override { delete content_; }

  QRectF frame() const override { return frame_; }
  void setFrameTopLeftPoint(QPointF p) override { moveTo(QRectF(p.x(), p.y() - frame_.height(), frame_.width(), frame_.height())); }
  void setFrameOrigin(QPointF p) override { moveTo(QRectF(p.x(), p.y(), frame_.width(), frame_.height())); }
  bool isPanelVisible() const override { return visible_; }
  void setAlphaValue(double alpha) override {
    alpha_ = alpha;
    log_.push_back("alpha " + std::to_string(int(alpha)));
  }
  double alphaValue() const override { return alpha_; }
  std::uint64_t windowID() const override { return windowId; }
  std::uint64_t windowId = 0;
  void makeKeyAndOrderFront() override {
    visible_ = true;
    log_.push_back("front");
  }
  void orderOut() override {
    visible_ = false;
    log_.push_back("out");
  }
  void setContentView(QWidget* view) override {
    if (content_) content_->deleteLater();
    content_ = view;
    log_.push_back(view ? "content" : "no content");
  }
  QWidget* contentView() const override { return content_; }
  void layoutIfNeeded() override {
    if (content_) resizeTo(QSizeF(content_->sizeHint()));
  }
  void invalidateShadow() override {}
  bool anotherWindowIsKey() const override { return otherKey; }
  bool isKeyWindow() const override { return keyAgain; }

  // The height changes, the top-left corner stays.
  void resizeTo(QSizeF size) {
    if (size == frame_.size()) return;
    frame_ = QRectF(frame_.x(), frame_.y() + frame_.height() - size.height(), size.width(), size.height());
    if (onResize) onResize();
  }
  void moveTo(const QRectF& frame) {
    if (frame == frame_) return;
    frame_ = frame;
    if (onMove) onMove();
  }

  bool otherKey = false;
  bool keyAgain = false;

 private:
  std::vector<std::string>& log_;
  QRectF frame_{0, 0, 549, 120};
  bool visible_ = false;
  double alpha_ = 1;
  QWidget* content_ = nullptr;
};

// A view of a size the test sets, that counts its paints.
class SizedView : public QWidget {
 public:
  explicit SizedView(int& paints) : paints_(paints) {}
  QSize sizeHint() const override { return hint; }
  QSize hint{549, 150};

 protected:
  void paintEvent(QPaintEvent*) override { ++paints_; }

 private:
  int& paints_;
};

class FakeAvatar : public AvatarController {
 public:
  explicit FakeAvatar(std::vector<std::string>& log) : log_(log) {}
  bool hasWindow() const override { return frame.has_value(); }
  std::optional<QRectF> visibleFrame() const override { return visible ? frame : std::nullopt; }
  void setHiddenForMorph(bool hidden) override { log_.push_back(hidden ? "avatar hidden" : "avatar shown"); }
  std::optional<QRectF> frame;
  bool visible = true;

 private:
  std::vector<std::string>& log_;
};

class FakeTransition : public PixelTransition {
 public:
  struct Run {
    QRectF from;
    QRectF to;
    bool reverse;
    std::optional<AvatarCharacter> character;
    double frameTime;
    std::function<void()> completion;
  };
  explicit FakeTransition(std::vector<std::string>& log) : log_(log) {}
  void run(const QRectF& from, const QRectF& to, bool reverse, std::optional<AvatarCharacter> character,
           double frameTime, std::function<void()> completion) override {
    log_.push_back(reverse ? "transition in" : "transition out");
    runs.push_back({from, to, reverse, character, frameTime, std::move(completion)});
  }
  std::vector<Run> runs;
  bool drawsFrames() const override { return draws; }
  bool draws = true;
  // Holds the first frame back until the test shows it.
  void whenFirstFrameShown(std::function<void()> then) override {
    if (holdFirstFrame)
      firstFrameWaiters.push_back(std::move(then));
    else
      then();
  }
  void showFirstFrame() {
    auto waiting = std::move(firstFrameWaiters);
    firstFrameWaiters.clear();
    for (auto& then : waiting) then();
  }
  bool holdFirstFrame = false;
  std::vector<std::function<void()>> firstFrameWaiters;
  void prepare() override { log_.push_back("transition prepared"); }

 private:
  std::vector<std::string>& log_;
};

class OrbControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_ = std::make_unique<OrbKit>(uniqueRoot());
    avatar_ = std::make_unique<FakeAvatar>(log_);
    transition_ = std::make_unique<FakeTransition>(log_);
    QObject::connect(&kit_->status, &AssistantStatus::phaseChanged,
                     [this](Phase p) { log_.push_back("status " + std::string(AssistantStatus::name(p))); });
    kit_->settings.setLiquidMorph(false);

    OrbControllerServices s;
    s.settings = &kit_->settings;
    s.status = &kit_->status;
    s.avatarStage = &kit_->avatar;
    s.avatar = avatar_.get();
    s.transition = transition_.get();
    s.playCue = [this](SoundDesign::Sound sound) {
      log_.push_back(std::string("cue ") + (sound == SoundDesign::Sound::open ? "open" : sound == SoundDesign::Sound::close ? "close" : "other"));
    };
    s.prepareCues = [this] { log_.push_back("cues prepared"); };
    s.prepareScreenshot = [this] { log_.push_back("screenshot prepared"); };
    s.prepareCapture = [this] { log_.push_back("capture prepared"); };
    s.reduceMotion = [this] { return reduceMotion_; };
    s.desktop = [this] { return desktop_; };
    s.makePanel = [this] {
      auto panel = std::make_unique<FakePanel>(log_);
      panel_ = panel.get();
      return panel;
    };
    s.makeSession = [this](CapturedContext context) {
      return std::make_unique<OrbSession>(std::move(context), kit_->services());
    };
    s.makeView = [this](OrbSession& session, std::function<void()> onClose, std::function<void()> onMoved) -> QWidget* {
      viewContexts_.push_back(session.context());
      onClose_ = std::move(onClose);
      onMoved_ = std::move(onMoved);
      ++viewsMade_;
      view_ = new SizedView(viewPaints_);
      view_->hint = viewSize_;
      return view_;
    };
    s.captureContext = [this](std::function<void(CapturedContext)> done) {
      ++captures_;
      done(caretContext());
    };
    s.keyboardTaken = [this](std::uint64_t window) { keyboardTakenBy_.push_back(window); };
    services_ = s;
    controller_ = std::make_unique<OrbController>(std::move(s));
    desktop_.screens.push_back({QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)});
    desktop_.main = 0;
    desktop_.mouse = QPointF(700, 400);
  }
  void TearDown() override {
    controller_.reset();
    QCoreApplication::processEvents();
  }

  CapturedContext caretContext(QRectF caret = QRectF(300, 500, 2, 18)) {
    CapturedContext context;
    context.appName = "Text Editor";
    context.caretRect = caret;
    return context;
  }
  void clearLog() { log_.clear(); }

  std::vector<std::string> log_;
  std::vector<std::uint64_t> keyboardTakenBy_;
  std::unique_ptr<OrbKit> kit_;
  std::unique_ptr<FakeAvatar> avatar_;
  std::unique_ptr<FakeTransition> transition_;
  OrbControllerServices services_;  // what controller_ was made with
  std::unique_ptr<OrbController> controller_;
  FakePanel* panel_ = nullptr;
  SizedView* view_ = nullptr;
  QSize viewSize_{549, 150};
  std::function<void()> onClose_;
  std::function<void()> onMoved_;
  pl::Desktop desktop_;
  bool reduceMotion_ = false;
  int captures_ = 0;
  int viewsMade_ = 0;
  int viewPaints_ = 0;
  std::vector<CapturedContext> viewContexts_;
};

using Log = std::vector<std::string>;

TEST_F(OrbControllerTest, OpensPlainlyNextToTheCaretAndClosesAgain) {
  controller_->show(caretContext());
  ASSERT_TRUE(panel_);
  EXPECT_EQ(log_, (Log{"content", "cue open", "alpha 1", "front", "status listening"}));
  // 8 below the caret, moved up and left by 2: the top-left corner at (298, 494).
  EXPECT_EQ(rect(panel_->frame()), "298,344 549x150");
  EXPECT_EQ(controller_->anchorTop(), 494);
  ASSERT_TRUE(controller_->session());
  EXPECT_TRUE(controller_->isVisible());

  clearLog();
  QPointer<OrbSession> session(controller_->session());
  controller_->close();
  EXPECT_EQ(log_, (Log{"status idle", "cue close", "out", "no content"}));
  EXPECT_EQ(controller_->session(), nullptr);
  EXPECT_FALSE(controller_->isVisible());
  // The session goes once the event loop gets to it, after its views.
  EXPECT_TRUE(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return session.isNull();
  }));

  // Closing a closed orb plays nothing and shows nothing.
  clearLog();
  controller_->close();
  EXPECT_EQ(log_, (Log{"status idle"}));
}

// What the first orb would make while the user waits is made ahead, a step
// per turn of the event loop: the panel (hidden), the transition's window,
// a view drawn once and dropped, for an app with a selection as a summons
// brings (its context rows and the app's icon), the cues' output, the
// screenshot's connection and the capture's list of apps. The first orb
// then makes only its view.
TEST_F(OrbControllerTest, PreparingMakesTheFirstOrbsPartsAhead) {
  controller_->prepare();
  EXPECT_EQ(panel_, nullptr) << "nothing on the caller's turn";
  ASSERT_TRUE(waitUntil([&] { return log_.size() == 4; }));
  EXPECT_EQ(log_, (Log{"transition prepared", "cues prepared", "screenshot prepared", "capture prepared"}));
  EXPECT_GT(viewPaints_, 0);
  EXPECT_EQ(viewsMade_, 1);
  ASSERT_EQ(viewContexts_.size(), 1u);
  EXPECT_TRUE(viewContexts_[0].app.has_value() && viewContexts_[0].appName.has_value());
  EXPECT_TRUE(viewContexts_[0].hasSelection());
  ASSERT_NE(panel_, nullptr);
  EXPECT_FALSE(panel_->isPanelVisible());
  EXPECT_EQ(panel_->contentView(), nullptr) << "the view drawn ahead is no orb's";
  FakePanel* prepared = panel_;
  clearLog();
  controller_->prepare();
  settle();
  EXPECT_TRUE(log_.empty()) << "once";
  EXPECT_EQ(viewsMade_, 1);
  controller_->show(caretContext());
  EXPECT_EQ(panel_, prepared);
  EXPECT_EQ(viewsMade_, 2);

  // An orb shown before the steps ran made what it needed itself.
  controller_.reset();
  panel_ = nullptr;
  viewsMade_ = 0;
  controller_ = std::make_unique<OrbController>(services_);
  controller_->prepare();
  controller_->show(caretContext());
  FakePanel* shown = panel_;
  clearLog();
  settle();
  EXPECT_EQ(panel_, shown);
  EXPECT_EQ(viewsMade_, 1);
  EXPECT_TRUE(log_.empty());
}

// The steps take their turns one after another: input that came in after
// prepare() (here a shortcut, queued as the window system's events are) is
// handled after one step rather than after all of them, and the orb it
// opens leaves the rest undone.
TEST_F(OrbControllerTest, AShortcutDuringPreparationWaitsForOneStepOnly) {
  const auto stepsDone = [&] {
    std::size_t done = 0;
    for (const char* step : {"transition prepared", "cues prepared", "screenshot prepared", "capture prepared"})
      done += std::size_t(std::count(log_.begin(), log_.end(), std::string(step)));
    return done;
  };
  controller_->prepare();
  bool panelBefore = false;
  std::size_t stepsBefore = 0;
  int viewsBefore = 0;
  QTimer::singleShot(0, [&] {
    panelBefore = panel_ != nullptr;
    stepsBefore = stepsDone();
    viewsBefore = viewsMade_;
    controller_->toggle();
  });
  ASSERT_TRUE(waitUntil([&] { return controller_->session() != nullptr; }));
  settle();
  EXPECT_TRUE(panelBefore) << "the first step ran";
  EXPECT_EQ(stepsBefore, 0u) << "and only that one";
  EXPECT_EQ(viewsBefore, 0);
  EXPECT_EQ(viewsMade_, 1) << "no view drawn ahead once an orb is open";
  EXPECT_EQ(stepsDone(), 0u) << "the orb made what it needed itself";
}

TEST_F(OrbControllerTest, ShowingAgainReplacesTheConversationSilently) {
  controller_->show(caretContext());
  QPointer<OrbSession> first(controller_->session());
  first->setDraft("half a question");
  clearLog();
  controller_->show(caretContext(QRectF(600, 500, 2, 18)));
  EXPECT_EQ(log_, (Log{"content", "alpha 1", "front", "status listening"}));
  EXPECT_NE(controller_->session(), first.data());
  EXPECT_EQ(controller_->session()->draft(), "");
  EXPECT_EQ(rect(panel_->frame()), "598,344 549x150") << "placed again";
  EXPECT_TRUE(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return first.isNull();
  }));
}

TEST_F(OrbControllerTest, MorphGrowsOutOfABarAndShrinksBackIntoIt) {
  kit_->settings.setLiquidMorph(true);
  controller_->show(caretContext());
  // The transition's window comes first, and the orb once its first frame
  // is on the screen (this transition's at once).
  EXPECT_EQ(log_, (Log{"content", "cue open", "alpha 0", "transition out", "front", "status listening"}));
  ASSERT_EQ(transition_->runs.size(), 1u);
  const auto& open = transition_->runs[0];
  const QRectF outline = OrbController::outline(panel_->frame());
  EXPECT_EQ(rect(outline), "300,351 540x141");
  EXPECT_EQ(open.to, outline);
  // A bar 12 high and 0.6 of the orb's width, 16 below its top edge.
  EXPECT_EQ(open.from, QRectF(570 - 162, 492 - 16, 324, 12));
  EXPECT_FALSE(open.reverse);
  EXPECT_EQ(open.character, std::nullopt);
  EXPECT_DOUBLE_EQ(open.frameTime, 0.034);
  EXPECT_EQ(panel_->alphaValue(), 0);
  open.completion();
  EXPECT_EQ(panel_->alphaValue(), 1);

  clearLog();
  controller_->close();
  EXPECT_EQ(log_, (Log{"status idle", "cue close", "out", "no content", "transition in"}));
  ASSERT_EQ(transition_->runs.size(), 2u);
  const auto& close = transition_->runs[1];
  EXPECT_EQ(close.from, OrbController::bar(outline));
  EXPECT_EQ(close.to, outline);
  EXPECT_TRUE(close.reverse);
  EXPECT_DOUBLE_EQ(close.frameTime, 0.03);
  clearLog();
  close.completion();
  EXPECT_EQ(log_, Log{}) << "no avatar window: nothing to fade in";
}

// The orb's window waits for the transition's first frame, so that the
// frame does not wait behind it; an orb closed meanwhile never comes, and its
// transition stops; a frame that never shows keeps no orb away.
TEST_F(OrbControllerTest, TheOrbComesAfterItsTransitionsFirstFrame) {
  kit_->settings.setLiquidMorph(true);
  transition_->holdFirstFrame = true;
  controller_->show(caretContext());
  EXPECT_EQ(log_, (Log{"content", "cue open", "alpha 0", "transition out", "status listening"}));
  EXPECT_FALSE(controller_->isVisible());
  transition_->showFirstFrame();
  EXPECT_EQ(log_.back(), "front");
  EXPECT_TRUE(controller_->isVisible());
  controller_->close();
  transition_->runs.back().completion();

  // Closed before the first frame: the transition stops at once (a run of
  // no frames), the view goes, and the frame shown late brings nothing.
  controller_->show(caretContext());
  ASSERT_EQ(transition_->firstFrameWaiters.size(), 1u);
  const std::size_t runs = transition_->runs.size();
  clearLog();
  controller_->close();
  ASSERT_EQ(transition_->runs.size(), runs + 1);
  EXPECT_DOUBLE_EQ(transition_->runs.back().frameTime, 0);
  EXPECT_EQ(panel_->contentView(), nullptr);
  transition_->showFirstFrame();
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "front"), 0) << ::testing::PrintToString(log_);
  EXPECT_FALSE(controller_->isVisible());

  // The shortcut again while the transition shows closes it, as it would
  // close the orb.
  const int captures = captures_;
  controller_->toggle();
  ASSERT_EQ(transition_->firstFrameWaiters.size(), 1u);
  controller_->toggle();
  EXPECT_EQ(captures_, captures + 1) << "the second press reads no context: it closes";
  EXPECT_DOUBLE_EQ(transition_->runs.back().frameTime, 0);
  transition_->showFirstFrame();
  EXPECT_FALSE(controller_->isVisible());

  // A first frame that never shows: the orb comes anyway.
  controller_->show(caretContext());
  EXPECT_FALSE(controller_->isVisible());
  EXPECT_TRUE(waitUntil([&] { return controller_->isVisible(); }));
}

TEST_F(OrbControllerTest, MorphFromTheAvatarHidesItAndReturnsIntoIt) {
  kit_->settings.setLiquidMorph(true);
  kit_->settings.setAvatarCharacter(AvatarCharacter::fox);
  avatar_->frame = QRectF(1000, 100, 80, 80);
  const QRectF square = OrbController::avatarSquare(*avatar_->frame);
  EXPECT_EQ(square, QRectF(1012, 112, 56, 56));
  controller_->show(caretContext(), QRectF(1008, 108, 64, 64), true);
  EXPECT_EQ(log_, (Log{"content", "cue open", "alpha 0", "avatar hidden", "transition out", "front",
                       "status listening"}));
  EXPECT_EQ(transition_->runs[0].from, square);
  EXPECT_EQ(transition_->runs[0].character, AvatarCharacter::fox);
  EXPECT_TRUE(controller_->openedFromAvatar());

  clearLog();
  controller_->close();
  EXPECT_EQ(log_, (Log{"status idle", "cue close", "out", "no content", "transition in"}));
  EXPECT_EQ(transition_->runs[1].from, square);
  EXPECT_EQ(transition_->runs[1].character, AvatarCharacter::fox);
  EXPECT_FALSE(controller_->openedFromAvatar());

  // Reopened from the avatar before the closing transition ended: the
  // avatar stays hidden.
  controller_->show(caretContext(), QRectF(1008, 108, 64, 64), true);
  clearLog();
  transition_->runs[1].completion();
  EXPECT_EQ(log_, Log{});
  controller_->close();
  clearLog();
  transition_->runs.back().completion();
  EXPECT_EQ(log_, Log{"avatar shown"});
}

// Until the transition draws its frames, an orb held invisible for its
// length would show nothing at all for a quarter of a second.
TEST_F(OrbControllerTest, ATransitionThatDrawsNothingLeavesTheOrbVisibleFromTheStart) {
  kit_->settings.setLiquidMorph(true);
  transition_->draws = false;
  avatar_->frame = QRectF(1000, 100, 80, 80);
  for (const bool fromAvatar : {false, true}) {
    SCOPED_TRACE(fromAvatar);
    clearLog();
    controller_->show(caretContext(), std::nullopt, fromAvatar);
    Log expected{"content", "cue open", "alpha 1"};
    if (fromAvatar) expected.push_back("avatar hidden");
    expected.insert(expected.end(), {"transition out", "front", "status listening"});
    EXPECT_EQ(log_, expected);
    EXPECT_EQ(panel_->alphaValue(), 1);
    EXPECT_EQ(controller_->openedFromAvatar(), fromAvatar);
    transition_->runs.back().completion();
    EXPECT_EQ(panel_->alphaValue(), 1);
    controller_->close();
  }
}

TEST_F(OrbControllerTest, ReducedMotionOrMorphOffNeverHidesTheAvatar) {
  avatar_->frame = QRectF(1000, 100, 80, 80);
  for (const bool reduced : {true, false}) {
    reduceMotion_ = reduced;
    kit_->settings.setLiquidMorph(reduced);  // morph on with reduced motion, or morph off
    clearLog();
    controller_->show(caretContext(), QRectF(1008, 108, 64, 64), true);
    EXPECT_EQ(log_, (Log{"content", "cue open", "alpha 1", "front", "status listening"})) << reduced;
    EXPECT_FALSE(controller_->openedFromAvatar());
    clearLog();
    controller_->close();
    EXPECT_EQ(log_, (Log{"status idle", "cue close", "out", "no content", "avatar shown"})) << reduced;
  }
  EXPECT_TRUE(transition_->runs.empty());
}

// The window's picture is taken when the orb is summoned, before the orb
// covers the window: the orb shows only once the screen has been read, and
// the first question gets that picture.
TEST_F(OrbControllerTest, TheOrbShowsOnlyOnceTheSummonScreenshotWasGrabbed) {
  struct Shot {
    CapturedContext context;
    std::optional<QRect> covered;
    std::function<void()> grabbed;
  };
  std::vector<Shot> shots;
  services_.takeScreenshot = [&](const CapturedContext& context, std::optional<QRect> covered,
                                 std::function<void()> grabbed) -> OrbControllerServices::PictureRequest {
    shots.push_back({context, covered, std::move(grabbed)});
    return [](std::function<void(std::optional<std::string>)> done) { done(std::string("summoned")); };
  };
  controller_ = std::make_unique<OrbController>(services_);
  kit_->settings.setScreenshotByDefault(true);
  kit_->screenshot = std::string("taken later");

  controller_->show(caretContext());
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].context.appName, "Text Editor");
  EXPECT_EQ(shots[0].covered, std::nullopt);
  EXPECT_EQ(log_, Log{"content"}) << "nothing shows before the grab";
  EXPECT_FALSE(controller_->isVisible());
  EXPECT_EQ(rect(panel_->frame()), "298,344 549x150") << "placed already";
  shots[0].grabbed();
  EXPECT_EQ(log_, (Log{"content", "cue open", "alpha 1", "front", "status listening"}));
  shots[0].grabbed();
  EXPECT_EQ(log_.size(), 5u) << "shown once";

  auto backend = std::make_shared<test::ScriptedBackend>(
      std::vector<test::ScriptedBackend::Script>{test::ScriptedBackend::answer({"ok"})});
  kit_->backend = backend;
  controller_->session()->send("What is this?", "What is this?");
  ASSERT_TRUE(waitUntil([&] { return !controller_->session()->isRunning(); }));
  ASSERT_EQ(backend->requestCount(), 1u);
  const auto requests = backend->requests();
  const auto* user = requests[0].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->imageDataURLs.size(), 1u);
  EXPECT_EQ(user->imageDataURLs[0], "data:image/jpeg;base64,c3VtbW9uZWQ=");
  EXPECT_EQ(kit_->screenshotRequests, 0) << "no picture taken while the orb shows";

  // Summoned again while it shows: the new picture must not hold the orb, so
  // the orb's area goes along, and the orb stays on screen.
  clearLog();
  controller_->show(caretContext());
  ASSERT_EQ(shots.size(), 2u);
  ASSERT_TRUE(shots[1].covered);
  EXPECT_EQ(QRectF(*shots[1].covered).size(), panel_->frame().size());
  EXPECT_EQ(log_, (Log{"content", "alpha 1", "front", "status listening"}));
  shots[1].grabbed();
  EXPECT_EQ(log_.size(), 4u);

  // Closed, or summoned anew, before the grab: the earlier orb never shows.
  controller_->close();
  controller_->show(caretContext());
  controller_->close();
  clearLog();
  shots[2].grabbed();
  EXPECT_EQ(log_, Log{});
  controller_->show(caretContext());
  controller_->show(caretContext(QRectF(600, 500, 2, 18)));
  clearLog();
  shots[3].grabbed();
  EXPECT_EQ(log_, Log{});
  EXPECT_FALSE(controller_->isVisible());
  shots[4].grabbed();
  EXPECT_TRUE(controller_->isVisible());
  EXPECT_EQ(rect(panel_->frame()), "598,344 549x150");
}

TEST_F(OrbControllerTest, AnOrbClosedBeforeItsPictureWasGrabbedTakesItsViewAlong) {
  services_.takeScreenshot = [](const CapturedContext&, std::optional<QRect>,
                                std::function<void()>) -> OrbControllerServices::PictureRequest {
    return [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
  };
  controller_ = std::make_unique<OrbController>(services_);
  kit_->settings.setScreenshotByDefault(true);
  controller_->show(caretContext());
  ASSERT_FALSE(controller_->isVisible());
  QPointer<QWidget> view = panel_->contentView();
  ASSERT_TRUE(view);
  controller_->close();
  EXPECT_EQ(panel_->contentView(), nullptr);
  EXPECT_TRUE(waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view.isNull();
  })) << "the view goes with the conversation it shows";
}

TEST_F(OrbControllerTest, TheTopEdgeStaysAsTheContentGrowsUntilTheBottomPushesItUp) {
  controller_->show(caretContext());
  EXPECT_EQ(pl::maxY(panel_->frame()), 494);
  // Grows downwards from the held top edge.
  view_->hint = QSize(549, 400);
  panel_->layoutIfNeeded();
  EXPECT_EQ(rect(panel_->frame()), "298,94 549x400");
  // Past the bottom of the visible area (inset 6): pushed up.
  view_->hint = QSize(549, 600);
  panel_->layoutIfNeeded();
  EXPECT_EQ(rect(panel_->frame()), "298,6 549x600");
  EXPECT_EQ(controller_->anchorTop(), 606);
  // Shrinking keeps the new top edge.
  view_->hint = QSize(549, 200);
  panel_->layoutIfNeeded();
  EXPECT_EQ(rect(panel_->frame()), "298,406 549x200");
  // Taller than the screen: the top 6 below the top of the visible area.
  view_->hint = QSize(549, 1200);
  panel_->layoutIfNeeded();
  EXPECT_EQ(pl::maxY(panel_->frame()), 875 - 6);
}

TEST_F(OrbControllerTest, ADraggedOrbKeepsItsNewTopAndIsRememberedWhenTheDragEnds) {
  kit_->settings.setOrbPlacement(OrbPlacement::lastPosition);
  controller_->show(caretContext());
  // The user drags it: moves, then the drag ends.
  panel_->moveTo(QRectF(120, 500, 549, 150));
  EXPECT_EQ(controller_->anchorTop(), 650);
  view_->hint = QSize(549, 250);
  panel_->layoutIfNeeded();
  EXPECT_EQ(pl::maxY(panel_->frame()), 650);
  EXPECT_EQ(kit_->settings.defaults().string("orbTopLeft"), std::nullopt) << "written when the drag ends";
  onMoved_();
  EXPECT_EQ(kit_->settings.defaults().string("orbTopLeft"), "{120, 650}");
  // The next orb opens there.
  controller_->close();
  controller_->show(caretContext());
  EXPECT_EQ(panel_->frame().topLeft(), QPointF(120, 650 - 150));
}

TEST_F(OrbControllerTest, LosingTheKeyboardClosesOnlyAnOrbWithoutQuestions) {
  struct Case {
    const char* name;
    bool turns;
    bool otherKey;
    bool keyAgain;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"nothing asked, another app took the keyboard", false, false, false, true},
      {"nothing asked, a window of this app took it", false, true, false, false},
      // A menu that closes as the orb opens takes the keyboard for a moment.
      {"nothing asked, the orb has the keyboard again", false, false, true, false},
      {"a conversation on screen", true, false, false, false},
  };
  for (const Case& c : cases) {
    controller_->show(caretContext());
    if (c.turns) controller_->session()->present("Q", "A");
    panel_->otherKey = c.otherKey;
    panel_->keyAgain = c.keyAgain;
    panel_->onResignKey();
    EXPECT_TRUE(controller_->isVisible()) << c.name << ": decided on the next turn of the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(!controller_->isVisible(), c.closes) << c.name;
    controller_->close();
  }
}

// The keys the open shortcut held go to the orb once its prompt takes
// them, or wherever the keyboard is when the orb closes first.
// Closing with the keyboard, the orb lets the held keys wait for the
// keyboard to leave it (0); without it, they go at once (its window) to the
// window that has it.
TEST_F(OrbControllerTest, TheHeldKeysGoWhenThePromptIsReadyOrTheOrbCloses) {
  for (const bool keyAtClose : {true, false}) {
    SCOPED_TRACE(keyAtClose ? "closed with the keyboard" : "closed without it");
    keyboardTakenBy_.clear();
    controller_->show(caretContext());
    EXPECT_TRUE(keyboardTakenBy_.empty());
    panel_->windowId = 77;
    ASSERT_TRUE(panel_->onKeyboardReady);
    panel_->onKeyboardReady();
    EXPECT_EQ(keyboardTakenBy_, std::vector<std::uint64_t>{77});
    panel_->keyAgain = keyAtClose;
    controller_->close();
    EXPECT_EQ(keyboardTakenBy_, (std::vector<std::uint64_t>{77, keyAtClose ? 0u : 77u}));
    panel_->keyAgain = false;
  }
}

TEST_F(OrbControllerTest, EscapeTheCloseButtonAndDeliveryCloseTheOrb) {
  for (const char* how : {"escape", "close button", "delivery"}) {
    controller_->show(caretContext());
    const std::string h = how;
    if (h == "escape") panel_->onCancel();
    if (h == "close button") onClose_();
    if (h == "delivery") {
      controller_->session()->present("Q", "A");
      controller_->session()->deliver(TextInserter::Mode::insert);
    }
    EXPECT_FALSE(controller_->isVisible()) << how;
    EXPECT_EQ(controller_->session(), nullptr) << how;
  }
}

TEST_F(OrbControllerTest, ToggleOpensWithTheCapturedContextAndClosesAnOpenOrb) {
  controller_->toggle();
  EXPECT_EQ(captures_, 1);
  ASSERT_TRUE(controller_->isVisible());
  EXPECT_EQ(controller_->session()->context().appName, "Text Editor");
  controller_->toggle();
  EXPECT_FALSE(controller_->isVisible());
  EXPECT_EQ(captures_, 1) << "closing captures nothing";
}

TEST_F(OrbControllerTest, ClosingPutsTheAvatarStageBackToTheSettingsOwnLook) {
  controller_->show(caretContext());
  Assistant helper;
  helper.id = "A1";
  helper.name = "Helper";
  controller_->session()->setAssistant(helper);
  ASSERT_TRUE(kit_->avatar.assistant());
  controller_->close();
  EXPECT_FALSE(kit_->avatar.assistant());
  EXPECT_EQ(kit_->status.phase(), Phase::idle);
}

}  // namespace
}  // namespace velmo
