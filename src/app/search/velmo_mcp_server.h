// VelmoMCPServer: the executable started with "--mcp". Instead of the desktop
// app it serves the Model Context Protocol (JSON-RPC 2.0, one message per
// line) on standard input and output, so that other AI apps can read what the
// user keeps in Velmo: a search over meetings, chats, remembered facts and
// watched folders, the list of meetings, one meeting, and the remembered
// facts. Four read-only tools; nothing of the app's data is ever written.
//
// Threads: one reader thread only reads standard input and hands each line to
// the main thread, which handles the messages one at a time in input order
// and is the only writer of standard output. Tool calls run one after another
// on a worker thread of their own (the files are read there, never on the
// main thread), so a "ping" sent after a slow call is answered first. Needs a
// QCoreApplication and nothing of the GUI: no window, clipboard or tray code
// runs in this mode.
//
// Ids come back exactly as they came (a number beyond 2^53 too). A client
// that negotiated 2025-03-26, the one version with JSON-RPC batches, may send
// them: the answers to a batch come back together in one array. A call the
// client cancels (notifications/cancelled) is stopped, and never answered.
#pragma once

#include <QObject>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/meetings/meeting_store.h"
#include "core/json.h"
#include "core/memory.h"

namespace velmo {

class FolderIndex;
class LocalSearch;

class VelmoMCPServer : public QObject {
  Q_OBJECT

 public:
  static constexpr int defaultMeetingLimit = 20;
  static constexpr int largestMeetingLimit = 100;
  static constexpr std::size_t searchResultLimit = 10;
  static constexpr std::size_t meetingTextLimit = 40'000;  // characters
  // At the end of input, how long tool calls still running may take to be
  // answered before the process exits all the same.
  static constexpr int finishingLimit = 10;  // seconds
  // The protocol versions the server speaks, newest first.
  static constexpr std::array<std::string_view, 3> protocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
  // The longest line of standard input taken, in bytes, as the app's own
  // client takes from a server; a longer one ends the session.
  static constexpr std::size_t lineLimit = 64'000'000;
  // JSON-RPC error codes.
  static constexpr int parseErrorCode = -32700;
  static constexpr int invalidRequestCode = -32600;
  static constexpr int methodNotFoundCode = -32601;

  // Where the server reads the user's material.
  struct Places {
    std::string meetingsFolder;  // one JSON file per meeting
    std::string memoryFile;      // Memory.json
    std::string historyFolder;   // saved chats
    // The watched folders as the setting holds them (asked when the folder
    // index reads).
    std::function<std::vector<std::string>()> watchedFolders;
  };
  // The user's own places: the data folder, and the watched folders of the
  // user defaults (read without the settings model, which would write its
  // start-up changes from here).
  static Places userPlaces();

  // Writes one encoded message, "\n" included. Called on the main thread.
  using Writer = std::function<void(std::string_view line)>;

  // Moves the real standard output aside for the protocol and points file
  // descriptor 1 at standard error, so that nothing but protocol lines can
  // ever reach the client (a library that prints, a stray log). Returns the
  // descriptor of the protocol output (close-on-exec), or -1 when it could
  // not be moved (standard output is then used as it is). Call once, before
  // anything else of the process runs.
  static int takeStandardOutput();

  // The whole mode, on the user's places: starts a read of the watched
  // folders, serves standard input until it ends, answers the tool calls
  // still running (for at most `finishingLimit` seconds) and returns the
  // exit status, 0; 1 at once after a line longer than `lineLimit` (with a
  // line on standard error). `protocolOutput` is what takeStandardOutput() returned.
  // Needs a QCoreApplication; runs its event loop.
  static int run(int protocolOutput);
  // Reads `fd` to its end and hands over each line without its line feed (a
  // last line without one too), in order. False, at once, when a line is
  // longer than `limit` bytes: nothing of it is handed over. `read`, when
  // given, is called after the lines of each read are handed over.
  static bool readLines(int fd, std::size_t limit, const std::function<void(std::string)>& line,
                        const std::function<void()>& read = {});

