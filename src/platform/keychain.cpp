#include "platform/keychain.h"

#include <libsecret/secret.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

// ---------------------------------------------------------------------------
// The Secret Service store (libsecret)

// Items are matched on `service` and `account` only, whatever schema name
// another program stored them with.
const SecretSchema* itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

struct Attributes {
  GHashTable* table;
  Attributes(std::string_view service, std::string_view account)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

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

class SecretServiceStore final : public SecretStore {
 public:
  std::optional<std::string> read(std::string_view service, std::string_view account) override {
    if (!usableName(service) || !usableName(account)) return std::nullopt;
    if (refusedOnGUIThread("read")) return std::nullopt;
    SecretService* secretService = connect(nullptr);
    if (!secretService) return std::nullopt;
    Attributes attributes(service, account);
    ErrorHolder error;
    // Unlocks a locked keyring the way the desktop does (it may ask for the
    // password); a refusal reads as no item.
    SecretValue* value = secret_service_lookup_sync(secretService, itemSchema(), attributes.table, nullptr, error.out());
    g_object_unref(secretService);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> result;
    if (bytes) result = std::string(bytes, length);
    secret_value_unref(value);
    return result;
  }

  std::optional<std::string> readChecked(std::string_view service, std::string_view account) override {
    if (!usableName(service) || !usableName(account)) return std::nullopt;
    if (refusedOnGUIThread("read")) throw KeychainError(std::string(guiThreadMessage));
    std::string problem;
    SecretService* secretService = connect(&problem);
    if (!secretService) {
      logLine("keyring not reachable: " + problem);
      throw KeychainError(std::string(keyringUnreadableMessage) + " No keyring service is running.");
    }
    Attributes attributes(service, account);
    ErrorHolder error;
    // Locked items are found too and unlocked the way the desktop does (it
    // may ask for the password); one that stays locked is unreadable, not
    // missing.
    GList* items = secret_service_search_sync(
        secretService, itemSchema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, error.out());
    g_object_unref(secretService);
    std::optional<std::string> result;
    bool unreadable = error.error != nullptr;
    if (!unreadable && items != nullptr) {
      auto* item = static_cast<SecretItem*>(items->data);
      SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
      if (value == nullptr) {
        unreadable = true;
      } else {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        result = std::string(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    if (unreadable) {
      const std::string reason = error.error ? error.text() : std::string("the keyring is locked");
      logLine("keyring item could not be read: " + reason);
      throw KeychainError(std::string(keyringUnreadableMessage) + " Unlock it and try again.");
    }
    return result;
  }

  bool contains(std::string_view service, std::string_view account) override {
    if (!usableName(service) || !usableName(account)) return false;
    if (refusedOnGUIThread("search")) return false;
    SecretService* secretService = connect(nullptr);
    if (!secretService) return false;
    Attributes attributes(service, account);
    ErrorHolder error;
    GList* items = secret_service_search_sync(secretService, itemSchema(), attributes.table, SECRET_SEARCH_ALL,
                                              nullptr, error.out());
    g_object_unref(secretService);
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return found;
  }

  KeychainResult write(std::string_view service, std::string_view account, std::string_view bytes) override {
    if (!usableName(service) || !usableName(account)) {
      return KeychainResult::failure("The keyring cannot keep an item under this name.");
    }
    if (refusedOnGUIThread("write")) return KeychainResult::failure(std::string(guiThreadMessage));
    std::string problem;
    SecretService* secretService = connect(&problem);
    if (!secretService) {
      logLine("keyring not reachable: " + problem);
      return KeychainResult::failure(std::string(noKeyringMessage));
    }
    Attributes attributes(service, account);
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    ErrorHolder error;
    bool stored = false;
    // An existing item, in whichever keyring it lives, gets the new secret in
    // place; only when there is none is a new item added to the default one.
    GList* items = secret_service_search_sync(secretService, itemSchema(), attributes.table,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK), nullptr,
                                              error.out());
    if (error.error == nullptr && items != nullptr) {
      auto* item = static_cast<SecretItem*>(items->data);
      if (secret_item_get_locked(item)) {
        g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the keyring is locked");
      } else {
        stored = secret_item_set_secret_sync(item, value, nullptr, error.out());
      }
    } else if (error.error == nullptr) {
      const std::string label = std::string(service) + " " + std::string(account);
      stored = secret_service_store_sync(secretService, itemSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), value, nullptr, error.out());
    }
    g_list_free_full(items, g_object_unref);
    secret_value_unref(value);
    g_object_unref(secretService);
    if (stored) return KeychainResult::success();
    logLine("keyring refused to store an item: " + error.text());
    return KeychainResult::failure("The keyring could not save the secret (" + error.text() + ").");
  }

  KeychainResult remove(std::string_view service, std::string_view account) override {
    if (!usableName(service) || !usableName(account)) return KeychainResult::success();
    if (refusedOnGUIThread("removal")) return KeychainResult::failure(std::string(guiThreadMessage));
    std::string problem;
    SecretService* secretService = connect(&problem);
    if (!secretService) return KeychainResult::failure(std::string(noKeyringMessage));
    Attributes attributes(service, account);
    ErrorHolder error;
    secret_service_clear_sync(secretService, itemSchema(), attributes.table, nullptr, error.out());
    g_object_unref(secretService);
    // clear reports false without an error when nothing matched.
    if (error.error == nullptr) return KeychainResult::success();
    logLine("keyring refused to remove an item: " + error.text());
    return KeychainResult::failure("The keyring could not remove the secret (" + error.text() + ").");
  }

 private:
  // The shared service proxy with an open session; nothing when no Secret
  // Service can be reached (a failure is not remembered, so the next call
  // tries again).
  static SecretService* connect(std::string* problem) {
    ErrorHolder error;
    SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!secretService && problem) *problem = error.text();
    return secretService;
  }
  // No lock is held here: a call may wait for an unlock prompt, and the
  // shared proxy is safe to use from several threads (each blocking call
  // runs its own loop).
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
  static std::shared_ptr<SecretStore> store = makeSecretServiceStore();
  return store;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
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

KeychainResult Keychain::setData(std::string_view bytes, Account account) {
  return store()->write(service, accountName(account), bytes);
}

KeychainResult Keychain::set(std::string_view text, Account account) { return setData(text::trim(text), account); }

bool Keychain::has(Account account) { return store()->contains(service, accountName(account)); }

void Keychain::remove(Account account) { store()->remove(service, accountName(account)); }

std::optional<std::string> Keychain::apiKey() { return providerKey(Account::openAI, "OPENAI_API_KEY"); }

std::optional<std::string> Keychain::openRouterKey() {
  return providerKey(Account::openRouter, "OPENROUTER_API_KEY");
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
