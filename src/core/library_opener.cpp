#include "core/library_opener.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "core/log.h"

namespace velmo::LibraryOpener {

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::vector<std::string> folders(const void* anchor) {
  std::vector<std::string> out;
  Dl_info info{};
  if (::dladdr(anchor, &info) != 0 && info.dli_fname != nullptr) {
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

Opened open(const std::string& name, const std::string& symbol, const void* anchor, Binding binding) {
  Opened result;
  result.problem = "it is not in Velmo's folder";
  for (const std::string& folder : folders(anchor)) {
    const std::string path = folder + name;
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* handle =
        ::dlopen(path.c_str(), binding == Binding::own ? RTLD_NOW | RTLD_LOCAL : RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      result.problem = error != nullptr ? error : "it could not be opened";
      return result;
    }
    result.symbol = ::dlsym(handle, symbol.c_str());
    if (result.symbol == nullptr) {
      result.problem = "it has no " + symbol;
      ::dlclose(handle);
    }
    return result;
  }
  return result;
}

void* madeOnce(const std::string& name, const std::string& symbol, const void* anchor) {
  static std::mutex opening;
  static std::map<std::string, void*> made;
  const std::lock_guard lock(opening);
  if (const auto found = made.find(name); found != made.end()) return found->second;
  const Opened opened = open(name, symbol, anchor);
  if (opened.symbol == nullptr) {
    logLine("Part of Velmo is missing or damaged (" + name + ": " + opened.problem + ")");
    return nullptr;
  }
  void* object = reinterpret_cast<void* (*)()>(opened.symbol)();
  if (object != nullptr) made.emplace(name, object);
  return object;
}

}  // namespace velmo::LibraryOpener
