// CanvasController: the canvas editor window. Not built yet: open() only
// notes the request in the log. GUI thread.
#pragma once

#include <optional>
#include <string>

#include "app/orb/captured_context.h"

namespace velmo {

class CanvasController {
 public:
  static CanvasController& shared();
  // Loads the text (and the app it came for) into the editor and shows it.
  void open(const std::string& text, const std::optional<CapturedContext>& context);
};

}  // namespace velmo
