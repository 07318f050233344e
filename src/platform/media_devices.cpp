#include "platform/media_devices.h"

#include <atomic>

namespace velmo::MediaDevices {

namespace {

std::atomic<int> gOffThread{0};

}  // namespace

int readsOffTheGuiThread() { return gOffThread.load(); }

int countReadOffTheGuiThread() { return gOffThread.fetch_add(1) + 1; }

}  // namespace velmo::MediaDevices
