// A small disk of a test's own: a tmpfs of a few pages mounted over a folder,
// which the test fills up, frees again or makes read-only, as a full or
// read-only disk is to the app (ENOSPC, EROFS from the real calls). Mounting
// needs a mount namespace of the test program's own, which a test file asks
// for as its process starts:
//
//   VELMO_PROCESS_SETUP(ownMounts) { velmo::test::enterOwnMountNamespace(); }
//
// and then, in a test:
//
//   SmallDisk disk(folder);
//   if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
//   disk.fill();   ...   disk.free();
#pragma once

#include <cstddef>
#include <string>

namespace velmo::test {

// Gives the process a mount namespace of its own, in which mounts reach no
// other process: root's own (as unshare -m), else one in a user namespace of
// its own (as unshare -rm). Call it before any thread starts. Where neither
// can be made, SmallDisk says why.
void enterOwnMountNamespace();

class SmallDisk {
 public:
  // Mounts an empty tmpfs of `bytes` at `folder` (made first when missing);
  // unmounted again when the disk goes.
  explicit SmallDisk(std::string folder, std::size_t bytes = 256 * 1024);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }
  const std::string& folder() const { return folder_; }

  // Takes every byte left (a file of its own in the folder's root).
  void fill();
  // Gives the bytes back.
  void free();
  // Mounted read-only, or writable again.
  void setReadOnly(bool readOnly);

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string whyNot_;
};

}  // namespace velmo::test
