// ProxyServer: an HTTP proxy on 127.0.0.1 for tests. It records the request
// line of everything it is asked and, as told, passes plain requests on,
// refuses them (403 with a page of its own), or wants a password (407 with
// a page, as a proxy with a login does). Passing on, every host name is this
// computer: a request for http://api.example.test:<port>/ reaches whatever
// listens on 127.0.0.1:<port> (a ReplayServer), so a test's "remote" server
// answers through the proxy. A tunnel (CONNECT) is never opened: it gets the
// refusal, the password question, or 502 while passing on. One request per
// connection; threads of the test process.
//
// Environment pins the proxy for the lifetime of a test: it sets the given
// variables (and clears the other proxy variables) and puts back what was
// there when it goes.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmo::test {

class ProxyServer {
 public:
  enum class Mode { passOn, refuse, wantPassword };

  explicit ProxyServer(Mode mode = Mode::passOn);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string address() const;
  // The request lines received, in order ("GET http://host:1/x HTTP/1.1",
  // "CONNECT host:443 HTTP/1.1").
  std::vector<std::string> requestLines() const;

  void stop();

  // The proxy variables libcurl reads, set for as long as this lives; every
  // one not given is unset meanwhile.
  class Environment {
   public:
    explicit Environment(const std::map<std::string, std::string>& values);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

   private:
    std::map<std::string, std::optional<std::string>> saved_;
  };

 private:
  void acceptLoop();
  void serve(int fd);

  Mode mode_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::string> lines_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

}  // namespace velmo::test
