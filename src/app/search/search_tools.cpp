#include "app/search/search_tools.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/model/file_description.h"
#include "app/search/local_search.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo {

// --- search_my_stuff -------------------------------------------------------------

SearchMyStuffTool::SearchMyStuffTool() = default;
SearchMyStuffTool::SearchMyStuffTool(LocalSearch& search) : search_(&search) {}

std::string SearchMyStuffTool::description() const {
  return "Search the user's own meeting notes and transcripts, past Velmo chats, what Velmo remembers, and file names "
         "and contents on this computer. Use it whenever the user asks about something they discussed, decided, "
         "wrote, saved or were told before (\"what did we decide about\u2026\", \"find the PDF about\u2026\"). "
         "Search with a few key words.";
}

JSON SearchMyStuffTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties",
       JSON::object({{"query", JSON::object({{"type", "string"}, {"description", "A few key words."}})}})},
      {"required", JSON::array({"query"})},
      {"additionalProperties", false},
  });
}

ToolResult SearchMyStuffTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string query = requiredString(arguments, "query");
  LocalSearch& search = search_ ? *search_ : LocalSearch::shared();
  const LocalSearch::Results results = search.searchFromWorker(query, true, context.stop);
  if (results.empty()) return ToolResult::ok("Nothing found for \u201C" + query + "\u201D.");
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < results.size() && i < resultLimit; ++i) {
    const SearchResult& r = results[i];
    std::string block = "[" + std::string(label(r.kind)) + "] " + r.title + " \u2014 " + r.detail;
    if (r.target.kind == SearchKind::file) block += "\n  path: " + r.target.value;
    if (!r.snippet.empty()) block += "\n  " + r.snippet;
    blocks.push_back(std::move(block));
  }
  return ToolResult::ok(text::join(blocks, "\n"));
}

// --- find_files ------------------------------------------------------------------

FindFilesTool::FindFilesTool() : home_(paths::homeDirectory()) {}

FindFilesTool::FindFilesTool(std::shared_ptr<FileSearch> search, std::string home, Describe describe)
    : search_(std::move(search)), home_(std::move(home)), describe_(std::move(describe)) {}

std::string FindFilesTool::description() const {
  return "Search the user's computer for files by name or the words in them (the words of text files, or of every "
         "document in the user's recoll index when they keep one), optionally by kind and how recently they "
         "changed. Returns paths, newest first.";
}

JSON FindFilesTool::parameters() const {
  JSON kinds = JSON::array({"any"});
  for (const auto& kind : FileQuery::kinds()) kinds.append(std::string(kind.name));
  return JSON::object({
      {"type", "object"},
      {"properties",
       JSON::object({
           {"query", JSON::object({{"type", "string"},
                                   {"description",
                                    "Words in the file's name or contents. May be empty when filtering by kind or "
                                    "date."}})},
           {"kind", JSON::object({{"type", "string"}, {"enum", kinds}})},
           {"modified_within_days",
            JSON::object({{"type", "integer"}, {"description", "Only files changed in the last N days."}})},
           {"folder", JSON::object({{"type", "string"},
                                    {"description", "Search only inside this folder. Defaults to the home folder."}})},
           {"limit", JSON::object({{"type", "integer"},
                                   {"description", "At most this many results (default 20, at most 50)."}})},
       })},
      {"required", JSON::array({"query"})},
      {"additionalProperties", false},
  });
}

std::optional<std::string> FindFilesTool::query(const std::string& words, const std::optional<std::string>& kind,
                                                std::optional<std::int64_t> days) {
  auto made = FileQuery::make(words, kind, days);
  if (!made) return std::nullopt;
  return made->text();
}

ToolResult FindFilesTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string words = arguments.stringOr("query");
  std::optional<std::string> kind;
  if (const JSON* value = arguments.find("kind"); value && value->string() && *value->string() != "any")
    kind = *value->string();
  std::optional<std::int64_t> days;
  if (const JSON* value = arguments.find("modified_within_days")) days = value->intValue();
  const std::optional<FileQuery> fileQuery = FileQuery::make(words, kind, days);
  if (!fileQuery) throw ToolFailure("Give some words, a kind or a number of days to search for.");

  std::string folder = home_;
  if (const JSON* value = arguments.find("folder"); value && value->string()) folder = context.resolve(*value->string());
  int limit = defaultLimit;
  if (const JSON* value = arguments.find("limit")) {
    if (auto number = value->intValue()) limit = static_cast<int>(std::clamp<std::int64_t>(*number, 1, maximumLimit));
  }

  // Hidden files and Library folders are kept only when the search is
  // inside one.
  const bool keepAll = folder.find("/Library") != std::string::npos || folder.find("/.") != std::string::npos;
  std::shared_ptr<FileSearch> search = search_ ? search_ : FileSearch::forUser(home_);
  std::vector<std::string> lines;
  try {
    // One more than considered, so a larger total still shows as 500.
    lines = search->find(*fileQuery, folder, FileSearch::Seconds(timeLimit), consideredPaths + 1, keepAll,
                         context.stop);
  } catch (const FileSearchError& error) {
    throw ToolFailure(error.what());
  }
  std::vector<std::string> kept;
  for (std::string& line : lines) {
    if (line.empty()) continue;
    if (!keepAll && (line.find("/Library/") != std::string::npos || line.find("/.") != std::string::npos)) continue;
    kept.push_back(std::move(line));
  }
  const std::size_t total = kept.size();
  if (kept.size() > consideredPaths) kept.resize(consideredPaths);

  struct Dated {
    std::string path;
    double modified;
  };
  std::vector<Dated> dated;
  for (std::string& path : kept) {
    struct stat info {};
    const double modified = ::stat(path.c_str(), &info) == 0
                                ? static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9
                                : -std::numeric_limits<double>::infinity();
    dated.push_back({std::move(path), modified});
  }
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.modified > b.modified; });
  if (dated.size() > static_cast<std::size_t>(limit)) dated.resize(static_cast<std::size_t>(limit));
  if (dated.empty()) return ToolResult::ok("Nothing found.");

  std::vector<std::string> out;
  for (const Dated& entry : dated) out.push_back(describe_ ? describe_(entry.path) : describe(entry.path));
  std::string result = text::join(out, "\n");
  if (static_cast<std::size_t>(limit) < total)
    result += "\n(" + std::to_string(std::min(total, consideredPaths)) + " matches; showing the " +
              std::to_string(limit) + " newest.)";
  return ToolResult::ok(std::move(result));
}

// --- One line per file ---------------------------------------------------------------

std::string FindFilesTool::formatFileSize(std::int64_t bytes) { return FileDescription::formatFileSize(bytes); }

std::string FindFilesTool::describe(const std::string& path) { return FileDescription::describe(path); }

}  // namespace velmo
