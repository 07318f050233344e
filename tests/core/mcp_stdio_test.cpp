#include "core/mcp_stdio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cancellation.h"
#include "core/json.h"
#include "core/mcp.h"
#include "core/process.h"
#include "core/shell_tool.h"
#include "node_peers.h"
#include "process_probe.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

MCPStdioTransport::Limits quick(std::chrono::milliseconds request = 20000ms) {
  return MCPStdioTransport::Limits{20000ms, request};
}

class MCPStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = test::missingPeers();
    ASSERT_TRUE(missing.empty()) << missing;
  }

  static std::shared_ptr<MCPClient> everything(const Env& env = {}) {
    return std::make_shared<MCPClient>(
        "everything", std::make_unique<MCPStdioTransport>(test::nodePath(), std::vector<std::string>{test::everythingServer(), "stdio"},
                                                          env, quick()));
  }

  static std::shared_ptr<MCPClient> kit(std::vector<std::string> arguments = {}, MCPStdioTransport::Limits limits = quick()) {
    arguments.insert(arguments.begin(), {test::peerFile("kit-server.mjs"), "stdio"});
    return std::make_shared<MCPClient>("kit", std::make_unique<MCPStdioTransport>(test::nodePath(), arguments, Env{}, limits));
  }

  static MCPStdioTransport& transportOf(MCPClient& client) { return dynamic_cast<MCPStdioTransport&>(client.transport()); }

  static const MCPToolInfo* find(const std::vector<MCPToolInfo>& tools, const std::string& part) {
    for (const MCPToolInfo& t : tools)
      if (t.name.find(part) != std::string::npos) return &t;
    return nullptr;
  }

  static bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST(MCPStdioExecLine, QuotesEveryWord) {
  struct Case {
    std::string command;
    std::vector<std::string> arguments;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"npx", {"-y", "server"}, "exec 'npx' '-y' 'server'"},
      {"/opt/My Tools/srv", {"it's", ""}, "exec '/opt/My Tools/srv' 'it'\\''s' ''"},
      {"srv; rm -rf ~", {"$(id)", "`id`", "a\\b"}, "exec 'srv; rm -rf ~' '$(id)' '`id`' 'a\\b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(MCPStdioTransport::execLine(c.command, c.arguments), c.line);
}

TEST_F(MCPStdio, ReferenceServerToolsAndCalls) {
  ::setenv("VELMO_MCP_OVERLAY", "from the app", 1);
  auto client = everything({{"VELMO_MCP_OVERLAY", "from the server"}, {"VELMO_MCP_ONLY_SERVER", "it's \"quoted\" $HOME"}});
  ::unsetenv("VELMO_MCP_OVERLAY");

  const std::vector<MCPToolInfo> infos = client->start();
  ASSERT_FALSE(infos.empty());
  std::set<std::string> taken;
  const std::vector<MCPTool> tools = MCPTool::tools("Every thing", infos, client, taken);
  bool someNeedApproval = false;
  const MCPTool* echo = nullptr;
  for (const MCPTool& t : tools) {
    EXPECT_EQ(t.name().rfind("Every_thing__", 0), 0u) << t.name();
    EXPECT_LE(t.name().size(), 64u);
    EXPECT_EQ(t.description().rfind("From Every thing: ", 0), 0u);
    someNeedApproval |= t.requiresApproval();
    if (t.toolName() == "echo") echo = &t;
  }
  EXPECT_TRUE(someNeedApproval);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->name(), "Every_thing__echo");
  EXPECT_FALSE(echo->requiresApproval());  // read-only and closed-world
  EXPECT_EQ(echo->run(JSON::object({{"message", "hi there"}}), ToolContext{}).text, "Echo: hi there");

  const MCPToolInfo* image = find(infos, "image");
  ASSERT_NE(image, nullptr);
  ToolResult picture = client->call(image->name, JSON::emptyObject());
  ASSERT_EQ(picture.images.size(), 1u);
  EXPECT_EQ(picture.images[0].mimeType, "image/png");
  EXPECT_EQ(picture.images[0].data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  const MCPToolInfo* env = find(infos, "env");
  ASSERT_NE(env, nullptr);
  const JSON variables = JSON::parse(client->call(env->name, JSON::emptyObject()).text);
  EXPECT_EQ(variables["VELMO_MCP_OVERLAY"], JSON("from the server"));
  EXPECT_EQ(variables["VELMO_MCP_ONLY_SERVER"], JSON("it's \"quoted\" $HOME"));
  EXPECT_EQ(variables["HOME"], JSON(std::string(std::getenv("HOME"))));

  const pid_t pid = transportOf(*client).pid();
  client->stop();
  EXPECT_TRUE(processGone(pid));
  try {
    client->call("echo", JSON::object({{"message", "late"}}));
    ADD_FAILURE() << "a call after stop() went through";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::closed);
  }
}

