// MediaDevices: Qt Multimedia's device lists, read under one lock. The
// recorder reads them on the GUI thread and the players on their audio
// thread; the first read sets up Qt's media backend, which must not happen
// on two threads at once.
#pragma once

#include <QAudioDevice>
#include <QList>

namespace velmo::MediaDevices {

QAudioDevice defaultAudioInput();
QAudioDevice defaultAudioOutput();
QList<QAudioDevice> audioInputs();

}  // namespace velmo::MediaDevices
