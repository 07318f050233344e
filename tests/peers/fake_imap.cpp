#include "fake_imap.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmo::test {

bool ImapPeer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent_ += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> ImapPeer::line() {
  while (true) {
    if (const auto end = received_.find("\r\n"); end != std::string::npos) {
      std::string out = received_.substr(0, end);
      received_.erase(0, end + 2);
      return out;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    received_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ImapPeer::flood(std::string_view chunk, std::size_t total) {
  std::string block;
  while (block.size() < 65536) block += chunk;
  while (sent_ < total && send(block)) {
  }
}

void ImapPeer::trickle(char byte, std::size_t most) {
  for (std::size_t i = 0; i < most; ++i) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char ignored[256];
      if (::recv(fd_, ignored, sizeof ignored, MSG_DONTWAIT) <= 0) return;
    }
    if (!send(std::string_view(&byte, 1))) return;
  }
}

void honestImap(ImapPeer& peer, const std::string& tag, const std::string& command) {
  if (command.starts_with("EXAMINE")) {
    peer.send("* 2 EXISTS\r\n* FLAGS (\\Seen)\r\n" + tag + " OK [READ-ONLY] done\r\n");
  } else if (command.starts_with("LOGOUT")) {
    peer.send("* BYE bye\r\n" + tag + " OK done\r\n");
  } else {
    peer.send(tag + " OK done\r\n");
  }
}

int listenOnLoopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

MailAccount plainAccount(int port) {
  MailAccount a;
  a.host = "127.0.0.1";
  a.port = port;
  a.user = "me@example.org";
  a.security = MailAccount::Security::none;
  return a;
}

Relay::Relay(int serverPort, Tamper tamper) {
  listener_ = listenOnLoopback(port_);
  thread_ = std::thread([this, serverPort, tamper = std::move(tamper)] {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(serverPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      while (::poll(ends, 2, -1) > 0) {
        char chunk[16384];
        const int from = (ends[0].revents != 0) ? 0 : 1;
        const ssize_t n = ::recv(ends[from].fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        if (from == 1) fromServer_ += static_cast<std::size_t>(n);
        std::string bytes(chunk, static_cast<std::size_t>(n));
        if (!tamper(from == 0, bytes, client, server)) break;
        ::send(ends[1 - from].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
    }
    ::close(server);
    ::close(client);
  });
}

Relay::~Relay() { finish(); }

void Relay::finish() {
  if (thread_.joinable()) {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
}

FakeImap::FakeImap(std::function<void(ImapPeer&)> greet, ImapAnswer answer) {
  listener_ = listenOnLoopback(port_);
  thread_ = std::thread([this, greet = std::move(greet), answer = std::move(answer)] {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ImapPeer peer(fd);
    greet(peer);
    while (const auto command = peer.line()) {
      const auto space = command->find(' ');
      if (space == std::string::npos) break;
      answer(peer, command->substr(0, space), command->substr(space + 1));
    }
    sent_ = peer.sent();
    ::close(fd);
  });
}

FakeImap::FakeImap(ImapAnswer answer)
    : FakeImap([](ImapPeer& p) { p.send("* OK ready\r\n"); }, std::move(answer)) {}

FakeImap::~FakeImap() { finish(); }

std::size_t FakeImap::finish() {
  if (thread_.joinable()) {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  return sent_;
}

}  // namespace velmo::test
