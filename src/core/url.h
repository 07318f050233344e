// Reading and resolving web addresses (http and https) on libcurl's URL
// parser, so that what a check looks at is what the transfer will use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::url {

struct Parts {
  std::string text;    // the whole address, normalized ("https://example.com/")
  std::string scheme;  // lower-cased
  std::string host;    // as written, an IPv6 address in brackets; may be empty
  std::string port;    // as written; empty when none

  // "scheme://host:port" with the scheme's default port filled in.
  std::string origin() const;
};

// An absolute address with a scheme; nothing for text that is not one (no
// scheme, spaces or control characters, a bad port).
std::optional<Parts> parse(std::string_view address);
// `reference` (absolute, or relative such as "../a" or "//host/p") read
// against `base`; nothing when it does not give an address.
std::optional<Parts> resolve(std::string_view base, std::string_view reference);

}  // namespace velmo::url
