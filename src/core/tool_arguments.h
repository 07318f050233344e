// Readers of a tool call's arguments, shared by the desktop action tools and
// the approval lines that show those calls to the user: both must read a
// call the same way, or the user approves something other than what runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velmo::tool_arguments {

// The member `key` when it is a string, trimmed of white space and line
// breaks; nothing when missing, not a string or empty after trimming.
std::optional<std::string> string(const JSON& arguments, std::string_view key);

// The list reader of the mail, calendar and app tools: a JSON array gives its
// string members unchanged (empty ones kept, others skipped); a string is
// split at "," (pieces empty before trimming dropped, the rest trimmed of
// spaces and tabs); anything else gives an empty list.
std::vector<std::string> listOrCommaSeparated(const JSON& arguments, std::string_view key);

// The list reader of the file tools: a JSON array gives its non-empty string
// members unchanged; otherwise one item, what string() gives (a single
// string is never split at commas), or nothing.
std::vector<std::string> listOrOne(const JSON& arguments, std::string_view key);

// A whole number from a JSON number only (texts and other kinds are absent),
// cut toward zero after it was held inside [lowest, highest] as a double, so
// that 1e300 or -1e300 never reach an integer conversion.
std::optional<std::int64_t> clampedInteger(const JSON& arguments, std::string_view key, double lowest,
                                           double highest);

}  // namespace velmo::tool_arguments
