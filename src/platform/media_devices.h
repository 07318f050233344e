// MediaDevices: Qt Multimedia's device lists. Qt 6.4's lists are not safe to
// read from more than one thread, so they are read on the GUI thread only:
// the recorder reads them where a recording is asked for, the players where
// they are made, when the outputs change and when a stream begins there, and
// hand the device to their audio threads. A read from any other thread is
// counted (and logged once) so tests can show there is none.
#pragma once

#include <QAudioDevice>
#include <QList>

namespace velmo::MediaDevices {

QAudioDevice defaultAudioInput();
QAudioDevice defaultAudioOutput();
QList<QAudioDevice> audioInputs();

// Reads made so far off the GUI thread.
int readsOffTheGuiThread();

}  // namespace velmo::MediaDevices
