#include "core/url.h"

#include "core/http_transport.h"
#include "core/text.h"

namespace velmo::url {

namespace {

std::optional<Parts> withLowercaseScheme(std::optional<Parts> parts) {
  if (parts) parts->scheme = text::lowercased(parts->scheme);
  return parts;
}

bool hasControlBytes(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string Parts::origin() const {
  std::string p = port;
  if (p.empty()) p = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + text::lowercased(host) + ":" + p;
}

std::optional<Parts> parse(std::string_view address) {
  if (hasControlBytes(address)) return std::nullopt;
  return withLowercaseScheme(httpTransport().parse(address));
}

std::optional<Parts> resolve(std::string_view base, std::string_view reference) {
  if (hasControlBytes(base) || hasControlBytes(reference)) return std::nullopt;
  return withLowercaseScheme(httpTransport().resolve(base, reference));
}

}  // namespace velmo::url
