#include "platform/mail_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

MailLayer& MailLayer::get() {
  static MailLayer* layer = [] {
    using Factory = MailLayer* (*)();
    return reinterpret_cast<Factory>(LayerLoader::factory(layerName))();
  }();
  return *layer;
}

}  // namespace velmo
