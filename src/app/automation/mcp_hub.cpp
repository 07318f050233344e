#include "app/automation/mcp_hub.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/foundation/app_settings.h"
#include "core/cancellation.h"
#include "core/file_io.h"
#include "core/http.h"
#include "core/json.h"
#include "core/log.h"
#include "core/mcp_http.h"
#include "core/mcp_stdio.h"
#include "core/paths.h"
#include "core/url.h"
#include "platform/keychain.h"

namespace velmo {

namespace {

// Runs `operation` on a thread of its own and gives its value, or throws its
// error, or throws the time-out when `limit` passes first. Exactly one of the
// two ends the wait; the operation is then asked to stop, and whatever it
// gives later is dropped.
template <class T>
T withTimeout(std::chrono::milliseconds limit, std::function<T(std::stop_token)> operation) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::stop_source stop;
  };
  auto state = std::make_shared<State>();
  std::thread([state, operation = std::move(operation)] {
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value = operation(state->stop.get_token());
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      if (state->done) return;
      state->done = true;
      state->value = std::move(value);
      state->error = error;
    }
    state->changed.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->changed.wait_for(lock, limit, [&] { return state->done; })) {
    state->done = true;
    lock.unlock();
    state->stop.request_stop();
    throw MCPError::timedOut("start");
  }
  if (state->error) std::rethrow_exception(state->error);
  return std::move(*state->value);
}

}  // namespace

// The way back from worker threads to the hub: a result is posted only while
// the hub exists, and Qt drops what is still queued when it goes.
struct MCPHub::Link {
  std::mutex mutex;
  MCPHub* hub = nullptr;

  // False when the hub is gone.
  bool post(std::function<void(MCPHub&)> work) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (hub == nullptr) return false;
    MCPHub* target = hub;
    QMetaObject::invokeMethod(
        target, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
    return true;
  }
};

// One running start of a server, and who waits for its end.
struct MCPHub::Start {
  std::vector<std::function<void()>> waiters;
};

MCPHub::Services MCPHub::appServices() {
  Services services;
  services.servers = [] { return AppSettings::shared().mcpServers(); };
  services.environment = [](const std::string& id) { return Keychain::mcpEnvironment(id); };
  services.now = [] { return Clock::now(); };
  services.startLimit = startLimit;
  services.session = HTTPSession::shared();
  return services;
}

MCPHub& MCPHub::shared() {
  // Never destroyed: threads that finish a start or a stop after the app's
  // last event may still look for it.
  static MCPHub* hub = [] {
    auto* made = new MCPHub(appServices());
    if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
    return made;
  }();
  return *hub;
}

MCPHub::MCPHub(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), link_(std::make_shared<Link>()) {
  link_->hub = this;
}

MCPHub::~MCPHub() {
  {
    const std::lock_guard<std::mutex> lock(link_->mutex);
    link_->hub = nullptr;
  }
  for (auto& [id, running] : running_) stopInBackground(std::move(running.client));
}

std::optional<MCPHub::Status> MCPHub::status(const std::string& serverID) const {
  auto it = status_.find(serverID);
  if (it == status_.end()) return std::nullopt;
  return it->second;
}

void MCPHub::setStatus(const std::string& serverID, Status status) {
  status_[serverID] = std::move(status);
  emit statusChanged(serverID);
}

void MCPHub::agentTools(std::function<void(Tools)> done) {
  std::vector<MCPServerConfig> enabled;
  for (MCPServerConfig& config : services_.servers()) {
    if (config.enabled) enabled.push_back(std::move(config));
  }

  struct Gathering {
    std::vector<MCPServerConfig> configs;
    std::function<void(Tools)> done;
    int pending = 0;
  };
  auto gathering = std::make_shared<Gathering>();
  gathering->configs = std::move(enabled);
  gathering->done = std::move(done);

  const Clock::time_point now = services_.now();
  std::vector<const MCPServerConfig*> toStart;
  for (const MCPServerConfig& config : gathering->configs) {
    if (running_.count(config.id) != 0) continue;
    auto failed = failedAt_.find(config.id);
    // A server that failed lately is neither started nor asked.
    if (failed != failedAt_.end() && now - failed->second <= retryPause) continue;
    if (waitsAfterCrash(config.id, now)) continue;
    toStart.push_back(&config);
  }

  QPointer<MCPHub> self(this);
  auto deliver = [self, gathering] {
    if (!self) return;
    Tools tools = self->collect(gathering->configs);
    if (gathering->done) gathering->done(std::move(tools));
  };
  if (toStart.empty()) {
    QTimer::singleShot(0, this, deliver);
    return;
  }
  gathering->pending = static_cast<int>(toStart.size());
  for (const MCPServerConfig* config : toStart) {
    start(*config, [gathering, deliver] {
      if (--gathering->pending == 0) deliver();
    });
  }
}

