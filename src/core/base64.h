// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::base64 {

std::string encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of 4, correct padding,
// unused bits zero; anything else gives no value.
std::optional<std::string> decode(std::string_view text);

// Base64url (RFC 4648 section 5) without padding: "-" and "_" in place of
// "+" and "/", no "=".
std::string encodeURL(std::string_view bytes);
// Base64url with or without padding: "-" and "_" are read as "+" and "/",
// "=" is added up to a multiple of 4, then decoded strictly as above.
std::optional<std::string> decodeURL(std::string_view text);

}  // namespace velmo::base64
