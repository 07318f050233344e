#include "core/this_machine.h"

#include <unistd.h>

#include <climits>

#include "core/file_io.h"
#include "core/text.h"

namespace velmo {

namespace {

// Lower case, without brackets and without the final dot of a rooted name.
std::string bare(std::string_view host) {
  std::string h = text::lowercased(withoutBrackets(host));
  if (h.size() > 1 && h.back() == '.') h.pop_back();
  return h;
}

std::string firstLabel(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

std::string ThisMachine::currentHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

ThisMachine ThisMachine::now() {
  ThisMachine machine;
  machine.hostName = currentHostName();
  try {
    // A hosts file is a few lines; a larger one is not read on this account.
    machine.hostsFile = file_io::readRegularFile("/etc/hosts", 1 << 20);
  } catch (const file_io::FileError&) {
  }
  machine.addresses = IPAddress::ofThisMachine();
  return machine;
}

bool ThisMachine::isHost(std::string_view given) const {
  const std::string host = bare(given);
  if (host.empty()) return false;
  const auto isOwnAddress = [this](const IPAddress& a) {
    if (a.isLoopback() || a.isUnspecified()) return true;
    for (const IPAddress& own : addresses) {
      if (own == a) return true;
    }
    return false;
  };
  if (const auto address = IPAddress::parse(host)) return isOwnAddress(*address);

  if (host == "localhost" || host == "localhost.localdomain" || host.ends_with(".localhost")) return true;
  // The host name as given, its first label alone, and either with the
  // multicast-DNS ".local".
  const std::string own = bare(hostName);
  if (!own.empty()) {
    const std::string shortName = firstLabel(own);
    if (host == own || host == shortName || host == own + ".local" || host == shortName + ".local") return true;
  }
  // Names the hosts file gives to this machine's addresses ("127.0.1.1
  // box.example.com box" on Debian).
  for (const std::string& line : text::split(hostsFile, "\n")) {
    std::vector<std::string> fields;
    std::string field;
    for (const char c : line.substr(0, line.find('#')) + " ") {
      if (c != ' ' && c != '\t' && c != '\r') {
        field += c;
      } else if (!field.empty()) {
        fields.push_back(std::move(field));
        field.clear();
      }
    }
    if (fields.size() < 2) continue;
    const auto address = IPAddress::parse(fields[0]);
    if (!address || !isOwnAddress(*address)) continue;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (bare(fields[i]) == host) return true;
    }
  }
  return false;
}

}  // namespace velmo
