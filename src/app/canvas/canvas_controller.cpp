#include "app/canvas/canvas_controller.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/canvas/canvas_model.h"
#include "app/canvas/canvas_view.h"
#include "app/foundation/app_settings.h"
#include "app/look/theme.h"
#include "app/look/window_frame.h"
#include "app/look/window_utilities.h"

namespace velmo {

namespace {

// The canvas window: hides on close (the document survives until the next
// open) and tells when its size changed.
class CanvasWindow : public QWidget {
 public:
  std::function<void()> onResized;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResized) onResized();
  }
};

}  // namespace

CanvasController& CanvasController::shared() {
  static CanvasController* controller = new CanvasController(CanvasServices::standard(), AppSettings::shared());
  return *controller;
}

CanvasController::CanvasController(CanvasServices services, AppSettings& settings)
    : settings_(settings), model_(std::make_unique<CanvasModel>(std::move(services))) {}

CanvasController::~CanvasController() { delete window_; }

QSize CanvasController::initialSize() const {
  const auto stored = settings_.defaults().array(sizeKey);
  if (stored && stored->size() == 2 && (*stored)[0].integer() && (*stored)[1].integer()) {
    const auto w = *(*stored)[0].integer();
    const auto h = *(*stored)[1].integer();
    if (w > 0 && h > 0 && w < 100000 && h < 100000)
      return QSize(std::max<int>(kMinimumWidth, int(w)), std::max<int>(kMinimumHeight, int(h)));
  }
  return QSize(kWidth, kHeight);
}

void CanvasController::rememberSize() {
  if (!window_) return;
  const QSize size = window_->size();
  settings_.defaults().set(sizeKey, DefaultsValue::Array{DefaultsValue(size.width()), DefaultsValue(size.height())});
}

void CanvasController::makeWindow() {
  auto* window = new CanvasWindow;
  window->setWindowTitle(QStringLiteral("Canvas"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new CanvasView(*model_, settings_, window);
  layout->addWidget(view_);
  window->resize(initialSize());
  // Centred on the screen each run.
  WindowFrame::centre(window);
  // The size is kept once the user stops resizing.
  auto* debounce = new QTimer(window);
  debounce->setSingleShot(true);
  debounce->setInterval(400);
  QObject::connect(debounce, &QTimer::timeout, window, [this] { rememberSize(); });
  window->onResized = [debounce] { debounce->start(); };
  window_ = window;
}

void CanvasController::open(const std::string& text, const std::optional<CapturedContext>& context) {
  model_->load(text, context);
  if (!window_) makeWindow();
  // The keyboard comes to the document, not to the first key of the header.
  view_->focusDocument();
  WindowFront::bring(window_);
}

}  // namespace velmo
