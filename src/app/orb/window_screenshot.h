// The window screenshot of an orb conversation (ScreenCapture::windowJPEG):
// the window the user was working in, found among the windows on screen by
// its app and frame, grabbed, scaled so its longer side is at most 1600
// pixels and encoded as JPEG at quality 0.8.
//
// The grab shows what is on screen over the window's area (X11 keeps no
// picture of covered windows without a compositor): callers hide their own
// panels first. The grab itself takes a few milliseconds on the GUI thread;
// scaling and encoding run on a thread of their own.
#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// --- Pieces (exposed for tests) ------------------------------------------------

// The window to capture: among the normal-layer windows of the context's
// app (a window of unknown owner matches only a context without app) that
// are wider and taller than 60, the first in the given order without a
// window frame, else the one whose frame (converted to global coordinates
// with `primaryScreen`) is nearest to it, the distance being the sum of the
// differences of x, y, width and height; on a tie the earlier one.
std::optional<WindowInfo> chooseWindow(const std::vector<WindowInfo>& windows, const CapturedContext& context,
                                       const QRect& primaryScreen);

// The picture's size for a window of `frame` points on a screen of
// `pixelScale` pixels per point: scale = min(1600 / longer side,
// pixelScale), each side truncated to whole pixels.
QSize captureSize(const QSizeF& frame, double pixelScale);

}  // namespace velmo::ScreenCapture
