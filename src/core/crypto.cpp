#include "core/crypto.h"

#include "core/library_opener.h"

namespace velmo {

Crypto* crypto() {
  // Looked for beside the core library (or the program, when the core is
  // linked into it), then beside the running executable.
  return LibraryOpener::madeOnce<Crypto>("libvelmo_crypto.so", "velmo_crypto", reinterpret_cast<const void*>(&crypto));
}

}  // namespace velmo
