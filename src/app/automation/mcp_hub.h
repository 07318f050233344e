// MCPHub: the app side of the user's MCP tool servers. It starts an enabled
// server only when something needs it (a question that assembles its tools,
// the Connections page's switch, a save in its editor), keeps one connected
// client per running server with the tools it listed, publishes a status per
// server, leaves a failed server alone for questions during 300 seconds, and
// stops servers when asked and at quit. A local server whose process ends on
// its own (a crash) is dropped at once: its row shows why, and the next
// question starts it again, after a wait that grows when it keeps ending. A
// server that says its tool list changed has it read again. At a stop (and
// so at quit) a local server's whole process group is told to end at once,
// before the stop itself runs in the background.
//
// A GUI-thread object: its state is read and changed on the GUI thread only,
// and no call waits. The keyring read, the launch, the client's start (20
// seconds at most), tool calls and every stop run on threads of their own;
// their results come back as queued calls. A stopped client is closed in the
// background (a server's process may take seconds to end), so neither stop(),
// restart() nor stopAll() waits for it.
//
// How the orb session gets the tools of a question (only while at least one
// configured server is enabled): on the GUI thread
//     MCPHub::shared().agentTools([](MCPHub::Tools tools) { ... });
// whose callback runs later on the GUI thread, once the starts it needed are
// over; on a worker thread (the agent's) waitForAgentTools(stop) returns the
// same list. The tools keep their server's client alive, so a run that holds
// them can still call them after the hub stopped that server.
//
// The import of other apps' server lists (available(), importServers()) is
// static and does not touch the running servers.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/agent_tool.h"
#include "core/mcp.h"
#include "core/mcp_config.h"

namespace velmo {

class AppSettings;
class HTTPSession;

class MCPHub : public QObject {
  Q_OBJECT

 public:
  using Tools = std::vector<std::shared_ptr<const AgentTool>>;
  using Clock = std::chrono::steady_clock;
  using Environment = std::map<std::string, std::string>;

  // The longest a server's start (initialisation and tool list) may take.
  static constexpr std::chrono::seconds startLimit{20};
  // After a failed start, questions leave the server alone this long.
  static constexpr std::chrono::seconds retryPause{300};
  // A server that ended on its own is started again by the next question;
  // when it ends again within crashWindow of its last end, questions wait
  // crashPause, then twice as long at each further end, at most retryPause.
  static constexpr std::chrono::seconds crashPause{15};
  static constexpr std::chrono::minutes crashWindow{10};

  // What the hub knows of one server in this run.
  struct Status {
    enum class Kind { ready, failed, off, starting };
    Kind kind = Kind::off;
    int tools = 0;        // ready: the number of tools the server listed
    std::string message;  // failed (its start, or the running server): the sentence for the user
    int leftOut = 0;      // ready: how many of its tools the last question had no room for

    static Status ready(int tools, int leftOut = 0) { return {Kind::ready, tools, {}, leftOut}; }
    static Status failed(std::string message) { return {Kind::failed, 0, std::move(message), 0}; }
    static Status off() { return {Kind::off, 0, {}, 0}; }
    static Status starting() { return {Kind::starting, 0, {}, 0}; }
    friend bool operator==(const Status&, const Status&) = default;
  };

  // What the hub reads from the rest of the app.
  struct Services {
    // The configured servers, read on the GUI thread.
    std::function<std::vector<MCPServerConfig>()> servers;
    // A server's environment variables (or HTTP headers) by its id, read on
    // a worker thread; empty when there are none.
    std::function<Environment(const std::string& serverID)> environment;
    // Now, for the pause after a failure.
    std::function<Clock::time_point()> now;
    std::chrono::milliseconds startLimit = MCPHub::startLimit;
    std::shared_ptr<HTTPSession> session;
  };
  // The app's: AppSettings::shared().mcpServers(), the keyring, the steady
  // clock, 20 seconds and the shared HTTP session.
  static Services appServices();

  // The one hub of the app, on appServices(); made on first use and kept for
  // the whole run. It lives on the GUI thread whichever thread asks first.
  static MCPHub& shared();

  explicit MCPHub(Services services, QObject* parent = nullptr);
  // Servers still running are stopped in the background; starts still
  // running end on their own and their clients are stopped.
  ~MCPHub() override;

  // The state of each server touched in this run, by id. A server that is
  // missing was never started, stopped or failed in this run.
  const std::map<std::string, Status>& status() const { return status_; }
  std::optional<Status> status(const std::string& serverID) const;

  // The tools of every enabled server, in the order of the settings list and
  // within a server in the order it listed them, after starting the enabled
  // servers that have no client, did not fail to start in the last 300
  // seconds and are not waiting after ending on their own (side by side, at
  // most about 20 seconds in all). Never fails: a server that fails gives no
  // tools. `done` runs on the GUI thread, never inside this call.
  void agentTools(std::function<void(Tools)> done);
  // The same for a worker thread: waits for the list. A stop request ends
  // the wait with CancellationError. Throws std::logic_error on the hub's
  // own thread (it would wait for itself).
  Tools waitForAgentTools(std::stop_token stop = {});

