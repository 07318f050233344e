// The window screenshot of an orb conversation (ScreenCapture::windowJPEG):
// the window the user was working in, found among the windows on screen by
// its app and frame, grabbed, scaled so its longer side is at most 1600
// pixels and encoded as JPEG at quality 0.8.
//
// The grab shows what is on screen over the window's area (X11 keeps no
// picture of covered windows without a compositor), so the orb takes its
// picture when it is summoned, before it shows (WindowShot), and keeps it
// for the first question. Listing, grabbing, scaling and encoding run on a
// thread of their own, on a connection of their own kept between pictures.
#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/screen_coordinates.h"
#include "app/model/captured_context.h"
#include "platform/screen_capture.h"

namespace velmo::ScreenCapture {

enum class Failure {
  noPermission,  // no screen to capture in this session (not X11)
  noWindow,
  encoding,
};

// The sentence for the user.
std::string description(Failure failure);

inline constexpr int maxLongSide = 1600;
inline constexpr int jpegQuality = 80;
// Windows this small or smaller (either side) are never chosen.
inline constexpr int minimumSide = 60;

struct Result {
  std::string jpeg;  // the JPEG bytes; empty on failure
  std::optional<Failure> failure;
};

// Captures the context's window. GUI thread; returns at once; `done` runs
// once on the GUI thread.
void windowJPEG(const CapturedContext& context, std::function<void(Result)> done);

// A picture of the context's window taken at one moment and handed to
// whoever asks for it, then or later. GUI thread.
class WindowShot {
 public:
  // Starts taking the picture. `grabbed` runs once on the GUI thread when
  // the screen's pixels have been read (whatever shows after that is not in
  // the picture), before the JPEG is ready. `covered`: an area (logical root
  // coordinates) of the app's own that shows on screen now; a window under
  // it is not captured (noWindow), so the picture never shows the app.
  static std::shared_ptr<WindowShot> take(const CapturedContext& context, std::function<void()> grabbed = {},
                                          std::optional<QRect> covered = std::nullopt);

  // Calls `done` with the result: at once (from the event loop) when it is
  // there, else when it arrives.
  void whenDone(std::function<void(Result)> done);
  bool isDone() const { return result_.has_value(); }

  // Sets up on a worker what the first shot would: the connection the shots
  // share, its window list and shared-memory reading (a pixel's grab), and
  // the JPEG encoder, so the first orb waits for its picture no longer than
  // the next ones. Keeps nothing of the screen. GUI thread.
  static void prepare();

 private:
  void finish(Result result);

  std::optional<Result> result_;
  std::vector<std::function<void(Result)>> waiting_;
};

// --- Pieces (exposed for tests) ------------------------------------------------

// The window to capture: among the normal-layer windows of the context's
// app (a window of unknown owner matches only a context without app) that
// are wider and taller than 60 logical pixels, the first in the given order
// without a window frame, else the one whose frame (device pixels, made
// logical on `screens` and then global with `primaryScreen`) is nearest to
// it, the distance being the sum of the differences of x, y, width and
// height; on a tie the earlier one.
std::optional<WindowInfo> chooseWindow(const std::vector<WindowInfo>& windows, const CapturedContext& context,
                                       const QRect& primaryScreen,
                                       const std::vector<ScreenCoordinates::ScreenScale>& screens = {});

// The picture's size for a window of `frame` logical pixels on a screen of
// `pixelScale` device pixels per logical one: scale = min(1600 / longer
// side, pixelScale), each side truncated to whole pixels.
QSize captureSize(const QSizeF& frame, double pixelScale);

}  // namespace velmo::ScreenCapture
