#include "platform/text_recognition_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

TextRecognitionLayer& TextRecognitionLayer::get() {
  static TextRecognitionLayer* layer = [] {
    using Factory = TextRecognitionLayer* (*)();
    return reinterpret_cast<Factory>(LayerLoader::factory(layerName))();
  }();
  return *layer;
}

}  // namespace velmo
