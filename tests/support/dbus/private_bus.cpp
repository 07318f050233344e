#include "dbus/private_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "process_probe.h"

namespace velmo::test {

PrivateBus::PrivateBus(const std::vector<std::string>& activatable) {
  markDaemons();
  std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-bus-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  const std::string config = folder_ + "/session.conf";
  std::string serviceDir;
  if (!activatable.empty()) {
    serviceDir = folder_ + "/services";
    std::filesystem::create_directories(serviceDir);
    for (const auto& name : activatable) {
      std::ifstream in("/usr/share/dbus-1/services/" + name + ".service");
      std::ofstream out(serviceDir + "/" + name + ".service");
      // Without the systemd line the bus starts the program itself.
      for (std::string line; std::getline(in, line);)
        if (!line.starts_with("SystemdService=")) out << line << '\n';
    }
  }
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
        << folder_
        << "</listen>\n"
        << (serviceDir.empty() ? std::string() : "  <servicedir>" + serviceDir + "</servicedir>\n")
        << "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The bus ends with the thread that made it, also when the test crashes
    // or is killed at its time limit.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 1);
    // Its notes (an fd limit it may not raise as a plain process) are noise here.
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, 2);
    execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--nopidfile",
           "--print-address=1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  pid_ = pid;
  // The daemon prints its address once it listens.
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  address_ = line;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void PrivateBus::keepToTheEnd(std::unique_ptr<PrivateBus> bus) {
  if (!bus) return;
  // Never destroyed: the handler below runs after static destructors may have.
  static auto* const folders = new std::vector<std::string>;
  static const int registered = std::atexit([] {
    for (const std::string& folder : *folders) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  });
  (void)registered;
  if (!bus->folder_.empty()) folders->push_back(bus->folder_);
  (void)bus.release();
}

}  // namespace velmo::test
