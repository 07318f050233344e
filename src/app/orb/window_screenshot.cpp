#include "app/orb/window_screenshot.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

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
                                       const QRect& primaryScreen,
                                       const std::vector<ScreenCoordinates::ScreenScale>& screens) {
  const std::int64_t pid = context.app ? context.app->processIdentifier : 0;
  std::optional<WindowInfo> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const WindowInfo& window : windows) {
    if (window.processIdentifier != pid || !window.normalLayer) continue;
    const QRectF logical = ScreenCoordinates::logicalFromDevice(QRectF(window.frame), screens);
    if (logical.width() <= minimumSide || logical.height() <= minimumSide) continue;
    if (!context.windowFrame) return window;
    const QRectF frame = ScreenCoordinates::globalFromRoot(logical, primaryScreen);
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

namespace {

Result encoded(const QImage& image, const QSize& size) {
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
  return result;
}

// One connection for every shot, opened by the first and kept (never
// closed, as a shot may still be using it when the app exits): a shot then
// pays for no connection setup, atom look-up or shared-memory image. The
// shots' threads take turns on it.
struct KeptConnection {
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
};

KeptConnection& keptConnection() {
  static auto* kept = new KeptConnection;
  return *kept;
}

}  // namespace

std::shared_ptr<WindowShot> WindowShot::take(const CapturedContext& context, std::function<void()> grabbed,
                                             std::optional<QRect> covered) {
  auto shot = std::make_shared<WindowShot>();
  // Both run on the GUI thread, the grab's news first.
  auto reportGrab = [grabbed = std::move(grabbed)]() mutable {
    postToGui([grabbed = std::move(grabbed)] {
      if (grabbed) grabbed();
    });
  };
  auto report = [shot](Result result) {
    postToGui([shot, result = std::move(result)]() mutable { shot->finish(std::move(result)); });
  };
  if (!available()) {
    reportGrab();
    report(Result{{}, Failure::noPermission});
    return shot;
  }
  // What the worker needs, without the context's live accessibility objects.
  CapturedContext wanted;
  wanted.app = context.app;
  wanted.windowFrame = context.windowFrame;
  const QRect primary = ScreenCoordinates::primaryScreenGeometry();
  std::vector<ScreenCoordinates::ScreenScale> screens = ScreenCoordinates::screenScales();
  runDetached([wanted = std::move(wanted), primary, screens = std::move(screens), covered,
               reportGrab = std::move(reportGrab), report = std::move(report)]() mutable {
    std::unique_lock lock(keptConnection().mutex);
    std::unique_ptr<Connection>& connection = keptConnection().connection;
    if (!connection) connection = std::make_unique<Connection>();
    if (!connection->isOpen()) {
      connection.reset();
      lock.unlock();
      reportGrab();
      report(Result{{}, Failure::noPermission});
      return;
    }
    const std::optional<WindowInfo> window = chooseWindow(connection->onScreenWindows(), wanted, primary, screens);
    const QRectF logical =
        window ? ScreenCoordinates::logicalFromDevice(QRectF(window->frame), screens) : QRectF();
    if (!window || (covered && logical.intersects(QRectF(*covered)))) {
      lock.unlock();
      reportGrab();
      report(Result{{}, Failure::noWindow});
      return;
    }
    const QImage image = connection->grabArea(window->frame);
    lock.unlock();
    reportGrab();
    // The grab is in device pixels; the size rule counts logical ones.
    const QSize size = captureSize(logical.size(), ScreenCoordinates::ratioAt(logical, screens));
    if (image.isNull() || size.isEmpty()) {
      report(Result{{}, Failure::noWindow});
      return;
    }
    report(encoded(image, size));
  });
  return shot;
}

void WindowShot::prepare() {
  if (!available()) return;
  runDetached([] {
    std::unique_lock lock(keptConnection().mutex);
    std::unique_ptr<Connection>& connection = keptConnection().connection;
    if (!connection) connection = std::make_unique<Connection>();
    if (!connection->isOpen()) return;
    connection->onScreenWindows();
    // A pixel's grab sets up the shared-memory reading (its extension and
    // library); the first shot then makes only its picture's segment.
    connection->grabArea(QRect(0, 0, 1, 1));
    lock.unlock();
    // The first encoding loads the image format's plugin.
    encoded(QImage(1, 1, QImage::Format_RGB32), QSize(1, 1));
  });
}

void WindowShot::whenDone(std::function<void(Result)> done) {
  if (!done) return;
  if (result_) {
    postToGui([done = std::move(done), result = *result_] { done(result); });
    return;
  }
  waiting_.push_back(std::move(done));
}

void WindowShot::finish(Result result) {
  result_ = std::move(result);
  std::vector<std::function<void(Result)>> waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done(*result_);
}

void windowJPEG(const CapturedContext& context, std::function<void(Result)> done) {
  WindowShot::take(context)->whenDone(std::move(done));
}

}  // namespace velmo::ScreenCapture
