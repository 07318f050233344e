#include "app/automation/mcp_hub.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/app_settings.h"
#include "core/cancellation.h"
#include "core/file_io.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "node_peers.h"
#include "process_probe.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Status = MCPHub::Status;
using Env = std::map<std::string, std::string>;

// Generous: a node server starts in well under a second, but CI machines are slow.
constexpr int waitLimit = 150000;

// The fixed tools of tests/peers/kit-server.mjs, in its order.
const std::vector<std::string> kitTools = {"echo", "slow_echo", "hang", "ping_client", "ask_roots",
                                           "ask_unsupported", "env", "args", "notify_first", "crash"};

class MCPHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = test::missingPeers();
    ASSERT_TRUE(missing.empty()) << missing;
    previousStore_ = Keychain::useStore(makeMemorySecretStore());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/hub-" + info->test_suite_name() + "-" + info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    hub_.reset();
    Keychain::useStore(previousStore_);
  }

  // Tests that are not about the start limit give node servers far longer
  // than the app's: on a loaded machine one took more than 20 s to answer.
  MCPHub& hub(std::chrono::milliseconds startLimit = std::chrono::minutes(2)) {
    MCPHub::Services services;
    services.servers = [this] { return servers_; };
    services.environment = [](const std::string& id) { return Keychain::mcpEnvironment(id); };
    services.now = [this] { return now_; };
    services.startLimit = startLimit;
    services.session = HTTPSession::shared();
    hub_ = std::make_unique<MCPHub>(services);
    return *hub_;
  }

  static MCPServerConfig server(std::string name, std::string command, std::vector<std::string> arguments,
                                bool enabled = true) {
    MCPServerConfig config;
    config.id = uuid::make();
    config.name = std::move(name);
    config.command = std::move(command);
    config.arguments = std::move(arguments);
    config.enabled = enabled;
    return config;
  }
  static MCPServerConfig remote(std::string name, std::string url) {
    MCPServerConfig config = server(std::move(name), "", {});
    config.url = std::move(url);
    return config;
  }
  // The kit server, started through sh so that every launch leaves its
  // process id in `launches`.
  static MCPServerConfig countedKit(std::string name, const std::string& launches) {
    return server(std::move(name), "/bin/sh",
                  {"-c", "echo $$ >> \"$0\"; exec \"$1\" \"$2\" stdio", launches, test::nodePath(),
                   test::peerFile("kit-server.mjs")});
  }
  // The kit server with arguments of its own (after "stdio"), counted the same way.
  static MCPServerConfig kitWith(std::string name, const std::string& launches, std::vector<std::string> more) {
    MCPServerConfig config = countedKit(std::move(name), launches);
    config.arguments[1] = "echo $$ >> \"$0\"; node=$1; script=$2; shift 2; exec \"$node\" \"$script\" stdio \"$@\"";
    for (std::string& argument : more) config.arguments.push_back(std::move(argument));
    return config;
  }
  // A server that never answers, counted through sh as well: node itself
  // may not have run a line yet when a short start limit ends it on a
  // loaded machine, and the launch would go unseen.
  static MCPServerConfig silent(std::string name, const std::string& launches) {
    return server(std::move(name), "/bin/sh",
                  {"-c", "echo $$ >> \"$0\"; exec \"$1\" \"$2\"", launches, test::nodePath(),
                   test::peerFile("silent-server.mjs")});
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  static std::vector<pid_t> launches(const std::string& path) {
    std::vector<pid_t> pids;
    std::ifstream in(path);
    long pid = 0;
    while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }
  static bool waitForLaunches(const std::string& path, std::size_t count) {
    return QTest::qWaitFor([&] { return launches(path).size() >= count; }, waitLimit);
  }
  static bool ended(pid_t pid) {
    return QTest::qWaitFor([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, waitLimit);
  }

  MCPHub::Tools tools() {
    std::optional<MCPHub::Tools> got;
    hub_->agentTools([&](MCPHub::Tools tools) { got = std::move(tools); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, waitLimit));
    return got.value_or(MCPHub::Tools{});
  }
  void startAndWait(const MCPServerConfig& config) {
    bool done = false;
    hub_->start(config, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitLimit));
  }
  std::optional<Status> statusOf(const MCPServerConfig& config) const { return hub_->status(config.id); }

  static std::vector<std::string> names(const MCPHub::Tools& tools) {
    std::vector<std::string> out;
    for (const auto& tool : tools) out.push_back(tool->name());
    return out;
  }
  static std::vector<std::string> qualified(const std::string& server, const std::vector<std::string>& tools) {
    std::vector<std::string> out;
    for (const std::string& tool : tools) out.push_back(server + "__" + tool);
    return out;
  }

  std::string dir_;
  std::vector<MCPServerConfig> servers_;
  MCPHub::Clock::time_point now_ = MCPHub::Clock::now();
  std::unique_ptr<MCPHub> hub_;
  std::shared_ptr<SecretStore> previousStore_;
};

