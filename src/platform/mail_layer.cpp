#include "platform/mail_layer.h"

#include "platform/layer_loader.h"

namespace velmo {

MailLayer& MailLayer::get() { return LayerLoader::layer<MailLayer>(); }

}  // namespace velmo
