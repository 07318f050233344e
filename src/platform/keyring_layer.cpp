#include "platform/keyring_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

KeyringLayer& KeyringLayer::get() { return LayerLoader::layer<KeyringLayer>(); }

}  // namespace velmo