// --- Starting servers for questions ------------------------------------------

TEST_F(MCPHubTest, TwoQuestionsAtOnceShareOneStart) {
  const std::string started = file("launches");
  servers_ = {countedKit("kit", started)};
  hub();

  std::optional<MCPHub::Tools> first;
  std::optional<MCPHub::Tools> second;
  hub_->agentTools([&](MCPHub::Tools tools) { first = std::move(tools); });
  hub_->agentTools([&](MCPHub::Tools tools) { second = std::move(tools); });
  EXPECT_FALSE(first || second) << "the tools were handed over inside the call";
  EXPECT_EQ(statusOf(servers_[0]), Status::starting());
  ASSERT_TRUE(QTest::qWaitFor([&] { return first && second; }, waitLimit));

  EXPECT_EQ(launches(started).size(), 1u);
  EXPECT_EQ(names(*first), qualified("kit", kitTools));
  EXPECT_EQ(names(*second), names(*first));
  const auto& a = dynamic_cast<const MCPTool&>(*first->front());
  const auto& b = dynamic_cast<const MCPTool&>(*second->front());
  EXPECT_EQ(a.client(), b.client());
  EXPECT_EQ(statusOf(servers_[0]), Status::ready(10));
  EXPECT_EQ(hub_->toolNames(servers_[0].id), kitTools);

  // A later question reuses the running server and its list.
  EXPECT_EQ(names(tools()), names(*first));
  EXPECT_EQ(launches(started).size(), 1u);

  // The tools work, and a read-only tool needs no approval.
  ToolContext context;
  context.workingDirectory = dir_;
  EXPECT_EQ(a.run(JSON::object({{"message", "hub"}}), context).text, "Echo: hub");
  EXPECT_FALSE(a.requiresApproval());
  EXPECT_TRUE(first->at(1)->requiresApproval());
}

TEST_F(MCPHubTest, ToolsFollowTheListOrderAndOnlyEnabledServersGiveThem) {
  const MCPServerConfig everything = server("Everything", test::nodePath(), {test::everythingServer(), "stdio"});
  const MCPServerConfig kit = countedKit("kit", file("kit"));
  const MCPServerConfig twin = countedKit("kit", file("twin"));
  const MCPServerConfig off = countedKit("off", file("off"));
  servers_ = {everything, kit, off, twin};
  servers_[2].enabled = false;
  hub();

  const std::vector<std::string> got = names(tools());
  const std::vector<std::string> everythingTools = hub_->toolNames(everything.id);
  ASSERT_FALSE(everythingTools.empty());
  std::vector<std::string> expected = qualified("Everything", everythingTools);
  for (const std::string& name : qualified("kit", kitTools)) expected.push_back(name);
  // A second server of the same name: its tools are numbered, not doubled.
  for (const std::string& name : qualified("kit", kitTools)) expected.push_back(name + "_2");
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(hub_->status(off.id)) << "a disabled server was started";
  EXPECT_TRUE(launches(file("off")).empty());

  // Switched off in the list while connected: no tools from it.
  servers_[0].enabled = false;
  std::vector<std::string> withoutFirst(expected.begin() + static_cast<long>(everythingTools.size()), expected.end());
  EXPECT_EQ(names(tools()), withoutFirst);
}

TEST_F(MCPHubTest, NothingEnabledGivesNoToolsLater) {
  servers_ = {countedKit("kit", file("kit"))};
  servers_[0].enabled = false;
  hub();
  bool called = false;
  hub_->agentTools([&](MCPHub::Tools tools) {
    called = true;
    EXPECT_TRUE(tools.empty());
  });
  EXPECT_FALSE(called);
  EXPECT_TRUE(QTest::qWaitFor([&] { return called; }, waitLimit));
  EXPECT_TRUE(hub_->status().empty());
}

TEST_F(MCPHubTest, WorkerThreadsWaitForTheTools) {
  servers_ = {countedKit("kit", file("kit"))};
  hub();
  auto fromWorker = std::async(std::launch::async, [&] { return hub_->waitForAgentTools(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return fromWorker.wait_for(0s) == std::future_status::ready; }, waitLimit));
  EXPECT_EQ(names(fromWorker.get()), qualified("kit", kitTools));

  EXPECT_THROW(hub_->waitForAgentTools(), std::logic_error);

  // A stop request ends the wait (here for a server that never answers).
  servers_ = {silent("silent", file("silent"))};
  hub(3000ms);
  std::stop_source stop;
  auto cancelled = std::async(std::launch::async, [&] { return hub_->waitForAgentTools(stop.get_token()); });
  stop.request_stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.wait_for(0s) == std::future_status::ready; }, waitLimit));
  EXPECT_THROW(cancelled.get(), CancellationError);
  // The start it asked for goes on to its end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(servers_[0]) && statusOf(servers_[0])->kind == Status::Kind::failed; },
                              waitLimit));
}

