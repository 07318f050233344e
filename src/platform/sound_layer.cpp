#include "platform/sound_layer.h"

#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/layer_loader.h"

namespace velmo {

namespace {

// Set once the layer is made; read without the loader's lock, which is held
// while any layer's library opens.
std::atomic<SoundLayer*> gOpened{nullptr};

}  // namespace

SoundLayer& SoundLayer::get() {
  SoundLayer& layer = LayerLoader::layer<SoundLayer>();
  gOpened.store(&layer);
  return layer;
}

SoundLayer* SoundLayer::ifOpen() { return gOpened.load(); }

void SoundLayer::openInBackground() {
  static std::once_flag asked;
  std::call_once(asked, [] {
    std::thread([] {
      try {
        get();
      } catch (const LayerLoader::Missing& missing) {
        logLine(missing.what());
      }
    }).detach();
  });
}

void SoundLayer::openAhead(QObject* context, std::function<void()> then) {
  QPointer<QObject> guard(context);
  // Detached: opening cannot be cut short, and the answer goes through the
  // application's event queue, which is checked for still being there.
  std::thread([guard = std::move(guard), then = std::move(then)]() mutable {
    try {
      get();
    } catch (const LayerLoader::Missing& missing) {
      logLine(missing.what());
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [guard = std::move(guard), then = std::move(then)] {
          if (guard) then();
        },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace velmo
