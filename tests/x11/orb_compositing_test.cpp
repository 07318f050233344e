// The orb on a compositing desktop (xcompmgr). Windows show with their
// opacity there, so an orb kept transparent until a transition that draws
// nothing has ended would not be seen at all while it runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <memory>

#include "app/avatar/pixel_transition.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/window_screenshot.h"
#include "desktop_helpers.h"
#include "orb_kit.h"
#include "platform/x11_display.h"
#include "process_setup.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// Read by the session script when this binary starts its session.
VELMO_PROCESS_SETUP(runACompositor) { setenv("VELMO_X11_COMPOSITOR", "1", 0); }

// A transition whose last frame never comes: what shows meanwhile is what
// the user sees while one runs.
class EndlessTransition : public PixelTransition {
 public:
  void run(const QRectF&, const QRectF&, bool, std::optional<AvatarCharacter>, double,
           std::function<void()>) override {
    ++runs;
  }
  bool drawsFrames() const override { return false; }
  int runs = 0;
};

bool compositing() {
  Display* d = velmo::x11::display();
  return d != nullptr && XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != 0;
}

TEST(DesktopOrbCompositing, TheOrbIsOnScreenWhileItsOpeningTransitionRuns) {
  ASSERT_TRUE(waitUntil(compositing, 20s)) << "no compositing manager";
  OrbKit kit(std::string(std::getenv("HOME")) + "/orb");
  ASSERT_TRUE(kit.settings.liquidMorph()) << "on by default";
  EndlessTransition transition;
  OrbControllerServices s = OrbControllerServices::standard();
  s.settings = &kit.settings;
  s.status = &kit.status;
  s.avatarStage = &kit.avatar;
  s.transition = &transition;
  s.playCue = [](SoundDesign::Sound) {};
  s.reduceMotion = [] { return false; };
  s.makeSession = [&kit](CapturedContext context) {
    return std::make_unique<OrbSession>(std::move(context), kit.services());
  };
  s.makeView = [&kit](OrbSession& session, std::function<void()> onClose, std::function<void()> onMoved) -> QWidget* {
    return new OrbView(session, kit.settings, std::move(onClose), std::move(onMoved));
  };
  OrbController controller(std::move(s));

  QtFixture::Options options;
  options.title = "Orb Compositing";
  options.text = "Hello there";
  options.arguments = {"--size", "900", "600"};
  QtFixture fixture(options);
  const CapturedContext context = captureFocused(false);
  ASSERT_TRUE(context.windowFrame);
  const QRect window = context.windowFrame->toRect();
  const QImage before = ScreenCapture::grabArea(window);

  controller.show(context);
  ASSERT_TRUE(waitUntil([&] { return controller.panel() != nullptr && controller.isVisible(); }, 20s));
  auto& panel = *dynamic_cast<OrbPanel*>(controller.panel());
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == static_cast<Window>(panel.winId()); }, 20s));
  EXPECT_EQ(transition.runs, 1);
  // Where the orb covers the window, read again on each look: right after
  // it opens, the orb may still be on its way to its place.
  QRect covered;
  EXPECT_TRUE(waitUntil(
      [&] {
        covered = panel.geometry().intersected(window).translated(-window.topLeft());
        return covered.width() * covered.height() > 100 * 100 &&
               changedShare(before, ScreenCapture::grabArea(window), covered) > 0.02;
      },
      30s))
      << "the orb is not on screen over the window; it covers " << covered.width() << "x" << covered.height()
      << " of it, panel at " << panel.geometry().x() << "," << panel.geometry().y();
  EXPECT_EQ(panel.windowOpacity(), 1.0);
  controller.close();
}

}  // namespace
}  // namespace velmo::test::x11
