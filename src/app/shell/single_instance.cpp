#include "app/shell/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "app/shell/instance_socket.h"
#include "core/log.h"

namespace velmo {

namespace {

constexpr int kReadLimitMs = 5000;

bool sameUser(QLocalSocket* socket) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return false;
  return credentials.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(std::optional<std::string> folder, QObject* parent) : QObject(parent) {
  if (!folder) folder = runtimeFolder();
  if (folder) {
    socketPath_ = InstanceSocket::socketPath(*folder);
    lockPath_ = InstanceSocket::lockPath(*folder);
  }
}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
}

std::optional<std::string> SingleInstance::runtimeFolder() { return InstanceSocket::runtimeFolder(); }

std::string SingleInstance::encode(const std::vector<std::string>& arguments) {
  return InstanceSocket::encode(arguments);
}

std::optional<std::vector<std::string>> SingleInstance::decode(std::string_view message) {
  return InstanceSocket::decode(message);
}

bool SingleInstance::forward(const std::string& socketPath, const std::vector<std::string>& arguments) {
  return InstanceSocket::forward(socketPath, arguments);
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
    auto decoder = std::make_shared<InstanceSocket::Decoder>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, decoder] { read(socket, *decoder); });
    read(socket, *decoder);
  }
}

void SingleInstance::read(QLocalSocket* socket, InstanceSocket::Decoder& decoder) {
  if (socket->property("velmoDone").toBool()) return;
  // Only what arrived since the last read is decoded.
  const QByteArray bytes = socket->readAll();
  std::optional<std::vector<std::string>> arguments;
  try {
    arguments = decoder.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  } catch (const std::invalid_argument&) {
    socket->setProperty("velmoDone", true);
    socket->abort();
    return;
  }
  if (!arguments) return;
  socket->setProperty("velmoDone", true);
  socket->write("ok\n");
  socket->flush();
  socket->disconnectFromServer();
  QStringList list;
  for (const std::string& argument : *arguments) list << QString::fromStdString(argument);
  if (received_) received_(list);
}

}  // namespace velmo