// The model providers' keys Velmo reads from its environment reach no
// program it starts for others: not a tool server (whose own configured
// variables still reach it, a key among them) nor a command of the shell
// tool. Other variables, one whose name merely begins as a key's does among
// them, still reach both.
TEST_F(MCPStdio, ProviderKeysStayWithTheApp) {
  const std::vector<std::pair<std::string, std::string>> set = {{"OPENAI_API_KEY", "sk-velmo-test-openai"},
                                                                {"OPENROUTER_API_KEY", "sk-or-velmo-test"},
                                                                {"OPENAI_API_KEY_NOTE", "not a key"},
                                                                {"VELMO_NEIGHBOUR", "kept"}};
  std::vector<std::optional<std::string>> saved;
  for (const auto& [name, value] : set) {
    const char* old = std::getenv(name.c_str());
    saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  auto client = everything({{"OPENROUTER_API_KEY", "the server's own"}});
  // Line by line, each line with its line break before it.
  const std::string shellSaw = "\n" + BashTool().run(JSON::object({{"command", "env"}}), ToolContext{"/"}).text;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (saved[i]) {
      ::setenv(set[i].first.c_str(), saved[i]->c_str(), 1);
    } else {
      ::unsetenv(set[i].first.c_str());
    }
  }

  const std::vector<MCPToolInfo> infos = client->start();
  const MCPToolInfo* env = find(infos, "env");
  ASSERT_NE(env, nullptr);
  const JSON serverSaw = JSON::parse(client->call(env->name, JSON::emptyObject()).text);
  EXPECT_EQ(serverSaw.find("OPENAI_API_KEY"), nullptr);
  EXPECT_EQ(serverSaw["OPENROUTER_API_KEY"], JSON("the server's own"));
  EXPECT_EQ(serverSaw["OPENAI_API_KEY_NOTE"], JSON("not a key"));
  EXPECT_EQ(serverSaw["VELMO_NEIGHBOUR"], JSON("kept"));
  client->stop();

  EXPECT_EQ(shellSaw.find("sk-"), std::string::npos) << shellSaw;
  EXPECT_NE(shellSaw.find("\nOPENAI_API_KEY_NOTE=not a key\n"), std::string::npos) << shellSaw;
  EXPECT_NE(shellSaw.find("\nVELMO_NEIGHBOUR=kept\n"), std::string::npos) << shellSaw;
}

