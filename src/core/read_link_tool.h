// The read_link tool: fetches one public web page and gives the model its
// readable text. Addresses on this computer or the local network are refused:
// by the host's text, by what the name resolves to, and by the address each
// connection (the first request and every redirect) actually reaches.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tool.h"
#include "core/json.h"

namespace velmo {

class HTTPSession;

// Which hosts and addresses the tool refuses. Tests replace it to reach a
// server on 127.0.0.1; the default is WebText's guard.
struct WebAddressPolicy {
  // True when a host (name or numeric address) must not be fetched.
  std::function<bool(std::string_view host)> isPrivate;
  // The numeric addresses a host name resolves to.
  std::function<std::vector<std::string>(std::string_view host)> resolve;

  // WebText's guard, the reserved ranges and this machine's own addresses.
  static WebAddressPolicy standard();
  // By the host's text, or else by any address it resolves to.
  bool refuses(std::string_view host) const;

  // True for a numeric address (IPv4 in any form inet_aton reads, IPv6 with
  // or without brackets, an IPv4 address mapped into IPv6 in either
  // spelling) in a range that is never a public web server: documentation
  // (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24, 2001:db8::/32),
  // benchmarking (198.18.0.0/15), 240.0.0.0/4, multicast (224.0.0.0/4,
  // ff00::/8), or a mapped address that WebText's guard refuses.
  static bool isReserved(std::string_view host);
  // True for a numeric address held by one of this machine's network
  // interfaces (getifaddrs, read afresh): a server listening on all
  // interfaces is reachable through each of them.
  static bool isThisMachine(std::string_view host);
};

struct ReadLinkLimits {
  std::chrono::seconds idle{20};          // no byte for this long ends the fetch
  // Bytes a second a page must keep up, over `idle`, once it is under way: a
  // page that trickles in would hold the question for hours.
  std::size_t speed = 256;
  std::size_t bodyBytes = 8'000'000;      // a body this large or larger is refused
  int redirects = 16;                     // hops followed before giving up
};

class ReadLinkTool : public AgentTool {
 public:
  using Limits = ReadLinkLimits;
  static constexpr std::size_t resultLimit = 40000;  // characters
  static constexpr std::string_view userAgent = "Mozilla/5.0 (X11; Linux) Velmo";
  static constexpr std::string_view accept = "text/html, text/plain, application/json;q=0.9, */*;q=0.5";
  static constexpr std::string_view localRefusal = "Velmo doesn't read addresses on this computer or the local network.";
  // Said after a page that couldn't be reached while the environment names a
  // proxy: pages are read directly, so that the address guard sees the
  // server itself.
  static constexpr std::string_view notThroughProxy =
      "Velmo reads web pages directly, not through the proxy set in the environment.";

  explicit ReadLinkTool(std::shared_ptr<HTTPSession> session, WebAddressPolicy policy = WebAddressPolicy::standard(),
                        Limits limits = {});

  std::string name() const override { return "read_link"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return true; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

 private:
  std::shared_ptr<HTTPSession> session_;
  WebAddressPolicy policy_;
  Limits limits_;
};

}  // namespace velmo