  // A server on the given places that writes its replies through `writer`.
  // The folder index is not read until start().
  VelmoMCPServer(Places places, Writer writer, QObject* parent = nullptr);
  // Stops the tool worker, the search and the folder readers and waits for them.
  ~VelmoMCPServer() override;

  // The four tool definitions, in their order.
  const std::vector<JSON>& tools() const { return tools_; }

  // Starts the one read of the watched folders (in the background; the first
  // searches may see none of their passages yet).
  void start();
  // Handles one input line (its line feed removed). Main thread.
  void handle(std::string_view line);
  // Tool calls handed to the worker and not answered yet.
  std::size_t pendingCalls() const { return pending_; }

  // The folder index the server reads (tests wait for its first read).
  FolderIndex& folderIndex() { return *folders_; }

 signals:
  // The last pending tool call was answered.
  void callsFinished();

 private:
  // The answers to one batch, collected until the last one is in.
  struct Batch {
    JSON::Array answers;
    int waiting = 1;  // calls not answered yet, and the handling of the batch itself
  };
  struct Call {
    JSON id;
    std::string name;
    JSON arguments;
    std::shared_ptr<Batch> batch;
    // Requested when the client cancels the call (or the server goes away).
    std::shared_ptr<std::stop_source> stop;
  };
  // A file set read from disk again only when its files changed.
  template <class T>
  struct Cached {
    std::shared_ptr<const T> value;
    std::optional<std::string> stamp;  // of the files `value` was read from, when settled
  };

  // The text of one tool call, or throws ToolFailure with what the client is
  // told. On the tool worker: it blocks while it reads and searches.
  std::string call(const std::string& name, const JSON& arguments, std::stop_token stop);

  void handleMessage(const JSON& message, const std::shared_ptr<Batch>& batch);
  void handleBatch(const JSON::Array& messages);
  // Writes the message, or adds it to the batch's answers.
  void write(const JSON& message, const std::shared_ptr<Batch>& batch = nullptr);
  void reply(const JSON& id, JSON result, const std::shared_ptr<Batch>& batch = nullptr);
  void error(const JSON& id, int code, const std::string& message, const std::shared_ptr<Batch>& batch = nullptr);
  // One answer of the batch less to wait for; the last one sends them all.
  void settle(const std::shared_ptr<Batch>& batch);
  void enqueue(Call call);
  void cancel(const JSON& id);
  void work(std::stop_token stop);
  // `text` is nothing for a call that was cancelled.
  void answer(const Call& call, const std::optional<std::string>& text, bool isError);

  // Worker thread: the meetings and the facts as they are on disk now.
  std::shared_ptr<const std::vector<Meeting>> meetings();
  std::shared_ptr<const std::vector<MemoryItem>> facts();

  std::string searchVelmo(const JSON& arguments, std::stop_token stop);
  std::string listMeetings(const JSON& arguments);
  std::string getMeeting(const JSON& arguments);
  std::string listMemory();

  Places places_;
  Writer writer_;
  std::vector<JSON> tools_;
  std::size_t pending_ = 0;  // main thread
  std::string protocolVersion_;  // the last one "initialize" agreed on; main thread
  // The calls not answered yet, by their id's text; main thread.
  std::multimap<std::string, std::shared_ptr<std::stop_source>> calls_;

  // Worker-thread caches.
  Cached<std::vector<Meeting>> meetingFiles_;
  Cached<std::vector<MemoryItem>> memoryFile_;

  // What the search reads on the main thread: the worker's latest reads.
  std::mutex sourcesMutex_;
  std::shared_ptr<const std::vector<Meeting>> searchMeetings_;
  std::shared_ptr<const std::vector<MemoryItem>> searchFacts_;

  std::unique_ptr<FolderIndex> folders_;
  std::unique_ptr<LocalSearch> search_;

  std::mutex queueMutex_;
  std::condition_variable_any queueChanged_;
  std::deque<Call> queue_;
  std::jthread worker_;  // last: stopped and joined first
};

}  // namespace velmo
