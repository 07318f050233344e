// MediaDevices: how often the sound layer's device lists (Qt Multimedia's,
// platform/sound/qt_media_devices.h) were read off the GUI thread, where
// they are not safe to read. Tests show there is no such read.
#pragma once

namespace velmo::MediaDevices {

// Reads made so far off the GUI thread.
int readsOffTheGuiThread();
// Counts one such read; gives the count with it.
int countReadOffTheGuiThread();

}  // namespace velmo::MediaDevices
