// MediaDevices: Qt Multimedia's device lists, in the sound layer's library.
// Qt 6.4's lists are not safe to read from more than one thread, so they are
// read on the GUI thread only: the players read them where they are made,
// when the outputs change and when a stream begins there, and hand the
// device to their audio threads (the recorder asks the sound server itself). A read from any other thread is
// counted (and logged once) so tests can show there is none.
#pragma once

#include <QAudioDevice>
#include <QList>

#include "platform/media_devices.h"

namespace velmo::MediaDevices {

QAudioDevice defaultAudioInput();
QAudioDevice defaultAudioOutput();
QList<QAudioDevice> audioInputs();

}  // namespace velmo::MediaDevices
