// ThisMachine: whether the host of an address is this computer. A host is
// when it is a localhost name ("localhost", "localhost.localdomain", any name
// under ".localhost"), a loopback or unspecified address, an address of one
// of this machine's network interfaces, the machine's host name with or
// without its domain and with ".local", or a name the hosts file gives to
// one of those addresses. No name is looked up on the network, so asking
// never waits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.h"

namespace velmo {

struct ThisMachine {
  std::string hostName;              // as gethostname gives it
  std::string hostsFile;             // the text of /etc/hosts
  std::vector<IPAddress> addresses;  // of its network interfaces

  // The machine as it is now: its host name, /etc/hosts and its interfaces.
  static ThisMachine now();
  // Its host name alone, as gethostname gives it ("" when it gives none).
  static std::string currentHostName();

  // Whether `host` (as in a URL: a name, or a numeric address in any form
  // IPAddress::parse reads) names this machine. Letter case and a final dot
  // do not matter.
  bool isHost(std::string_view host) const;
};

}  // namespace velmo
