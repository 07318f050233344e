#include "core/history.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || text::canonicallyEqual(*a, *b);
}

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!text::canonicallyEqual(a[i], b[i])) return false;
  }
  return true;
}

// The member when present and not null; nullptr otherwise.
const JSON* optionalMember(const JSON& json, std::string_view key) {
  const JSON* member = json.find(key);
  return member && !member->isNull() ? member : nullptr;
}

const JSON& requiredMember(const JSON& json, std::string_view key, JSON::Kind kind) {
  const JSON* member = json.find(key);
  if (!member || member->kind() != kind) {
    throw JSONError("A saved chat needs \"" + std::string(key) + "\" of the right type.");
  }
  return *member;
}

std::optional<std::string> optionalString(const JSON& json, std::string_view key) {
  const JSON* member = optionalMember(json, key);
  if (!member) return std::nullopt;
  if (!member->isString()) throw JSONError("In a saved chat, \"" + std::string(key) + "\" must be a text.");
  return *member->string();
}

std::string requiredUUID(const std::string& textForm, std::string_view key) {
  auto id = uuid::parse(textForm);
  if (!id) throw JSONError("In a saved chat, \"" + std::string(key) + "\" must be a UUID.");
  return *id;
}

dates::TimePoint requiredDate(const JSON& json, std::string_view key) {
  auto date = dates::parseISO8601(*requiredMember(json, key, JSON::Kind::string).string());
  if (!date) throw JSONError("In a saved chat, \"" + std::string(key) + "\" must be a date like 2025-03-14T09:26:53Z.");
  return *date;
}

// The first `limit` characters and "…" when the text is longer.
std::string cut(std::string_view s, std::size_t limit) {
  const auto bounds = text::graphemeBoundaries(s);
  if (bounds.size() - 1 <= limit) return std::string(s);
  return std::string(s.substr(0, bounds[limit])) + "\u2026";
}

}  // namespace

// --- Turn --------------------------------------------------------------------

JSON ConversationRecord::Turn::toJSON() const {
  JSON::Array citationArray;
  for (const auto& c : citations) citationArray.push_back(c.toJSON());
  JSON out = JSON::object({{"prompt", prompt}, {"response", response}, {"citations", JSON(std::move(citationArray))}});
  if (error) out.set("error", *error);
  if (images) {
    JSON::Array a;
    for (const auto& path : *images) a.emplace_back(path);
    out.set("images", JSON(std::move(a)));
  }
  if (charts) {
    JSON::Array a;
    for (const auto& chart : *charts) a.push_back(chart.toJSON());
    out.set("charts", JSON(std::move(a)));
  }
  if (assistant) out.set("assistant", *assistant);
  return out;
}

ConversationRecord::Turn ConversationRecord::Turn::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("A saved chat's turn must be a JSON object.");
  Turn turn;
  turn.prompt = *requiredMember(json, "prompt", JSON::Kind::string).string();
  turn.response = *requiredMember(json, "response", JSON::Kind::string).string();
  for (const JSON& c : *requiredMember(json, "citations", JSON::Kind::array).array()) {
    turn.citations.push_back(Citation::fromJSON(c));
  }
  turn.error = optionalString(json, "error");
  if (const JSON* images = optionalMember(json, "images")) {
    if (!images->isArray()) throw JSONError("In a saved chat, \"images\" must be a list.");
    turn.images.emplace();
    for (const JSON& path : *images->array()) {
      if (!path.isString()) throw JSONError("In a saved chat, \"images\" must hold texts.");
      turn.images->push_back(*path.string());
    }
  }
  if (const JSON* charts = optionalMember(json, "charts")) {
    if (!charts->isArray()) throw JSONError("In a saved chat, \"charts\" must be a list.");
    turn.charts.emplace();
    for (const JSON& chart : *charts->array()) turn.charts->push_back(ChartSpec::fromJSON(chart));
  }
  turn.assistant = optionalString(json, "assistant");
  return turn;
}

bool operator==(const ConversationRecord::Turn& a, const ConversationRecord::Turn& b) {
  if (!text::canonicallyEqual(a.prompt, b.prompt) || !text::canonicallyEqual(a.response, b.response) ||
      a.citations != b.citations || !sameText(a.error, b.error) || !sameText(a.assistant, b.assistant) ||
      a.charts != b.charts || a.images.has_value() != b.images.has_value()) {
    return false;
  }
  return !a.images || sameTexts(*a.images, *b.images);
}

