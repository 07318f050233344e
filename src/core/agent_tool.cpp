#include "core/agent_tool.h"

#include <algorithm>

#include "core/base64.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo {

std::string ToolImage::dataURL() const { return "data:" + mimeType + ";base64," + base64::encode(data); }

bool operator==(const ToolImage& a, const ToolImage& b) {
  return a.data == b.data && text::canonicallyEqual(a.mimeType, b.mimeType);
}

bool operator==(const ToolResult& a, const ToolResult& b) {
  return text::canonicallyEqual(a.text, b.text) && a.images == b.images && a.isError == b.isError;
}

std::string ToolContext::resolve(std::string_view path) const {
  const std::string expanded = paths::readingQuotedNames(paths::expandTilde(path));
  if (!expanded.empty() && expanded.front() == '/') return paths::standardize(expanded);
  return paths::standardize(paths::appending(workingDirectory, expanded));
}

JSON AgentTool::definition() const {
  return JSON::object({
      {"type", "function"},
      {"name", name()},
      {"description", description()},
      {"parameters", parameters()},
  });
}

std::string truncate(std::string_view text, std::size_t limit) {
  // A cluster is at least one byte, so a text no longer than the limit in
  // bytes needs no counting.
  if (text.size() <= limit) return std::string(text);
  const std::size_t length = text::graphemeCount(text);
  if (limit >= length) return std::string(text);
  const std::size_t half = limit / 2;
  return text::graphemePrefix(text, half) + "\n\n… [" + std::to_string(length - limit) +
         " characters omitted] …\n\n" + text::graphemeSuffix(text, half);
}

std::string truncate(std::string_view head, std::uint64_t omitted, std::string_view tail, std::size_t limit) {
  if (omitted == 0) return truncate(std::string(head) + std::string(tail), limit);
  const std::uint64_t length = text::graphemeCount(head) + omitted + text::graphemeCount(tail);
  if (limit >= length) return std::string(head) + std::string(tail);
  const std::size_t half = limit / 2;
  return text::graphemePrefix(head, half) + "\n\n… [" + std::to_string(length - limit) +
         " characters omitted] …\n\n" + text::graphemeSuffix(tail, half);
}

std::string requiredString(const JSON& arguments, std::string_view name) {
  if (const JSON* value = arguments.find(name)) {
    if (const auto* s = value->string()) return *s;
  }
  throw ToolFailure("Missing \"" + std::string(name) + "\".");
}

bool SecretFiles::isSecret(std::string_view path) {
  const std::string standardized = paths::standardize(path);
  for (const auto fragment : folderFragments)
    if (standardized.find(fragment) != std::string::npos) return true;

  const std::string name = text::lowercased(paths::lastComponent(standardized));
  const auto in = [](const auto& set, std::string_view s) {
    return std::find(set.begin(), set.end(), s) != set.end();
  };
  if (in(names, name) || name.starts_with(".env.")) return true;
  if (name.starts_with("id_") && name.find('.') == std::string::npos) return true;
  // The text after the last dot, also for a name that is only a dot and an
  // extension (".pem"): the path helper calls that a hidden name without an
  // extension, which would let a key through.
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && in(extensions, std::string_view(name).substr(dot + 1));
}

}  // namespace velmo
