#include "app/foundation/legacy_migration.h"

#include <filesystem>
#include <system_error>

#include "core/paths.h"

namespace velmo::LegacyMigration {

namespace {

void takeOverSettings(UserDefaults& defaults, const UserDefaults& predecessorDefaults) {
  for (const auto& [key, value] : predecessorDefaults.persistentDomain()) {
    // Only values of the user's own count as already set: a registered
    // default must not keep a setting of the predecessor out.
    if (defaults.persistentObject(key)) continue;
    defaults.set(key, value);
  }
}

void takeOverSecrets(SecretStore& secrets) {
  for (auto account : Keychain::allAccounts) {
    const std::string_view name = Keychain::accountName(account);
    if (!secrets.contains(Keychain::service, name)) {
      if (auto old = secrets.read(predecessorService, name)) secrets.write(Keychain::service, name, *old);
    }
    // The old item goes only once the new place holds one, so an item that
    // could not be copied stays where it was.
    if (secrets.contains(Keychain::service, name)) secrets.remove(predecessorService, name);
  }
}

void takeOverDataFolder(const std::string& dataHome) {
  namespace fs = std::filesystem;
  const fs::path old = fs::path(dataHome) / "Zolt";
  const fs::path current = fs::path(dataHome) / "Velmo";
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(old, error))) return;
  const auto status = fs::symlink_status(current, error);
  if (fs::exists(status)) {
    // An empty folder, made early by some store, holds nothing to lose; any
    // content means both exist, and nothing is ever merged.
    if (!fs::is_directory(status) || !fs::is_empty(current, error) || error) return;
    if (!fs::remove(current, error)) return;
  }
  fs::rename(old, current, error);
}

}  // namespace

void runIfNeeded(UserDefaults& defaults, const UserDefaults& predecessorDefaults, SecretStore& secrets,
                 const std::string& dataHome) {
  if (defaults.boolValue(doneKey)) return;
  takeOverSettings(defaults, predecessorDefaults);
  takeOverSecrets(secrets);
  takeOverDataFolder(dataHome);
  defaults.set(doneKey, true);
}

void runIfNeeded() {
  UserDefaults& defaults = UserDefaults::standard();
  if (defaults.boolValue(doneKey)) return;
  const UserDefaults predecessor = UserDefaults::forDomain(UserDefaults::predecessorDomain);
  runIfNeeded(defaults, predecessor, *Keychain::store(), paths::xdgDataHome());
}

}  // namespace velmo::LegacyMigration
