// LayerLoader: the heavy desktop layers (audio codecs and speech recognition,
// ...) live in libraries of their own, libvelmo_<layer>.so beside the platform
// library, that are opened when a feature first needs them rather than at
// every start: the libraries they pull in are most of what the app would
// otherwise load before its first window. Each such library exports one
// factory function, velmo_<layer>_layer, with C linkage. LibraryOpener opens
// and keeps them.
#pragma once

#include <string>
#include <string_view>

#include "core/library_opener.h"

namespace velmo::LayerLoader {

// The layer's library is missing or unusable; what() is the sentence the
// user is shown.
using Missing = LibraryOpener::Missing;

// The file name of a layer's library: "libvelmo_<layer>.so".
std::string libraryName(std::string_view layer);

// Opens the layer's library (once per process; later calls find it open) and
// returns its factory function. Thread-safe. Throws Missing.
void* factory(std::string_view layer);

// Whether the layer's library is open in this process already.
bool isOpen(std::string_view layer);

// The one object of layer T (named T::layerName), made by its factory the
// first time it is asked for; a Missing thrown then leaves it to be tried
// again on the next call. Call it from a single place per layer (its get()),
// so the process holds one object of each.
template <class T>
T& layer() {
  static T* const made = [] {
    using Factory = T* (*)();
    return reinterpret_cast<Factory>(factory(T::layerName))();
  }();
  return *made;
}

}  // namespace velmo::LayerLoader
