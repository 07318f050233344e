#include "core/zip_library.h"

#include "core/library_opener.h"

namespace velmo {

namespace {

// Looked for beside the core library (or the program, when the core is
// linked into it), then beside the running executable.
constexpr const char* kLibrary = "libvelmo_zip.so";
constexpr const char* kFactory = "velmo_zip";

}  // namespace

const ZipLibrary& requiredZipLibrary() {
  return LibraryOpener::made<const ZipLibrary>(kLibrary, kFactory, reinterpret_cast<const void*>(&zipLibrary));
}

const ZipLibrary* zipLibrary() {
  return LibraryOpener::madeOnce<const ZipLibrary>(kLibrary, kFactory, reinterpret_cast<const void*>(&zipLibrary));
}

}  // namespace velmo
