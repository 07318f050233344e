// libzip's functions, for the .docx and OpenDocument readers and "Export My
// Data". libzip (and
// OpenSSL's libcrypto, which it links for encrypted archives) lives in a
// library of its own, libvelmo_zip.so beside the core library, opened with
// the first archive: no start reads or writes one. The library exports one
// factory function, velmo_zip, with C linkage, that answers the table of
// libzip's functions below.
#pragma once

#include <zip.h>

namespace velmo {

#define VELMO_ZIP_FUNCTIONS(X)                                                                                  \
  X(close) X(dir_add) X(discard) X(error_fini) X(error_init) X(error_init_with_code) X(error_set)              \
  X(error_strerror) X(error_to_data) X(fclose) X(fdopen) X(fopen) X(file_add) X(file_set_external_attributes)           \
  X(file_set_mtime) X(fopen_index) X(fread) X(name_locate) X(open) X(open_from_source)                         \
  X(register_cancel_callback_with_state) X(source_buffer) X(source_buffer_create) X(source_free)               \
  X(source_function_create) X(source_make_command_bitmap) X(stat) X(stat_index) X(stat_init) X(strerror)

// zip_<name> as member <name>.
struct ZipLibrary {
#define VELMO_ZIP_MEMBER(name) decltype(&::zip_##name) name;
  VELMO_ZIP_FUNCTIONS(VELMO_ZIP_MEMBER)
#undef VELMO_ZIP_MEMBER
};

// The functions, their library opened by the first call (thread-safe).
// Throws LibraryOpener::Missing when the library is missing or unusable.
const ZipLibrary& requiredZipLibrary();

// requiredZipLibrary(), or null when the library is missing or unusable (the
// sentence is logged).
const ZipLibrary* zipLibrary();

// zipLibrary(), for the calls after one that found it: it stays open.
inline const ZipLibrary& libzip() { return *zipLibrary(); }

}  // namespace velmo