// --- Failures -------------------------------------------------------------------

TEST_F(MCPHubTest, FailedStartsSayWhy) {
  test::ReplayServer portal;
  portal.route("POST", "/mcp", test::Reply::bytes("<!DOCTYPE html><html><body>Sign in</body></html>", "text/html"));
  struct Case {
    const char* name;
    MCPServerConfig config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a command that isn't there", server("missing", "velmo-no-such-server", {}),
       "Couldn't find the command \u201Cvelmo-no-such-server\u201D. Install it, or give its full path."},
      {"an address that doesn't parse", remote("bad", "http://exa mple.com/mcp"), "That address isn't valid."},
      {"a lone line break is an address", remote("newline", "\n"), "That address isn't valid."},
      {"a server that ends at once", server("crash", "/bin/sh", {"-c", "echo 'no config' >&2; exit 3"}),
       "The tool server stopped: no config"},
      // A network's sign-in page where the server should answer.
      {"a web page", remote("portal", portal.baseURL() + "/mcp"), std::string(http_sentences::webPage)},
      {"a server that wants a token", remote("signin", ""), "The server wants you to sign in. Add its token as an Authorization header."},
  };
  test::NodeHTTPPeer peer(test::peerFile("kit-server.mjs"), {"http", "--token", "t0ken"});
  for (const Case& c : cases) servers_.push_back(c.config);
  servers_.back().url = peer.url("/mcp");
  hub();
  EXPECT_TRUE(tools().empty());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(statusOf(servers_[i]), Status::failed(cases[i].message));
    EXPECT_TRUE(hub_->toolNames(servers_[i].id).empty());
  }

  // The same server with its token in the keyring connects.
  ASSERT_TRUE(Keychain::setMCPEnvironment({{"Authorization", "Bearer t0ken"}}, servers_.back().id));
  startAndWait(servers_.back());
  EXPECT_EQ(statusOf(servers_.back()), Status::ready(10));
}

TEST_F(MCPHubTest, AFailedServerWaitsOutThePauseForQuestions) {
  const std::string started = file("launches");
  servers_ = {server("flaky", "/bin/sh", {"-c", "echo $$ >> \"$0\"; exit 3", started})};
  hub();
  EXPECT_TRUE(tools().empty());
  EXPECT_EQ(statusOf(servers_[0]), Status::failed("The tool server stopped."));
  EXPECT_EQ(launches(started).size(), 1u);

  now_ += MCPHub::retryPause;  // exactly 300 seconds later: still left alone
  EXPECT_TRUE(tools().empty());
  EXPECT_EQ(launches(started).size(), 1u);
  EXPECT_EQ(statusOf(servers_[0]), Status::failed("The tool server stopped."));

  now_ += 1s;  // more than 300 seconds: tried again
  EXPECT_TRUE(tools().empty());
  EXPECT_EQ(launches(started).size(), 2u);

  // The switch starts it at once, pause or not.
  startAndWait(servers_[0]);
  EXPECT_EQ(launches(started).size(), 3u);
  EXPECT_EQ(statusOf(servers_[0]), Status::failed("The tool server stopped."));

  // A restart forgets the failure: the next question tries again.
  hub_->restart(servers_[0]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(servers_[0])->kind == Status::Kind::failed; }, waitLimit));
  EXPECT_EQ(launches(started).size(), 4u);
}

TEST_F(MCPHubTest, AServerThatHangsAtStartHitsTheLimit) {
  EXPECT_EQ(MCPHub::startLimit, 20s);
  EXPECT_EQ(MCPHub::appServices().startLimit, 20s);
  EXPECT_EQ(MCPHub::retryPause, 300s);

  const std::string started = file("launches");
  // The working one is a kit server that already runs, over HTTP: its start
  // is two requests, not a node start, so the limit can be a few seconds,
  // and the silent one still hangs past the working one's start.
  test::NodeHTTPPeer kit(test::peerFile("kit-server.mjs"), {"http"});
  servers_ = {silent("silent", started), remote("kit", kit.url("/mcp"))};
  hub(5000ms);
  // The two start side by side: the working one is not held up.
  std::optional<MCPHub::Tools> got;
  hub_->agentTools([&](MCPHub::Tools tools) { got = std::move(tools); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(servers_[1]) == Status::ready(10); }, waitLimit));
  EXPECT_EQ(statusOf(servers_[0]), Status::starting());
  EXPECT_FALSE(got.has_value());
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, waitLimit));
  EXPECT_EQ(names(*got), qualified("kit", kitTools));
  EXPECT_EQ(statusOf(servers_[0]), Status::failed("The tool server didn't answer (start)."));
  ASSERT_EQ(launches(started).size(), 1u);
  EXPECT_TRUE(ended(launches(started)[0])) << "the silent server was left running";

  // Questions within the pause leave it alone.
  EXPECT_EQ(names(tools()), qualified("kit", kitTools));
  EXPECT_EQ(launches(started).size(), 1u);
}

