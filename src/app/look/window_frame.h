// WindowFrame: keeps a window's frame across closes and launches under a
// name. The first time a window of that name is shown it is centred on the
// screen at its default size; after that it comes back where the user left
// it. The frame is saved in the user defaults whenever the window is moved or
// resized (a moment after the last change) and when it closes.
//
//   WindowFrame::autosave(window, QStringLiteral("Settings"));
#pragma once

#include <QString>

class QWidget;

namespace velmo::WindowFrame {

// The user-defaults key of a name's frame.
QString key(const QString& name);

// Restores the saved frame (else centres the window) and keeps saving it.
// Call once, after the window has its default size and before it is shown.
void autosave(QWidget* window, const QString& name);

// Whether a frame is saved under the name.
bool hasSavedFrame(const QString& name);

}  // namespace velmo::WindowFrame
