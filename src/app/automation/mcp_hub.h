// MCPHub: the connections to the user's MCP tool servers and their tools.
// Not built yet: agentTools() gives no tools. GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/agent_tool.h"

namespace velmo {

class MCPHub {
 public:
  using Tools = std::vector<std::shared_ptr<const AgentTool>>;

  static MCPHub& shared();

  // Starts every enabled server that has no connection yet and hands the
  // tools of all enabled, connected servers (named server, "__", tool) to
  // `done`, on the GUI thread from the event loop (never inside this call).
  void agentTools(std::function<void(Tools)> done);
};

}  // namespace velmo
