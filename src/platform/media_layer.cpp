#include "platform/media_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

MediaLayer& MediaLayer::get() { return LayerLoader::layer<MediaLayer>(); }

MediaLayer* MediaLayer::ifOpen() { return LayerLoader::isOpen(layerName) ? &get() : nullptr; }

}  // namespace velmo