  // Starts the server, or joins the start of it that is running; `done`
  // runs on the GUI thread once that start is over, whatever its outcome
  // (see status()). The pause after a failure does not apply here.
  void start(const MCPServerConfig& config, std::function<void()> done = {});
  // Stops the server (its status becomes off, also for an id never seen). A
  // start that is running goes on; its result is dropped.
  void stop(const std::string& serverID);
  // Stops the server and, when `config` is enabled, starts it again; the
  // waits after its failures and ends are forgotten. Callers that have just
  // changed the server's keyring entry call this once the change is written,
  // so the new start reads it.
  void restart(const MCPServerConfig& config);
  // Stops every connected server; servers without a client are left alone.
  void stopAll();
  // The server's own names of the tools of a running server; empty when it
  // is not running.
  std::vector<std::string> toolNames(const std::string& serverID) const;
  // The servers' tools the last question had no room for (a provider takes
  // only so many): each ready server's status counts its own among them.
  void noteLeftOut(const Tools& leftOut);

  // --- Import of other apps' server lists ---

  // One other app's configuration file.
  struct Source {
    std::string name;  // "Claude Desktop", "Cursor", "Claude Code", "VS Code"
    std::string path;  // absolute
  };
  // The four known files, in this order, at their places for this user.
  static std::vector<Source> sources();
  // The sources whose file exists.
  static std::vector<Source> available();

  struct ImportResult {
    int added = 0;
    // Set when the keyring refused a server's variables or headers: the
    // server was added all the same, without them.
    std::string keyringProblem;
    // Set when the file could not be read, or is not JSON: why, as a
    // sentence; nothing was added.
    std::string fileProblem;
  };
  // Adds the servers of the file at `path` whose names are not taken yet to
  // the settings' server list (enabled, not started), with their variables
  // or headers in the keyring under their new ids. The file is read and the
  // keyring written on a worker thread; `done` runs on the GUI thread. A file
  // that cannot be read or holds nothing usable adds nothing.
  static void importServers(const std::string& path, std::function<void(ImportResult)> done);
  static void importServers(const std::string& path, AppSettings& settings, std::function<void(ImportResult)> done);
  // The servers of one configuration file: its "mcpServers" object or, when
  // that gives none, its top-level "servers" object; servers without a name
  // are left out. Comments and trailing commas are read as the editors that
  // write these files read them. Throws JSONError when the file is not JSON
  // even so. Any thread.
  static std::vector<MCPServerConfig::Imported> readConfigFile(std::string_view bytes);

 signals:
  // After every change of status(), with the server it concerns.
  void statusChanged(const std::string& serverID);

 private:
  struct Link;
  struct Start;
  struct Running {
    std::string name;  // the server's name when it started
    std::shared_ptr<MCPClient> client;
    std::vector<MCPToolInfo> tools;
    std::uint64_t number = 0;  // tells this client's end from an earlier one's
    bool listing = false;      // its tool list is being read again
    bool listAgain = false;    // it changed again meanwhile
  };
  // The ends on its own of a server, in a row.
  struct Crashes {
    int count = 0;
    Clock::time_point last;
  };
  struct Outcome {
    std::shared_ptr<MCPClient> client;
    std::vector<MCPToolInfo> tools;
    std::optional<std::string> error;
  };

  void setStatus(const std::string& serverID, Status status);
  void finishStart(const std::string& serverID, Outcome outcome);
  // A running server's connection ended without a stop of ours.
  void serverEnded(const std::string& serverID, std::uint64_t number, const std::string& sentence);
  // A running server said its tool list changed: it is read again, in the
  // background; questions meanwhile get the list as it was.
  void toolsChanged(const std::string& serverID, std::uint64_t number);
  void finishListing(const std::string& serverID, std::uint64_t number,
                     std::optional<std::vector<MCPToolInfo>> tools, const std::string& failure);
  // Whether questions still leave a server that ended on its own alone.
  bool waitsAfterCrash(const std::string& serverID, Clock::time_point now) const;
  Tools collect(const std::vector<MCPServerConfig>& configs) const;
  static Outcome runStart(const MCPServerConfig& config, const Services& services);
  static void stopInBackground(std::shared_ptr<MCPClient> client);

  Services services_;
  std::shared_ptr<Link> link_;
  std::map<std::string, Status> status_;
  std::map<std::string, Running> running_;  // the clients and tools of the running servers
  std::map<std::string, std::shared_ptr<Start>> starting_;
  std::map<std::string, Clock::time_point> failedAt_;
  std::map<std::string, Crashes> crashes_;
  std::uint64_t nextNumber_ = 1;
};

}  // namespace velmo
