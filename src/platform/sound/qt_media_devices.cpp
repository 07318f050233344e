// libvelmo_sound.so: Qt Multimedia's device lists (qt_media_devices.h).
#include "platform/sound/qt_media_devices.h"

#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <mutex>

#include "core/log.h"
#include "platform/sound/sound_parts.h"

namespace velmo::MediaDevices {

namespace {

// Still under one lock: a stray read off the GUI thread must at least not
// set up Qt's media backend on two threads at once.
std::unique_lock<std::mutex> guarded() {
  static std::mutex mutex;
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread() && countReadOffTheGuiThread() == 1) {
    logLine("the sound devices were read off the GUI thread");
  }
  return std::unique_lock(mutex);
}

}  // namespace

QAudioDevice defaultAudioInput() {
  const auto lock = guarded();
  return QMediaDevices::defaultAudioInput();
}

QAudioDevice defaultAudioOutput() {
  const auto lock = guarded();
  return QMediaDevices::defaultAudioOutput();
}

QList<QAudioDevice> audioInputs() {
  const auto lock = guarded();
  return QMediaDevices::audioInputs();
}

}  // namespace velmo::MediaDevices

namespace velmo {

bool hasMicrophone() { return !MediaDevices::audioInputs().isEmpty(); }

}  // namespace velmo
