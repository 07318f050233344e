// The permission bits as an ordinary user meets them, for a test that runs
// as root (as the tests do in CI): while an OrdinaryUserFiles lives, root's
// power to read, write and search past the bits (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) is off in the calling thread's effective set, so a
// file of mode 000 can't be opened there. Capabilities belong to threads:
// the threads it starts meanwhile (a store's worker, a reader's child
// process) start without that power too and keep it off; threads that run
// already keep theirs. For an ordinary user it changes nothing.
//
// access(2) still answers as root does (it asks root's permitted set).
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmo::test {

class OrdinaryUserFiles {
 public:
  OrdinaryUserFiles() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~OrdinaryUserFiles() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }
  OrdinaryUserFiles(const OrdinaryUserFiles&) = delete;
  OrdinaryUserFiles& operator=(const OrdinaryUserFiles&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool changed_ = false;
};

}  // namespace velmo::test
