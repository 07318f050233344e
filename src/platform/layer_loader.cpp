#include "platform/layer_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace velmo::LayerLoader {

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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

std::vector<std::string> folders() {
  std::vector<std::string> out;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&libraryName), &info) != 0 && info.dli_fname != nullptr) {
    const std::string own = folderOf(info.dli_fname);
    if (!own.empty()) out.push_back(own);
  }
  char self[PATH_MAX] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    const std::string exe = folderOf(std::string(self, static_cast<std::size_t>(length)));
    if (!exe.empty() && (out.empty() || out.front() != exe)) out.push_back(exe);
  }
  return out;
}

void* factory(std::string_view layer) {
  Opened& state = opened();
  const std::lock_guard lock(state.mutex);
  if (const auto found = state.factories.find(layer); found != state.factories.end()) return found->second;

  const std::string name = libraryName(layer);
  const std::string symbol = "velmo_" + std::string(layer) + "_layer";
  std::string problem = "it is not in Velmo's folder";
  for (const std::string& folder : folders()) {
    const std::string path = folder + name;
    if (::access(path.c_str(), F_OK) != 0) continue;
    // Local: the layer's own libraries stay out of the app's symbol lookup.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      problem = error != nullptr ? error : "it could not be opened";
      break;
    }
    void* made = ::dlsym(handle, symbol.c_str());
    if (made == nullptr) {
      problem = "it has no " + symbol;
      ::dlclose(handle);
      break;
    }
    state.factories.emplace(std::string(layer), made);
    return made;
  }
  throw Missing("Part of Velmo is missing or damaged (" + name + ": " + problem + "). Reinstall Velmo to use this.");
}

bool isOpen(std::string_view layer) {
  Opened& state = opened();
  const std::lock_guard lock(state.mutex);
  return state.factories.find(layer) != state.factories.end();
}

}  // namespace velmo::LayerLoader
