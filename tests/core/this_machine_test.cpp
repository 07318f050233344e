#include "core/this_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace velmo {
namespace VELMO_UNITY_ID {

IPAddress address(const char* text) { return IPAddress::parse(text).value(); }

// A machine "box" whose hosts file names it with its domain, as Debian's does.
ThisMachine box(const char* hostName) {
  return ThisMachine{hostName,
                     "127.0.0.1\tlocalhost\n"
                     "127.0.1.1 box.example.com  box   # the installer's line\r\n"
                     "::1 localhost ip6-localhost ip6-loopback\n"
                     "# 10.9.9.9 commented.example.com\n"
                     "192.168.1.9 printer\n",
                     {address("127.0.0.1"), address("::1"), address("192.168.1.5"), address("fe80::1")}};
}

TEST(ThisMachine, ItsOwnNamesAndAddresses) {
  struct Case {
    const char* host;
    bool here;
  };
  const Case cases[] = {
      // localhost in its forms
      {"localhost", true},
      {"LOCALHOST", true},
      {"localhost.", true},
      {"api.localhost", true},
      {"localhost.localdomain", true},
      {"ip6-localhost", true},
      // loopback and unspecified addresses, in every spelling the resolver reads
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.1", true},
      {"0x7f000001", true},
      {"[::1]", true},
      {"::1", true},
      {"[::ffff:127.0.0.1]", true},
      {"0.0.0.0", true},
      {"[::]", true},
      // its interfaces' addresses
      {"192.168.1.5", true},
      {"[fe80::1]", true},
      {"[fe80::1%eth0]", true},
      // its host name, with and without domain and ".local"
      {"box", true},
      {"BOX", true},
      {"box.", true},
      {"box.local", true},
      {"Box.Local", true},
      {"box.example.com", true},
      // other machines
      {"192.168.1.20", false},
      {"192.168.1.9", false},
      {"printer", false},
      {"commented.example.com", false},
      {"other-box.local", false},
      {"box.example.org", false},
      {"boxer", false},
      {"gpu-box.example.com", false},
      {"localhost.example.com", false},
      {"", false},
  };
  for (const char* hostName : {"box", "box.example.com"}) {
    const ThisMachine machine = box(hostName);
    for (const Case& c : cases) {
      EXPECT_EQ(machine.isHost(c.host), c.here) << c.host << " on " << hostName;
    }
  }
  // Without a host name or a hosts file only localhost and addresses count.
  const ThisMachine bare{"", "", {}};
  EXPECT_FALSE(bare.isHost("box.local"));
  EXPECT_FALSE(bare.isHost(".local"));
  EXPECT_TRUE(bare.isHost("localhost"));
  EXPECT_TRUE(bare.isHost("127.0.0.1"));
  EXPECT_FALSE(bare.isHost("192.168.1.5"));
}

// What now() reads is this machine: its host name and its interfaces.
TEST(ThisMachine, NowIsThisMachine) {
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const ThisMachine machine = ThisMachine::now();
  EXPECT_TRUE(machine.isHost(name));
  EXPECT_TRUE(machine.isHost(std::string(name) + ".local"));
  ASSERT_FALSE(machine.addresses.empty());
  for (const IPAddress& a : machine.addresses) {
    if (!a.v4) continue;
    EXPECT_TRUE(machine.isHost(a.dotted())) << a.dotted();
  }
  EXPECT_FALSE(machine.isHost(std::string(name) + "-elsewhere.example.org"));
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
