// The window the app opens at launch. Until onboarding exists that is the
// settings window, on the General page, while the chosen provider is not
// ready. Readiness is decided once the keyring's items (and, for the ChatGPT
// plan, the stored sign-in) have been read, so a saved key is never taken for
// a missing one.
#pragma once

#include <functional>

namespace velmo::FirstWindow {

// Calls `done` on the GUI thread with whether it opened the settings window.
void open(std::function<void(bool openedSettings)> done = {});

// Calls `then` on the GUI thread once the chosen provider's readiness can be
// told: at once when the keyring (and for the ChatGPT plan, the sign-in)
// has been read, else when that first read is done.
void whenReadinessKnown(std::function<void()> then);

}  // namespace velmo::FirstWindow
