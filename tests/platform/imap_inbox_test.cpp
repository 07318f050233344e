// The IMAP reader against a fake server on 127.0.0.1 that lies: literals far
// larger than asked for, endless lines and replies, bytes trickled in one
// by one, numbers beyond their range. Each lie is refused with a sentence,
// before the lie's bytes are taken in.
#include "platform/imap_inbox.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace velmo {
namespace VELMO_UNITY_ID {

const char* const tooLarge = "The mail server sent more than Velmo asked for.";
const char* const tooSlow = "The mail server took too long to answer.";
const char* const outOfRange = "The mail server sent a number out of range.";

// The server's end of the one connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}

  // False once the client is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent_ += static_cast<std::size_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The client's next command line; nothing once it hung up.
  std::optional<std::string> line() {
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

  // `chunk` again and again, `total` bytes at most, until the client hangs up.
  void flood(std::string_view chunk, std::size_t total) {
    std::string block;
    while (block.size() < 65536) block += chunk;
    while (sent_ < total && send(block)) {
    }
  }

  // One byte per tick until the client hangs up (or, should it never, after
  // `most` bytes): the tick is the fake server's pace, the client's own
  // deadline ends the exchange.
  void trickle(char byte, std::size_t most) {
    for (std::size_t i = 0; i < most; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char ignored[256];
        if (::recv(fd_, ignored, sizeof ignored, MSG_DONTWAIT) <= 0) return;
      }
      if (!send(std::string_view(&byte, 1))) return;
    }
  }

  std::size_t sent() const { return sent_; }

 private:
  int fd_;
  std::string received_;
  std::size_t sent_ = 0;
};

// Answers one command: (peer, tag, command).
using Answer = std::function<void(Peer&, const std::string&, const std::string&)>;

// An honest server's answers to the login, the inbox and the goodbye.
void honest(Peer& peer, const std::string& tag, const std::string& command) {
  if (command.starts_with("EXAMINE")) {
    peer.send("* 2 EXISTS\r\n* FLAGS (\\Seen)\r\n" + tag + " OK [READ-ONLY] done\r\n");
  } else if (command.starts_with("LOGOUT")) {
    peer.send("* BYE bye\r\n" + tag + " OK done\r\n");
  } else {
    peer.send(tag + " OK done\r\n");
  }
}

