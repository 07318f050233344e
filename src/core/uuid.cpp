#include "core/uuid.h"

#include <cstdint>
#include <random>

#include "core/random_bytes.h"

namespace velmo::uuid {

std::string make() {
  std::uint8_t value[16];
  // std::random_device where the kernel refuses its random source.
  if (!fillRandomBytes(value, sizeof value)) {
    std::random_device device;
    for (std::uint8_t& byte : value) byte = static_cast<std::uint8_t>(device());
  }
  value[6] = static_cast<std::uint8_t>((value[6] & 0x0F) | 0x40);  // version 4
  value[8] = static_cast<std::uint8_t>((value[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[value[i] >> 4];
    text += digits[value[i] & 0x0F];
  }
  return text;
}

std::optional<std::string> parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace velmo::uuid
