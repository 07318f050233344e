#include "app/search/velmo_mcp_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/search/folder_index.h"
#include "app/search/local_search.h"
#include "core/agent_tool.h"
#include "core/cancellation.h"
#include "core/file_io.h"
#include "core/history.h"
#include "core/log.h"
#include "core/mcp.h"
#include "core/meaning.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/store_file.h"
#include "core/text.h"
#include "core/uuid.h"
#include "platform/user_defaults.h"

namespace velmo {

static_assert(VelmoMCPServer::protocolVersions.front() == MCPClient::protocolVersion);

namespace {

// A file changed this recently may still change within the same tick of the
// file system's clock without its time moving: such a read is not trusted
// for the next call.
constexpr std::chrono::seconds settleTime{2};

// What tells whether a file changed: its identity, size and time. `settled`
// is cleared when the time is recent.
void stampOf(std::ostringstream& out, const struct stat& info, bool& settled) {
  out << info.st_dev << ':' << info.st_ino << ':' << info.st_size << ':' << info.st_mtim.tv_sec << '.'
      << info.st_mtim.tv_nsec << ':' << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec << ';';
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (std::chrono::seconds(std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec)) + settleTime >= now) settled = false;
}

// The stamp of one file ("-" when there is none).
std::string fileStamp(const std::string& path, bool& settled) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "-";
  std::ostringstream out;
  stampOf(out, info, settled);
  return out.str();
}

// The stamp of a folder and every meeting file in it.
std::string folderStamp(const std::string& folder, bool& settled) {
  std::ostringstream out;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return "-";
  stampOf(out, info, settled);
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(".json")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    out << name << '=';
    if (::stat(paths::appending(folder, name).c_str(), &info) == 0) stampOf(out, info, settled);
    out << '\n';
  }
  return out.str();
}

// A date in the user's locale and time zone. The zone's offset comes from
// the system's zone database (ICU's own rules are older); the styles used
// here show no zone name, so the offset at that moment is all it takes.
class DateWriter {
 public:
  DateWriter(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle)
      : format_(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icu::Locale::getDefault())) {
    try {
      calendar_.emplace(dates::Calendar::current());
    } catch (const std::exception&) {
      // A zone the database does not hold: dates in UTC.
    }
  }
  std::string operator()(dates::TimePoint date) {
    if (!format_) return dates::iso8601(date);
    const int offset = calendar_ ? calendar_->secondsFromGMT(date) : 0;
    format_->adoptTimeZone(new icu::SimpleTimeZone(offset * 1000, icu::UnicodeString(u"local")));
    icu::UnicodeString formatted;
    format_->format(static_cast<UDate>(dates::unixSeconds(date) * 1000.0), formatted);
    std::string out;
    formatted.toUTF8String(out);
    return out;
  }

 private:
  std::unique_ptr<icu::DateFormat> format_;
  std::optional<dates::Calendar> calendar_;
};

JSON tool(std::string_view name, std::string_view description, JSON inputSchema) {
  return JSON::object({
      {"name", name},
      {"description", description},
      {"inputSchema", std::move(inputSchema)},
      {"annotations", JSON::object({{"readOnlyHint", true}})},
  });
}

std::vector<JSON> toolDefinitions() {
  return {
      tool("search_velmo",
           "Search the user's Velmo meeting notes and transcripts, past chats, saved memory and watched folders by "
           "keywords and meaning.",
           JSON::object({{"type", "object"},
                         {"properties", JSON::object({{"query", JSON::object({{"type", "string"}})}})},
                         {"required", JSON::array({"query"})}})),
      tool("list_meetings",
           "The user's recent meetings recorded by Velmo: id, title, date and whether there's a summary.",
           JSON::object({{"type", "object"},
                         {"properties", JSON::object({{"limit", JSON::object({{"type", "integer"},
                                                                              {"description", "Default 20."}})}})}})),
      tool("get_meeting", "One meeting's summary (decisions, action items) and transcript, by id from list_meetings.",
           JSON::object({{"type", "object"},
                         {"properties", JSON::object({{"id", JSON::object({{"type", "string"}})}})},
                         {"required", JSON::array({"id"})}})),
      tool("list_memory", "Facts the user asked Velmo to remember about them.",
           JSON::object({{"type", "object"}, {"properties", JSON::emptyObject()}})),
  };
}

// Writes all bytes; false when the reader is gone.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// --- Places -----------------------------------------------------------------------

