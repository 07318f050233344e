#include "core/tool_arguments.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace velmo::tool_arguments {

std::optional<std::string> string(const JSON& arguments, std::string_view key) {
  const std::string* value = arguments[key].string();
  if (value == nullptr) return std::nullopt;
  std::string trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<std::string> listOrCommaSeparated(const JSON& arguments, std::string_view key) {
  std::vector<std::string> out;
  const JSON& value = arguments[key];
  if (const auto* list = value.array()) {
    for (const auto& member : *list)
      if (const auto* s = member.string()) out.push_back(*s);
    return out;
  }
  if (const auto* s = value.string()) {
    std::size_t begin = 0;
    while (begin <= s->size()) {
      std::size_t end = s->find(',', begin);
      if (end == std::string::npos) end = s->size();
      if (end > begin) out.push_back(text::trimHorizontal(std::string_view(*s).substr(begin, end - begin)));
      begin = end + 1;
    }
  }
  return out;
}

std::vector<std::string> listOrOne(const JSON& arguments, std::string_view key) {
  std::vector<std::string> out;
  if (const auto* list = arguments[key].array()) {
    for (const auto& member : *list)
      if (const auto* s = member.string(); s != nullptr && !s->empty()) out.push_back(*s);
    return out;
  }
  if (auto one = string(arguments, key)) out.push_back(std::move(*one));
  return out;
}

std::optional<std::int64_t> clampedInteger(const JSON& arguments, std::string_view key, double lowest,
                                           double highest) {
  const JSON* member = arguments.find(key);
  if (member == nullptr) return std::nullopt;
  const std::optional<double> number = member->number();
  if (!number || std::isnan(*number)) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(std::clamp(*number, lowest, highest)));
}

}  // namespace velmo::tool_arguments
