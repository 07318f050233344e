// ContextCapture: takes a CapturedContext (captured_context.h) of what the
// user works in, at the moment a feature is summoned: the frontmost app, its
// focused window (title, frame), the element with the keyboard (selected
// text, caret rectangle, whether it takes typing, whether it is a password
// field) and, in a file manager, the selected files. With the copy fallback
// it sends Ctrl+C when the accessibility layer gave no selected text, borrows
// the clipboard for at most about 0.3 seconds and puts the user's clipboard
// back afterwards.
//
// Call it after the summoning hotkey was released: while a key grab is
// active, apps report no focused element.
//
// Uses Workspace::shared(), AccessibilityReader::shared(),
// KeySender::shared(), Pasteboard::general() and ClipboardStore::shared();
// tests put in-memory ones in their place.
#pragma once

#include <QRect>
#include <QRectF>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/foundation/screen_coordinates.h"
#include "app/model/captured_context.h"

namespace velmo::ContextCapture {

// Waits of the copy fallback.
inline constexpr int modifierChecks = 20;
inline constexpr std::chrono::milliseconds modifierCheckInterval{20};
inline constexpr int copyPolls = 10;
inline constexpr std::chrono::milliseconds copyPollInterval{30};

// Captures the context. GUI thread; returns at once. `done` runs once, on the
// GUI thread: at once-ish for most apps (the accessibility reads are
// synchronous and bounded per request), later when a file manager is asked
// for its selection (at most 1.5 s) or the copy fallback runs (at most about
// 0.7 s; never into a terminal, whose Ctrl+C interrupts its program). Never
// fails: whatever cannot be read stays absent.
void capture(bool copyFallback, std::function<void(CapturedContext)> done);
// The same for a given app (one noted a moment earlier, before a menu of
// ours opened); the app in front now when nothing is given.
void capture(std::optional<RunningApplication> app, bool copyFallback, std::function<void(CapturedContext)> done);

// --- Pieces (exposed for tests) ------------------------------------------------

// Whether the element takes typed text: its role is a text field, text
// area, password field or combo box; or it is editable or offers its text
// for writing; or an ancestor (up to 32 levels) is editable. A read-only
// field takes none.
bool isEditable(AccessibleElement& element);
// Whether the element is a field that would take text but is read-only:
// it says so, or (GTK) it is a text field that is not editable.
bool isReadOnly(AccessibleElement& element);
// The element's caret (or selection) rectangle, converted from X11 root
// coordinates (device pixels) to logical ones on `screens` and then to the
// placement coordinates with the primary screen's geometry; absent when the
// app reports none or the zero rectangle.
std::optional<QRectF> caretRect(AccessibleElement& element, const QRect& primaryScreen,
                                const std::vector<ScreenCoordinates::ScreenScale>& screens);
// The simulated copy: the text Ctrl+C put on the clipboard, or nothing. Never
// runs into a password field; waits for the modifiers to be released (up to
// 0.4 s), then polls the clipboard's change counter (up to 0.3 s); restores
// the user's clipboard whenever the copy changed it. It runs in the
// clipboard queue of text insertion, so it never overlaps a paste.
void copySelection(std::function<void(std::optional<std::string>)> done);

}  // namespace velmo::ContextCapture
