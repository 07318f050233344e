// Saved chats: the conversation record and the folder that keeps one JSON file
// per chat.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backends.h"
#include "core/chart_tool.h"
#include "core/dates.h"
#include "core/json.h"
#include "core/tool_call.h"

namespace velmo {

struct ConversationRecord {
  struct Turn {
    std::string prompt;
    std::string response;  // Markdown
    std::vector<Citation> citations{};
    std::optional<std::string> error{};
    std::optional<std::vector<std::string>> images{};  // picture file paths
    std::optional<std::vector<ChartSpec>> charts{};
    std::optional<std::string> assistant{};  // name of the assistant that answered

    JSON toJSON() const;
    static Turn fromJSON(const JSON& json);

    friend bool operator==(const Turn& a, const Turn& b);
  };

  std::string id;  // UUID, 36 upper-case characters; also the file name
  dates::TimePoint created;
  dates::TimePoint updated;  // sorts the list
  std::optional<std::string> appName{};
  std::vector<Turn> turns{};
  std::optional<std::string> lastResponseID{};
  std::optional<Provider> provider{};
  std::optional<std::string> projectID{};  // UUID

  // The chat's label: the first line of the first prompt, at most 80
  // characters (then "…"), or "Untitled".
  std::string title() const;
  // One line of the last answer, at most 120 characters (then "…").
  std::string preview() const;
  // Case- and diacritic-insensitive search of the app name, prompts and
  // answers; a blank query matches every chat.
  bool matches(std::string_view query) const;

  // The saved-chat form; dates in whole seconds.
  JSON toJSON() const;
  // Throws JSONError when a required member is missing or mistyped, a date is
  // not an internet date-time in whole seconds, or the provider is unknown.
  // Optional members may be missing or null.
  static ConversationRecord fromJSON(const JSON& json);

  friend bool operator==(const ConversationRecord& a, const ConversationRecord& b);
};

// One JSON file per chat. Every operation of one store holds its lock from
// start to end; separate stores on the same folder rely on atomic writes.
class HistoryStore {
 public:
  // "<data folder>/Velmo/History"; neither creates nor checks the folder.
  static std::string defaultDirectory(const std::string& dataHome);
  static std::string defaultDirectory();

  // The folder need not exist; the first save creates it.
  explicit HistoryStore(std::string directory);

  const std::string& directory() const { return directory_; }

  // Writes the record's file atomically, replacing an earlier one of the same
  // id, and gives the record as written. When the user removed the chat's
  // file (or the folder) since this store read or wrote it, the turns that
  // file held were deleted: they are left out, now and in every later save
  // of the chat, and nothing is written when no other turn is left. Throws
  // the file system's (file_io::FileError) or the encoder's (JSONError)
  // error.
  std::optional<ConversationRecord> save(const ConversationRecord& record);
  // When the user removed the whole folder: the chats this store had read or
  // written there (each told once, in id order). Empty otherwise.
  std::vector<std::string> removedFromOutside();
  // Every readable record, newest `updated` first. Unreadable files are
  // skipped and left in place, each named in the log the first time this
  // store meets it; a missing folder gives an empty list. Never fails. A
  // chat may come back more than once, when other files hold it too (a sync
  // tool's conflict copy, a copy renamed by hand).
  std::vector<ConversationRecord> loadAll();
  // Removes the record's file and every other file that holds the chat now:
  // those the last loadAll() read it from, and those made since (a sync
  // tool's conflict copy). Never fails.
  void deleteRecord(std::string_view id);
  // A file larger than this is no chat a delete looks into.
  static constexpr std::size_t largestChat = 256u << 20;
  // Removes every record file; other files and folders stay. Never fails.
  void deleteAll();

 private:
  std::string directory_;
  std::mutex lock_;
  // By chat id: the files other than "<id>.json" that the last loadAll()
  // read the chat from.
  std::map<std::string, std::vector<std::string>, std::less<>> otherFiles_;
  // Unreadable files already named in the log.
  std::set<std::string> reported_;
  // By chat id: the turns its file held when this store last read or wrote
  // it, and the leading turns deleted with a file removed from outside.
  std::map<std::string, std::size_t, std::less<>> turnsOnDisk_;
  std::map<std::string, std::size_t, std::less<>> turnsDeleted_;

  void forgetRemoved(const std::string& canonicalID);

  std::string fileFor(std::string_view canonicalID) const;
};

}  // namespace velmo