// A server for one connection on 127.0.0.1: `greet` opens, `answer` answers
// every command.
class FakeImap {
 public:
  FakeImap(std::function<void(Peer&)> greet, Answer answer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, greet = std::move(greet), answer = std::move(answer)] {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      Peer peer(fd);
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
  explicit FakeImap(Answer answer) : FakeImap([](Peer& p) { p.send("* OK ready\r\n"); }, std::move(answer)) {}
  ~FakeImap() { finish(); }

  MailAccount account() const {
    MailAccount a;
    a.host = "127.0.0.1";
    a.port = port_;
    a.user = "me@example.org";
    a.security = MailAccount::Security::none;
    return a;
  }

  // The bytes the server sent, once its connection ended.
  std::size_t finish() {
    if (thread_.joinable()) {
      ::shutdown(listener_, SHUT_RDWR);
      thread_.join();
      ::close(listener_);
    }
    return sent_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> sent_ = 0;
};

// What the client was told: the sentence of its failure, or "" on success.
template <class Work>
std::string refusal(Work work) {
  try {
    work();
  } catch (const MailInboxError& error) {
    return error.what();
  }
  return "";
}

constexpr std::size_t floodBytes = 64u * 1024 * 1024;

TEST(ImapInbox, AnHonestReplyAtTheBoundsIsRead) {
  const std::string body(1000, 'b');
  FakeImap server([&](Peer& peer, const std::string& tag, const std::string& command) {
    if (command.starts_with("UID SEARCH")) {
      peer.send("* SEARCH 4294967295 7 1\r\n" + tag + " OK done\r\n");
    } else if (command == "UID FETCH 7 (UID RFC822.SIZE)") {
      peer.send("* 1 FETCH (UID 7 RFC822.SIZE 9223372036854775807)\r\n" + tag + " OK done\r\n");
    } else if (command.starts_with("UID FETCH 7 ")) {
      // Exactly the bytes asked for.
      peer.send("* 1 FETCH (UID 7 RFC822.SIZE 5000 INTERNALDATE \"13-Dec-2026 05:53:05 +0000\" BODY[]<0> {1000}\r\n" +
                body + ")\r\n" + tag + " OK done\r\n");
    } else {
      honest(peer, tag, command);
    }
  });
  ImapInbox inbox(server.account(), "secret", {});
  EXPECT_EQ(inbox.unseen(), (std::vector<std::uint32_t>{4294967295u, 7u, 1u}));
  EXPECT_EQ(inbox.size(7), std::optional<std::int64_t>(9223372036854775807));
  const auto message = inbox.fetch(7, 1000);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->bytes, body);
  EXPECT_EQ(message->size, 5000);
  EXPECT_EQ(message->internalDate, "13-Dec-2026 05:53:05 +0000");
}

// Sizes the server announces are checked before a byte is taken in: a
// literal past what a fetch asked for, a line or a reply without end.
TEST(ImapInbox, RefusesRepliesLargerThanAsked) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> greet;
    Answer answer;
    std::function<void(ImapInbox&)> work;
  };
  const auto greet = [](Peer& p) { p.send("* OK ready\r\n"); };
  const auto onFetch = [](std::function<void(Peer&)> lie) -> Answer {
    return [lie](Peer& peer, const std::string& tag, const std::string& command) {
      if (command.starts_with("UID FETCH") || command.starts_with("UID SEARCH"))
        lie(peer);
      else
        honest(peer, tag, command);
    };
  };
  const auto fetch = [](ImapInbox& inbox) { inbox.fetch(7, 65536); };
  const Case cases[] = {
      {"a gigabyte literal for a 64 KB fetch", greet,
       onFetch([](Peer& p) {
         p.send("* 1 FETCH (UID 7 RFC822.SIZE 100 BODY[]<0> {1073741824}\r\n");
         p.flood(std::string(65536, 'x'), floodBytes);
       }),
       fetch},
      {"a literal just past the margin", greet,
       onFetch([](Peer& p) {
         p.send("* 1 FETCH (UID 7 BODY[]<0> {" + std::to_string(65536 + 4097) + "}\r\n");
         p.flood(std::string(65536, 'x'), floodBytes);
       }),
       fetch},
      {"a literal of twenty digits", greet,
       onFetch([](Peer& p) {
         p.send("* 1 FETCH (UID 7 BODY[]<0> {99999999999999999999}\r\n");
         p.flood(std::string(65536, 'x'), floodBytes);
       }),
       fetch},
      {"a literal in the greeting", [](Peer& p) {
         p.send("* OK {1073741824}\r\n");
         p.flood(std::string(65536, 'x'), floodBytes);
       },
       honest, {}},
      {"a line without end", greet,
       onFetch([](Peer& p) {
         p.send("* SEARCH");
         p.flood(" 1", floodBytes);
       }),
       [](ImapInbox& inbox) { inbox.unseen(); }},
      {"a reply without end", greet,
       onFetch([](Peer& p) { p.flood("* OK still here\r\n", floodBytes); }),
       [](ImapInbox& inbox) { inbox.unseen(); }},
      {"a fetch reply of many small literals", greet,
       onFetch([](Peer& p) {
         p.send("* 1 FETCH (UID 7 BODY[]<0> {60000}\r\n" + std::string(60000, 'x') + ")\r\n");
         p.flood("* 1 FETCH (FLAGS {60000}\r\n" + std::string(60000, 'y') + ")\r\n", floodBytes);
       }),
       fetch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server(c.greet, c.answer);
    EXPECT_EQ(refusal([&] {
                ImapInbox inbox(server.account(), "secret", {});
                if (c.work) c.work(inbox);
              }),
              tooLarge);
    // The client hung up long before the server was through.
    EXPECT_LT(server.finish(), floodBytes);
  }
}

