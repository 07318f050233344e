#include "app/guides/legal_window_controller.h"

#include "core/log.h"

namespace velmo {

namespace legal_document {

std::string name(LegalDocument document) {
  switch (document) {
    case LegalDocument::privacy: return "Privacy Policy";
    case LegalDocument::terms: return "Terms of Use";
    case LegalDocument::security: return "Security";
    case LegalDocument::openSource: return "Open-Source Software";
  }
  return "Privacy Policy";
}

}  // namespace legal_document

LegalWindowController& LegalWindowController::shared() {
  static LegalWindowController controller;
  return controller;
}

void LegalWindowController::show(LegalDocument) { logLine("the Privacy & Legal window isn't built yet"); }

}  // namespace velmo
