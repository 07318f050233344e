#include "app/orb/window_screenshot.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/foundation/async_wait.h"
#include "app/foundation/screen_coordinates.h"

namespace velmo::ScreenCapture {

std::string description(Failure failure) {
  switch (failure) {
    case Failure::noPermission:
      return "Velmo can't capture the screen in this session: attaching screenshots needs an X11 desktop.";
    case Failure::noWindow:
      return "Couldn't find a window to capture.";
    case Failure::encoding:
      return "Couldn't encode the screenshot.";
  }
  return {};
}

std::optional<WindowInfo> chooseWindow(const std::vector<WindowInfo>& windows, const CapturedContext& context,
                                       const QRect& primaryScreen) {
  const std::int64_t pid = context.app ? context.app->processIdentifier : 0;
  std::optional<WindowInfo> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const WindowInfo& window : windows) {
    if (window.processIdentifier != pid || !window.normalLayer) continue;
    if (window.frame.width() <= minimumSide || window.frame.height() <= minimumSide) continue;
    if (!context.windowFrame) return window;
    const QRectF frame = ScreenCoordinates::globalFromRoot(QRectF(window.frame), primaryScreen);
    const QRectF& wanted = *context.windowFrame;
    const double distance = std::abs(frame.x() - wanted.x()) + std::abs(frame.y() - wanted.y()) +
                            std::abs(frame.width() - wanted.width()) + std::abs(frame.height() - wanted.height());
    if (distance < bestDistance) {
      bestDistance = distance;
      best = window;
    }
  }
  return best;
}

QSize captureSize(const QSizeF& frame, double pixelScale) {
  const double longer = std::max(frame.width(), frame.height());
  if (longer <= 0) return {};
  const double scale = std::min(maxLongSide / longer, pixelScale);
  return QSize(static_cast<int>(frame.width() * scale), static_cast<int>(frame.height() * scale));
}

void windowJPEG(const CapturedContext& context, std::function<void(Result)> done) {
  auto fail = [&done](Failure failure) {
    postToGui([done = std::move(done), failure] { done(Result{{}, failure}); });
  };
  if (!available()) {
    fail(Failure::noPermission);
    return;
  }
  const QRect primary = ScreenCoordinates::primaryScreenGeometry();
  const std::optional<WindowInfo> window = chooseWindow(onScreenWindows(), context, primary);
  if (!window) {
    fail(Failure::noWindow);
    return;
  }
  QScreen* screen = QGuiApplication::screenAt(window->frame.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const double pixelScale = screen ? screen->devicePixelRatio() : 1.0;
  const QSize size = captureSize(QSizeF(window->frame.size()), pixelScale);
  QImage image = grabArea(window->frame);
  if (image.isNull() || size.isEmpty()) {
    fail(Failure::noWindow);
    return;
  }
  runDetached([image = std::move(image), size, done = std::move(done)]() mutable {
    const QImage scaled =
        image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    Result result;
    if (writer.write(scaled.convertToFormat(QImage::Format_RGB32)) && !bytes.isEmpty())
      result.jpeg.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    else
      result.failure = Failure::encoding;
    postToGui([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

}  // namespace velmo::ScreenCapture
