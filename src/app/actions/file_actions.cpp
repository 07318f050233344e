// The file organising tools: make folders, move, rename, tag and trash the
// user's files. None overwrites: a target that exists (or appears while the
// tool works) stops it, and removal only ever goes to the Trash.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/actions/action_tool.h"
#include "app/actions/mac_actions.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/tool_arguments.h"
#include "platform/file_operations.h"

namespace velmo {

namespace {

using action_schema::object;
using action_schema::parameter;
using action_schema::stringList;
namespace ops = file_operations;

// Anything there at all, a dangling link included.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

void makeFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw ToolFailure("Couldn't create " + path + ": " + error.message() + ".");
  if (!isFolder(path)) throw ToolFailure("Couldn't create " + path + ": something else is there.");
}

std::string items(std::size_t n) { return std::to_string(n) + (n == 1 ? " item" : " items"); }

// Failures of the file system reach the model as the tool's failure.
template <class F>
void fileStep(F&& step) {
  try {
    step();
  } catch (const ops::FileOperationError& e) {
    throw ToolFailure(e.what());
  }
}

std::vector<std::string> resolved(const std::vector<std::string>& paths, const ToolContext& context) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(context.resolve(p));
  return out;
}

ToolResult createFolder(const JSON& a, const ToolContext& context) {
  const auto path = tool_arguments::string(a, "path");
  if (!path) throw ToolFailure("Needs a path.");
  const std::string folder = context.resolve(*path);
  makeFolders(folder);
  return ToolResult::ok("Created " + paths::shownPath(folder) + ".");
}

ToolResult moveFiles(const JSON& a, const ToolContext& context) {
  const auto sources = resolved(tool_arguments::listOrOne(a, "paths"), context);
  const auto destinationText = tool_arguments::string(a, "destination");
  if (sources.empty() || !destinationText) throw ToolFailure("Needs paths and a destination.");
  const std::string destination = context.resolve(*destinationText);
  const bool intoFolder = isFolder(destination) || sources.size() > 1;
  std::vector<std::string> moved;
  for (const auto& source : sources) {
    try {
      if (!exists(source)) throw ToolFailure(paths::shownPath(source) + " doesn't exist.");
      const std::string target =
          intoFolder ? paths::appending(destination, paths::lastComponent(source)) : destination;
      // Before anything is made, also inside the folder itself.
      if (ops::movesIntoItself(source, target)) throw ToolFailure(ops::intoItselfMessage(source));
      if (exists(target)) throw ToolFailure(ops::existsMessage(target));
      makeFolders(parentOf(target));
      fileStep([&] { ops::moveNoReplace(source, target); });
      moved.push_back(paths::shownPath(target));
    } catch (const ToolFailure& failure) {
      // The items before it stay moved: the model tells the user where.
      if (moved.empty()) throw;
      throw ToolFailure(failure.message() + "\nMoved before that:\n" + text::join(moved, "\n"));
    }
  }
  return ToolResult::ok("Moved to:\n" + text::join(moved, "\n"));
}

ToolResult renameFiles(const JSON& a, const ToolContext& context) {
  const JSON::Array* renames = a["renames"].array();
  const std::size_t count = renames != nullptr ? renames->size() : 0;
  if (count < 1 || count > 500) throw ToolFailure("Give between 1 and 500 renames.");
  std::vector<std::pair<std::string, std::string>> plan;
  for (const auto& entry : *renames) {
    const auto path = tool_arguments::string(entry, "path");
    const auto newName = tool_arguments::string(entry, "new_name");
    if (!path || !newName) throw ToolFailure("Each rename needs a path and a new name.");
    if (newName->find('/') != std::string::npos || *newName == "." || *newName == "..")
      throw ToolFailure("“" + *newName + "” isn't a file name.");
    const std::string source = context.resolve(*path);
    if (!exists(source)) throw ToolFailure(paths::shownPath(source) + " doesn't exist.");
    const std::string target = paths::appending(parentOf(source), *newName);
    if (target == source) continue;
    const bool planned =
        std::any_of(plan.begin(), plan.end(), [&](const auto& step) { return step.second == target; });
    if (exists(target) || planned) throw ToolFailure(ops::existsMessage(target));
    plan.emplace_back(source, target);
  }
  std::vector<std::string> lines;
  for (const auto& [source, target] : plan) {
    fileStep([&] { ops::moveNoReplace(source, target); });
    lines.push_back(paths::shownName(paths::lastComponent(source)) + " → " + paths::shownName(paths::lastComponent(target)));
  }
  std::string result = "Renamed " + items(plan.size()) + ":";
  if (!lines.empty()) result += "\n" + text::join(lines, "\n");
  return ToolResult::ok(result);
}