// A local server whose process ends while it runs, in a call or killed from
// outside, is dropped at once: its row says why, its tools are gone, and the
// next question starts it again. One that keeps ending waits longer each time.
TEST_F(MCPHubTest, AServerThatEndsIsDroppedAndStartedAgainByTheNextQuestion) {
  EXPECT_EQ(MCPHub::crashPause, 15s);
  const std::string started = file("launches");
  servers_ = {countedKit("kit", started)};
  hub();
  ASSERT_EQ(names(tools()), qualified("kit", kitTools));
  ToolContext context;
  context.workingDirectory = dir_;
  auto toolNamed = [](const MCPHub::Tools& tools, const std::string& name) {
    for (const auto& tool : tools)
      if (tool->name() == name) return tool;
    return std::shared_ptr<const AgentTool>();
  };
  auto crashInACall = [&](const std::string& errorOutput) {
    const auto crash = toolNamed(tools(), "kit__crash");
    ASSERT_TRUE(crash);
    try {
      crash->run(JSON::object({{"stderr", errorOutput}}), context);
      ADD_FAILURE() << "the server answered instead of ending";
    } catch (const MCPError& e) {
      EXPECT_EQ(e.kind(), MCPError::Kind::closed);
    }
  };
  auto killOutright = [&] { ASSERT_EQ(::kill(launches(started).back(), SIGKILL), 0); };
  auto droppedWith = [&](const std::string& sentence) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusOf(servers_[0]) == Status::failed(sentence); }, waitLimit))
        << "still " << (statusOf(servers_[0]) ? static_cast<int>(statusOf(servers_[0])->kind) : -1);
    EXPECT_TRUE(hub_->toolNames(servers_[0].id).empty());
    EXPECT_TRUE(ended(launches(started).back()));
  };
  // A question starts it again: its tools work.
  auto startedAgainBy = [&](std::size_t launch) {
    const MCPHub::Tools got = tools();
    EXPECT_EQ(names(got), qualified("kit", kitTools));
    EXPECT_EQ(launches(started).size(), launch);
    EXPECT_EQ(statusOf(servers_[0]), Status::ready(10));
    const auto echo = toolNamed(got, "kit__echo");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->run(JSON::object({{"message", "back"}}), context).text, "Echo: back");
  };
  auto leftAlone = [&](std::size_t launchesSoFar) {
    EXPECT_TRUE(tools().empty());
    EXPECT_EQ(launches(started).size(), launchesSoFar);
  };

  // The first end: started again by the very next question.
  crashInACall("out of memory");
  droppedWith("The tool server stopped: out of memory");
  startedAgainBy(2);

  // Ending again soon after: questions wait 15 seconds, then 30.
  now_ += 1min;
  killOutright();
  droppedWith("The tool server stopped.");
  leftAlone(2);
  now_ += 14s;
  leftAlone(2);
  now_ += 1s;
  startedAgainBy(3);

  crashInACall("again");
  droppedWith("The tool server stopped: again");
  now_ += 29s;
  leftAlone(3);
  now_ += 1s;
  startedAgainBy(4);

  // An end long after the last one counts as a first end again.
  now_ += MCPHub::crashWindow + 1s;
  killOutright();
  droppedWith("The tool server stopped.");
  startedAgainBy(5);

  // A restart (a save in the editor) forgets the ends.
  crashInACall("once more");
  droppedWith("The tool server stopped: once more");
  EXPECT_TRUE(tools().empty()) << "a second end in a row waits";
  hub_->restart(servers_[0]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(servers_[0]) == Status::ready(10); }, waitLimit));
  EXPECT_EQ(launches(started).size(), 6u);
  crashInACall("after the restart");
  droppedWith("The tool server stopped: after the restart");
  startedAgainBy(7);

  // A stop of the hub's own is not an end: the server stays off.
  hub_->stop(servers_[0].id);
  EXPECT_TRUE(ended(launches(started).back()));
  // The end was told before the process was stopped: it is queued by now.
  QCoreApplication::processEvents();
  EXPECT_EQ(statusOf(servers_[0]), Status::off());
}

