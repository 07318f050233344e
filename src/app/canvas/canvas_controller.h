// CanvasController: the canvas editor window, one for the whole run. Opening
// it loads the text (and the app the orb was opened over, the target of its
// insert key) into the canvas's model and brings the window to the front; a
// canvas already open just receives the new document.
//
// The window is made at the first open, 720 × 620 or the size it had when the
// app last ran, centred on the screen; closing it only hides it, and within a
// run it comes back where the user left it. GUI thread.
#pragma once

#include <QSize>
#include <memory>
#include <optional>
#include <string>

#include "app/model/captured_context.h"

class QWidget;

namespace velmo {

class AppSettings;
class CanvasModel;
class CanvasView;
struct CanvasServices;

class CanvasController {
 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 620;
  static constexpr int kMinimumWidth = 480;
  static constexpr int kMinimumHeight = 360;
  // Where the window's size is kept between runs (user defaults).
  static constexpr std::string_view sizeKey = "canvasWindowSize";

  static CanvasController& shared();
  CanvasController(CanvasServices services, AppSettings& settings);
  ~CanvasController();

  // Loads the text (and the app it came for) into the editor and shows it.
  void open(const std::string& text, const std::optional<CapturedContext>& context);

  CanvasModel& model() const { return *model_; }
  // The window, once the canvas was first opened.
  QWidget* window() const { return window_; }
  CanvasView* view() const { return view_; }

  // The size a new window takes: the remembered one (at least the minimum),
  // else 720 × 620.
  QSize initialSize() const;

 private:
  void makeWindow();
  void rememberSize();

  AppSettings& settings_;
  std::unique_ptr<CanvasModel> model_;
  QWidget* window_ = nullptr;
  CanvasView* view_ = nullptr;
};

}  // namespace velmo
