// The search tools the orb offers besides read_document: search_my_stuff
// (the user's meetings, chats, memory, watched folders and home folder
// files) and find_files (files anywhere on the computer by words, kind and
// age). Neither asks for approval; both run on the agent's worker thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/agent_tool.h"
#include "core/file_search.h"

namespace velmo {

class LocalSearch;

class SearchMyStuffTool : public AgentTool {
 public:
  static constexpr std::size_t resultLimit = 10;

  // On LocalSearch::shared().
  SearchMyStuffTool();
  explicit SearchMyStuffTool(LocalSearch& search);

  std::string name() const override { return "search_my_stuff"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  // The first 10 results, one block each; "Nothing found for “<query>”."
  // when there are none. Throws ToolFailure `Missing "query".`.
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

 private:
  LocalSearch* search_ = nullptr;
};

class FindFilesTool : public AgentTool {
 public:
  static constexpr int defaultLimit = 20;
  static constexpr int maximumLimit = 50;
  static constexpr std::size_t consideredPaths = 500;
  static constexpr double timeLimit = 10;  // seconds

  using Describe = std::function<std::string(const std::string& path)>;

  // The user's file search (recoll when they keep an index, else the
  // walker) under their home folder.
  FindFilesTool();
  // A given search, home folder and line per file (tests).
  FindFilesTool(std::shared_ptr<FileSearch> search, std::string home, Describe describe = {});

  std::string name() const override { return "find_files"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  // Up to `limit` matching paths, newest first, one described line each;
  // "Nothing found." when none. Throws ToolFailure when there is nothing to
  // search for or the search program cannot be started.
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

  // The query in the desktop index's language, or nothing (see FileQuery).
  static std::optional<std::string> query(const std::string& words, const std::optional<std::string>& kind,
                                          std::optional<std::int64_t> days);

  // "<path> (<kind>, <size>, modified <date>)": "folder" for a folder, else
  // the file type's description or "file"; the size in decimal units (not
  // for folders); parts that cannot be read are left out; a path that does
  // not exist reads "<path> (file)".
  static std::string describe(const std::string& path);
  // "Zero KB", "1 byte", "999 bytes", "2 KB", "1.2 MB", "3.46 GB".
  static std::string formatFileSize(std::int64_t bytes);

 private:
  std::shared_ptr<FileSearch> search_;  // null: the user's, chosen per call
  std::string home_;
  Describe describe_;
};

}  // namespace velmo
