#include "platform/desktop_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

DesktopLayer& DesktopLayer::get() { return LayerLoader::layer<DesktopLayer>(); }

}  // namespace velmo
