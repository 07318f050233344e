#include "platform/document_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

DocumentLayer& DocumentLayer::get() { return LayerLoader::layer<DocumentLayer>(); }

}  // namespace velmo
