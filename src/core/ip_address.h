// IPAddress: a numeric network address as written in a URL's host, read the
// way the system's resolver reads it, and the addresses this machine's own
// network interfaces hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct IPAddress {
  // 4 bytes for IPv4 (also when it came mapped into IPv6), 16 for IPv6.
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;

  // IPv4 in any form inet_aton reads ("127.1", "0x7f000001", "2130706433"),
  // IPv6 with or without brackets and with or without a zone ("fe80::1%eth0");
  // nothing for a name.
  static std::optional<IPAddress> parse(std::string_view host);
  // The addresses of this machine's network interfaces (getifaddrs, read now).
  static std::vector<IPAddress> ofThisMachine();

  // 127.0.0.0/8 or ::1.
  bool isLoopback() const;
  // 0.0.0.0 or ::, which reach this machine when connected to.
  bool isUnspecified() const;
  // Dotted quad for IPv4.
  std::string dotted() const;

  friend bool operator==(const IPAddress&, const IPAddress&) = default;
};

// The host without the brackets of an IPv6 literal.
std::string withoutBrackets(std::string_view host);

}  // namespace velmo
