// WindowFrame: keeps a window's frame across closes and launches under a
// name. The first time a window of that name is shown it is centred on the
// screen at its default size; after that it comes back where the user left
// it. The frame is saved in the user defaults whenever the window is moved or
// resized (a moment after the last change) and when it closes.
//
//   WindowFrame::autosave(window, QStringLiteral("Settings"));
//
// Every window opens wholly inside its screen's available area (the screen
// less panels and docks): no larger than the area, and no smaller than its
// minimum size where the area has room for that; on a smaller area the
// window's minimum gives way to it (the window's content scrolls). The
// frame the window manager draws around a window is known only once it has
// framed one of ours: a window that then sticks out is put right as soon as
// it is mapped.
//
//   WindowFrame::centre(guideWindow);   // a window that is always centred
#pragma once

#include <QPoint>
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

// Fits the window to the primary screen's available area and centres it
// there. Call after it has its default size and before it is shown.
void centre(QWidget* window);

// Puts a window inside its screen's available area, moving it as little as
// it can and shrinking it no lower than its minimum size.
void fit(QWidget* window);

// Whether the window, framed, would stand wholly inside the available area
// of a screen with its own top left corner at `topLeft`.
bool fitsAt(const QWidget* window, QPoint topLeft);

}  // namespace velmo::WindowFrame
