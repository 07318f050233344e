#include "platform/text_recognition_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

TextRecognitionLayer& TextRecognitionLayer::get() { return LayerLoader::layer<TextRecognitionLayer>(); }

}  // namespace velmo