// A server that says its tool list changed has it read again: questions get
// the new tools, without a restart.
TEST_F(MCPHubTest, AChangedToolListIsReadAgain) {
  servers_ = {kitWith("kit", file("kit"), {"--extras"})};
  hub();
  const MCPHub::Tools before = tools();
  const auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  ASSERT_TRUE(has(names(before), "kit__echo"));
  ASSERT_EQ(statusOf(servers_[0]), Status::ready(16));
  for (const auto& tool : before) {
    if (tool->name() != "kit__change_tools") continue;
    ToolContext context;
    context.workingDirectory = dir_;
    // Said 30 times in a burst, as a chatty server may: read again until it holds.
    tool->run(JSON::object({{"add", JSON::array({"zeta", "eta"})}, {"remove", JSON::array({"echo"})}, {"notices", 30}}),
              context);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return has(hub_->toolNames(servers_[0].id), "zeta"); }, waitLimit));
  EXPECT_FALSE(has(hub_->toolNames(servers_[0].id), "echo"));
  EXPECT_EQ(statusOf(servers_[0]), Status::ready(17));
  const std::vector<std::string> after = names(tools());
  EXPECT_TRUE(has(after, "kit__zeta"));
  EXPECT_TRUE(has(after, "kit__eta"));
  EXPECT_FALSE(has(after, "kit__echo"));
  EXPECT_EQ(launches(file("kit")).size(), 1u) << "the server was started again";
}

// A server of resources or prompts alone (tools/list is no method there) is
// connected, with no tools, and not left alone as a failure.
TEST_F(MCPHubTest, AServerWithoutToolsIsReadyWithNone) {
  servers_ = {kitWith("resources", file("resources"), {"--no-tools"}), countedKit("kit", file("kit"))};
  hub();
  EXPECT_EQ(names(tools()), qualified("kit", kitTools));
  EXPECT_EQ(statusOf(servers_[0]), Status::ready(0));
  EXPECT_TRUE(hub_->toolNames(servers_[0].id).empty());
  EXPECT_EQ(launches(file("resources")).size(), 1u);
}

constexpr const char* kQuitChild = "VELMO_HUB_QUIT_CHILD";
// Where the child leaves the ids of its server and the server's helper: a
// file named after the test process, which the child knows as its parent.
std::string quitRecord(pid_t testProcess) {
  return fs::temp_directory_path().string() + "/velmo-hub-quit-" + std::to_string(testProcess);
}

// Run by the test below: a quit as the app makes it. The hub stops its
// servers and the process ends at once, with nothing waiting for the stops.
TEST_F(MCPHubTest, DISABLED_ChildQuitsRightAfterStoppingItsServers) {
  if (std::getenv(kQuitChild) == nullptr) GTEST_SKIP() << "run by TheAppsQuitEndsEveryServersProcessGroup";
  servers_ = {kitWith("kit", file("kit"), {"--extras"})};
  hub();
  std::string helper;
  for (const auto& tool : tools()) {
    if (tool->name() != "kit__spawn_helper") continue;
    ToolContext context;
    context.workingDirectory = dir_;
    helper = tool->run(JSON::emptyObject(), context).text;
  }
  std::ofstream(quitRecord(::getppid())) << launches(file("kit")).at(0) << "\n" << helper << "\n";
  hub_->stopAll();
  std::_Exit(0);
}

TEST_F(MCPHubTest, TheAppsQuitEndsEveryServersProcessGroup) {
  const std::string record = quitRecord(::getpid());
  fs::remove(record);
  const int status = test::runOwnTestAsChild("MCPHubTest.DISABLED_ChildQuitsRightAfterStoppingItsServers", kQuitChild);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<pid_t> pids = launches(record);  // the server, then its helper
  fs::remove(record);
  ASSERT_EQ(pids.size(), 2u);
  for (const pid_t pid : pids) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !test::isRunning(pid); }, waitLimit)) << pid;
    if (test::isRunning(pid)) ::kill(pid, SIGKILL);
  }
}

// --- Stops and restarts ------------------------------------------------------

TEST_F(MCPHubTest, SwitchingOffDuringAStartDropsItsResult) {
  struct Case {
    const char* name;
    bool answers;  // the server would finish its start
  };
  for (const Case& c : {Case{"a server that starts", true}, Case{"a server that never answers", false}}) {
    SCOPED_TRACE(c.name);
    const std::string started = file(std::string("launches-") + (c.answers ? "kit" : "silent"));
    servers_ = {c.answers ? countedKit("kit", started) : silent("silent", started)};
    // Long enough for the launch to be written down on a loaded machine
    // (1.5 s was not), short for the server that never answers.
    hub(5000ms);
    bool done = false;
    hub_->start(servers_[0], [&] { done = true; });
    hub_->stop(servers_[0].id);
    EXPECT_EQ(statusOf(servers_[0]), Status::off());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitLimit));
    EXPECT_EQ(statusOf(servers_[0]), Status::off());
    EXPECT_TRUE(hub_->toolNames(servers_[0].id).empty());
    ASSERT_EQ(launches(started).size(), 1u);
    EXPECT_TRUE(ended(launches(started)[0])) << "the dropped client's server was left running";

    // Not counted as a failure: the next question starts it at once.
    tools();
    EXPECT_EQ(launches(started).size(), 2u);
    hub_->stopAll();
  }
}

