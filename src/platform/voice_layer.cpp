#include "platform/voice_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

VoiceLayer& VoiceLayer::get() {
  static VoiceLayer* layer = [] {
    using Factory = VoiceLayer* (*)();
    return reinterpret_cast<Factory>(LayerLoader::factory(layerName))();
  }();
  return *layer;
}

}  // namespace velmo
