#include "core/http.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "core/cancellation.h"
#include "core/http_transport.h"

namespace velmo {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folders the transport's library is looked for in, in order: the core
// library's own folder (or the program's, when the core is linked into it),
// then the running executable's.
std::vector<std::string> transportFolders() {
  std::vector<std::string> out;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&folderOf), &info) != 0 && info.dli_fname != nullptr) {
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

std::atomic<HTTPTransport*> openedTransport{nullptr};

HTTPTransport* openTransport() {
  const std::string name = "libvelmo_http.so";
  std::string problem = "it is not in Velmo's folder";
  for (const std::string& folder : transportFolders()) {
    const std::string path = folder + name;
    if (::access(path.c_str(), F_OK) != 0) continue;
    // Local: libcurl's own libraries stay out of the process's symbol lookup.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      problem = error != nullptr ? error : "it could not be opened";
      break;
    }
    void* factory = ::dlsym(handle, "velmo_http_transport");
    if (factory == nullptr) {
      problem = "it has no velmo_http_transport";
      ::dlclose(handle);
      break;
    }
    return reinterpret_cast<HTTPTransport* (*)()>(factory)();
  }
  throw HTTPError(HTTPError::Kind::transport, 0,
                  "Part of Velmo is missing or damaged (" + name + ": " + problem + "). Reinstall Velmo to use this.");
}

}  // namespace

HTTPTransport& httpTransport() {
  if (HTTPTransport* made = openedTransport.load(std::memory_order_acquire)) return *made;
  static std::mutex opening;
  const std::lock_guard lock(opening);
  if (HTTPTransport* made = openedTransport.load(std::memory_order_acquire)) return *made;
  HTTPTransport* made = openTransport();
  openedTransport.store(made, std::memory_order_release);
  return *made;
}

bool httpTransportIsOpen() { return openedTransport.load(std::memory_order_acquire) != nullptr; }

bool headerNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

std::optional<std::string> findHeader(const std::vector<HTTPHeader>& headers, std::string_view name) {
  std::optional<std::string> result;
  for (const auto& h : headers) {
    if (!headerNameEquals(h.name, name)) continue;
    if (result) {
      *result += ", ";
      *result += h.value;
    } else {
      result = h.value;
    }
  }
  return result;
}

void HTTPRequest::setHeader(std::string_view name, std::string value) {
  bool placed = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (!headerNameEquals(it->name, name)) {
      ++it;
    } else if (!placed) {
      it->value = std::move(value);
      placed = true;
      ++it;
    } else {
      it = headers.erase(it);
    }
  }
  if (!placed) headers.push_back({std::string(name), std::move(value)});
}

struct HTTPSession::Shared {
  // Made with the first request, not with the session: the session is made
  // while the app starts, and the transport's libraries are not for then.
  std::once_flag started;
  void* share = nullptr;

  HTTPTransport& start() {
    HTTPTransport& transport = httpTransport();
    std::call_once(started, [&] { share = transport.newShare(); });
    return transport;
  }
};

HTTPSession::HTTPSession() : shared_(std::make_unique<Shared>()) {}

HTTPSession::~HTTPSession() {
  if (shared_->share) httpTransport().deleteShare(shared_->share);
}

std::shared_ptr<HTTPSession> HTTPSession::shared() {
  static const std::shared_ptr<HTTPSession> session = std::make_shared<HTTPSession>();
  return session;
}

HTTPResponse HTTPSession::send(const HTTPRequest& request, const OnResponse& onResponse, const OnData& onData,
                               std::stop_token stop) const {
  throwIfCancelled(stop);
  HTTPTransport& transport = shared_->start();
  return transport.send(shared_->share, request, onResponse, onData, std::move(stop));
}

HTTPResponse HTTPSession::fetch(const HTTPRequest& request, std::stop_token stop) const {
  std::string body;
  HTTPResponse response = send(request, {}, [&](std::string_view chunk) { body.append(chunk); }, std::move(stop));
  response.body = std::move(body);
  return response;
}

std::string appendingPathComponent(std::string_view baseURL, std::string_view path) {
  std::string_view tail;
  const auto suffixStart = baseURL.find_first_of("?#");
  // "scheme://" must not count as the start of a query: '?' and '#' never
  // occur before it.
  if (suffixStart != std::string_view::npos) {
    tail = baseURL.substr(suffixStart);
    baseURL = baseURL.substr(0, suffixStart);
  }
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(baseURL);
  url += '/';
  url += path;
  url += tail;
  return url;
}

std::optional<std::string> urlHost(std::string_view url) { return httpTransport().host(url); }

}  // namespace velmo
