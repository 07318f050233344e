// Permissions: the places where the user grants what Velmo needs, opened on
// request (the first-run setup, the orb's notice and add menu, the settings
// window).
//
// - Accessibility: switches the desktop's accessibility bus on (and keeps it
//   on for later sessions); says how it went in a toast.
// - Screen recording: X11 lets every client read the screen, so there is
//   nothing to grant; nothing opens.
// - Microphone: opens the desktop's sound settings (GNOME's Sound panel,
//   else the PulseAudio volume control); without either, a toast says which
//   program to use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmo::Permissions {

enum class Pane { accessibility, screenRecording, microphone };

// The programs tried for the microphone, in order, with their arguments.
struct Program {
  std::string name;
  std::vector<std::string> arguments;
};
const std::vector<Program>& soundSettingsPrograms();

// Whether the desktop lets Velmo do what the pane is about, now. Never waits:
// - accessibility: the accessibility bus is on (false until its switch was
//   first read);
// - screen recording: an X11 session (on Wayland, other apps' windows cannot
//   be read through XWayland);
// - microphone: the sound server offers an input.
bool isGranted(Pane pane);

// Calls `changed` (GUI thread) each time the accessibility switch turns, for
// as long as the returned handle is kept.
std::shared_ptr<void> watchAccessibility(std::function<void(bool granted)> changed);

// What it takes to get to the pane; `done` (GUI thread) is told whether it
// worked and a sentence for the user (empty when there is nothing to say).
void open(Pane pane, std::function<void(bool ok, std::string message)> done = {});

inline constexpr const char* noSoundSettingsText =
    "Velmo can't find your desktop's sound settings. Open them, or install pavucontrol, and allow the microphone "
    "there.";

}  // namespace velmo::Permissions
