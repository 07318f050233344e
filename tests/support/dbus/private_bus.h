// A private D-Bus session bus for tests: a dbus-daemon of its own, listening
// in a temporary folder, ended by pid. It starts only the services a test
// names (none by default), so no other desktop service can be started
// behind the test's back.
//
//   velmo::test::PrivateBus bus;
//   ASSERT_FALSE(bus.address().empty());
//   auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "test");
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace velmo::test {

class PrivateBus {
 public:
  // `activatable`: names of the system's session services
  // (/usr/share/dbus-1/services/<name>.service) the bus may start, such as
  // "org.gnome.evolution.dataserver.Sources5". They run as plain children of
  // the bus, never through systemd, with this process's environment.
  explicit PrivateBus(const std::vector<std::string>& activatable = {});
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus address; empty when the daemon did not start.
  const std::string& address() const { return address_; }

  // Leaves the bus running until the process ends (the daemon dies with it)
  // and removes its folder then: for a bus that connections GLib keeps in
  // this process must not see end first.
  static void keepToTheEnd(std::unique_ptr<PrivateBus> bus);

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace velmo::test
