// ToolCall: one request of the model to run a tool. Citation: one web source
// of an answer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velmo {

// A plain value whose fields are fixed at creation.
class ToolCall {
 public:
  // Without `rawArguments` the compact, key-sorted text of `arguments` is kept.
  ToolCall(std::string id, std::string name, JSON arguments,
           std::optional<std::string> rawArguments = std::nullopt);

  // The model's identifier of the call.
  const std::string& id() const noexcept { return id_; }
  // The tool name as the model wrote it.
  const std::string& name() const noexcept { return name_; }
  // The parsed arguments, normally an object.
  const JSON& arguments() const noexcept { return arguments_; }
  // The arguments text exactly as the model sent it; re-sent unchanged.
  const std::string& rawArguments() const noexcept { return rawArguments_; }

  // One line describing the call for the user (approval prompt, tool list).
  // Never fails: missing or mistyped arguments read as empty text.
  std::string summary() const;

  // The lines concatenated, each preceded by "\n• "; "" for no lines.
  static std::string list(const std::vector<std::string>& lines);

  // All four fields equal; texts by canonical equivalence, arguments by JSON
  // equality.
  friend bool operator==(const ToolCall& a, const ToolCall& b);

 private:
  std::string id_;
  std::string name_;
  JSON arguments_;
  std::string rawArguments_;
};

struct Citation {
  // The source's title, or its URL when it has none.
  std::string title;
  std::string url;

  Citation() = default;
  Citation(std::string title, std::string url) : title(std::move(title)), url(std::move(url)) {}

  // The URL citations of one finished message item of the model's output, in
  // order of first appearance, each title-and-url pair once.
  static std::vector<Citation> from(const JSON& messageItem);

  // {"title": ..., "url": ...}
  JSON toJSON() const;
  // Throws JSONError when "title" or "url" is missing or not a string.
  static Citation fromJSON(const JSON& json);

  // Both fields equal by canonical equivalence.
  friend bool operator==(const Citation& a, const Citation& b);

  // Hashes the NFC forms, so equal citations hash alike.
  struct Hash {
    std::size_t operator()(const Citation& c) const;
  };
};

}  // namespace velmo

template <>
struct std::hash<velmo::Citation> : velmo::Citation::Hash {};
