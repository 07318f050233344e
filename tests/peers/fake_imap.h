// FakeImap: an IMAP server on 127.0.0.1 for one connection, which answers
// each command as the test tells it: honestly, or with lies (literals far
// larger than asked for, endless lines, bytes trickled one by one, numbers
// beyond their range, raw bytes that are no text). Runs in a thread of the
// test process; ends when the client hangs up or the server is finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/imap_inbox.h"

namespace velmo::test {

// The server's end of the one connection.
class ImapPeer {
 public:
  explicit ImapPeer(int fd) : fd_(fd) {}

  // False once the client is gone.
  bool send(std::string_view bytes);
  // The client's next command line; nothing once it hung up.
  std::optional<std::string> line();
  // `chunk` again and again, `total` bytes at most, until the client hangs up.
  void flood(std::string_view chunk, std::size_t total);
  // One byte per tick until the client hangs up (or, should it never, after
  // `most` bytes): the tick is the fake server's pace, the client's own
  // deadline ends the exchange.
  void trickle(char byte, std::size_t most);

  std::size_t sent() const { return sent_; }

 private:
  int fd_;
  std::string received_;
  std::size_t sent_ = 0;
};

// Answers one command: (peer, tag, command).
using ImapAnswer = std::function<void(ImapPeer&, const std::string&, const std::string&)>;

// An honest server's answers to the login, the inbox and the goodbye.
void honestImap(ImapPeer& peer, const std::string& tag, const std::string& command);

// A socket listening on 127.0.0.1, its port written to `port`.
int listenOnLoopback(int& port);

// The test account over a plain connection to `port` on this computer.
MailAccount plainAccount(int port);

// Passes one connection on to a server on 127.0.0.1, each chunk shown
// first to `tamper` (which may change it, or send bytes of its own to
// either end); a false answer ends both connections without passing it on.
class Relay {
 public:
  // (from the client?, the chunk, the client's socket, the server's socket)
  using Tamper = std::function<bool(bool, std::string&, int, int)>;

  Relay(int serverPort, Tamper tamper);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // The bytes the server sent through it so far.
  std::size_t fromServer() const { return fromServer_; }
  // Waits until the connection has ended.
  void finish();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> fromServer_ = 0;
};

class FakeImap {
 public:
  // `greet` opens the connection, `answer` answers every command.
  FakeImap(std::function<void(ImapPeer&)> greet, ImapAnswer answer);
  // Greets as a server ready for a login.
  explicit FakeImap(ImapAnswer answer);
  ~FakeImap();
  FakeImap(const FakeImap&) = delete;
  FakeImap& operator=(const FakeImap&) = delete;

  // An account on this server, over a plain connection (this computer only).
  MailAccount account() const { return plainAccount(port_); }

  // The bytes the server sent, once its connection ended.
  std::size_t finish();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> sent_ = 0;
};

}  // namespace velmo::test