MCPHub::Tools MCPHub::collect(const std::vector<MCPServerConfig>& configs) const {
  Tools tools;
  // Two servers may give two tools the same qualified name; later ones are
  // numbered so every call reaches the tool the model meant.
  std::set<std::string> taken;
  for (const MCPServerConfig& config : configs) {
    auto it = running_.find(config.id);
    if (it == running_.end()) continue;
    for (MCPTool& tool : MCPTool::tools(it->second.name, it->second.tools, it->second.client, taken)) {
      tools.push_back(std::make_shared<const MCPTool>(std::move(tool)));
    }
  }
  return tools;
}

MCPHub::Tools MCPHub::waitForAgentTools(std::stop_token stop) {
  if (QThread::currentThread() == thread()) {
    throw std::logic_error("MCPHub::waitForAgentTools would wait for its own thread.");
  }
  auto promise = std::make_shared<std::promise<Tools>>();
  std::future<Tools> future = promise->get_future();
  link_->post([promise](MCPHub& hub) {
    hub.agentTools([promise](Tools tools) { promise->set_value(std::move(tools)); });
  });
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) throwIfCancelled(stop);
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The hub went away before it answered.
    return {};
  }
}

void MCPHub::start(const MCPServerConfig& config, std::function<void()> done) {
  if (auto it = starting_.find(config.id); it != starting_.end()) {
    if (done) it->second->waiters.push_back(std::move(done));
    return;
  }
  auto start = std::make_shared<Start>();
  if (done) start->waiters.push_back(std::move(done));
  starting_[config.id] = start;
  failedAt_.erase(config.id);
  setStatus(config.id, Status::starting());

  std::thread([link = link_, config, services = services_] {
    auto outcome = std::make_shared<Outcome>(runStart(config, services));
    const bool posted = link->post([id = config.id, outcome](MCPHub& hub) { hub.finishStart(id, std::move(*outcome)); });
    // The hub is gone: nobody else will stop this client.
    if (!posted && outcome->client) outcome->client->stop();
  }).detach();
}

MCPHub::Outcome MCPHub::runStart(const MCPServerConfig& config, const Services& services) {
  Outcome outcome;
  Environment environment;
  try {
    if (services.environment) environment = services.environment(config.id);
  } catch (const std::exception& e) {
    logLine(std::string("Couldn't read a tool server's settings from the keyring: ") + e.what());
  }

  std::unique_ptr<MCPTransport> transport;
  try {
    if (config.isRemote()) {
      if (!url::parse(config.url)) throw MCPError::server("That address isn't valid.");
      transport = std::make_unique<MCPHTTPTransport>(config.url, std::move(environment), services.session);
    } else {
      transport = std::make_unique<MCPStdioTransport>(config.command, config.arguments, environment);
    }
  } catch (const std::exception& e) {
    outcome.error = e.what();
    return outcome;
  }

  auto client = std::make_shared<MCPClient>(config.name, std::move(transport));
  try {
    outcome.tools = withTimeout<std::vector<MCPToolInfo>>(
        services.startLimit, [client](std::stop_token stop) { return client->start(std::move(stop)); });
    outcome.client = std::move(client);
  } catch (const std::exception& e) {
    outcome.error = e.what();
    // Ends the transport, and with it the waiting start and a local server's
    // process. In the background: closing a remote session may wait on a
    // server that does not answer, and the failure should show at once.
    stopInBackground(std::move(client));
  }
  return outcome;
}

