// Where people reach the makers of Velmo: the website and the three mail
// addresses. One domain for all of them; every text that names one takes it
// from here.
#pragma once

#include <string_view>

namespace velmo::contact {

inline constexpr std::string_view site = "https://velmo.org";
inline constexpr std::string_view supportAddress = "support@velmo.org";
inline constexpr std::string_view privacyAddress = "privacy@velmo.org";
inline constexpr std::string_view securityAddress = "security@velmo.org";

}  // namespace velmo::contact
