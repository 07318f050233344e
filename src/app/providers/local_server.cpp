// The configured local server: its address and whether it runs here.
#include "app/foundation/app_settings.h"
#include "app/model/local_server_presets.h"
#include "core/text.h"
#include "core/url.h"

namespace velmo {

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

bool LocalServer::isOnThisMac(std::string_view configured) {
  return isOnThisMac(configured, ThisMachine::now());
}

std::optional<std::string> LocalServer::host(std::string_view configured) {
  const auto address = baseURL(configured);
  if (!address) return std::nullopt;
  const auto parts = url::parse(*address);
  if (!parts || parts->host.empty()) return std::nullopt;
  return parts->host;
}

bool LocalServer::isOnThisMac(std::string_view configured, const ThisMachine& machine) {
  const auto name = host(configured);
  return name && machine.isHost(*name);
}

}  // namespace velmo