// --- Record ------------------------------------------------------------------

std::string ConversationRecord::title() const {
  const std::string prompt = turns.empty() ? std::string() : text::trim(turns.front().prompt);
  // The first line; the trim above already removed leading line breaks.
  // Line breaks: LF, VT, FF, CR, NEL (C2 85), LS and PS (E2 80 A8/A9).
  std::size_t end = prompt.size();
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    const char c = prompt[i];
    if ((c >= '\n' && c <= '\r') || (c == '\xC2' && i + 1 < prompt.size() && prompt[i + 1] == '\x85') ||
        (c == '\xE2' && i + 2 < prompt.size() && prompt[i + 1] == '\x80' &&
         (prompt[i + 2] == '\xA8' || prompt[i + 2] == '\xA9'))) {
      end = i;
      break;
    }
  }
  const std::string_view first = std::string_view(prompt).substr(0, end);
  if (first.empty()) return "Untitled";
  return cut(first, 80);
}

std::string ConversationRecord::preview() const {
  std::string response = turns.empty() ? std::string() : turns.back().response;
  std::replace(response.begin(), response.end(), '\n', ' ');
  return cut(response, 120);
}

bool ConversationRecord::matches(std::string_view query) const {
  const std::string trimmed = text::trim(query);
  if (trimmed.empty()) return true;
  const std::string needle = text::foldCaseAndDiacritics(trimmed);
  auto found = [&](std::string_view haystack) {
    return text::foldCaseAndDiacritics(haystack).find(needle) != std::string::npos;
  };
  if (appName && found(*appName)) return true;
  for (const Turn& turn : turns) {
    if (found(turn.prompt) || found(turn.response)) return true;
  }
  return false;
}

JSON ConversationRecord::toJSON() const {
  JSON::Array turnArray;
  for (const auto& turn : turns) turnArray.push_back(turn.toJSON());
  JSON out = JSON::object({{"id", id},
                           {"created", dates::iso8601(created)},
                           {"updated", dates::iso8601(updated)},
                           {"turns", JSON(std::move(turnArray))}});
  if (appName) out.set("appName", *appName);
  if (lastResponseID) out.set("lastResponseID", *lastResponseID);
  if (provider) out.set("provider", provider::toJSON(*provider));
  if (projectID) out.set("projectID", *projectID);
  return out;
}

ConversationRecord ConversationRecord::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("A saved chat must be a JSON object.");
  ConversationRecord record;
  record.id = requiredUUID(*requiredMember(json, "id", JSON::Kind::string).string(), "id");
  record.created = requiredDate(json, "created");
  record.updated = requiredDate(json, "updated");
  for (const JSON& turn : *requiredMember(json, "turns", JSON::Kind::array).array()) {
    record.turns.push_back(Turn::fromJSON(turn));
  }
  record.appName = optionalString(json, "appName");
  record.lastResponseID = optionalString(json, "lastResponseID");
  if (const JSON* p = optionalMember(json, "provider")) record.provider = provider::fromJSON(*p);
  if (auto project = optionalString(json, "projectID")) record.projectID = requiredUUID(*project, "projectID");
  return record;
}

bool operator==(const ConversationRecord& a, const ConversationRecord& b) {
  return a.id == b.id && a.created == b.created && a.updated == b.updated && sameText(a.appName, b.appName) &&
         a.turns == b.turns && sameText(a.lastResponseID, b.lastResponseID) && a.provider == b.provider &&
         a.projectID == b.projectID;
}

// --- Store -------------------------------------------------------------------

std::string HistoryStore::defaultDirectory(const std::string& dataHome) {
  return paths::appending(dataHome, "Velmo/History");
}

std::string HistoryStore::defaultDirectory() { return defaultDirectory(paths::xdgDataHome()); }

HistoryStore::HistoryStore(std::string directory) : directory_(std::move(directory)) {}

std::string HistoryStore::fileFor(std::string_view canonicalID) const {
  return paths::appending(directory_, std::string(canonicalID) + ".json");
}

