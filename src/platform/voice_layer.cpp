#include "platform/voice_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

VoiceLayer& VoiceLayer::get() { return LayerLoader::layer<VoiceLayer>(); }

}  // namespace velmo
