// The IMAP reader against a fake server on 127.0.0.1 that lies (FakeImap):
// literals far larger than asked for, endless lines and replies, bytes
// trickled in one by one, numbers beyond their range. Each lie is refused
// with a sentence, before the lie's bytes are taken in.
#include "platform/imap_inbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "fake_imap.h"

namespace velmo {
namespace VELMO_UNITY_ID {

const char* const tooLarge = "The mail server sent more than Velmo asked for.";
const char* const tooSlow = "The mail server took too long to answer.";
const char* const outOfRange = "The mail server sent a number out of range.";

using test::FakeImap;
using Peer = test::ImapPeer;
using Answer = test::ImapAnswer;
constexpr auto honest = test::honestImap;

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

// A server's INTERNALDATE is read as the protocol writes it; a year of
// other than four digits is no date (the calendar's arithmetic would
// overflow on the most negative one), and the text is shown as it came.
TEST(ImapInbox, InternalDates) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"13-Dec-2026 05:53:05 +0000", 1797141185},
      {" 3-Dec-2026 07:53:05 +0200", 1796277185},
      {"13-Dec-2026 00:53:05 -0500", 1797141185},
      {"31-Dec-9999 23:59:59 +0000", 253402300799},
      {"01-Jan-0000 00:00:00 +0000", -62167219200},
      {"13-Dec--2147483648 05:53:05 +0000", std::nullopt},
      {"13-Dec-2147483647 05:53:05 +0000", std::nullopt},
      {"13-Dec-10000 05:53:05 +0000", std::nullopt},
      {"13-Dec--1 05:53:05 +0000", std::nullopt},
      {"13-Foo-2026 05:53:05 +0000", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ImapInbox::parseInternalDate(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace velmo
