#pragma once

#include <memory>
#include <string_view>

#include "platform/keychain.h"

namespace velmo {

// KeyringLayer: the Secret Service client (libsecret, with GLib's GIO and
// libgcrypt under it), kept in libvelmo_keyring.so (src/platform/keyring) and
// opened with the first keyring call, which is never on the GUI thread; the
// desktop app and velmo-mcp alike. Keychain's Secret Service store is its
// public face.
class KeyringLayer {
 public:
  static constexpr std::string_view layerName = "keyring";

  virtual ~KeyringLayer() = default;

  // The session bus's Secret Service; it checks no names or threads.
  virtual std::shared_ptr<SecretStore> secretService() = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static KeyringLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::KeyringLayer* velmo_keyring_layer();
