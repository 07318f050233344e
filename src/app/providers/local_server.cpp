// The configured local server: its address and whether it runs here.
#include <unistd.h>

#include <climits>

#include "app/foundation/app_settings.h"
#include "app/model/local_server_presets.h"
#include "core/text.h"
#include "core/url.h"

namespace velmo {

namespace {

std::string thisHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::optional<std::string> LocalServer::baseURL() { return baseURL(AppSettings::shared().localServerURL()); }

std::optional<std::string> LocalServer::baseURL(std::string_view configured) {
  // Spaces and tabs only: an address with a line break in it is no address.
  const std::string address = text::trimHorizontal(configured);
  // The scheme exactly as typed, before any normalization.
  const std::size_t colon = address.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view scheme = std::string_view(address).substr(0, colon);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // Without "//" there is no host part ("http:/localhost" is a path).
  if (address.compare(colon + 1, 2, "//") != 0) return std::nullopt;
  const auto parts = url::parse(address);
  if (!parts || parts->host.empty()) return std::nullopt;
  return address;
}

bool LocalServer::isOnThisMac() { return isOnThisMac(AppSettings::shared().localServerURL()); }

bool LocalServer::isOnThisMac(std::string_view configured) { return isOnThisMac(configured, thisHostName()); }

std::optional<std::string> LocalServer::host(std::string_view configured) {
  const auto address = baseURL(configured);
  if (!address) return std::nullopt;
  const auto parts = url::parse(*address);
  if (!parts || parts->host.empty()) return std::nullopt;
  return parts->host;
}

bool LocalServer::isOnThisMac(std::string_view configured, std::string_view hostName) {
  const auto address = baseURL(configured);
  if (!address) return false;
  const auto parts = url::parse(*address);
  if (!parts || parts->host.empty()) return false;
  const std::string host = text::lowercased(parts->host);
  if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]") return true;
  if (!text::endsWith(host, ".local")) return false;
  // This computer's multicast-DNS name: its host name with ".local" (Linux
  // host names usually come without the suffix).
  std::string own = text::lowercased(hostName);
  if (own.empty()) return false;
  if (!text::endsWith(own, ".local")) own += ".local";
  return host == own;
}

}  // namespace velmo