VelmoMCPServer::Places VelmoMCPServer::userPlaces() {
  Places places;
  const std::string data = paths::appending(paths::xdgDataHome(), "Velmo");
  places.meetingsFolder = MeetingStore::directory();
  places.memoryFile = paths::appending(data, "Memory.json");
  places.historyFolder = HistoryStore::defaultDirectory();
  places.watchedFolders = [] {
    // Read as the settings model reads it: a list of texts, anything else none.
    return UserDefaults::standard().stringArray("watchedFolders").value_or(std::vector<std::string>{});
  };
  return places;
}

// --- The server ---------------------------------------------------------------------

VelmoMCPServer::VelmoMCPServer(Places places, Writer writer, QObject* parent)
    : QObject(parent), places_(std::move(places)), writer_(std::move(writer)), tools_(toolDefinitions()) {
  folders_ = std::make_unique<FolderIndex>(places_.watchedFolders);

  LocalSearch::Sources sources;
  sources.meetings = [this] {
    std::lock_guard lock(sourcesMutex_);
    return searchMeetings_;
  };
  sources.memory = [this] {
    std::lock_guard lock(sourcesMutex_);
    return searchFacts_ ? *searchFacts_ : std::vector<MemoryItem>{};
  };
  FolderIndex* folders = folders_.get();
  sources.passages = [folders] { return folders->snapshot(); };
  sources.folderVersion = [folders] { return folders->version(); };
  sources.chats = LocalSearch::historyChats(places_.historyFolder);
  // No file search: the server never looks through the user's home folder.
  search_ = std::make_unique<LocalSearch>(std::move(sources), nullptr, meaning::defaultEmbedder(),
                                          paths::homeDirectory());

  worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

VelmoMCPServer::~VelmoMCPServer() {
  // The worker first: it uses the search and the caches.
  worker_.request_stop();
  queueChanged_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void VelmoMCPServer::start() { folders_->refresh(); }

void VelmoMCPServer::write(const JSON& message, const std::shared_ptr<Batch>& batch) {
  if (batch) {
    batch->answers.push_back(message);
    return;
  }
  std::string line;
  try {
    line = message.encodedOrThrow();
  } catch (const JSONError&) {
    return;  // a message that cannot be encoded is not sent
  }
  line += '\n';
  if (writer_) writer_(line);
}

void VelmoMCPServer::reply(const JSON& id, JSON result, const std::shared_ptr<Batch>& batch) {
  write(JSON::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}), batch);
}

void VelmoMCPServer::error(const JSON& id, int code, const std::string& message, const std::shared_ptr<Batch>& batch) {
  write(JSON::object({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"error", JSON::object({{"code", code}, {"message", message}})}}),
        batch);
}

void VelmoMCPServer::settle(const std::shared_ptr<Batch>& batch) {
  if (--batch->waiting > 0) return;
  // A batch of notifications alone gets no answer at all.
  if (!batch->answers.empty()) write(JSON(std::move(batch->answers)));
}

void VelmoMCPServer::handle(std::string_view input) {
  if (input.ends_with('\r')) input.remove_suffix(1);
  // A blank line carries no message at all.
  if (input.find_first_not_of(" \t") == std::string_view::npos) return;
  JSON message;
  try {
    // Text that is not UTF-8 is read with replacement characters, as any
    // other text the app takes in.
    message = text::isValidUTF8(input) ? JSON::parse(input) : JSON::parse(text::decodeUTF8Lossy(input));
  } catch (const JSONError&) {
    error(JSON(), parseErrorCode, "Parse error");
    return;
  }
  // Batches belong to the one version that has them.
  if (const JSON::Array* messages = message.array(); messages && !messages->empty() && protocolVersion_ == "2025-03-26") {
    handleBatch(*messages);
    return;
  }
  // A batch otherwise, or a value that is no message.
  if (!message.isObject()) {
    error(JSON(), invalidRequestCode, "Invalid Request");
    return;
  }
  handleMessage(message, nullptr);
}

void VelmoMCPServer::handleBatch(const JSON::Array& messages) {
  auto batch = std::make_shared<Batch>();
  for (const JSON& message : messages) {
    if (message.isObject()) {
      handleMessage(message, batch);
    } else {
      error(JSON(), invalidRequestCode, "Invalid Request", batch);
    }
  }
  settle(batch);
}

