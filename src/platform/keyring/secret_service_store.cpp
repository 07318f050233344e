// The keyring through libsecret, for Keychain's Secret Service store, which
// checks names and threads before it calls here.
#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/log.h"
#include "platform/keyring_layer.h"

namespace velmo {

namespace {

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
  // Why, for the user: the keyring's own words without the D-Bus error's
  // name, and none that name the keyring's objects by their bus paths
  // (which say nothing to a user).
  std::string reason() const {
    if (error == nullptr) return "unknown error";
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
      return "the keyring is locked";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "it was cancelled";
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string said = copy->message ? copy->message : "";
    g_error_free(copy);
    if (said.empty() || said.find("/org/freedesktop/") != std::string::npos || said.find(": /") != std::string::npos)
      return "the keyring refused it";
    return said;
  }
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

class LibsecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(std::string_view service, std::string_view account) override {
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

  ItemRead readItem(std::string_view service, std::string_view account, bool unlock) override {
    std::string problem;
    SecretService* secretService = connect(&problem);
    if (!secretService) {
      logLine("keyring not reachable: " + problem);
      return {ItemRead::State::unreachable, std::nullopt};
    }
    Attributes attributes(service, account);
    ErrorHolder error;
    // Locked items are found too. A refused or dismissed unlock prompt is no
    // error: the item simply stays locked.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS |
                                                      (unlock ? SECRET_SEARCH_UNLOCK : 0));
    GList* items = secret_service_search_sync(secretService, itemSchema(), attributes.table, flags, nullptr, error.out());
    g_object_unref(secretService);
    ItemRead result;
    if (error.error != nullptr) {
      const bool locked = g_error_matches(error.error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                          g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED);
      logLine("keyring item could not be read: " + error.text());
      result.state = locked ? ItemRead::State::locked : ItemRead::State::unreachable;
    }
    // An unlocked copy wins over a locked one in another keyring.
    for (GList* each = items; each != nullptr && result.state != ItemRead::State::found; each = each->next) {
      auto* item = static_cast<SecretItem*>(each->data);
      SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
      if (value == nullptr) {
        result.state = ItemRead::State::locked;
        continue;
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      result = {ItemRead::State::found, std::string(bytes ? bytes : "", bytes ? length : 0)};
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  bool contains(std::string_view service, std::string_view account) override {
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
      SecretCollection* collection = defaultCollection(secretService, error);
      if (collection == nullptr) {
        g_list_free_full(items, g_object_unref);
        secret_value_unref(value);
        g_object_unref(secretService);
        logLine("keyring has no default collection and made none: " + error.text());
        return KeychainResult::failure(std::string(noDefaultKeyringMessage));
      }
      const std::string label = std::string(service) + " " + std::string(account);
      stored = secret_service_store_sync(secretService, itemSchema(), attributes.table,
                                         g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), label.c_str(), value,
                                         nullptr, error.out());
      g_object_unref(collection);
    }
    g_list_free_full(items, g_object_unref);
    secret_value_unref(value);
    g_object_unref(secretService);
    if (stored) return KeychainResult::success();
    logLine("keyring refused to store an item: " + error.text());
    return KeychainResult::failure("The keyring could not save the secret (" + error.reason() + ").");
  }

  KeychainResult remove(std::string_view service, std::string_view account) override {
    std::string problem;
    SecretService* secretService = connect(&problem);
    if (!secretService) {
      logLine("keyring not reachable: " + problem);
      return KeychainResult::failure(std::string(noKeyringToRemoveFromMessage));
    }
    Attributes attributes(service, account);
    ErrorHolder error;
    // Not libsecret's clear, which passes over locked items and then reports
    // nothing: locked items are unlocked the way the desktop does (it may
    // ask for the password), and one that stays locked is not removed.
    GList* items = secret_service_search_sync(secretService, itemSchema(), attributes.table,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              nullptr, error.out());
    g_object_unref(secretService);
    bool stillLocked = false;
    for (GList* each = items; each != nullptr && error.error == nullptr; each = each->next) {
      auto* item = static_cast<SecretItem*>(each->data);
      if (secret_item_get_locked(item)) {
        stillLocked = true;
        continue;
      }
      secret_item_delete_sync(item, nullptr, error.out());
    }
    g_list_free_full(items, g_object_unref);
    if (error.error == nullptr && stillLocked) {
      g_set_error_literal(error.out(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "the keyring stayed locked");
    }
    if (error.error == nullptr) return KeychainResult::success();
    logLine("keyring refused to remove an item: " + error.text());
    return KeychainResult::failure("The keyring could not remove the secret (" + error.reason() + ").");
  }

 private:
  // The collection new items go to: the one the "default" alias names. A
  // keyring that has none yet (no login keyring was ever made) is asked to
  // make one, which brings its own prompt for the new keyring's password;
  // nothing when that was refused or failed.
  static SecretCollection* defaultCollection(SecretService* secretService, ErrorHolder& error) {
    SecretCollection* collection = secret_collection_for_alias_sync(secretService, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, error.out());
    if (collection != nullptr) return collection;
    // An alias naming a collection that is gone reads as none.
    if (error.error != nullptr) {
      logLine("keyring's default collection could not be read: " + error.text());
      g_clear_error(error.out());
    }
    return secret_collection_create_sync(secretService, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_CREATE_NONE, nullptr, error.out());
  }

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

class Layer final : public KeyringLayer {
 public:
  std::shared_ptr<SecretStore> secretService() override { return store_; }

 private:
  std::shared_ptr<SecretStore> store_ = std::make_shared<LibsecretStore>();
};

}  // namespace

}  // namespace velmo

extern "C" velmo::KeyringLayer* velmo_keyring_layer() {
  static velmo::KeyringLayer* layer = new velmo::Layer;  // never destroyed
  return layer;
}
