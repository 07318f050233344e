// The orb on a screen scaled by 2 (QT_SCALE_FACTOR=2 for this process; the
// fixture app is unscaled). X11 reports device pixels (window frames,
// accessibility extents, grabs) while Qt places windows in logical ones: the
// orb must open at the caret, and the screenshot must keep the window's
// own pixels.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QScreen>
#include <memory>

#include "app/look/motion.h"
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

// Read by Qt when this binary's application object starts, and by the
// session script: 1280 x 800 logical pixels, room for the orb below a caret.
VELMO_PROCESS_SETUP(scaleTheScreen) {
  setenv("QT_SCALE_FACTOR", "2", 0);
  setenv("VELMO_X11_SCREEN", "2560x1600x24", 0);
}

QtFixture::Options unscaled(const std::string& title) {
  QtFixture::Options options;
  options.title = title;
  options.text = "Hello there";
  options.selectStart = 0;
  options.selectLength = 5;
  options.arguments = {"--size", "500", "300"};
  options.environment = {"QT_SCALE_FACTOR=1"};
  return options;
}

class DesktopScaled : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
  }
};

TEST_F(DesktopScaled, TheCapturedWindowAndCaretAreLogicalAndTheOrbOpensAtTheCaret) {
  QtFixture fixture(unscaled("Scaled Caret"));
  const CapturedContext context = captureFocused(false);
  const std::optional<QRect> frame = velmo::x11::frameRect(velmo::x11::display(), fixture.window());
  ASSERT_TRUE(frame);
  ASSERT_TRUE(context.windowFrame);
  EXPECT_EQ(*context.windowFrame, QRectF(frame->x() / 2.0, frame->y() / 2.0, frame->width() / 2.0,
                                         frame->height() / 2.0));
  ASSERT_TRUE(context.focusedElement);
  const std::optional<QRectF> caret = context.focusedElement->caretBounds();  // device pixels, root
  ASSERT_TRUE(caret);

  Motion::setReduced(true);
  OrbKit kit(std::string(std::getenv("HOME")) + "/orb");
  kit.settings.setLiquidMorph(false);
  OrbControllerServices s = OrbControllerServices::standard();
  s.settings = &kit.settings;
  s.status = &kit.status;
  s.avatarStage = &kit.avatar;
  s.playCue = [](SoundDesign::Sound) {};
  s.makeSession = [&kit](CapturedContext c) { return std::make_unique<OrbSession>(std::move(c), kit.services()); };
  s.makeView = [&kit](OrbSession& session, std::function<void()> onClose, std::function<void()> onMoved) -> QWidget* {
    return new OrbView(session, kit.settings, std::move(onClose), std::move(onMoved));
  };
  OrbController controller(std::move(s));
  controller.show(context);
  ASSERT_TRUE(waitUntil([&] { return controller.isVisible(); }, 20s));
  auto& panel = *dynamic_cast<OrbPanel*>(controller.panel());
  // 6 logical pixels below the caret's bottom, 2 to the left of it (clamped
  // 6 from the screen's left edge).
  const double left = std::max(6.0, caret->x() / 2 - 2);
  const double top = caret->bottom() / 2 + 6;
  EXPECT_TRUE(waitUntil([&] {
    return std::abs(panel.geometry().x() - left) <= 1 && std::abs(panel.geometry().y() - top) <= 1;
  }, 10s)) << "caret at " << caret->x() / 2 << "," << caret->bottom() / 2 << " (logical); orb at "
           << panel.geometry().x() << "," << panel.geometry().y();
  controller.close();
  Motion::setReduced(false);
}

TEST_F(DesktopScaled, TheScreenshotIsTheWindowsOwnDevicePixels) {
  QtFixture fixture(unscaled("Scaled Shot"));
  const CapturedContext context = captureNow(false);
  const std::optional<QRect> frame = velmo::x11::frameRect(velmo::x11::display(), fixture.window());
  ASSERT_TRUE(frame);
  std::optional<ScreenCapture::Result> result;
  ScreenCapture::windowJPEG(context, [&](ScreenCapture::Result r) { result = std::move(r); });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 10s));
  ASSERT_FALSE(result->failure);
  const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(result->jpeg.data()),
                                        static_cast<int>(result->jpeg.size()), "JPEG");
  // Native resolution: the window's device pixels, neither halved nor doubled.
  EXPECT_EQ(image.size(), frame->size());
  const QImage screen = ScreenCapture::grabArea(*frame);
  EXPECT_LT(changedShare(screen, image, image.rect()), 0.01) << "not the window's pixels";
}

}  // namespace
}  // namespace velmo::test::x11
