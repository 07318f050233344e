#include "keyring/keyring_lock.h"

#include <libsecret/secret.h>

namespace velmo::testing {

bool lockDefaultCollection() {
  GError* error = nullptr;
  // A connection of its own, as another program's: the app's shared one
  // keeps what it loaded, and a lock must not leave it anything to go by.
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) {
    g_error_free(error);
    return false;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool locked = false;
  if (collection) {
    GList* objects = g_list_append(nullptr, collection);
    locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
    g_list_free(objects);
    g_object_unref(collection);
  }
  if (error) g_error_free(error);
  g_object_unref(service);
  return locked;
}

}  // namespace velmo::testing
