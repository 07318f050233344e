#include "app/quick/clipboard_store.h"

namespace velmo {

ClipboardStore& ClipboardStore::shared() {
  static ClipboardStore store;
  return store;
}

}  // namespace velmo
