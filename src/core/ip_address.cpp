#include "core/ip_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include "core/text.h"

namespace velmo {

namespace {

std::optional<IPAddress> interfaceAddress(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  IPAddress a;
  if (address->sa_family == AF_INET) {
    a.v4 = true;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return a;
  }
  if (address->sa_family == AF_INET6) {
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

}  // namespace

std::string withoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

std::optional<IPAddress> IPAddress::parse(std::string_view host) {
  std::string h = text::lowercased(withoutBrackets(host));
  // A link-local address may carry its interface ("fe80::1%eth0").
  if (const std::size_t percent = h.find('%'); percent != std::string::npos) h.resize(percent);
  IPAddress a;
  if (h.find(':') != std::string::npos) {
    in6_addr six{};
    if (inet_pton(AF_INET6, h.c_str(), &six) != 1) return std::nullopt;
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(six.s6_addr, mapped, sizeof mapped) == 0) {
      a.v4 = true;
      std::memcpy(a.bytes.data(), six.s6_addr + 12, 4);
    } else {
      std::memcpy(a.bytes.data(), six.s6_addr, 16);
    }
    return a;
  }
  // The forms inet_aton reads ("127.1", "0x7f000001", "2130706433"), as
  // WebText's guard reads them; a name never gets here.
  if (h.empty() || h.find_first_not_of("0123456789.xabcdef") != std::string::npos) return std::nullopt;
  in_addr four{};
  if (inet_aton(h.c_str(), &four) == 0) return std::nullopt;
  a.v4 = true;
  std::memcpy(a.bytes.data(), &four.s_addr, 4);
  return a;
}

std::vector<IPAddress> IPAddress::ofThisMachine() {
  std::vector<IPAddress> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (auto a = interfaceAddress(entry->ifa_addr)) found.push_back(*a);
  }
  freeifaddrs(list);
  return found;
}

bool IPAddress::isLoopback() const {
  if (v4) return bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == one;
}

bool IPAddress::isUnspecified() const {
  for (std::size_t i = 0; i < (v4 ? 4u : 16u); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::string IPAddress::dotted() const {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

}  // namespace velmo