// Switched off or deleted in the list without a stop while it started: the
// new client is not kept, and the row does not read "Starting…" for ever.
TEST_F(MCPHubTest, AServerLeftOutOfTheListWhileStartingEndsOff) {
  const std::string started = file("launches");
  servers_ = {countedKit("kit", started)};
  hub();
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "switched off");
    MCPServerConfig config = servers_[0];
    config.enabled = true;
    servers_ = {config};
    bool done = false;
    hub_->start(config, [&] { done = true; });
    if (deleted) {
      servers_.clear();
    } else {
      servers_[0].enabled = false;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitLimit));
    EXPECT_EQ(statusOf(config), Status::off());
    EXPECT_TRUE(hub_->toolNames(config.id).empty());
    EXPECT_TRUE(ended(launches(started).back()));
  }
}

TEST_F(MCPHubTest, RestartsStartAFreshServer) {
  const std::string started = file("launches");
  servers_ = {countedKit("kit", started)};
  hub();
  startAndWait(servers_[0]);
  ASSERT_EQ(statusOf(servers_[0]), Status::ready(10));

  hub_->restart(servers_[0]);
  EXPECT_EQ(statusOf(servers_[0]), Status::starting());
  EXPECT_TRUE(hub_->toolNames(servers_[0].id).empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return statusOf(servers_[0]) == Status::ready(10); }, waitLimit));
  ASSERT_EQ(launches(started).size(), 2u);
  EXPECT_TRUE(ended(launches(started)[0]));

  // A restart during a start joins it; that start's result is dropped and the
  // server stays off until a question starts it with the definition saved by then.
  hub_->stop(servers_[0].id);
  bool done = false;
  hub_->start(servers_[0], [&] { done = true; });
  hub_->restart(servers_[0]);
  EXPECT_EQ(statusOf(servers_[0]), Status::off());
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, waitLimit));
  EXPECT_EQ(statusOf(servers_[0]), Status::off());
  EXPECT_EQ(launches(started).size(), 3u);
  servers_[0].name = "renamed";
  EXPECT_EQ(names(tools()), qualified("renamed", kitTools));
  EXPECT_EQ(launches(started).size(), 4u);

  // A disabled definition is only stopped.
  servers_[0].enabled = false;
  hub_->restart(servers_[0]);
  EXPECT_EQ(statusOf(servers_[0]), Status::off());
  EXPECT_TRUE(ended(launches(started)[3]));
  EXPECT_EQ(launches(started).size(), 4u);
}

TEST_F(MCPHubTest, StopAllStopsTheConnectedServersWithoutWaiting) {
  servers_ = {countedKit("one", file("one")), countedKit("two", file("two")),
              server("broken", "/bin/sh", {"-c", "exit 1"})};
  hub();
  EXPECT_EQ(tools().size(), 20u);
  ASSERT_EQ(statusOf(servers_[2]), Status::failed("The tool server stopped."));

  hub_->stopAll();
  EXPECT_EQ(statusOf(servers_[0]), Status::off());
  EXPECT_EQ(statusOf(servers_[1]), Status::off());
  EXPECT_EQ(statusOf(servers_[2]), Status::failed("The tool server stopped.")) << "a server without a client changed";
  EXPECT_TRUE(hub_->toolNames(servers_[0].id).empty());
  EXPECT_TRUE(ended(launches(file("one"))[0]));
  EXPECT_TRUE(ended(launches(file("two"))[0]));

  // An id the hub never saw is recorded as off.
  const std::string unknown = uuid::make();
  hub_->stop(unknown);
  EXPECT_EQ(hub_->status(unknown), Status::off());
  EXPECT_TRUE(hub_->toolNames(unknown).empty());
}

// Tools handed to a run keep their client: after a stop they fail with the
// transport's sentence instead of reaching a freed object.
TEST_F(MCPHubTest, ToolsOutliveTheirServersStop) {
  servers_ = {countedKit("kit", file("kit"))};
  hub();
  MCPHub::Tools held = tools();
  ASSERT_FALSE(held.empty());
  hub_->stop(servers_[0].id);
  ASSERT_TRUE(ended(launches(file("kit"))[0]));
  ToolContext context;
  context.workingDirectory = dir_;
  try {
    held.front()->run(JSON::object({{"message", "late"}}), context);
    ADD_FAILURE() << "a stopped server answered";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::closed);
  }
  hub_.reset();
  held.clear();
}

// --- Import ---------------------------------------------------------------------

