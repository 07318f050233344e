#include "platform/trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/paths.h"

namespace velmo::Trash {

namespace {

namespace fs = std::filesystem;

// The path for the Path= key: percent-encoded except unreserved characters and "/".
std::string encodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return buffer;
}

}  // namespace

std::string homeTrash(const std::string& dataHome) { return (fs::path(dataHome) / "Trash").string(); }

std::string move(const std::string& path) { return move(path, homeTrash(paths::xdgDataHome())); }

std::string move(const std::string& path, const std::string& trash) {
  std::error_code ec;
  const fs::path item = fs::absolute(fs::path(path), ec).lexically_normal();
  if (!fs::exists(fs::symlink_status(item, ec))) throw Error("“" + path + "” isn't there any more.");
  const fs::path files = fs::path(trash) / "files";
  const fs::path info = fs::path(trash) / "info";
  fs::create_directories(files, ec);
  fs::create_directories(info, ec);
  if (ec) throw Error("Couldn't make the trash folder: " + ec.message());
  fs::permissions(trash, fs::perms::owner_all, ec);

  std::string base = item.filename().string();
  if (base.empty()) base = item.parent_path().filename().string();
  const std::string record = "[Trash Info]\nPath=" + encodePath(item.string()) + "\nDeletionDate=" + deletionDate() + "\n";
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path infoFile = info / (name + ".trashinfo");
    // The info file is made first and exclusively: it claims the name.
    const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw Error("Couldn't write to the trash: " + std::string(std::strerror(errno)));
    }
    const bool written = ::write(fd, record.data(), record.size()) == ssize_t(record.size());
    ::close(fd);
    if (!written || fs::exists(fs::symlink_status(files / name, ec))) {
      fs::remove(infoFile, ec);
      if (!written) throw Error("Couldn't write to the trash.");
      continue;
    }
    if (std::rename(item.c_str(), (files / name).c_str()) != 0) {
      const int error = errno;
      fs::remove(infoFile, ec);
      throw Error("Couldn't move “" + base + "” to the trash: " + std::strerror(error));
    }
    return name;
  }
  throw Error("Couldn't find a free name in the trash.");
}

}  // namespace velmo::Trash
