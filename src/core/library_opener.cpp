#include "core/library_opener.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "core/log.h"

namespace velmo::LibraryOpener {

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What this process opened and made. Never destroyed: the libraries stay open
// to the end, and a thread may still ask for one while the statics go.
struct Kept {
  std::mutex mutex;
  std::map<std::string, void*, std::less<>> entries;  // "<name>\n<symbol>" -> entry point
  std::map<std::string, void*, std::less<>> objects;  // name -> what its factory made
  std::set<std::string, std::less<>> opened;          // names opened
};

Kept& kept() {
  static Kept* const state = new Kept;
  return *state;
}

void* openEntry(const std::string& name, const std::string& symbol, const void* anchor, Binding binding) {
  for (const std::string& folder : folders(anchor)) {
    const std::string path = folder + name;
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* handle =
        ::dlopen(path.c_str(), binding == Binding::own ? RTLD_NOW | RTLD_LOCAL : RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      throw Missing(name, error != nullptr ? error : "it could not be opened");
    }
    void* found = ::dlsym(handle, symbol.c_str());
    if (found == nullptr) {
      ::dlclose(handle);
      throw Missing(name, "it has no " + symbol);
    }
    return found;
  }
  throw Missing(name, "it is not in Velmo's folder");
}

}  // namespace

Missing::Missing(const std::string& name, const std::string& problem)
    : std::runtime_error("Part of Velmo is missing or damaged (" + name + ": " + problem +
                         "). Reinstall Velmo to use this.") {}

std::string programFolder() {
  char self[PATH_MAX] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? folderOf(std::string(self, static_cast<std::size_t>(length))) : std::string();
}

std::vector<std::string> folders(const void* anchor) {
  std::vector<std::string> out;
  Dl_info info{};
  if (::dladdr(anchor, &info) != 0 && info.dli_fname != nullptr) {
    const std::string own = folderOf(info.dli_fname);
    if (!own.empty()) out.push_back(own);
  }
  const std::string exe = programFolder();
  if (!exe.empty() && (out.empty() || out.front() != exe)) out.push_back(exe);
  return out;
}

void* entry(const std::string& name, const std::string& symbol, const void* anchor, Binding binding) {
  Kept& state = kept();
  const std::lock_guard lock(state.mutex);
  const std::string key = name + '\n' + symbol;
  if (const auto found = state.entries.find(key); found != state.entries.end()) return found->second;
  void* found = openEntry(name, symbol, anchor, binding);
  state.entries.emplace(key, found);
  state.opened.insert(name);
  return found;
}

bool isOpen(const std::string& name) {
  Kept& state = kept();
  const std::lock_guard lock(state.mutex);
  return state.opened.find(name) != state.opened.end();
}

void* made(const std::string& name, const std::string& symbol, const void* anchor) {
  Kept& state = kept();
  {
    const std::lock_guard lock(state.mutex);
    if (const auto found = state.objects.find(name); found != state.objects.end()) return found->second;
  }
  // The factory runs outside the lock: it may open a library of its own.
  // Each factory gives its library's one object, so a second caller that
  // raced this one gets the same.
  void* object = reinterpret_cast<void* (*)()>(entry(name, symbol, anchor))();
  if (object == nullptr) throw Missing(name, symbol + " made nothing");
  const std::lock_guard lock(state.mutex);
  return state.objects.emplace(name, object).first->second;
}

void logMissing(const Missing& missing) { logLine(missing.what()); }

}  // namespace velmo::LibraryOpener