void VelmoMCPServer::handleMessage(const JSON& message, const std::shared_ptr<Batch>& batch) {
  const JSON* method = message.find("method");
  const JSON* found = message.find("id");
  // A reply of the client's own to nothing the server asked: no answer.
  if (method == nullptr && (message.find("result") != nullptr || message.find("error") != nullptr)) return;
  // A request is named by a text or a number; "id": null names none.
  const bool named = found != nullptr && (found->isString() || found->isNumber());
  if (method == nullptr || !method->isString() || (found != nullptr && !named)) {
    error(named ? *found : JSON(), invalidRequestCode, "Invalid Request", batch);
    return;
  }
  const std::string& name = *method->string();
  const JSON& params = message["params"];
  if (found == nullptr) {
    // A notification.
    if (name == "notifications/cancelled") cancel(params["requestId"]);
    return;
  }
  const JSON id = *found;

  if (name == "initialize") {
    // The version the client asked for when the server speaks it, else the
    // newest it speaks; the client decides whether it can go on with that.
    const JSON& requested = params["protocolVersion"];
    const bool spoken =
        requested.isString() && std::find(protocolVersions.begin(), protocolVersions.end(), *requested.string()) !=
                                    protocolVersions.end();
    protocolVersion_ = spoken ? *requested.string() : std::string(protocolVersions.front());
    reply(id,
          JSON::object({
              {"protocolVersion", protocolVersion_},
              {"capabilities", JSON::object({{"tools", JSON::emptyObject()}})},
              {"serverInfo", JSON::object({{"name", "velmo"}, {"version", "0.1"}})},
              {"instructions",
               "Velmo is the user's desktop assistant. Search it for what was said in meetings, earlier chats, "
               "and facts the user saved."},
          }),
          batch);
  } else if (name == "ping") {
    reply(id, JSON::emptyObject(), batch);
  } else if (name == "tools/list") {
    reply(id, JSON::object({{"tools", JSON(JSON::Array(tools_))}}), batch);
  } else if (name == "tools/call") {
    const JSON& toolName = params["name"];
    const JSON* arguments = params.find("arguments");
    if (batch) ++batch->waiting;
    enqueue({id, toolName.isString() ? *toolName.string() : std::string(),
             arguments ? *arguments : JSON::emptyObject(), batch, std::make_shared<std::stop_source>()});
  } else {
    error(id, methodNotFoundCode, "Unknown method " + name + ".", batch);
  }
}

void VelmoMCPServer::enqueue(Call call) {
  ++pending_;
  calls_.emplace(call.id.encodedString(), call.stop);
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(call));
  }
  queueChanged_.notify_all();
}

void VelmoMCPServer::cancel(const JSON& id) {
  // Ids are told apart by their exact text: a number beyond 2^53 too.
  if (!id.isString() && !id.isNumber()) return;
  const auto [first, last] = calls_.equal_range(id.encodedString());
  for (auto it = first; it != last; ++it) it->second->request_stop();
}

void VelmoMCPServer::answer(const Call& call, const std::optional<std::string>& text, bool isError) {
  for (auto [it, last] = calls_.equal_range(call.id.encodedString()); it != last; ++it) {
    if (it->second == call.stop) {
      calls_.erase(it);
      break;
    }
  }
  // A cancelled call is never answered, whatever it came to.
  if (text && !call.stop->stop_requested()) {
    JSON result = JSON::object({{"content", JSON::array({JSON::object({{"type", "text"}, {"text", *text}})})}});
    if (isError) result.set("isError", true);
    reply(call.id, std::move(result), call.batch);
  }
  if (call.batch) settle(call.batch);
  if (pending_ > 0 && --pending_ == 0) emit callsFinished();
}

