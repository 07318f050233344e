// Opens a library by name, as the app opens the X extensions' libraries.
#include <dlfcn.h>

namespace velmo {

void* windowOwners() { return ::dlopen("libXRes.so.1", RTLD_LAZY | RTLD_LOCAL); }

}  // namespace velmo
