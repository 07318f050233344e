#include "platform/layer_loader.h"

#include <map>
#include <mutex>

#include "core/library_opener.h"

namespace velmo::LayerLoader {

namespace {

struct Opened {
  std::mutex mutex;
  std::map<std::string, void*, std::less<>> factories;
};

Opened& opened() {
  static Opened* state = new Opened;  // never destroyed: a layer stays open to the end
  return *state;
}

}  // namespace

std::string libraryName(std::string_view layer) { return "libvelmo_" + std::string(layer) + ".so"; }

std::vector<std::string> folders() { return LibraryOpener::folders(reinterpret_cast<const void*>(&libraryName)); }

void* factory(std::string_view layer) {
  Opened& state = opened();
  const std::lock_guard lock(state.mutex);
  if (const auto found = state.factories.find(layer); found != state.factories.end()) return found->second;

  const std::string name = libraryName(layer);
  const std::string symbol = "velmo_" + std::string(layer) + "_layer";
  const LibraryOpener::Opened made = LibraryOpener::open(name, symbol, reinterpret_cast<const void*>(&libraryName));
  if (made.symbol != nullptr) {
    state.factories.emplace(std::string(layer), made.symbol);
    return made.symbol;
  }
  const std::string& problem = made.problem;
  throw Missing("Part of Velmo is missing or damaged (" + name + ": " + problem + "). Reinstall Velmo to use this.");
}

bool isOpen(std::string_view layer) {
  Opened& state = opened();
  const std::lock_guard lock(state.mutex);
  return state.factories.find(layer) != state.factories.end();
}

}  // namespace velmo::LayerLoader
