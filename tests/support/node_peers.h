// The Node.js MCP servers of tests/peers, run with the machine's node.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/process.h"

namespace velmo::test {

// "/usr/bin/node"; the tests never go through npx.
std::string nodePath();
// A file under tests/peers.
std::string peerFile(const std::string& relative);
// The reference server's entry point.
std::string everythingServer();
// The OpenID Connect sign-in server (oauth2-mock-server) for the plan tests.
std::string oauthMockServer();
// Empty when node and the pinned packages are installed; else what is
// missing and how to install it.
std::string missingPeers();

// The kit server's tools that send the client a request during the call
// (a ping, a roots listing, a request Velmo does not support), each with
// what it answers once Velmo has answered the request.
const std::vector<std::pair<std::string, std::string>>& kitRequestTools();

// An HTTP peer: a node script that prints "PORT <n>" on standard output once
// it listens on 127.0.0.1, and (for the kit server) one JSON line per request
// it receives.
class NodeHTTPPeer {
 public:
  // Throws std::runtime_error when the script does not report its port.
  NodeHTTPPeer(const std::string& script, const std::vector<std::string>& arguments,
               std::chrono::seconds startLimit = std::chrono::seconds(30));
  ~NodeHTTPPeer();

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  // The request lines printed so far, waiting up to `wait` for at least `count`.
  std::vector<JSON> requests(std::size_t count = 0, std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

 private:
  std::unique_ptr<process::Child> child_;
  int port_ = 0;
  std::vector<JSON> seen_;
};

}  // namespace velmo::test
