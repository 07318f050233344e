#include "platform/layer_loader.h"

namespace velmo::LayerLoader {

std::string libraryName(std::string_view layer) { return "libvelmo_" + std::string(layer) + ".so"; }

void* factory(std::string_view layer) {
  // Looked for beside the platform library, then beside the running
  // executable.
  return LibraryOpener::entry(libraryName(layer), "velmo_" + std::string(layer) + "_layer",
                              reinterpret_cast<const void*>(&libraryName));
}

bool isOpen(std::string_view layer) { return LibraryOpener::isOpen(libraryName(layer)); }

}  // namespace velmo::LayerLoader
