#include "platform/document_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

DocumentLayer& DocumentLayer::get() {
  static DocumentLayer* layer = [] {
    using Factory = DocumentLayer* (*)();
    return reinterpret_cast<Factory>(LayerLoader::factory(layerName))();
  }();
  return *layer;
}

}  // namespace velmo
