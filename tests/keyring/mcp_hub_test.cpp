#include "app/automation/mcp_hub.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "app/foundation/app_settings.h"
#include "keyring/keyring_session.h"
#include "node_peers.h"
#include "platform/keychain.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using MCPHubKeyring = testing::KeyringTest;

// With the real keyring, which refuses every call on the GUI thread: the
// import keeps a server's headers there from a worker, and the hub's start
// reads them from one.
TEST_F(MCPHubKeyring, ImportedHeadersReachTheServer) {
  const std::string missing = test::missingPeers();
  ASSERT_TRUE(missing.empty()) << missing;

  test::NodeHTTPPeer peer(test::peerFile("kit-server.mjs"), {"http", "--token", "from-the-keyring"});
  const std::string dir = freshFolder("mcp-hub");
  const std::string config = dir + "/mcp.json";
  std::ofstream(config) << R"({"mcpServers": {"kit": {"url": ")" << peer.url("/mcp")
                        << R"(", "headers": {"Authorization": "Bearer from-the-keyring"}}}})";

  const auto owned = settingsIn(dir);
  AppSettings& settings = *owned;
  std::optional<MCPHub::ImportResult> imported;
  MCPHub::importServers(config, settings, [&](MCPHub::ImportResult result) { imported = result; });
  ASSERT_TRUE(waitFor([&] { return imported.has_value(); }));
  EXPECT_EQ(imported->added, 1);
  EXPECT_EQ(imported->keyringProblem, "");
  ASSERT_EQ(settings.mcpServers().size(), 1u);
  const MCPServerConfig server = settings.mcpServers()[0];
  const auto stored = testing::offTheGUIThread([&] { return Keychain::mcpEnvironment(server.id); });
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
