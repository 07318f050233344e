#include "platform/keychain.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/backends.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/environment_value.h"
#include "core/text.h"
#include "core/uuid.h"
#include "platform/keyring_layer.h"
#include "platform/layer_loader.h"

namespace velmo {

namespace {

// ---------------------------------------------------------------------------
// The Secret Service store: libsecret's calls are the keyring layer's

// Names with a NUL byte cannot be attributes; nothing of ours has one.
bool usableName(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// A libsecret call may wait on the bus or show an unlock prompt: never on the
// GUI thread, whose keyring reads go through KeychainCache. A debug build
// stops at once; a release build refuses the call and says so in the log.
bool refusedOnGUIThread(const char* what) {
  if (!Keychain::isGUIThread()) return false;
  logLine(std::string("refused a keyring ") + what + " on the GUI thread; use KeychainCache");
#ifndef NDEBUG
  std::abort();
#endif
  return true;
}

constexpr std::string_view guiThreadMessage =
    "The keyring can't be used from this part of Velmo. Please report this as a bug.";

// The libsecret store, its library opened with the first call; null, the
// sentence in `problem`, when that library is missing.
std::shared_ptr<SecretStore> libsecretStore(std::string* problem) {
  try {
    return KeyringLayer::get().secretService();
  } catch (const LayerLoader::Missing& missing) {
    logLine(std::string("keyring not reachable: ") + missing.what());
    if (problem) *problem = missing.what();
    return nullptr;
  }
}

class SecretServiceStore final : public SecretStore {
 public:
  std::optional<std::string> read(std::string_view service, std::string_view account) override {
    if (!usableName(service) || !usableName(account)) return std::nullopt;
    if (refusedOnGUIThread("read")) return std::nullopt;
    const auto store = libsecretStore(nullptr);
    return store ? store->read(service, account) : std::nullopt;
  }

  std::optional<std::string> readChecked(std::string_view service, std::string_view account) override {
    if (!usableName(service) || !usableName(account)) return std::nullopt;
    if (refusedOnGUIThread("read")) throw KeychainError(std::string(guiThreadMessage));
    std::string problem;
    const auto store = libsecretStore(&problem);
    if (!store) throw KeychainError(problem);
    return store->readChecked(service, account);
  }

  ItemRead readItem(std::string_view service, std::string_view account, bool unlock) override {
    if (!usableName(service) || !usableName(account)) return {};
    if (refusedOnGUIThread("read")) return {ItemRead::State::unreachable, std::nullopt};
    const auto store = libsecretStore(nullptr);
    return store ? store->readItem(service, account, unlock) : ItemRead{ItemRead::State::unreachable, std::nullopt};
  }

  bool contains(std::string_view service, std::string_view account) override {
    if (!usableName(service) || !usableName(account)) return false;
    if (refusedOnGUIThread("search")) return false;
    const auto store = libsecretStore(nullptr);
    return store && store->contains(service, account);
  }

  KeychainResult write(std::string_view service, std::string_view account, std::string_view bytes) override {
    if (!usableName(service) || !usableName(account)) {
      return KeychainResult::failure("The keyring cannot keep an item under this name.");
    }
    if (refusedOnGUIThread("write")) return KeychainResult::failure(std::string(guiThreadMessage));
    std::string problem;
    const auto store = libsecretStore(&problem);
    return store ? store->write(service, account, bytes) : KeychainResult::failure(problem);
  }

  KeychainResult remove(std::string_view service, std::string_view account) override {
    if (!usableName(service) || !usableName(account)) return KeychainResult::success();
    if (refusedOnGUIThread("removal")) return KeychainResult::failure(std::string(guiThreadMessage));
    std::string problem;
    const auto store = libsecretStore(&problem);
    return store ? store->remove(service, account) : KeychainResult::failure(problem);
  }
};

// ---------------------------------------------------------------------------
// The in-memory store

class MemorySecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto found = items_.find(key(service, account));
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  bool contains(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    return items_.count(key(service, account)) != 0;
  }
  KeychainResult write(std::string_view service, std::string_view account, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    items_[key(service, account)] = std::string(bytes);
    return KeychainResult::success();
  }
  KeychainResult remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    items_.erase(key(service, account));
    return KeychainResult::success();
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// ---------------------------------------------------------------------------

std::mutex storeMutex;
std::shared_ptr<SecretStore>& currentStore() {
  // Never destroyed: the keyring cache's worker may still read a key while
  // the process exits, after the statics are gone.
  static auto* store = new std::shared_ptr<SecretStore>(makeSecretServiceStore());
  return *store;
}

std::optional<std::string> providerKey(Keychain::Account account, const char* variable) {
  if (auto stored = Keychain::data(account)) {
    if (!stored->empty() && text::isValidUTF8(*stored)) return stored;
  }
  return environmentValue(variable);
}

}  // namespace

bool Keychain::isGUIThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

std::shared_ptr<SecretStore> makeSecretServiceStore() { return std::make_shared<SecretServiceStore>(); }
std::shared_ptr<SecretStore> makeMemorySecretStore() { return std::make_shared<MemorySecretStore>(); }

std::string_view Keychain::accountName(Account account) {
  switch (account) {
    case Account::openAI:
      return "openai-api-key";
    case Account::openRouter:
      return "openrouter-api-key";
    case Account::chatGPTSession:
      return "chatgpt-session";
  }
  return {};
}

std::optional<Keychain::Account> Keychain::account(std::string_view name) {
  for (Account account : allAccounts) {
    if (accountName(account) == name) return account;
  }
  return std::nullopt;
}

std::optional<std::string> Keychain::data(Account account) { return store()->read(service, accountName(account)); }

ItemRead Keychain::item(Account account, bool unlock) { return store()->readItem(service, accountName(account), unlock); }

KeychainResult Keychain::setData(std::string_view bytes, Account account) {
  return store()->write(service, accountName(account), bytes);
}

KeychainResult Keychain::set(std::string_view text, Account account) { return setData(text::trim(text), account); }

bool Keychain::has(Account account) { return store()->contains(service, accountName(account)); }

KeychainResult Keychain::remove(Account account) { return store()->remove(service, accountName(account)); }

std::optional<std::string> Keychain::apiKey() { return providerKey(Account::openAI, provider::keyVariable(Provider::openAI)); }

std::optional<std::string> Keychain::openRouterKey() {
  return providerKey(Account::openRouter, provider::keyVariable(Provider::openRouter));
}

std::optional<std::string> Keychain::mcpAccount(std::string_view serverID) {
  auto id = uuid::parse(serverID);
  if (!id) return std::nullopt;
  return std::string(mcpAccountPrefix) + *id;
}

std::map<std::string, std::string> Keychain::mcpEnvironment(std::string_view serverID) {
  try {
    return readMCPEnvironment(serverID);
  } catch (const KeychainError&) {
    return {};
  }
}

std::map<std::string, std::string> Keychain::readMCPEnvironment(std::string_view serverID) {
  std::map<std::string, std::string> environment;
  auto account = mcpAccount(serverID);
  if (!account) return environment;
  auto bytes = store()->readChecked(service, *account);
  if (!bytes) return environment;
  try {
    const JSON json = JSON::parse(*bytes);
    const JSON::Object* members = json.object();
    if (!members) return {};
    for (const auto& [name, value] : *members) {
      const std::string* text = value.string();
      if (!text) return {};
      environment.emplace(name, *text);
    }
  } catch (const JSONError&) {
    return {};
  }
  return environment;
}

KeychainResult Keychain::setMCPEnvironment(const std::map<std::string, std::string>& environment,
                                           std::string_view serverID) {
  auto account = mcpAccount(serverID);
  if (!account) return KeychainResult::failure("The server has no valid id, so its settings could not be saved.");
  if (environment.empty()) return store()->remove(service, *account);
  JSON::Object members;
  for (const auto& [name, value] : environment) members.emplace(name, JSON(value));
  std::string bytes;
  try {
    bytes = JSON(std::move(members)).encodedOrThrow();
  } catch (const JSONError&) {
    return KeychainResult::failure("The server's settings could not be written as JSON.");
  }
  return store()->write(service, *account, bytes);
}

std::shared_ptr<SecretStore> Keychain::store() {
  std::lock_guard lock(storeMutex);
  return currentStore();
}

std::shared_ptr<SecretStore> Keychain::useStore(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(storeMutex);
  return std::exchange(currentStore(), std::move(store));
}

}  // namespace velmo
