// The one-time takeover from the predecessor app, Zolt: its settings, its
// keyring items and its data folder become the app's own on the first start,
// and never again. Runs before anything reads the settings, the keyring or the
// data folder; reports nothing and never stops the start. Its keyring calls
// block, so it runs before the QApplication exists (or on a worker): on the
// GUI thread the keyring refuses them.
#pragma once

#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "platform/user_defaults.h"

namespace velmo::LegacyMigration {

// Set in the app's own defaults once the takeover ran, whatever it managed.
inline constexpr std::string_view doneKey = "migratedFromZolt";
// The predecessor's keyring service (also its defaults domain).
inline constexpr std::string_view predecessorService = "app.zolt.mac";

// On the standard places: the app's defaults, the predecessor's defaults
// file, the system keyring and the XDG data folder.
void runIfNeeded();

// The same on explicit places. `dataHome` holds both data folders, "Zolt"
// and "Velmo".
void runIfNeeded(UserDefaults& defaults, const UserDefaults& predecessorDefaults, SecretStore& secrets,
                 const std::string& dataHome);

}  // namespace velmo::LegacyMigration