void MCPHub::finishStart(const std::string& serverID, Outcome outcome) {
  std::shared_ptr<Start> start;
  if (auto it = starting_.find(serverID); it != starting_.end()) {
    start = std::move(it->second);
    starting_.erase(it);
  }
  auto current = status_.find(serverID);
  const bool stillStarting = current != status_.end() && current->second.kind == Status::Kind::starting;

  if (!outcome.error) {
    bool stillEnabled = false;
    for (const MCPServerConfig& config : services_.servers()) {
      if (config.id == serverID && config.enabled) stillEnabled = true;
    }
    if (stillStarting && stillEnabled && outcome.client) {
      const int count = static_cast<int>(outcome.tools.size());
      const std::uint64_t number = nextNumber_++;
      std::shared_ptr<MCPClient> client = outcome.client;
      running_[serverID] = Running{client->name(), std::move(outcome.client), std::move(outcome.tools), number};
      setStatus(serverID, Status::ready(count));
      // Asked only now that the client is kept: an end that came first is
      // told at once, and so reaches the kept client too.
      client->transport().whenEnded([link = link_, serverID, number](const std::string& sentence) {
        link->post([serverID, number, sentence](MCPHub& hub) { hub.serverEnded(serverID, number, sentence); });
      });
      client->whenToolsChange([link = link_, serverID, number] {
        link->post([serverID, number](MCPHub& hub) { hub.toolsChanged(serverID, number); });
      });
      // A change told while the start was still under way.
      if (client->toolsChanged()) toolsChanged(serverID, number);
    } else {
      // Stopped, restarted, switched off or deleted while it started.
      stopInBackground(std::move(outcome.client));
      // Switched off or deleted without a stop: no "Starting…" forever.
      if (stillStarting) setStatus(serverID, Status::off());
    }
  } else if (stillStarting) {
    failedAt_[serverID] = services_.now();
    setStatus(serverID, Status::failed(*outcome.error));
  }
  // A failure of a start that was stopped meanwhile leaves the status as the
  // stop set it: the server waits for its next start, not out a pause.

  if (start) {
    for (auto& waiter : start->waiters) {
      if (waiter) waiter();
    }
  }
}

void MCPHub::serverEnded(const std::string& serverID, std::uint64_t number, const std::string& sentence) {
  auto it = running_.find(serverID);
  // Stopped by the hub (stop, restart, stopAll), or a client of an earlier start.
  if (it == running_.end() || it->second.number != number) return;
  logLine("The tool server \u201C" + it->second.name + "\u201D ended: " + sentence);
  // The stop ends whatever the server's process left running in its group.
  stopInBackground(std::move(it->second.client));
  running_.erase(it);
  const Clock::time_point now = services_.now();
  Crashes& crashes = crashes_[serverID];
  crashes.count = crashes.count > 0 && now - crashes.last <= crashWindow ? crashes.count + 1 : 1;
  crashes.last = now;
  setStatus(serverID, Status::failed(sentence));
}

void MCPHub::toolsChanged(const std::string& serverID, std::uint64_t number) {
  auto it = running_.find(serverID);
  if (it == running_.end() || it->second.number != number) return;
  Running& running = it->second;
  if (running.listing) {
    running.listAgain = true;
    return;
  }
  running.listing = true;
  std::thread([link = link_, serverID, number, client = running.client, limit = services_.startLimit] {
    std::optional<std::vector<MCPToolInfo>> tools;
    std::string failure;
    try {
      tools = withTimeout<std::vector<MCPToolInfo>>(
          limit, [client](std::stop_token stop) { return client->listTools(std::move(stop)); });
    } catch (const std::exception& e) {
      failure = e.what();
    }
    link->post([serverID, number, tools = std::move(tools), failure](MCPHub& hub) mutable {
      hub.finishListing(serverID, number, std::move(tools), failure);
    });
  }).detach();
}