void VelmoMCPServer::work(std::stop_token stop) {
  for (;;) {
    Call next;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (stop.stop_requested()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    std::optional<std::string> text;
    bool isError = false;
    {
      // The server going away stops the call too.
      const std::stop_callback forward(stop, [source = next.stop] { source->request_stop(); });
      const std::stop_token callStop = next.stop->get_token();
      try {
        // A call cancelled while it waited is not run at all.
        if (!callStop.stop_requested()) text = call(next.name, next.arguments, callStop);
      } catch (const CancellationError&) {
        if (stop.stop_requested()) return;  // the server is going away: no reply
      } catch (const std::exception& error) {
        text = error.what();
        isError = true;
      }
    }
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(
        this, [this, next = std::move(next), text = std::move(text), isError] { answer(next, text, isError); },
        Qt::QueuedConnection);
  }
}

// --- Tools ---------------------------------------------------------------------------

std::string VelmoMCPServer::call(const std::string& name, const JSON& arguments, std::stop_token stop) {
  if (name == "search_velmo") return searchVelmo(arguments, stop);
  if (name == "list_meetings") return listMeetings(arguments);
  if (name == "get_meeting") return getMeeting(arguments);
  if (name == "list_memory") return listMemory();
  throw ToolFailure("Unknown tool " + name + ".");
}

std::string VelmoMCPServer::searchVelmo(const JSON& arguments, std::stop_token stop) {
  const JSON& query = arguments["query"];
  if (!query.isString()) throw ToolFailure("Needs a query.");
  {
    // The search reads these on the main thread: hand it what is on disk now.
    auto meetingList = meetings();
    auto factList = facts();
    std::lock_guard lock(sourcesMutex_);
    searchMeetings_ = std::move(meetingList);
    searchFacts_ = std::move(factList);
  }
  const LocalSearch::Results results = search_->searchFromWorker(*query.string(), false, stop);
  if (results.empty()) return "Nothing found for \u201C" + *query.string() + "\u201D.";
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < results.size() && i < searchResultLimit; ++i) {
    const SearchResult& r = results[i];
    blocks.push_back("[" + std::string(label(r.kind)) + "] " + r.title + " \u2014 " + r.detail + "\n" + r.snippet);
  }
  return text::join(blocks, "\n\n");
}

std::string VelmoMCPServer::listMeetings(const JSON& arguments) {
  int limit = defaultMeetingLimit;
  if (std::optional<double> number = arguments["limit"].number()) {
    // Truncated toward zero, then held within 1...100 (also far beyond the
    // integer range).
    const double whole = std::trunc(*number);
    limit = whole >= largestMeetingLimit ? largestMeetingLimit : whole < 2 ? 1 : static_cast<int>(whole);
  }
  const auto loaded = meetings();
  std::vector<const Meeting*> list;
  list.reserve(loaded->size());
  for (const Meeting& meeting : *loaded) list.push_back(&meeting);
  std::stable_sort(list.begin(), list.end(),
                   [](const Meeting* a, const Meeting* b) { return a->startedAt > b->startedAt; });
  if (list.empty()) return "No meetings yet.";
  if (list.size() > static_cast<std::size_t>(limit)) list.resize(static_cast<std::size_t>(limit));
  DateWriter date(icu::DateFormat::kMedium, icu::DateFormat::kShort);
  std::vector<std::string> lines;
  for (const Meeting* meeting : list) {
    std::string line = "[id: " + meeting->id + "] " + meeting->title + ", " + date(meeting->startedAt);
    if (meeting->summary) line += " \u00B7 summary";
    lines.push_back(std::move(line));
  }
  return text::join(lines, "\n");
}

std::string VelmoMCPServer::getMeeting(const JSON& arguments) {
  const JSON& given = arguments["id"];
  const std::optional<std::string> id = given.isString() ? uuid::parse(*given.string()) : std::nullopt;
  const auto list = meetings();
  const auto meeting = id ? std::find_if(list->begin(), list->end(), [&](const Meeting& m) { return m.id == *id; })
                          : list->end();
  if (meeting == list->end()) throw ToolFailure("No meeting with that id. Use list_meetings.");
  std::string text = "# " + meeting->title + "\n" +
                     DateWriter(icu::DateFormat::kFull, icu::DateFormat::kShort)(meeting->startedAt) +
                     "\n\n## Summary\n" + meeting->summary.value_or("(none)") + "\n\n## Transcript\n";
  bool first = true;
  for (const Meeting::Segment& segment : meeting->segments) {
    if (!first) text += '\n';
    first = false;
    text += segment.speaker == Meeting::Speaker::you ? "You" : "Others";
    text += ": ";
    text += segment.text;
  }
  return text::graphemeCount(text) > meetingTextLimit ? text::graphemePrefix(text, meetingTextLimit) : text;
}

std::string VelmoMCPServer::listMemory() {
  const auto list = facts();
  if (list->empty()) return "Nothing saved.";
  std::vector<std::string> lines;
  for (const MemoryItem& item : *list) lines.push_back("- " + item.text);
  return text::join(lines, "\n");
}

// --- Reading from disk (worker thread) --------------------------------------------