class MCPHubImportTest : public MCPHubTest {
 protected:
  void SetUp() override {
    MCPHubTest::SetUp();
    // A failed check there leaves no folder of the test's own.
    if (HasFatalFailure()) return;
    fs::remove_all(testing::testHome() + "/.cursor");
    fs::remove(testing::testHome() + "/.claude.json");
    fs::remove_all(paths::xdgConfigHome() + "/Claude");
    fs::remove_all(paths::xdgConfigHome() + "/Code");
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir_ + "/defaults.json"), testing::testHome());
  }
  void TearDown() override {
    settings_.reset();
    MCPHubTest::TearDown();
  }

  static std::string fixture(const std::string& name) {
    return file_io::readFile(std::string(VELMO_TEST_DATA_DIR) + "/mcp/import/" + name);
  }
  static void place(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  MCPHub::ImportResult import(const std::string& path) {
    std::optional<MCPHub::ImportResult> result;
    MCPHub::importServers(path, *settings_, [&](MCPHub::ImportResult r) { result = std::move(r); });
    EXPECT_FALSE(result.has_value()) << "the import answered inside the call";
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, waitLimit));
    return result.value_or(MCPHub::ImportResult{-1, {}, {}});
  }
  static Env environment(const std::string& id) {
    return std::async(std::launch::async, [&] { return Keychain::mcpEnvironment(id); }).get();
  }

  std::unique_ptr<AppSettings> settings_;
};

TEST_F(MCPHubImportTest, TheFourFilesAtTheirPlacesOnLinux) {
  EXPECT_TRUE(MCPHub::available().empty());
  const std::string home = testing::testHome();
  const std::string config = home + "/config";  // XDG_CONFIG_HOME of the test process
  const std::vector<MCPHub::Source> expected = {
      {"Claude Desktop", config + "/Claude/claude_desktop_config.json"},
      {"Cursor", home + "/.cursor/mcp.json"},
      {"Claude Code", home + "/.claude.json"},
      {"VS Code", config + "/Code/User/mcp.json"},
  };
  const std::vector<MCPHub::Source> table = MCPHub::sources();
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].path, expected[i].path);
  }

  place(expected[3].path, "{}");
  place(expected[1].path, "{}");
  std::vector<MCPHub::Source> found = MCPHub::available();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "Cursor");
  EXPECT_EQ(found[1].name, "VS Code");
  EXPECT_EQ(found[1].path, expected[3].path);
}

TEST_F(MCPHubImportTest, EachAppsFileIsImported) {
  struct Server {
    std::string name;
    std::string command;
    std::vector<std::string> arguments;
    std::string url;
    Env environment;
  };
  struct Case {
    std::string source;
    std::string fixture;
    std::vector<Server> servers;  // in the order they are added
  };
  const std::vector<Case> cases = {
      {"Claude Desktop",
       "claude_desktop_config.json",
       {{"filesystem", "npx", {"-y", "@modelcontextprotocol/server-filesystem", "/home/me/Documents", "/home/me/My Notes"}, "", {}},
        {"github",
         "docker",
         {"run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN", "ghcr.io/github/github-mcp-server"},
         "",
         {{"GITHUB_PERSONAL_ACCESS_TOKEN", "ghp_desktop"}}}}},
      {"Cursor",
       "cursor-mcp.json",
       {{"linear", "", {}, "https://mcp.linear.app/mcp", {{"Authorization", "Bearer lin_cursor"}}},
        {"postgres", "uvx", {"mcp-server-postgres", "--port", "5432"}, "",
         {{"DATABASE_URL", "postgres://me@localhost/app"}, {"POOL", "4"}}}}},
      // Only the user's own list: the per-project lists and a "servers"
      // object beside a usable "mcpServers" are not read.
      {"Claude Code",
       "claude.json",
       {{"memory", "node", {"/home/me/mcp/memory/index.js"}, "", {}},
        {"sentry", "", {}, "https://mcp.sentry.dev/mcp", {{"Authorization", "Bearer sntr"}, {"SENTRY_ORG", "me"}}}}},
      // Its list is called "servers"; words that happen to be "servers"
      // inside it stay as they are.
      {"VS Code",
       "vscode-mcp.json",
       {{"notion", "", {}, "https://mcp.notion.com/mcp", {{"X-Workspace", "servers"}}},
        {"servers", "servers", {"--config", "servers", "\"servers\""}, "", {{"MODE", "servers"}, {"servers", "on"}}}}},
  };
  for (const MCPHub::Source& source : MCPHub::sources()) {
    for (const Case& c : cases) {
      if (c.source == source.name) place(source.path, fixture(c.fixture));
    }
  }
  const std::vector<MCPHub::Source> found = MCPHub::available();
  ASSERT_EQ(found.size(), 4u);

  std::size_t before = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.source);
    ASSERT_EQ(found[i].name, c.source);
    const MCPHub::ImportResult result = import(found[i].path);
    EXPECT_EQ(result.added, static_cast<int>(c.servers.size()));
    EXPECT_EQ(result.keyringProblem, "");
    const std::vector<MCPServerConfig>& list = settings_->mcpServers();
    ASSERT_EQ(list.size(), before + c.servers.size());
    for (std::size_t k = 0; k < c.servers.size(); ++k) {
      const MCPServerConfig& added = list[before + k];
      const Server& want = c.servers[k];
      EXPECT_EQ(added.name, want.name);
      EXPECT_EQ(added.command, want.command);
      EXPECT_EQ(added.arguments, want.arguments);
      EXPECT_EQ(added.url, want.url);
      EXPECT_TRUE(added.enabled);
      EXPECT_TRUE(uuid::parse(added.id));
      EXPECT_EQ(environment(added.id), want.environment) << want.name;
    }
    before = list.size();
  }
  // The list was stored.
  settings_->defaults().flush();
  AppSettings stored(UserDefaults(dir_ + "/defaults.json"), testing::testHome());
  EXPECT_EQ(stored.mcpServers(), settings_->mcpServers());
}

