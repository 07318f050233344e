#include "platform/spelling_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

SpellingLayer& SpellingLayer::get() {
  static SpellingLayer* layer = [] {
    using Factory = SpellingLayer* (*)();
    return reinterpret_cast<Factory>(LayerLoader::factory(layerName))();
  }();
  return *layer;
}

}  // namespace velmo
