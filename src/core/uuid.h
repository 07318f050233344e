// Random (version 4) UUIDs, written as 36 upper-case characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::uuid {

std::string make();
// Accepts either case; gives the canonical upper-case form, or nothing when
// the text is not a UUID in 8-4-4-4-12 form.
std::optional<std::string> parse(std::string_view text);

}  // namespace velmo::uuid
