// A private D-Bus session bus for tests: a dbus-daemon of its own, listening
// in a temporary folder, with no service activation (so no real desktop
// service can be started behind the test's back), ended by pid.
//
//   velmo::test::PrivateBus bus;
//   ASSERT_FALSE(bus.address().empty());
//   auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "test");
#pragma once

#include <sys/types.h>

#include <string>

namespace velmo::test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus address; empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace velmo::test
