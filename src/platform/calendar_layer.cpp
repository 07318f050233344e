#include "platform/calendar_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

CalendarLayer& CalendarLayer::get() { return LayerLoader::layer<CalendarLayer>(); }

}  // namespace velmo
