#include "node_peers.h"

#include <unistd.h>

#include <stdexcept>

#include "process_probe.h"

namespace velmo::test {

std::string nodePath() { return "/usr/bin/node"; }

std::string peerFile(const std::string& relative) { return std::string(VELMO_PEERS_DIR) + "/" + relative; }

std::string everythingServer() {
  return peerFile("node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

std::string oauthMockServer() { return peerFile("oauth-mock.mjs"); }

const std::vector<std::pair<std::string, std::string>>& kitRequestTools() {
  static const std::vector<std::pair<std::string, std::string>> tools = {
      {"ping_client", "{}"},
      {"ask_roots", "{\"roots\":[]}"},
      {"ask_unsupported", "MCP error -32601: Velmo doesn't support sampling/createMessage."},
  };
  return tools;
}

std::string missingPeers() {
  if (::access(nodePath().c_str(), X_OK) != 0) return nodePath() + " is missing: run scripts/install-deps.";
  for (const std::string& file :
       {everythingServer(), peerFile("node_modules/@modelcontextprotocol/sdk/package.json"),
        peerFile("node_modules/oauth2-mock-server/package.json")}) {
    if (::access(file.c_str(), R_OK) != 0) return file + " is missing: run scripts/install-deps.";
  }
  return {};
}

NodeHTTPPeer::NodeHTTPPeer(const std::string& script, const std::vector<std::string>& arguments,
                           std::chrono::seconds startLimit) {
  markDaemons();
  process::Options options;
  options.executable = nodePath();
  // Ends with this process's end of its standard input.
  options.arguments = {"-r", peerFile("ends-with-input.cjs"), script};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.workingDirectory = VELMO_PEERS_DIR;
  child_ = process::Child::start(options);
  const auto deadline = std::chrono::steady_clock::now() + startLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> line = child_->readLine({}, process::Seconds(0.2));
    if (line && line->rfind("PORT ", 0) == 0) {
      port_ = std::stoi(line->substr(5));
      return;
    }
    if (child_->exitStatus()) break;
  }
  throw std::runtime_error("The test server " + script + " did not start: " + child_->errorTail());
}

NodeHTTPPeer::~NodeHTTPPeer() { child_->terminate(process::Seconds(2.0)); }

std::string NodeHTTPPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<JSON> NodeHTTPPeer::requests(std::size_t count, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    const bool enough = seen_.size() >= count;
    std::optional<std::string> line =
        child_->readLine({}, enough ? process::Seconds(0.05) : std::chrono::duration<double>(deadline - now));
    if (line) {
      try {
        seen_.push_back(JSON::parse(*line));
      } catch (const JSONError&) {
      }
      continue;
    }
    if (enough || std::chrono::steady_clock::now() >= deadline) break;
  }
  return seen_;
}

}  // namespace velmo::test