TEST_F(MCPStdio, ServerKilledWhileARequestWaits) {
  auto client = everything();
  const std::vector<MCPToolInfo> infos = client->start();
  const MCPToolInfo* slow = find(infos, "long-running");
  ASSERT_NE(slow, nullptr);
  const pid_t pid = transportOf(*client).pid();
  auto call = std::async(std::launch::async, [&] {
    return client->call(slow->name, JSON::object({{"duration", 30}, {"steps", 3}}));
  });
  std::this_thread::sleep_for(500ms);
  ::kill(pid, SIGKILL);
  try {
    call.get();
    ADD_FAILURE() << "the call succeeded";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::closed);
    // The server's own last words on its error output.
    EXPECT_EQ(std::string(e.what()).rfind("The tool server stopped: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("server"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(transportOf(*client).isClosed());
}

TEST_F(MCPStdio, WordsReachTheServerUnchanged) {
  const std::vector<std::string> words = {"it's", "two words", "$(touch /tmp/velmo-never)", "a\\b", "", "\"q\""};
  auto client = kit(words);
  client->start();  // after the banner line the server printed first
  const JSON argv = JSON::parse(client->call("args", JSON::emptyObject()).text);
  JSON::Array expected = {JSON("stdio")};
  for (const std::string& w : words) expected.emplace_back(w);
  EXPECT_EQ(argv, JSON(expected));
  struct stat info{};
  EXPECT_NE(::stat("/tmp/velmo-never", &info), 0);
}

TEST_F(MCPStdio, ACommandIsNeverShellCode) {
  // One command with a path in it, one without (looked up by the login
  // shell): neither may run as shell code.
  const std::string marker = ::testing::TempDir() + "velmo-mcp-injected";
  const std::string homeMarker = "velmo-mcp-injected-in-home";
  const std::string homeMarkerPath = std::string(std::getenv("HOME")) + "/" + homeMarker;
  ::unlink(marker.c_str());
  ::unlink(homeMarkerPath.c_str());
  for (const std::string& command : {"touch " + marker + "; /usr/bin/node", "true; touch " + homeMarker}) {
    SCOPED_TRACE(command);
    try {
      MCPClient client("bad", std::make_unique<MCPStdioTransport>(command, std::vector<std::string>{}, Env{}, quick()));
      client.start();
      ADD_FAILURE() << "the server started";
    } catch (const std::exception& e) {
      // The whole text was looked up as one program name.
      EXPECT_NE(std::string(e.what()).find("\u201C" + command + "\u201D"), std::string::npos) << e.what();
    }
  }
  struct stat info{};
  EXPECT_NE(::stat(marker.c_str(), &info), 0) << "the command line ran as shell code";
  EXPECT_NE(::stat(homeMarkerPath.c_str(), &info), 0) << "the looked-up name ran as shell code";
}

// A program that cannot be found is named in the launch error, before a
// shell is started for it (the shell would only leave an exit status and its
// own words on the error output).
TEST(MCPStdioCommand, AMissingCommandIsReportedAtLaunch) {
  struct Case {
    std::string command;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"velmo-no-such-server", "Couldn't find the command \u201Cvelmo-no-such-server\u201D. Install it, or give its full path."},
      {"/opt/velmo-no-such/server", "Couldn't find the command \u201C/opt/velmo-no-such/server\u201D."},
      {"no-such-folder/server", "Couldn't find the command \u201Cno-such-folder/server\u201D."},
      {"", "The tool server has no command to run."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    try {
      MCPStdioTransport transport(c.command, {}, Env{}, quick());
      ADD_FAILURE() << "the transport was made";
    } catch (const process::ProcessError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The login shell's profile may put folders on PATH that the app's own
// environment lacks; a command found there is started, not refused. A
// relative path starts from the home folder, as the server does.
TEST(MCPStdioCommand, CommandsOnTheProfilesPathAndFromHome) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("velmo-mcp-home-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "profile-bin");
  fs::create_directories(home / "server-bin");
  const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})";
  for (const char* folder : {"profile-bin", "server-bin"}) {
    const fs::path script = home / folder / (std::string("velmo-") + folder + "-server");
    std::ofstream(script) << "#!/bin/sh\nread line\necho '" << reply << "'\nsleep 30\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::ofstream(home / ".profile") << "PATH=\"$HOME/profile-bin:$PATH\"\nexport PATH\n";

  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* oldShell = std::getenv("SHELL");
  const std::string savedShell = oldShell ? oldShell : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("SHELL", "/bin/bash", 1);
  struct Case {
    const char* name;
    std::string command;
    Env environment;
  };
  const std::vector<Case> cases = {
      {"on the login profile's PATH", "velmo-profile-bin-server", {}},
      {"a path from the home folder", "server-bin/velmo-server-bin-server", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      MCPStdioTransport transport(c.command, {}, c.environment, quick());
      EXPECT_EQ(transport.request("initialize", JSON::emptyObject()).encodedString(), R"({"ok":true})");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  ::setenv("HOME", oldHome.c_str(), 1);
  if (oldShell) {
    ::setenv("SHELL", savedShell.c_str(), 1);
  } else {
    ::unsetenv("SHELL");
  }
  fs::remove_all(home);
}

TEST_F(MCPStdio, AnswersTheServersRequests) {
  auto client = kit();
  client->start();
  for (const auto& [tool, answer] : test::kitRequestTools())
    EXPECT_EQ(client->call(tool, JSON::emptyObject()).text, answer) << tool;
}

TEST_F(MCPStdio, RepliesAreMatchedByID) {
  auto client = kit();
  client->start();
  auto slow = std::async(std::launch::async, [&] {
    return client->call("slow_echo", JSON::object({{"message", "slow"}, {"ms", 800}})).text;
  });
  std::this_thread::sleep_for(100ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client->call("echo", JSON::object({{"message", "fast"}})).text, "Echo: fast");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 700ms);  // not queued behind the slow call
  EXPECT_EQ(slow.get(), "slow");
}

TEST_F(MCPStdio, UnansweredRequestTimesOutAndLateRepliesAreDropped) {
  auto client = kit({}, quick(1000ms));
  client->start();
  try {
    client->call("hang", JSON::emptyObject());
    ADD_FAILURE() << "the call returned";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::timedOut);
    EXPECT_STREQ(e.what(), "The tool server didn't answer (tools/call).");
  }
  // A reply that comes after its time limit finds nothing.
  EXPECT_THROW(client->call("slow_echo", JSON::object({{"message", "late"}, {"ms", 1500}})), MCPError);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(client->call("echo", JSON::object({{"message", "next"}})).text, "Echo: next");
}

TEST_F(MCPStdio, StopTokenEndsTheWait) {
  auto client = kit();
  client->start();
  std::stop_source source;
  auto call = std::async(std::launch::async, [&] { return client->call("hang", JSON::emptyObject(), source.get_token()); });
  std::this_thread::sleep_for(200ms);
  const auto stopped = std::chrono::steady_clock::now();
  source.request_stop();
  EXPECT_THROW(call.get(), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  EXPECT_EQ(client->call("echo", JSON::object({{"message", "still there"}})).text, "Echo: still there");
}

TEST_F(MCPStdio, CrashQuotesTheLastErrorOutput) {
  auto client = kit();
  client->start();
  const std::string noise = std::string(2500, 'x') + "\nfatal: out of cheese\n";
  try {
    client->call("crash", JSON::object({{"stderr", noise}}));
    ADD_FAILURE() << "the call returned";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::closed);
    const std::string tail = noise.substr(noise.size() - 2000);
    EXPECT_EQ(e.detail(), tail.substr(0, tail.size() - 1));  // trimmed
    EXPECT_EQ(std::string(e.what()), "The tool server stopped: " + tail.substr(0, tail.size() - 1));
  }
  // Later requests fail at once with the untrimmed tail.
  try {
    client->call("echo", JSON::object({{"message", "x"}}));
    ADD_FAILURE() << "the call returned";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::closed);
    EXPECT_EQ(e.detail(), noise.substr(noise.size() - 2000));
  }
  client->stop();  // nothing more to do
}

// Standard output is cut into messages with a bound: a server that writes an
// endless line ends the transport with a sentence (and is stopped) instead
// of filling memory, and no exception escapes the reader thread.
TEST(MCPStdioBounds, AnOverlongLineEndsTheTransport) {
  MCPStdioTransport::Limits limits = quick();
  limits.messageBytes = 1'000'000;
  const std::string reply = R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})";
  struct Case {
    const char* name;
    std::string script;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"a line at the limit is read", "head -c 1000000 /dev/zero | tr '\\0' x; echo; echo '" + reply + "'; sleep 60",
       R"({"ok":true})"},
      {"a line past the limit", "head -c 1000001 /dev/zero | tr '\\0' x; echo; echo '" + reply + "'; sleep 60",
       "The tool server sent a message larger than 1 MB."},
      {"an endless line", "tr '\\0' x < /dev/zero", "The tool server sent a message larger than 1 MB."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MCPStdioTransport transport("/bin/sh", {"-c", c.script}, {}, limits);
    const auto started = std::chrono::steady_clock::now();
    std::string outcome;
    try {
      outcome = transport.request("initialize", JSON::emptyObject()).encodedString();
    } catch (const MCPError& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    if (outcome == c.outcome && c.outcome.starts_with("The tool server sent")) {
      EXPECT_TRUE(transport.isClosed());
      EXPECT_THROW(transport.request("tools/list", JSON::emptyObject()), MCPError);
      const pid_t pid = transport.pid();
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
      EXPECT_NE(::kill(pid, 0), 0) << "the server was left running";
    }
  }
  EXPECT_EQ(MCPStdioTransport::Limits{}.messageBytes, 64'000'000u);
}

// A server that is gone before the transport is fully built: the reader ends
// the transport while the constructor is still setting up.
TEST(MCPStdioBounds, AServerThatEndsAtOnce) {
  for (int i = 0; i < 20; ++i) {
    MCPStdioTransport transport("/bin/true", {}, {}, quick());
    try {
      transport.request("initialize", JSON::emptyObject());
      ADD_FAILURE() << "a request to an ended server returned";
    } catch (const MCPError& e) {
      EXPECT_EQ(e.kind(), MCPError::Kind::closed);
    }
  }
}

// JavaScript servers cut text by UTF-16 units: half an emoji comes as a lone
// surrogate escape, and the answer is still read at once.
TEST_F(MCPStdio, HalfAnEmojiIsReadAsTheReplacementCharacter) {
  auto client = kit({"--extras"});
  client->start();
  EXPECT_EQ(client->call("half_emoji", JSON::emptyObject()).text, "Party \uFFFD");
}

// A server says its list changed: the next listing gives the new one, and
// the client tells whoever asked.
TEST_F(MCPStdio, AChangedToolListIsTold) {
  auto client = kit({"--extras"});
  client->start();
  std::atomic<int> told = 0;
  client->whenToolsChange([&] { ++told; });
  EXPECT_FALSE(client->toolsChanged());
  client->call("change_tools", JSON::object({{"add", JSON::array({"zeta"})}, {"remove", JSON::array({"echo"})}}));
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (told == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(client->toolsChanged());
  std::vector<std::string> names;
  for (const MCPToolInfo& tool : client->listTools()) names.push_back(tool.name);
  EXPECT_FALSE(client->toolsChanged());
  EXPECT_EQ(std::count(names.begin(), names.end(), "zeta"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "echo"), 0);
  EXPECT_EQ(client->tools().size(), names.size());
}

// A call the app stops waiting for, by a stop or at its time limit, is
// cancelled at the server, with the reason; "initialize" never is.
TEST_F(MCPStdio, StopsAndTimeOutsAreCancelledAtTheServer) {
  const std::string record = ::testing::TempDir() + "/cancelled-" + std::to_string(::getpid());
  std::filesystem::remove(record);
  auto client = kit({"--extras", "--record", record}, quick(1500ms));
  client->start();  // ids 1 (initialize) and 2 (tools/list)

  std::stop_source source;
  auto call = std::async(std::launch::async,
                         [&] { return client->call("wait_for_cancel", JSON::emptyObject(), source.get_token()); });
  source.request_stop();
  EXPECT_THROW(call.get(), CancellationError);
  try {
    client->call("hang", JSON::emptyObject());
    ADD_FAILURE() << "the call returned";
  } catch (const MCPError& e) {
    EXPECT_EQ(e.kind(), MCPError::Kind::timedOut);
  }
  const auto recorded = [&] {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const std::vector<std::string> expected = {"cancelled 3 The user stopped the question.",
                                             "cancelled 4 Velmo stopped waiting for the answer."};
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (recorded() != expected && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recorded(), expected);
  // The server goes on serving.
  EXPECT_EQ(client->call("echo", JSON::object({{"message", "after"}})).text, "Echo: after");
}

// A long call whose server reports progress is waited for past the limit of
// a silent one, up to the ceiling; the progress token is the request's id.
TEST_F(MCPStdio, ProgressKeepsALongCallAliveUpToTheCeiling) {
  MCPStdioTransport::Limits limits = quick(2000ms);
  limits.callCeiling = 6000ms;
  auto client = kit({"--extras"}, limits);
  client->start();
  EXPECT_EQ(client->call("progress", JSON::object({{"ms", 4000}, {"every", 100}})).text, "progressed with token 3");
  struct Case {
    const char* name;
    JSON arguments;
  };
  const Case silentAndEndless[] = {
      {"slow_echo", JSON::object({{"message", "late"}, {"ms", 4000}})},
      {"progress", JSON::object({{"ms", 60000}, {"every", 100}})},
  };
  for (const Case& c : silentAndEndless) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    try {
      client->call(c.name, c.arguments);
      ADD_FAILURE() << "the call returned";
    } catch (const MCPError& e) {
      EXPECT_EQ(e.kind(), MCPError::Kind::timedOut);
      EXPECT_STREQ(e.what(), "The tool server didn't answer (tools/call).");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
  EXPECT_EQ(MCPStdioTransport::Limits{}.callCeiling, 600000ms);
}

// A server of resources or prompts alone answers tools/list with -32601: it
// starts with no tools.
TEST_F(MCPStdio, AServerWithoutToolsStartsWithNone) {
  auto client = kit({"--no-tools"});
  EXPECT_TRUE(client->start().empty());
  EXPECT_TRUE(client->tools().empty());
}

// The helpers a server starts end with it, however it ends.
TEST_F(MCPStdio, AServerTakesItsHelpersWithIt) {
  for (const bool crash : {true, false}) {
    SCOPED_TRACE(crash ? "crash" : "stop");
    auto client = kit({"--extras"});
    client->start();
    const pid_t helper = static_cast<pid_t>(std::stol(client->call("spawn_helper", JSON::emptyObject()).text));
    ASSERT_TRUE(test::isRunning(helper));
    if (crash) {
      EXPECT_THROW(client->call("crash", JSON::emptyObject()), MCPError);
    } else {
      client->stop();
    }
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (test::isRunning(helper) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(test::isRunning(helper));
  }
}

TEST_F(MCPStdio, ListingStopsPastFiveHundredTools) {
  auto client = kit({"--tools", "2000", "--page", "300"});
  const std::vector<MCPToolInfo> tools = client->start();
  ASSERT_EQ(tools.size(), 600u);
  EXPECT_EQ(tools.front().name, "tool_0000");
  EXPECT_EQ(tools.back().name, "tool_0599");
  EXPECT_EQ(tools.back().description, "Generated tool 599.");
}

}  // namespace
}  // namespace velmo
