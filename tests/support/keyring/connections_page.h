// The Connections page as the keyring tests open it: settings of a test's
// own holding one server that never starts ("GitHub", disabled), the
// keyring cache, the hub and the page, shown. The hub and the cache stop
// before the page goes, also when a test ends early.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "app/automation/connections_settings.h"
#include "app/automation/mcp_hub.h"
#include "app/foundation/app_settings.h"
#include "platform/keychain_cache.h"

namespace velmo::testing {

struct ConnectionsPage {
  ConnectionsPage(std::unique_ptr<AppSettings> ownSettings, const std::string& serverID)
      : settings(std::move(ownSettings)), server(makeServer(serverID)), hub(hubServices()), page(sources()) {
    page.show();
  }
  ~ConnectionsPage() {
    hub.stopAll();
    keychain.stop();
  }

  std::unique_ptr<AppSettings> settings;
  MCPServerConfig server;
  KeychainCache keychain;
  MCPHub hub;
  ConnectionsSettings page;

 private:
  MCPServerConfig makeServer(const std::string& id) {
    MCPServerConfig made;
    made.id = id;
    made.name = "GitHub";
    made.command = "/nonexistent/velmo-test-server";
    made.enabled = false;
    settings->setMcpServers({made});
    return made;
  }
  MCPHub::Services hubServices() {
    MCPHub::Services services = MCPHub::appServices();
    services.servers = [this] { return settings->mcpServers(); };
    return services;
  }
  ConnectionsSettings::Sources sources() {
    ConnectionsSettings::Sources made;
    made.settings = settings.get();
    made.hub = &hub;
    made.keychain = &keychain;
    return made;
  }
};

}  // namespace velmo::testing