void MCPHub::finishListing(const std::string& serverID, std::uint64_t number,
                           std::optional<std::vector<MCPToolInfo>> tools, const std::string& failure) {
  auto it = running_.find(serverID);
  if (it == running_.end() || it->second.number != number) return;
  Running& running = it->second;
  running.listing = false;
  if (tools) {
    const int count = static_cast<int>(tools->size());
    running.tools = std::move(*tools);
    setStatus(serverID, Status::ready(count));
  } else {
    // The tools it listed before stay until its next start.
    logLine("The tool server \u201C" + running.name + "\u201D changed its tools, but they couldn't be read: " + failure);
  }
  if (std::exchange(running.listAgain, false)) toolsChanged(serverID, number);
}

void MCPHub::noteLeftOut(const Tools& leftOut) {
  std::vector<std::string> changed;
  for (const auto& [id, running] : running_) {
    int count = 0;
    for (const auto& tool : leftOut) {
      const auto* serverTool = dynamic_cast<const MCPTool*>(tool.get());
      if (serverTool != nullptr && serverTool->client() == running.client) ++count;
    }
    auto status = status_.find(id);
    if (status == status_.end() || status->second.kind != Status::Kind::ready || status->second.leftOut == count)
      continue;
    status->second.leftOut = count;
    changed.push_back(id);
  }
  for (const std::string& id : changed) emit statusChanged(id);
}

bool MCPHub::waitsAfterCrash(const std::string& serverID, Clock::time_point now) const {
  auto it = crashes_.find(serverID);
  if (it == crashes_.end() || it->second.count < 2) return false;
  Clock::duration wait = crashPause;
  for (int n = 2; n < it->second.count && wait < retryPause; ++n) wait *= 2;
  return now - it->second.last < std::min<Clock::duration>(wait, retryPause);
}

void MCPHub::stopInBackground(std::shared_ptr<MCPClient> client) {
  if (!client) return;
  // The signal goes at once: at quit the app may be gone before the
  // background stop runs, and the server's helpers should not outlive it.
  client->transport().hangUp();
  std::thread([client = std::move(client)] { client->stop(); }).detach();
}

void MCPHub::stop(const std::string& serverID) {
  if (auto it = running_.find(serverID); it != running_.end()) {
    stopInBackground(std::move(it->second.client));
    running_.erase(it);
  }
  setStatus(serverID, Status::off());
}

void MCPHub::restart(const MCPServerConfig& config) {
  stop(config.id);
  failedAt_.erase(config.id);
  crashes_.erase(config.id);
  if (config.enabled) start(config);
}

void MCPHub::stopAll() {
  std::vector<std::string> ids;
  for (auto& [id, running] : running_) {
    stopInBackground(std::move(running.client));
    ids.push_back(id);
  }
  running_.clear();
  for (const std::string& id : ids) setStatus(id, Status::off());
}

std::vector<std::string> MCPHub::toolNames(const std::string& serverID) const {
  std::vector<std::string> names;
  auto it = running_.find(serverID);
  if (it == running_.end()) return names;
  for (const MCPToolInfo& info : it->second.tools) names.push_back(info.name);
  return names;
}

// --- Import ------------------------------------------------------------------

std::vector<MCPHub::Source> MCPHub::sources() {
  const std::string home = paths::homeDirectory();
  const std::string config = paths::xdgConfigHome();
  return {
      {"Claude Desktop", paths::appending(config, "Claude/claude_desktop_config.json")},
      {"Cursor", paths::appending(home, ".cursor/mcp.json")},
      {"Claude Code", paths::appending(home, ".claude.json")},
      {"VS Code", paths::appending(config, "Code/User/mcp.json")},
  };
}

std::vector<MCPHub::Source> MCPHub::available() {
  std::vector<Source> found;
  for (Source& source : sources()) {
    std::error_code error;
    if (std::filesystem::exists(source.path, error)) found.push_back(std::move(source));
  }
  return found;
}