// A server that sends a byte now and then is never silent for long, yet
// may not hold the login, or a command, past the exchange's limit.
TEST(ImapInbox, ATricklingServerIsCutOffAtTheDeadline) {
  const ImapLimits limits{std::chrono::milliseconds(300)};
  constexpr std::size_t most = 3000;  // a minute at the server's pace
  struct Case {
    const char* name;
    std::function<void(Peer&)> greet;
    Answer answer;
    std::function<void(ImapInbox&)> work;
  };
  const Case cases[] = {
      {"the greeting", [](Peer& p) { p.trickle('x', most); }, honest, {}},
      {"the login",
       [](Peer& p) { p.send("* OK ready\r\n"); },
       [](Peer& p, const std::string& tag, const std::string& command) {
         if (command.starts_with("LOGIN")) {
           p.send("* OK ");
           p.trickle('x', most);
         } else {
           honest(p, tag, command);
         }
       },
       {}},
      {"a search",
       [](Peer& p) { p.send("* OK ready\r\n"); },
       [](Peer& p, const std::string& tag, const std::string& command) {
         if (command.starts_with("UID SEARCH")) {
           p.send("* SEARCH");
           p.trickle(' ', most);
         } else {
           honest(p, tag, command);
         }
       },
       [](ImapInbox& inbox) { inbox.unseen(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server(c.greet, c.answer);
    EXPECT_EQ(refusal([&] {
                ImapInbox inbox(server.account(), "secret", {}, {}, limits);
                if (c.work) c.work(inbox);
              }),
              tooSlow);
    EXPECT_LT(server.finish(), most);
  }
}

// Numbers the protocol keeps within a range are read with that range: a
// UID past 32 bits would otherwise be cut to another message's, a size past
// 64 bits overflow.
TEST(ImapInbox, RefusesNumbersOutOfRange) {
  struct Case {
    const char* name;
    std::string reply;  // to every command after the login
    std::function<void(ImapInbox&)> work;
  };
  const auto unseen = [](ImapInbox& inbox) { inbox.unseen(); };
  const auto size = [](ImapInbox& inbox) { inbox.size(1); };
  const auto fetch = [](ImapInbox& inbox) { inbox.fetch(7, 100); };
  const Case cases[] = {
      {"a UID past 32 bits in a search", "* SEARCH 7 4294967297\r\n", unseen},
      {"a UID of twenty-five digits in a search", "* SEARCH 1234567890123456789012345\r\n", unseen},
      {"UID zero in a search", "* SEARCH 0 7\r\n", unseen},
      {"a size of nineteen digits", "* 1 FETCH (UID 1 RFC822.SIZE 9999999999999999999)\r\n", size},
      {"a size of twenty-three digits", "* 1 FETCH (UID 1 RFC822.SIZE 99999999999999999999999)\r\n", size},
      {"a fetched UID past 64 bits that ends like the one asked for",
       "* 1 FETCH (UID 18446744073709551623 RFC822.SIZE 3 BODY[]<0> {3}\r\nabc)\r\n", fetch},
      {"a fetched UID past 32 bits", "* 1 FETCH (UID 4294967303 RFC822.SIZE 3 BODY[]<0> {3}\r\nabc)\r\n", fetch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImap server([&](Peer& peer, const std::string& tag, const std::string& command) {
      if (command.starts_with("UID "))
        peer.send(c.reply + tag + " OK done\r\n");
      else
        honest(peer, tag, command);
    });
    EXPECT_EQ(refusal([&] {
                ImapInbox inbox(server.account(), "secret", {});
                c.work(inbox);
              }),
              outOfRange);
  }
}

}  // namespace
}  // namespace velmo
