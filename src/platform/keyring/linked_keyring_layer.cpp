// For a program that compiles the keyring layer's code in (velmo-mcp): the
// layer is there already, with no library to open.
#include "platform/keyring_layer.h"

namespace velmo {

KeyringLayer& KeyringLayer::get() { return *velmo_keyring_layer(); }

}  // namespace velmo