std::vector<MCPServerConfig::Imported> MCPHub::readConfigFile(std::string_view bytes) {
  // Read as the editors that keep these files read them, comments and all.
  const JSON root = JSON::parseWithComments(bytes);
  std::vector<MCPServerConfig::Imported> servers;
  if (!root.isObject()) return servers;
  auto named = [](std::vector<MCPServerConfig::Imported> list) {
    // A server needs a name: its row and its tools are called by it.
    std::erase_if(list, [](const MCPServerConfig::Imported& server) { return server.config.name.empty(); });
    return list;
  };
  servers = named(MCPServerConfig::parse(root.encodedString()));
  if (!servers.empty()) return servers;
  // Some apps name the list "servers". Its object is read as it stands: a
  // value that happens to be "servers" elsewhere in the file stays as it is.
  const JSON* list = root.find("servers");
  if (list == nullptr || !list->isObject()) return servers;
  return named(MCPServerConfig::parse(JSON::object({{"mcpServers", *list}}).encodedString()));
}

void MCPHub::importServers(const std::string& path, std::function<void(ImportResult)> done) {
  importServers(path, AppSettings::shared(), std::move(done));
}

namespace {

// Runs `work` on the GUI thread, later.
void onGUIThread(std::function<void()> work) {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  }
}

std::set<std::string> namesOf(const std::vector<MCPServerConfig>& servers) {
  std::set<std::string> names;
  for (const MCPServerConfig& server : servers) names.insert(server.name);
  return names;
}

}  // namespace

void MCPHub::importServers(const std::string& path, AppSettings& settings, std::function<void(ImportResult)> done) {
  using Imported = std::vector<MCPServerConfig::Imported>;
  QPointer<AppSettings> target(&settings);
  auto finish = [done](ImportResult result) {
    if (done) done(std::move(result));
  };

  // 1. Read the file (it may be large) on a worker.
  std::thread([path, target, finish] {
    Imported parsed;
    std::string problem;
    try {
      // Another app's file: only a regular one of a bounded size, and a
      // pipe chosen by mistake does not hold the import.
      parsed = readConfigFile(file_io::readRegularFile(path, 64u << 20));
    } catch (const JSONError&) {
      problem = "The file \u201C" + path + "\u201D isn't valid JSON.";
    } catch (const std::exception& e) {
      problem = e.what();
    }
    // 2. Keep what is new, by name, against the list as it is now.
    onGUIThread([parsed = std::move(parsed), problem, target, finish]() mutable {
      if (!problem.empty()) return finish({0, {}, problem});
      if (!target) return finish({});
      const std::set<std::string> taken = namesOf(target->mcpServers());
      Imported fresh;
      for (auto& server : parsed) {
        if (taken.count(server.config.name) == 0) fresh.push_back(std::move(server));
      }
      if (fresh.empty()) return finish({});

      // 3. Keep their variables in the keyring before they are listed, so a
      // question right after the import starts them complete.
      std::thread([fresh = std::move(fresh), target, finish]() mutable {
        std::string problem;
        for (const auto& server : fresh) {
          if (server.environment.empty()) continue;
          const KeychainResult saved = Keychain::setMCPEnvironment(server.environment, server.config.id);
          if (!saved && problem.empty()) problem = saved.message;
        }
        // 4. Add them; a name taken meanwhile keeps the user's server.
        onGUIThread([fresh = std::move(fresh), target, finish, problem]() mutable {
          if (!target) return finish({});
          const std::set<std::string> takenNow = namesOf(target->mcpServers());
          std::vector<MCPServerConfig> list = target->mcpServers();
          std::vector<std::string> dropped;
          ImportResult result;
          result.keyringProblem = problem;
          for (auto& server : fresh) {
            if (takenNow.count(server.config.name) != 0) {
              if (!server.environment.empty()) dropped.push_back(server.config.id);
              continue;
            }
            list.push_back(std::move(server.config));
            ++result.added;
          }
          if (result.added > 0) target->setMcpServers(std::move(list));
          if (!dropped.empty()) {
            std::thread([dropped = std::move(dropped)] {
              for (const std::string& id : dropped) Keychain::setMCPEnvironment({}, id);
            }).detach();
          }
          finish(std::move(result));
        });
      }).detach();
    });
  }).detach();
}

}  // namespace velmo
