#include "core/url.h"

#include <curl/curl.h>

#include <memory>

#include "core/text.h"

namespace velmo::url {

namespace {

struct HandleDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<Parts> partsOf(CURLU* u) {
  Parts p;
  p.text = part(u, CURLUPART_URL);
  if (p.text.empty()) return std::nullopt;
  p.scheme = text::lowercased(part(u, CURLUPART_SCHEME));
  p.host = part(u, CURLUPART_HOST);
  p.port = part(u, CURLUPART_PORT);
  return p;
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
  Handle u(curl_url());
  if (!u) return std::nullopt;
  const std::string owned(address);
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  return partsOf(u.get());
}

std::optional<Parts> resolve(std::string_view base, std::string_view reference) {
  if (hasControlBytes(base) || hasControlBytes(reference)) return std::nullopt;
  Handle u(curl_url());
  if (!u) return std::nullopt;
  const std::string ownedBase(base);
  const std::string ownedReference(reference);
  if (curl_url_set(u.get(), CURLUPART_URL, ownedBase.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, ownedReference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return partsOf(u.get());
}

}  // namespace velmo::url
