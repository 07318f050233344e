#include "app/guides/legal/legal_window_controller.h"

#include "app/foundation/app_settings.h"
#include "app/guides/legal/legal_view.h"
#include "app/look/window_frame.h"
#include "app/look/window_utilities.h"
#include "app/settings/settings_window.h"

namespace velmo {

LegalWindowController& LegalWindowController::shared() {
  static auto* controller = new LegalWindowController(AppSettings::shared());
  return *controller;
}

LegalWindowController::LegalWindowController(AppSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

LegalWindowController::~LegalWindowController() { delete window_.data(); }

void LegalWindowController::show(LegalDocument document) {
  model_.setSelected(document);
  if (!window_) {
    auto* window = new AccentTinted(new LegalView(model_), settings_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(windowTitle);
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    window->resize(kWidth, kHeight);
    // The saved frame when there is one, else centred.
    WindowFrame::autosave(window, frameName);
    WindowClose::closeOnKeys(window);
    window_ = window;
    QPointer<LegalWindowController> self(this);
    WindowClose::whenClosed(window, [self] {
      if (self) self->window_ = nullptr;
    });
  }
  WindowFront::bring(window_);
}

}  // namespace velmo
