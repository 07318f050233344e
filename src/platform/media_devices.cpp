#include "platform/media_devices.h"

#include <QMediaDevices>
#include <mutex>

namespace velmo::MediaDevices {

namespace {
std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

QAudioDevice defaultAudioInput() {
  const std::lock_guard guard(lock());
  return QMediaDevices::defaultAudioInput();
}

QAudioDevice defaultAudioOutput() {
  const std::lock_guard guard(lock());
  return QMediaDevices::defaultAudioOutput();
}

QList<QAudioDevice> audioInputs() {
  const std::lock_guard guard(lock());
  return QMediaDevices::audioInputs();
}

}  // namespace velmo::MediaDevices
