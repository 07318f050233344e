// CapturedContext: what the user was working in when a feature was summoned
// (the frontmost app, its window, the element with the keyboard, its
// selection and caret, the selected files of a file manager). Made by
// ContextCapture::capture (context_capture.h); kept by the orb session for a
// conversation, by answer delivery and text insertion to type back into the
// app, and by the window screenshot to find the window.
//
// A plain value: copy it freely. It holds shared handles on the app record
// and on the focused element; the element can go stale when the other app
// changes, and calls on it then give absent values.
#pragma once

#include <QRectF>
#include <optional>
#include <string>
#include <vector>

#include "core/prompts.h"
#include "platform/accessibility_reader.h"
#include "platform/workspace.h"

namespace velmo {

struct CapturedContext {
  // The frontmost app when the capture ran; absent only when the desktop
  // reports none. Kept also when it is this app itself.
  std::optional<RunningApplication> app;
  // The app's name for people.
  std::optional<std::string> appName;
  // Title of the app's focused window.
  std::optional<std::string> windowTitle;
  // The focused element's selected text, or the text the copy fallback
  // brought. The empty text is a value (a field with nothing selected), not
  // an absence (no text interface, nothing read).
  std::optional<std::string> selectedText;
  // The element that had the keyboard focus; null when there was none.
  AccessibleElementRef focusedElement;
  // Where its selection or text cursor was (an empty range: the cursor), in
  // characters; absent without a text interface or in a password field.
  std::optional<AccessibleElement::TextRange> selectedRange;
  // The selection or text cursor of the focused element, in the placement
  // coordinates of window code: origin at the bottom-left corner of the
  // primary screen, y upwards (see app/foundation/screen_coordinates.h).
  std::optional<QRectF> caretRect;
  // The focused window's frame (with its decorations) in global
  // coordinates with the origin at the top-left corner of the primary
  // screen, y downwards; compared with the frames of the screen capture.
  std::optional<QRectF> windowFrame;
  // Whether the focused element takes typed text; false without one.
  bool isEditable = false;
  // The focused element is a text field that takes no typing (read-only):
  // not editable, and worth saying so.
  bool isReadOnly = false;
  // Absolute paths of the files selected in the frontmost file manager, in
  // its order; empty for any other app.
  std::vector<std::string> selectedFiles;
  // The focused element is a password field: its text was not read, and
  // nothing may be copied out of it.
  bool isSecureField = false;

  // The selected text (absent read as empty), trimmed of white space and
  // line breaks, is not empty.
  bool hasSelection() const;
  // The context as it goes into a prompt: app name, window title and
  // selected text as they are, the page fields absent, and one line per
  // selected file (FileDescription::describe) for the first 100 files.
  // Describing looks at each file on the disk; `withFiles` false leaves the
  // lines out.
  PromptContext promptContext(bool withFiles = true) const;

  // How many file lines go into the prompt.
  static constexpr std::size_t promptFileLimit = 100;
};

}  // namespace velmo
