#include "core/zip_library.h"

#include "core/library_opener.h"

namespace velmo {

const ZipLibrary* zipLibrary() {
  // Looked for beside the core library (or the program, when the core is
  // linked into it), then beside the running executable.
  return LibraryOpener::madeOnce<const ZipLibrary>("libvelmo_zip.so", "velmo_zip",
                                                   reinterpret_cast<const void*>(&zipLibrary));
}

}  // namespace velmo
