#include "platform/sound_layer.h"

#include <QCoreApplication>
#include <QPointer>
#include <thread>

#include "core/log.h"
#include "platform/layer_loader.h"

namespace velmo {

SoundLayer& SoundLayer::get() { return LayerLoader::layer<SoundLayer>(); }

SoundLayer* SoundLayer::ifOpen() { return LayerLoader::isOpen(layerName) ? &get() : nullptr; }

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
