// The tools that let the model read, list, look at, write and edit files,
// and the fixed list of tools for working on this computer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tool.h"
#include "core/json.h"

namespace velmo {

class ReadFileTool : public AgentTool {
 public:
  static constexpr std::size_t binaryProbeBytes = 8192;
  static constexpr std::int64_t defaultOffset = 1;
  static constexpr std::int64_t defaultLimit = 500;
  static constexpr std::size_t outputLimit = 30000;

  std::string name() const override { return "read_file"; }
  std::string description() const override {
    return "Read a UTF-8 text file. Returns numbered lines. Use offset/limit for long files. Use view_image for "
           "pictures.";
  }
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;
};

class ListDirectoryTool : public AgentTool {
 public:
  static constexpr std::size_t entryLimit = 500;

  std::string name() const override { return "list_directory"; }
  std::string description() const override { return "List a directory. Folders end with /."; }
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;
};

class ViewImageTool : public AgentTool {
 public:
  static constexpr std::size_t largestImage = 19999999;

  std::string name() const override { return "view_image"; }
  std::string description() const override { return "Look at a PNG, JPEG, GIF or WebP image file."; }
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

  // The type of an image by its file's extension (any letter case).
  static std::optional<std::string> mimeType(std::string_view extension);
};

class WriteFileTool : public AgentTool {
 public:
  std::string name() const override { return "write_file"; }
  std::string description() const override { return "Create or overwrite a text file. Creates missing folders."; }
  JSON parameters() const override;
  bool requiresApproval() const override { return true; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;
};

class EditFileTool : public AgentTool {
 public:
  // The file is held in memory twice while it is edited; a larger one is
  // refused before it is read.
  static constexpr std::uint64_t largestFile = 64'000'000;
  static constexpr std::string_view tooLarge =
      "The file is larger than 64 MB, too large to edit this way. Use a command (bash) for files this size.";

  std::string name() const override { return "edit_file"; }
  std::string description() const override {
    return "Replace one exact occurrence of old_string with new_string in a file. old_string must match exactly "
           "once.";
  }
  JSON parameters() const override;
  bool requiresApproval() const override { return true; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;
};

struct StandardTools {
  // read_file, list_directory, view_image, write_file, edit_file and bash,
  // built on first use; the same list for the life of the process.
  static const std::vector<std::shared_ptr<const AgentTool>>& all();
};

}  // namespace velmo
