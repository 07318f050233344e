#include "platform/resampler_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

ResamplerLayer& ResamplerLayer::get() { return LayerLoader::layer<ResamplerLayer>(); }

}  // namespace velmo