// The app may change these files while the server runs: each call reads them
// again when they changed.
std::shared_ptr<const std::vector<Meeting>> VelmoMCPServer::meetings() {
  bool settled = true;
  std::string stamp = folderStamp(places_.meetingsFolder, settled);
  if (meetingFiles_.value && meetingFiles_.stamp == stamp) return meetingFiles_.value;
  meetingFiles_.value = std::make_shared<const std::vector<Meeting>>(MeetingStore::load(places_.meetingsFolder));
  meetingFiles_.stamp = settled ? std::optional<std::string>(std::move(stamp)) : std::nullopt;
  return meetingFiles_.value;
}

std::shared_ptr<const std::vector<MemoryItem>> VelmoMCPServer::facts() {
  bool settled = true;
  std::string stamp = fileStamp(places_.memoryFile, settled);
  if (memoryFile_.value && memoryFile_.stamp == stamp) return memoryFile_.value;
  std::vector<MemoryItem> items;
  if (stamp != "-") {
    try {
      items = StoreFile::read(places_.memoryFile, memory::largestFile, memory::decode)
                  .value_or(std::vector<MemoryItem>{});
    } catch (const std::exception&) {
      items.clear();  // an unreadable memory reads as none; the app keeps the file
    }
  }
  memoryFile_.value = std::make_shared<const std::vector<MemoryItem>>(std::move(items));
  memoryFile_.stamp = settled ? std::optional<std::string>(std::move(stamp)) : std::nullopt;
  return memoryFile_.value;
}

// --- The mode -------------------------------------------------------------------------

int VelmoMCPServer::takeStandardOutput() {
  const int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol < 0) return -1;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(protocol);
    return -1;
  }
  return protocol;
}

bool VelmoMCPServer::readLines(int fd, std::size_t limit, const std::function<void(std::string)>& line,
                               const std::function<void()>& read) {
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', std::max(start, scanned))) != std::string::npos; start = end + 1) {
      if (end - start > limit) {
        if (read) read();
        return false;
      }
      line(buffer.substr(start, end - start));
    }
    if (read) read();
    buffer.erase(0, start);
    scanned = buffer.size();
    // What follows a line cut short is no message either: the session ends.
    if (buffer.size() > limit) return false;
  }
  if (!buffer.empty()) {
    line(std::move(buffer));
    if (read) read();
  }
  return true;
}

int VelmoMCPServer::run(int protocolOutput) {
  process::ignoreSIGPIPE();
  const int output = protocolOutput >= 0 ? protocolOutput : STDOUT_FILENO;
  QCoreApplication* app = QCoreApplication::instance();
  int status = 0;
  {
    VelmoMCPServer server(userPlaces(), [output](std::string_view line) {
      // A client that stopped reading loses its replies, nothing more.
      writeAll(output, line);
    });
    server.start();

    bool inputEnded = false;
    auto finish = [&] {
      if (inputEnded && server.pendingCalls() == 0) QCoreApplication::exit(0);
    };
    QObject::connect(&server, &VelmoMCPServer::callsFinished, &server, finish);

    // Lines are handed over in input order, those of one read together: a
    // cancellation written with its call is handled before the call can be
    // answered. The end of input comes after the last of them.
    std::jthread reader([&server, &inputEnded, &finish] {
      std::vector<std::string> lines;
      const bool whole = readLines(
          STDIN_FILENO, lineLimit, [&lines](std::string line) { lines.push_back(std::move(line)); },
          [&server, &lines] {
            if (lines.empty()) return;
            QMetaObject::invokeMethod(
                &server,
                [&server, lines = std::move(lines)] {
                  for (const std::string& line : lines) server.handle(line);
                },
                Qt::QueuedConnection);
            lines.clear();
          });
      if (!whole) {
        logLine("A message on standard input is larger than " + std::to_string(lineLimit / 1'000'000) +
                " MB; the MCP session ends.");
      }
      QMetaObject::invokeMethod(
          &server,
          [&inputEnded, &finish, &server, whole] {
            if (!whole) {
              QCoreApplication::exit(1);
              return;
            }
            inputEnded = true;
            if (server.pendingCalls() > 0) {
              // Calls still running are answered, within a limit.
              QTimer::singleShot(std::chrono::seconds(finishingLimit), &server, [] { QCoreApplication::exit(0); });
            }
            finish();
          },
          Qt::QueuedConnection);
    });

    status = app ? app->exec() : 1;
    // exec() returns only after the end of input, so the reader has ended.
    reader.join();
  }
  UserDefaults::standard().flush();
  return status;
}

}  // namespace velmo
