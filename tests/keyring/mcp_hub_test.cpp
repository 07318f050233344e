#include "app/automation/mcp_hub.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/foundation/app_settings.h"
#include "node_peers.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "mcp_hub_keyring_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` holds (at most 60 seconds).
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60000) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// With the real keyring, which refuses every call on the GUI thread: the
// import keeps a server's headers there from a worker, and the hub's start
// reads them from one.
TEST(MCPHubKeyring, ImportedHeadersReachTheServer) {
  ASSERT_FALSE(testing::testHome().empty()) << "not running in the private keyring session";
  const std::string missing = test::missingPeers();
  ASSERT_TRUE(missing.empty()) << missing;
  application();

  test::NodeHTTPPeer peer(test::peerFile("kit-server.mjs"), {"http", "--token", "from-the-keyring"});
  const std::string dir = testing::testHome() + "/mcp-hub";
  fs::create_directories(dir);
  const std::string config = dir + "/mcp.json";
  std::ofstream(config) << R"({"mcpServers": {"kit": {"url": ")" << peer.url("/mcp")
                        << R"(", "headers": {"Authorization": "Bearer from-the-keyring"}}}})";

  AppSettings settings(UserDefaults(dir + "/defaults.json"), testing::testHome());
  std::optional<MCPHub::ImportResult> imported;
  MCPHub::importServers(config, settings, [&](MCPHub::ImportResult result) { imported = result; });
  ASSERT_TRUE(waitFor([&] { return imported.has_value(); }));
  EXPECT_EQ(imported->added, 1);
  EXPECT_EQ(imported->keyringProblem, "");
  ASSERT_EQ(settings.mcpServers().size(), 1u);
  const MCPServerConfig server = settings.mcpServers()[0];
  const auto stored = std::async(std::launch::async, [&] { return Keychain::mcpEnvironment(server.id); }).get();
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"Authorization", "Bearer from-the-keyring"}}));

  MCPHub::Services services = MCPHub::appServices();
  services.servers = [&] { return settings.mcpServers(); };
  MCPHub hub(services);
  std::optional<MCPHub::Tools> tools;
  hub.agentTools([&](MCPHub::Tools got) { tools = std::move(got); });
  ASSERT_TRUE(waitFor([&] { return tools.has_value(); }));
  EXPECT_EQ(hub.status(server.id), MCPHub::Status::ready(10));
  EXPECT_EQ(tools->size(), 10u);
  hub.stopAll();
}

}  // namespace
}  // namespace velmo
