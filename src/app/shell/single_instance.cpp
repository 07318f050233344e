#include "app/shell/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/log.h"

namespace velmo {

namespace {

constexpr std::string_view kHeader = "velmo-args 1\n";
constexpr int kReplyLimitMs = 5000;
constexpr int kReadLimitMs = 5000;

// A folder only this user can enter, owned by this user.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Reads "<digits>\n" at `pos`; nothing while the line is incomplete.
std::optional<std::size_t> readNumber(std::string_view message, std::size_t& pos) {
  const auto end = message.find('\n', pos);
  if (end == std::string_view::npos) {
    if (message.size() - pos > 20) throw std::invalid_argument("number too long");
    return std::nullopt;
  }
  std::size_t value = 0;
  const char* first = message.data() + pos;
  const char* last = message.data() + end;
  auto [ptr, error] = std::from_chars(first, last, value);
  if (error != std::errc() || ptr != last || first == last) throw std::invalid_argument("not a number");
  pos = end + 1;
  return value;
}

bool sameUser(QLocalSocket* socket) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return false;
  return credentials.uid == ::getuid();
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

SingleInstance::SingleInstance(std::optional<std::string> folder, QObject* parent) : QObject(parent) {
  if (!folder) folder = runtimeFolder();
  if (folder) {
    socketPath_ = *folder + "/velmo.socket";
    lockPath_ = *folder + "/velmo.lock";
  }
}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
}

std::optional<std::string> SingleInstance::runtimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    if (isPrivateFolder(runtime)) return std::string(runtime);
  }
  // Without a runtime folder: one of our own in the temporary folder, made
  // private, and trusted only when it is ours and private (another user
  // may have made it first).
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder =
      std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/velmo-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  if (isPrivateFolder(folder)) return folder;
  return std::nullopt;
}

std::string SingleInstance::encode(const std::vector<std::string>& arguments) {
  std::string message(kHeader);
  message += std::to_string(arguments.size()) + "\n";
  for (const std::string& argument : arguments) {
    message += std::to_string(argument.size()) + "\n";
    message += argument;
  }
  return message;
}

std::optional<std::vector<std::string>> SingleInstance::decode(std::string_view message) {
  if (message.size() < kHeader.size()) {
    if (kHeader.substr(0, message.size()) != message) throw std::invalid_argument("not a hand-over");
    return std::nullopt;
  }
  if (message.substr(0, kHeader.size()) != kHeader) throw std::invalid_argument("not a hand-over");
  std::size_t pos = kHeader.size();
  const auto count = readNumber(message, pos);
  if (!count) return std::nullopt;
  if (*count > maximumMessage) throw std::invalid_argument("too many arguments");
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < *count; ++i) {
    const auto size = readNumber(message, pos);
    if (!size) return std::nullopt;
    if (*size > maximumMessage) throw std::invalid_argument("argument too long");
    if (message.size() - pos < *size) return std::nullopt;
    arguments.emplace_back(message.substr(pos, *size));
    pos += *size;
  }
  if (pos != message.size()) throw std::invalid_argument("trailing bytes");
  return arguments;
}

bool SingleInstance::forward(const std::string& socketPath, const std::vector<std::string>& arguments) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            writeAll(fd, encode(arguments));
  if (ok) {
    // The listener confirms once it has taken the arguments.
    ::shutdown(fd, SHUT_WR);
    pollfd waiting{fd, POLLIN, 0};
    char reply[3] = {};
    ok = ::poll(&waiting, 1, kReplyLimitMs) == 1 && ::recv(fd, reply, sizeof reply, 0) == 3 &&
         std::string_view(reply, 3) == "ok\n";
  }
  ::close(fd);
  return ok;
}

SingleInstance::Role SingleInstance::claim(const std::vector<std::string>& arguments, std::chrono::milliseconds wait) {
  if (lockPath_.empty()) {
    logLine("no private runtime folder: running without the single-instance lock");
    return Role::primary;
  }
  lock_ = std::make_unique<QLockFile>(QString::fromStdString(lockPath_));
  // A lock left by an app that ended without letting go is taken over.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return Role::primary;
  lock_.reset();

  // Another app holds it; it may still be on its way to listening.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (forward(socketPath_, arguments)) return Role::forwarded;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  logLine("another Velmo is running but did not take the arguments");
  return Role::failed;
}

bool SingleInstance::listen(std::function<void(QStringList)> received) {
  if (socketPath_.empty()) return false;
  received_ = std::move(received);
  // The lock is ours: a socket file left there belongs to no one.
  QLocalServer::removeServer(QString::fromStdString(socketPath_));
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(QString::fromStdString(socketPath_))) {
    logLine("couldn't listen for other Velmo starts: " + server_->errorString().toStdString());
    delete server_;
    server_ = nullptr;
    return false;
  }
  ::chmod(socketPath_.c_str(), 0600);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return true;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!sameUser(socket)) {
      logLine("refused a hand-over from another user");
      socket->abort();
      continue;
    }
    // A peer that sends nothing complete is let go after a while.
    QPointer<QLocalSocket> guarded(socket);
    QTimer::singleShot(kReadLimitMs, socket, [guarded] {
      if (guarded && !guarded->property("velmoDone").toBool()) guarded->abort();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    read(socket);
  }
}

void SingleInstance::read(QLocalSocket* socket) {
  if (socket->property("velmoDone").toBool()) return;
  QByteArray buffer = socket->property("velmoBuffer").toByteArray() + socket->readAll();
  std::optional<std::vector<std::string>> arguments;
  try {
    if (static_cast<std::size_t>(buffer.size()) > maximumMessage + 64) throw std::invalid_argument("too long");
    arguments = decode(std::string_view(buffer.constData(), static_cast<std::size_t>(buffer.size())));
  } catch (const std::invalid_argument&) {
    socket->setProperty("velmoDone", true);
    socket->abort();
    return;
  }
  if (!arguments) {
    socket->setProperty("velmoBuffer", buffer);
    return;
  }
  socket->setProperty("velmoDone", true);
  socket->write("ok\n");
  socket->flush();
  socket->disconnectFromServer();
  QStringList list;
  for (const std::string& argument : *arguments) list << QString::fromStdString(argument);
  if (received_) received_(list);
}

}  // namespace velmo