TEST_F(MCPHubImportTest, TakenNamesAndASecondImportAddNothingAgain) {
  MCPServerConfig own = server("github", "my-github-server", {});
  settings_->setMcpServers({own});
  const std::string path = dir_ + "/claude_desktop_config.json";
  place(path, fixture("claude_desktop_config.json"));

  const MCPHub::ImportResult first = import(path);
  EXPECT_EQ(first.added, 1);
  ASSERT_EQ(settings_->mcpServers().size(), 2u);
  EXPECT_EQ(settings_->mcpServers()[0], own) << "the user's own server was changed";
  EXPECT_EQ(settings_->mcpServers()[1].name, "filesystem");
  EXPECT_TRUE(environment(own.id).empty());

  const std::vector<MCPServerConfig> after = settings_->mcpServers();
  EXPECT_EQ(import(path).added, 0);
  EXPECT_EQ(settings_->mcpServers(), after);
}

TEST_F(MCPHubImportTest, UnusableFilesAddNothingAndAnUnreadableOneSaysWhy) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file
    std::string problem;               // "%": the file's path
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "Could not read the file \"%\": No such file or directory."},
      {"not JSON", file_io::readFile(std::string(VELMO_TEST_DATA_DIR) + "/mcp/not-json.yaml"),
       "The file \u201C%\u201D isn't valid JSON."},
      {"an unclosed comment", std::string(R"({"servers": {"a": {"command": "x"}}} /* open)"),
       "The file \u201C%\u201D isn't valid JSON."},
      {"a list instead of an object", std::string(R"({"mcpServers": [{"command": "node"}], "servers": []})"), ""},
      {"entries without a command or address", std::string(R"({"servers": {"a": {"args": ["x"]}}})"), ""},
      {"only a server without a name", std::string(R"({"mcpServers": {"": {"command": "node"}}})"), ""},
      {"not an object", std::string(R"(["servers"])"), ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/file-" + std::to_string(n++) + ".json";
    if (c.bytes) place(path, *c.bytes);
    const MCPHub::ImportResult result = import(path);
    EXPECT_EQ(result.added, 0);
    std::string problem = c.problem;
    if (const auto at = problem.find('%'); at != std::string::npos) problem.replace(at, 1, path);
    EXPECT_EQ(result.fileProblem, problem);
    EXPECT_TRUE(settings_->mcpServers().empty());
  }
  // A folder where the file should be.
  fs::create_directories(dir_ + "/folder.json");
  EXPECT_EQ(import(dir_ + "/folder.json").fileProblem,
            "Could not read the file \"" + dir_ + "/folder.json\": Is a directory.");
}

// VS Code reads its mcp.json with comments and trailing commas, and so does
// the import; a server without a name is left out.
TEST_F(MCPHubImportTest, AVSCodeFileWithCommentsIsImported) {
  const MCPHub::Source vsCode = MCPHub::sources()[3];
  ASSERT_EQ(vsCode.name, "VS Code");
  place(vsCode.path, fixture("vscode-mcp-commented.json"));
  const MCPHub::ImportResult result = import(vsCode.path);
  EXPECT_EQ(result.fileProblem, "");
  EXPECT_EQ(result.added, 2);
  const std::vector<MCPServerConfig>& list = settings_->mcpServers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "docs");
  EXPECT_EQ(list[0].url, "https://mcp.example.com/mcp");
  EXPECT_EQ(list[1].name, "github");
  EXPECT_EQ(list[1].command, "npx");
  EXPECT_EQ(list[1].arguments, (std::vector<std::string>{"-y", "@modelcontextprotocol/server-github"}));
  EXPECT_EQ(environment(list[1].id), (Env{{"GITHUB_PERSONAL_ACCESS_TOKEN", "ghp_vscode"}}));
}

TEST(MCPHubReadConfigFile, TheServersObjectIsReadAsItStands) {
  const std::string text = R"({"servers": {"s": {"command": "servers", "args": ["servers", "\"servers\""],
                                "env": {"servers": "servers"}}}, "note": "servers"})";
  const auto read = MCPHub::readConfigFile(text);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].config.name, "s");
  EXPECT_EQ(read[0].config.command, "servers");
  EXPECT_EQ(read[0].config.arguments, (std::vector<std::string>{"servers", "\"servers\""}));
  EXPECT_EQ(read[0].environment, (Env{{"servers", "servers"}}));
}

}  // namespace
}  // namespace velmo
