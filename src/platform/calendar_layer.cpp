#include "platform/calendar_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

CalendarLayer& CalendarLayer::get() {
  static CalendarLayer* layer = [] {
    using Factory = CalendarLayer* (*)();
    return reinterpret_cast<Factory>(LayerLoader::factory(layerName))();
  }();
  return *layer;
}

}  // namespace velmo
