// libvelmo_zip.so: libzip's functions (core/zip_library.h).
#include "core/zip_library.h"

extern "C" __attribute__((visibility("default"))) void* velmo_zip() {
#define VELMO_ZIP_ENTRY(name) &::zip_##name,
  static const velmo::ZipLibrary functions{VELMO_ZIP_FUNCTIONS(VELMO_ZIP_ENTRY)};
#undef VELMO_ZIP_ENTRY
  return const_cast<velmo::ZipLibrary*>(&functions);
}