namespace {

// Plainly not there: an error of any other kind (a disk that does not
// answer) counts as present, so that it deletes nothing.
bool isGone(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

void HistoryStore::forgetRemoved(const std::string& canonicalID) {
  auto found = turnsOnDisk_.find(canonicalID);
  if (found == turnsOnDisk_.end()) return;
  turnsDeleted_[canonicalID] += found->second;
  turnsOnDisk_.erase(found);
}

std::vector<std::string> HistoryStore::removedFromOutside() {
  std::lock_guard guard(lock_);
  std::vector<std::string> removed;
  if (turnsOnDisk_.empty() || !isGone(directory_)) return removed;
  for (const auto& [id, turns] : turnsOnDisk_) removed.push_back(id);
  for (const auto& id : removed) forgetRemoved(id);
  return removed;
}

std::optional<ConversationRecord> HistoryStore::save(const ConversationRecord& record) {
  std::lock_guard guard(lock_);
  // The id names the file: only a real UUID may, so no id can point elsewhere.
  auto id = uuid::parse(record.id);
  if (!id) throw JSONError("A saved chat's id must be a UUID.");
  const std::string file = fileFor(*id);
  if (turnsOnDisk_.count(*id) && isGone(file)) forgetRemoved(*id);
  ConversationRecord written = record;
  written.id = *id;
  if (auto deleted = turnsDeleted_.find(*id); deleted != turnsDeleted_.end()) {
    if (deleted->second >= written.turns.size()) return std::nullopt;
    written.turns.erase(written.turns.begin(), written.turns.begin() + static_cast<std::ptrdiff_t>(deleted->second));
  }
  // Chats are the user's own: only the user may open them.
  file_io::createPrivateDirectories(directory_);
  const std::string bytes = written.toJSON().prettyString();
  file_io::writePrivateFile(file, bytes);
  turnsOnDisk_[*id] = written.turns.size();
  written.id = record.id;
  return written;
}

namespace {

// Entry names in listing order, hidden ones included; empty when the folder
// can't be listed.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  return names;
}

}  // namespace

std::vector<ConversationRecord> HistoryStore::loadAll() {
  std::lock_guard guard(lock_);
  std::vector<ConversationRecord> records;
  otherFiles_.clear();
  for (const std::string& name : listing(directory_)) {
    if (paths::extension(name) != "json") continue;
    const std::string path = paths::appending(directory_, name);
    try {
      // Only a regular file of a bounded size: a link to /dev/zero would
      // fill the memory, and a pipe with no writer would hold the read.
      ConversationRecord record =
          ConversationRecord::fromJSON(JSON::parse(file_io::readRegularFile(path, largestChat)));
      if (name != record.id + ".json") {
        otherFiles_[record.id].push_back(path);
      } else if (!turnsDeleted_.count(record.id)) {
        turnsOnDisk_[record.id] = record.turns.size();
      }
      records.push_back(std::move(record));
    } catch (const std::exception& e) {
      // Left in place for the user (or a later version) to mend.
      if (reported_.insert(name).second) logLine("skipped the saved chat " + name + ", which can't be read: " + e.what());
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const ConversationRecord& a, const ConversationRecord& b) { return a.updated > b.updated; });
  return records;
}

void HistoryStore::deleteRecord(std::string_view id) {
  std::lock_guard guard(lock_);
  auto canonical = uuid::parse(id);
  if (!canonical) return;
  ::unlink(fileFor(*canonical).c_str());
  turnsOnDisk_.erase(*canonical);
  // Any other file that holds the chat would bring it back at the next read:
  // those the last read found, and those made since (a sync tool's conflict
  // copy of a chat that went on after the start).
  if (auto found = otherFiles_.find(*canonical); found != otherFiles_.end()) {
    for (const std::string& path : found->second) ::unlink(path.c_str());
    otherFiles_.erase(found);
  }
  for (const std::string& name : listing(directory_)) {
    if (paths::extension(name) != "json") continue;
    // Another chat's own file holds that chat: only the files under other
    // names are read, so a delete reads few files however many chats there are.
    if (const auto named = uuid::parse(name.substr(0, name.size() - 5)); named && *named != *canonical) continue;
    const std::string path = paths::appending(directory_, name);
    try {
      if (ConversationRecord::fromJSON(JSON::parse(file_io::readRegularFile(path, largestChat))).id == *canonical)
        ::unlink(path.c_str());
    } catch (const std::exception&) {
      // Not a chat that can be read: it brings nothing back.
    }
  }
}

void HistoryStore::deleteAll() {
  std::lock_guard guard(lock_);
  for (const std::string& name : listing(directory_)) {
    if (paths::extension(name) != "json") continue;
    // unlink never removes a folder that happens to end in ".json".
    ::unlink(paths::appending(directory_, name).c_str());
  }
  otherFiles_.clear();
  turnsOnDisk_.clear();
}

}  // namespace velmo