ToolResult tagFiles(const JSON& a, const ToolContext& context) {
  const auto tags = tool_arguments::listOrOne(a, "tags");
  const auto files = resolved(tool_arguments::listOrOne(a, "paths"), context);
  if (tags.empty() || files.empty()) throw ToolFailure("Needs files and tags.");
  // Tags are kept comma-separated, so a comma would split one into two.
  for (const auto& tag : tags)
    if (tag.find(',') != std::string::npos) throw ToolFailure("“" + tag + "” can't be a tag: tags can't hold a comma.");
  const bool replace = a["replace"].boolValue().value_or(false);
  for (const auto& file : files) {
    std::vector<std::string> next;
    const auto add = [&](const std::string& tag) {
      if (std::find(next.begin(), next.end(), tag) == next.end()) next.push_back(tag);
    };
    if (replace) {
      next = tags;
    } else {
      for (const auto& tag : ops::readTags(file)) add(tag);
      for (const auto& tag : tags) add(tag);
    }
    fileStep([&] { ops::writeTags(file, next); });
  }
  return ToolResult::ok("Tagged " + items(files.size()) + " " + text::join(tags, ", ") + ".");
}

ToolResult trashFiles(const JSON& a, const ToolContext& context) {
  const auto files = resolved(tool_arguments::listOrOne(a, "paths"), context);
  if (files.empty()) throw ToolFailure("Needs files.");
  for (const auto& file : files) fileStep([&] { ops::trash(file); });
  return ToolResult::ok("Moved " + items(files.size()) + " to the Trash.");
}

}  // namespace

std::vector<std::shared_ptr<const AgentTool>> FileActions::all() {
  JSON renameItem = object({{"path", parameter("string")}, {"new_name", parameter("string")}}, {"path", "new_name"});
  JSON renames = parameter("array");
  renames.set("items", std::move(renameItem));
  return {
      std::make_shared<ActionTool>("create_folder", "Create a folder (and any missing parents).",
                                   object({{"path", parameter("string")}}, {"path"}), true, createFolder),
      std::make_shared<ActionTool>(
          "move_files",
          "Move files or folders into a folder, or rename one by giving its new full path. Never overwrites.",
          object({{"paths", stringList()},
                  {"destination", parameter("string", "A folder to move into, or for a single item, its new path.")}},
                 {"paths", "destination"}),
          true, moveFiles),
      std::make_shared<ActionTool>("rename_files",
                                   "Rename files or folders where they are. Give each one's path and its new name (a "
                                   "name, not a path). Never overwrites.",
                                   object({{"renames", std::move(renames)}}, {"renames"}), true, renameFiles),
      std::make_shared<ActionTool>(
          "tag_files", "Add file tags to files (or replace their tags).",
          object({{"paths", stringList()},
                  {"tags", stringList()},
                  {"replace", parameter("boolean", "Replace existing tags instead of adding.")}},
                 {"paths", "tags"}),
          true, tagFiles),
      std::make_shared<ActionTool>("trash_files",
                                   "Move files or folders to the Trash. The user can put them back from the Trash.",
                                   object({{"paths", stringList()}}, {"paths"}), true, trashFiles),
  };
}

}  // namespace velmo
