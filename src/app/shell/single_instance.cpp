#include "app/shell/single_instance.h"

#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/foundation/async_wait.h"
#include "app/foundation/velmo_folder.h"
#include "app/shell/instance_socket.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/this_machine.h"

namespace velmo {

namespace {

constexpr int kReadLimitMs = 5000;

bool sameUser(int fd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

// One later start's hand-over, read as it arrives. It lets its peer go
// (and goes) once the arguments are taken, on a malformed or broken
// message, or when nothing complete came within the read limit.
class HandOver : public QObject {
 public:
  using Taken = std::function<void(std::vector<std::string>)>;

  HandOver(int fd, Taken taken, QObject* parent)
      : QObject(parent), fd_(fd), notifier_(fd, QSocketNotifier::Read, this), taken_(std::move(taken)) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { read(); });
    QTimer::singleShot(kReadLimitMs, this, [this] { finish(); });
  }
  ~HandOver() override { ::close(fd_); }

 private:
  void read() {
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Closed, or broken, before the message was complete.
    if (n <= 0) return finish();
    std::optional<std::vector<std::string>> arguments;
    try {
      // Only what arrived since the last read is decoded.
      arguments = decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    } catch (const std::invalid_argument&) {
      return finish();
    }
    if (!arguments) return;
    ::send(fd_, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
    Taken taken = std::move(taken_);
    finish();
    if (taken) taken(std::move(*arguments));
  }

  void finish() {
    notifier_.setEnabled(false);
    deleteLater();
  }

  int fd_;
  QSocketNotifier notifier_;
  InstanceSocket::Decoder decoder_;
  Taken taken_;
};

// The lock: flock() on the lock file (file_io::lockFile), which the kernel
// lets go of when the process ends however it ends, so no lock is ever left
// behind. Nothing is synced to disk: a sync held the start up for
// milliseconds where the runtime folder is on a disk, and a lock need not
// outlive the process. The file says who holds it (process id, an empty
// name, host) as the earlier versions' lock file did, so that one of those
// started later sees a live holder and leaves the lock alone; an earlier
// version's lock holds the same flock, so it keeps this one out too. The
// file stays when the lock goes: removing it could let two starts lock two
// different files.
int lockFile(const std::string& path) {
  const int fd =
      file_io::lockFile(path, std::to_string(::getpid()) + "\n\n" + ThisMachine::currentHostName() + "\n");
  const int error = errno;
  if (fd < 0 && error != EWOULDBLOCK)
    logLine(std::string("couldn't open the single-instance lock: ") + std::strerror(error));
  errno = error;
  return fd;
}

}  // namespace

SingleInstance::SingleInstance(std::optional<std::string> folder, QObject* parent) : QObject(parent) {
  if (!folder) {
    folder = runtimeFolder();
    dataFolder_ = VelmoFolder::path();
  }
  if (folder) {
    socketPath_ = InstanceSocket::socketPath(*folder);
    lockPath_ = InstanceSocket::lockPath(*folder);
  }
}

SingleInstance::SingleInstance(std::string folder, std::string dataFolder, QObject* parent)
    : SingleInstance(std::optional<std::string>(std::move(folder)), parent) {
  dataFolder_ = std::move(dataFolder);
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (listener_ >= 0) {
    delete accepting_;
    accepting_ = nullptr;
    ::close(listener_);
    listener_ = -1;
    ::unlink(socketPath_.c_str());
  }
  if (holdsDataFolder_) {
    delete folderWatch_;
    folderWatch_ = nullptr;
    VelmoFolder::releaseClaim();
    holdsDataFolder_ = false;
  }
  if (lock_ >= 0) {
    ::close(lock_);
    lock_ = -1;
  }
}

std::optional<std::string> SingleInstance::runtimeFolder() { return InstanceSocket::runtimeFolder(); }

std::string SingleInstance::encode(const std::vector<std::string>& arguments) {
  return InstanceSocket::encode(arguments);
}

std::optional<std::vector<std::string>> SingleInstance::decode(std::string_view message) {
  return InstanceSocket::decode(message);
}

InstanceSocket::Delivery SingleInstance::forward(const std::string& socketPath,
                                                 const std::vector<std::string>& arguments,
                                                 std::chrono::milliseconds limit) {
  return InstanceSocket::forward(socketPath, arguments, limit);
}

namespace {

// What a hand-over's outcome makes of the start; nothing while nobody
// listens yet.
std::optional<SingleInstance::Role> handedOver(InstanceSocket::Delivery delivery) {
  switch (delivery) {
    case InstanceSocket::Delivery::taken:
      return SingleInstance::Role::forwarded;
    case InstanceSocket::Delivery::noAnswer:
      logLine(std::string(InstanceSocket::noAnswerLine));
      return SingleInstance::Role::failed;
    case InstanceSocket::Delivery::nobodyListens:
      break;
  }
  return std::nullopt;
}

constexpr auto kRetryPause = std::chrono::milliseconds(20);

// "Another Velmo (process 4242) already uses the data folder …; this one ends."
std::string usedBy(const VelmoFolder::Holder& holder, const std::string& folder) {
  std::string who = "Another Velmo";
  if (holder.pid > 0) {
    who += " (process " + std::to_string(holder.pid);
    if (!holder.host.empty() && holder.host != ThisMachine::currentHostName()) who += " on " + holder.host;
    who += ")";
  }
  return who + " already uses the data folder " + folder + "; this one ends.";
}

}  // namespace

SingleInstance::Role SingleInstance::claim(const std::vector<std::string>& arguments, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (lockPath_.empty()) {
    logLine("no private runtime folder: running without the single-instance lock");
    return claimDataFolder(arguments, deadline);
  }
  lock_ = lockFile(lockPath_);
  if (lock_ >= 0) return claimDataFolder(arguments, deadline);
  if (errno != EWOULDBLOCK) {
    // No lock here (its path a folder or a link, a file system that locks
    // nothing): an app that listens takes the arguments, else the data
    // folder's lock decides.
    if (const auto role = handedOver(forward(socketPath_, arguments))) return *role;
    return claimDataFolder(arguments, deadline);
  }

  // Another app holds it; it may still be on its way to listening.
  while (true) {
    if (const auto role = handedOver(forward(socketPath_, arguments))) return *role;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  logLine("another Velmo is running but did not take the arguments");
  return Role::failed;
}

SingleInstance::Role SingleInstance::claimDataFolder(const std::vector<std::string>& arguments,
                                                     std::chrono::steady_clock::time_point deadline) {
  if (dataFolder_.empty()) return Role::primary;
  // The holder may still be on its way to listening, or end meanwhile.
  std::optional<VelmoFolder::Holder> holder;
  bool overNamed = false;
  while ((holder = VelmoFolder::claim(dataFolder_, socketPath_, overNamed))) {
    if (!holder->socketPath.empty() && holder->socketPath != socketPath_) {
      if (const auto role = handedOver(forward(holder->socketPath, arguments))) {
        release();
        return *role;
      }
    }
    // Named by a file nothing locks, and not listening: no Velmo, as far as
    // can be told.
    if (!holder->locked) {
      overNamed = true;
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  if (!holder) {
    holdsDataFolder_ = true;
    return Role::primary;
  }
  release();
  logLine(usedBy(*holder, dataFolder_));
  return Role::failed;
}

void SingleInstance::keepHoldingDataFolder() {
  if (!holdsDataFolder_ || folderWatch_ != nullptr) return;
  const QString beside = QString::fromStdString(std::filesystem::path(dataFolder_).parent_path().string());
  folderWatch_ = new QFileSystemWatcher(this);
  if (!folderWatch_->addPath(beside)) {
    logLine("couldn't watch " + beside.toStdString() + ": a data folder removed while Velmo runs stays free");
    return;
  }
  // Off the GUI thread: the folder may be on a network disk.
  connect(folderWatch_, &QFileSystemWatcher::directoryChanged, this,
          [folder = dataFolder_] { runDetached([folder] { VelmoFolder::renewClaim(folder); }); });
}

bool SingleInstance::listen(std::function<void(QStringList)> received) {
  keepHoldingDataFolder();
  if (socketPath_.empty()) return false;
  received_ = std::move(received);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof address.sun_path) {
    logLine("couldn't listen for other Velmo starts: the socket's path is too long");
    return false;
  }
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  // The lock is ours: a socket file left there belongs to no one.
  ::unlink(socketPath_.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    logLine(std::string("couldn't listen for other Velmo starts: ") + std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  listener_ = fd;
  accepting_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(accepting_, &QSocketNotifier::activated, this, &SingleInstance::accept);
  return true;
}

void SingleInstance::accept() {
  while (open_ < handOversAtOnce && !paused_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of file descriptors: the waiting connection stays ready, and the
      // notifier would call again at once, for as long as it lasts. A pause
      // lets hand-overs end and frees the processor.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        paused_ = true;
        QTimer::singleShot(acceptPause, this, [this] {
          paused_ = false;
          followAccepting();
        });
      }
      break;
    }
    if (!sameUser(fd)) {
      logLine("refused a hand-over from another user");
      ::close(fd);
      continue;
    }
    ++open_;
    auto* reading = new HandOver(
        fd,
        [this](std::vector<std::string> arguments) {
          QStringList list;
          for (const std::string& argument : arguments) list << QString::fromStdString(argument);
          if (received_) received_(list);
        },
        this);
    connect(reading, &QObject::destroyed, this, [this] {
      --open_;
      followAccepting();
    });
  }
  followAccepting();
}

void SingleInstance::followAccepting() {
  if (accepting_ != nullptr) accepting_->setEnabled(open_ < handOversAtOnce && !paused_);
}

}  // namespace velmo
