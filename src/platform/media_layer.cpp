#include "platform/media_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

MediaLayer& MediaLayer::get() {
  static MediaLayer* layer = [] {
    using Factory = MediaLayer* (*)();
    return reinterpret_cast<Factory>(LayerLoader::factory(layerName))();
  }();
  return *layer;
}

MediaLayer* MediaLayer::ifOpen() { return LayerLoader::isOpen(layerName) ? &get() : nullptr; }

}  // namespace velmo
