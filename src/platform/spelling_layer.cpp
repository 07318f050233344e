#include "platform/spelling_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

SpellingLayer& SpellingLayer::get() { return LayerLoader::layer<SpellingLayer>(); }

}  // namespace velmo
