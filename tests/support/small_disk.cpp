#include "small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmo::test {

namespace {

// Why the process has no mount namespace of its own; empty once it has.
std::string& namespaceRefusal() {
  static std::string refusal = "the test program did not ask for a mount namespace of its own";
  return refusal;
}

bool writeWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string fillerOf(const std::string& folder) { return folder + "/.small-disk-filler"; }

}  // namespace

void enterOwnMountNamespace() {
  std::string& refusal = namespaceRefusal();
  const auto keepMountsHere = [&]() -> bool {
    // Mounts made from now on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
    refusal = std::string("mount --make-rprivate /: ") + std::strerror(errno);
    return false;
  };
  if (::unshare(CLONE_NEWNS) == 0) {
    if (keepMountsHere()) refusal.clear();
    return;
  }
  const std::string asRoot = std::strerror(errno);
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    refusal = "unshare -m: " + asRoot + "; unshare -rm: " + std::strerror(errno);
    return;
  }
  if (!writeWhole("/proc/self/setgroups", "deny") ||
      !writeWhole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !writeWhole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
    refusal = "the user namespace's ids could not be mapped";
    return;
  }
  if (keepMountsHere()) refusal.clear();
}

SmallDisk::SmallDisk(std::string folder, std::size_t bytes) : folder_(std::move(folder)) {
  if (!namespaceRefusal().empty()) {
    whyNot_ = "No mount namespace of the test's own: " + namespaceRefusal();
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("velmo-small-disk", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    whyNot_ = "mount -t tmpfs " + folder_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
  const int fd = ::open(fillerOf(folder_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'x');
  // Whole pages first, then what is left byte by byte.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void SmallDisk::free() {
  std::error_code error;
  std::filesystem::remove(fillerOf(folder_), error);
}

void SmallDisk::setReadOnly(bool readOnly) {
  if (!mounted_) return;
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  ::mount(nullptr, folder_.c_str(), nullptr, flags, nullptr);
}

}  // namespace velmo::test
