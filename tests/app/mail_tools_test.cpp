// The mail tools against dovecot on 127.0.0.1 with the test's own
// configuration: a Maildir of three unread messages and one read one; and
// against a fake server that lies (FakeImap) about what a message holds and
// how fast it comes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/actions/action_dates.h"
#include "app/actions/mac_actions.h"
#include "core/text.h"
#include "fake_imap.h"
#include "platform/imap_inbox.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  std::ifstream file(std::string(VELMO_TEST_DATA_DIR) + "/mail/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// dovecot in the foreground, ended by its process id. As root the mail
// belongs to "nobody" (dovecot serves no mail as root), in a folder that user
// can reach.
class Dovecot {
 public:
  // With `tls`, a self-signed certificate for 127.0.0.1 (certificate() is its
  // file), STARTTLS on port() and TLS from the start on tlsPort(); no login
  // before TLS.
  explicit Dovecot(bool tls = false) {
    const bool root = ::geteuid() == 0;
    folder_ = root ? "/var/tmp/velmo-dovecot-" + std::to_string(::getpid()) : testing::testHome() + "/dovecot";
    fs::create_directories(folder_ + "/Maildir/new");
    fs::create_directories(folder_ + "/Maildir/cur");
    fs::create_directories(folder_ + "/Maildir/tmp");
    fs::create_directories(folder_ + "/run");
    const auto put = [&](const std::string& path, const std::string& bytes, std::int64_t unixTime) {
      std::ofstream(folder_ + "/Maildir/" + path, std::ios::binary) << bytes;
      fs::last_write_time(folder_ + "/Maildir/" + path,
                          fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixTime))));
    };
    put("new/1700000001.a.host", fixture("alternative.eml"), 1700000001);
    put("new/1700000002.b.host", fixture("latin1.eml"), 1700000002);
    put("new/1700000003.c.host", fixture("html.eml"), 1700000003);
    put("cur/1700000000.d.host:2,S",
        "From: long@example.org\r\nTo: me@example.org\r\nSubject: Long\r\n\r\n" + std::string(30000, 'z'), 1700000000);
    const std::string uid = root ? "65534" : std::to_string(::getuid());
    const std::string gid = root ? "65534" : std::to_string(::getgid());
    if (root) {
      fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
      for (const auto& entry : fs::recursive_directory_iterator(folder_ + "/Maildir"))
        (void)::chown(entry.path().c_str(), 65534, 65534);
      (void)::chown((folder_ + "/Maildir").c_str(), 65534, 65534);
    }
    port_ = freePort();
    std::string ssl = "ssl = no\ndisable_plaintext_auth = no\n";
    if (tls) {
      tlsPort_ = freePort();
      const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                  "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                  folder_ + "/key.pem' -out '" + folder_ + "/cert.pem' 2>/dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0);
      ssl = "ssl = required\nssl_cert = <" + folder_ + "/cert.pem\nssl_key = <" + folder_ +
            "/key.pem\ndisable_plaintext_auth = yes\n";
    }
    std::ofstream(folder_ + "/dovecot.conf")
        << "base_dir = " << folder_ << "/run\nstate_dir = " << folder_ << "/run\nlog_path = " << folder_
        << "/dovecot.log\nprotocols = imap\nlisten = 127.0.0.1\n" << ssl
        << "auth_mechanisms = plain login\npassdb {\n  driver = static\n  args = password=secret\n}\n"
           "userdb {\n  driver = static\n  args = uid="
        << uid << " gid=" << gid << " home=" << folder_ << "\n}\nmail_location = maildir:" << folder_
        << "/Maildir\nservice imap-login {\n  chroot =\n  inet_listener imap {\n    address = 127.0.0.1\n"
           "    port = "
        << port_ << "\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << tlsPort_
        << "\n  }\n}\nservice anvil {\n  chroot =\n}\n"
        << (root ? "" : "default_login_user = " + std::string(::getlogin() ? ::getlogin() : "nobody") + "\n");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("dovecot", "dovecot", "-F", "-c", (folder_ + "/dovecot.conf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 600 && !(accepts(port_) && (tlsPort_ == 0 || accepts(tlsPort_))); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Dovecot() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  std::string certificate() const { return folder_ + "/cert.pem"; }

 private:
  std::string folder_;
  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

class MailTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dovecot_ = new Dovecot(); }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }

  static MailAccount account() {
    MailAccount a;
    a.host = "127.0.0.1";
    a.port = dovecot_->port();
    a.user = "me@example.org";
    a.security = MailAccount::Security::none;
    return a;
  }
  static velmo::MailTools::Source source() {
    return [] { return std::optional{std::pair{account(), std::string("secret")}}; };
  }
  static std::vector<std::uint32_t> unseen() {
    ImapInbox inbox(account(), "secret", {});
    return inbox.unseen();
  }
  static std::string failure(const AgentTool& tool, const JSON& arguments) {
    try {
      tool.run(arguments, ToolContext{"/"});
    } catch (const ToolFailure& error) {
      return error.what();
    }
    return "(no failure)";
  }
  static std::string date(std::int64_t t) { return action_dates::dateTime(dates::fromUnixSeconds(double(t))); }

  static Dovecot* dovecot_;
};

Dovecot* MailTools::dovecot_ = nullptr;

TEST_F(MailTools, ListsUnreadNewestFirstAndLeavesThemUnread) {
  const auto before = unseen();
  ASSERT_EQ(before.size(), 3u);
  const ListUnreadMailTool list(source());
  const std::string all = list.run(JSON::emptyObject(), ToolContext{"/"}).text;
  const auto entries = text::split(all, "\n\n");
  ASSERT_EQ(entries.size(), 3u) << all;
  EXPECT_EQ(entries[0].substr(0, entries[0].find('\n', entries[0].find("Subject:"))),
            "[id: " + std::to_string(before[0]) + "] From news@example.org, " + date(1700000003) +
                "\nSubject: Re: Weekly");
  EXPECT_EQ(entries[1], "[id: " + std::to_string(before[1]) + "] From bo@example.org, " + date(1700000002) +
                            "\nSubject: Café au lait\nCafé at noon ");
  EXPECT_EQ(entries[2], "[id: " + std::to_string(before[2]) + "] From Ann Lee <ann@example.org>, " +
                            date(1700000001) + "\nSubject: Plans\nHi see below");
  struct Case {
    JSON limit;
    std::size_t count;
  } cases[] = {{0, 1}, {-3, 1}, {JSON::number(7.9), 3}, {100, 3}, {"20", 3}, {2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(text::split(list.run(JSON::object({{"limit", c.limit}}), ToolContext{"/"}).text, "\n\n").size(), c.count)
        << c.limit.encodedString();
  }
  const ReadMailTool read(source());
  for (const auto uid : before) read.run(JSON::object({{"id", std::to_string(uid)}}), ToolContext{"/"});
  EXPECT_EQ(unseen(), before);
}

TEST_F(MailTools, ReadsOneMessageCutAtTwentyThousand) {
  const ReadMailTool read(source());
  // The read message is the one UID the unread list does not hold.
  const auto unread = unseen();
  std::uint32_t longOne = 1;
  while (std::find(unread.begin(), unread.end(), longOne) != unread.end()) ++longOne;
  EXPECT_EQ(read.run(JSON::object({{"id", " +" + std::to_string(longOne) + " "}}), ToolContext{"/"}).text,
            "From long@example.org, " + date(1700000000) + "\nSubject: Long\n\n" + std::string(20000, 'z'));
  EXPECT_EQ(failure(read, JSON::object({{"id", "999"}})), "That message isn't in the inbox anymore.");
  EXPECT_EQ(failure(read, JSON::object({{"id", "-1"}})), "That message isn't in the inbox anymore.");
  EXPECT_EQ(failure(read, JSON::object({{"id", "1.5"}})), "Needs a message id from list_unread_mail.");
}

TEST_F(MailTools, RepliesToAllThroughAMailtoLink) {
  std::vector<std::string> opened;
  const DraftReplyTool reply(source(), [&](const std::string& link) {
    opened.push_back(link);
    return true;
  });
  const auto unread = unseen();
  const std::string plans = std::to_string(unread.back());
  EXPECT_EQ(reply.run(JSON::object({{"id", plans}, {"subject", "Plans"}, {"body", "Yes"}, {"reply_all", true}}),
                      ToolContext{"/"})
                .text,
            "The reply is open in the user's mail app. The user reviews and sends it.");
  reply.run(JSON::object({{"id", plans}, {"subject", "Plans"}, {"body", "Yes"}, {"reply_all", "true"}}),
            ToolContext{"/"});
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0],
            "mailto:ann@example.org?subject=Re%3A%20Plans&body=Yes&cc=bo@example.org,cy@example.org"
            "&in-reply-to=%3Cplans-1%40example.org%3E");
  EXPECT_EQ(opened[1], "mailto:ann@example.org?subject=Re%3A%20Plans&body=Yes&in-reply-to=%3Cplans-1%40example.org%3E");
  EXPECT_EQ(unseen(), unread);
}

// The user's own address leaves the copies only when it is known: from the
// account's address setting, or a login that is an address. A login without
// "@" is never turned into one with the server's name.
TEST_F(MailTools, ReplyToAllLeavesOutOnlyTheKnownOwnAddress) {
  const auto unread = unseen();
  const std::string plans = std::to_string(unread.back());
  struct Case {
    const char* user;
    const char* address;
    const char* cc;
  } cases[] = {
      {"me", "me@example.org", "bo@example.org,cy@example.org"},
      {"me@example.org", "", "bo@example.org,cy@example.org"},
      {"me", "", "me@example.org,bo@example.org,cy@example.org"},
  };
  for (const auto& c : cases) {
    MailAccount a = account();
    a.user = c.user;
    a.address = c.address;
    std::string opened;
    const DraftReplyTool reply([a] { return std::optional{std::pair{a, std::string("secret")}}; },
                               [&](const std::string& link) {
                                 opened = link;
                                 return true;
                               });
    reply.run(JSON::object({{"id", plans}, {"subject", "Plans"}, {"body", "Yes"}, {"reply_all", true}}),
              ToolContext{"/"});
    EXPECT_EQ(opened, std::string("mailto:ann@example.org?subject=Re%3A%20Plans&body=Yes&cc=") + c.cc +
                          "&in-reply-to=%3Cplans-1%40example.org%3E")
        << c.user << " / " << c.address;
  }
}

TEST(MailAccounts, OwnAddress) {
  struct Case {
    std::optional<std::string> stored;
    const char* user;
    const char* address;
  } cases[] = {
      {"me@example.org", "me", "me@example.org"},
      {" me@example.org ", "login", "me@example.org"},
      {std::nullopt, "me@example.org", "me@example.org"},
      {"", "me@example.org", "me@example.org"},
      {std::nullopt, "me", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velmo::MailTools::ownAddress(c.stored, c.user), c.address) << c.stored.value_or("-") << " " << c.user;
}

TEST(MailAccounts, MissingOrUnsafeAccountsFail) {
  const ListUnreadMailTool none([] { return std::optional<std::pair<MailAccount, std::string>>(); });
  try {
    none.run(JSON::emptyObject(), ToolContext{"/"});
    ADD_FAILURE();
  } catch (const ToolFailure& error) {
    EXPECT_STREQ(error.what(), "No mail account is set up for Velmo.");
  }
  // A password never goes out unencrypted beyond this computer.
  MailAccount remote;
  remote.host = "192.0.2.1";
  remote.user = "me";
  remote.security = MailAccount::Security::none;
  EXPECT_THROW(ImapInbox(remote, "secret", {}), MailInboxError);
}

TEST_F(MailTools, StartTlsIsNeverSkipped) {
  // This server speaks no TLS: the client stops before the password leaves.
  MailAccount a = account();
  a.security = MailAccount::Security::starttls;
  try {
    ImapInbox inbox(a, "secret", {});
    ADD_FAILURE();
  } catch (const MailInboxError& error) {
    EXPECT_STREQ(error.what(), "The mail server doesn't offer STARTTLS.");
  }
}

// A server with its own certificate: STARTTLS and TLS from the start.
class SecureMail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dovecot_ = new Dovecot(true); }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  static MailAccount account(MailAccount::Security security, const std::string& host = "127.0.0.1") {
    MailAccount a;
    a.host = host;
    a.port = security == MailAccount::Security::tls ? dovecot_->tlsPort() : dovecot_->port();
    a.user = "me@example.org";
    a.security = security;
    return a;
  }
  static Dovecot* dovecot_;
};

Dovecot* SecureMail::dovecot_ = nullptr;

TEST_F(SecureMail, ReadsTheInboxOverATrustedConnection) {
  for (const auto security : {MailAccount::Security::starttls, MailAccount::Security::tls}) {
    ImapInbox inbox(account(security), "secret", {}, dovecot_->certificate());
    EXPECT_EQ(inbox.unseen().size(), 3u);
  }
}

TEST_F(SecureMail, RefusesACertificateItCannotVerify) {
  struct Case {
    MailAccount::Security security;
    std::string host;
    std::string trusted;
  } cases[] = {
      // The self-signed certificate is no authority the system knows.
      {MailAccount::Security::starttls, "127.0.0.1", ""},
      {MailAccount::Security::tls, "127.0.0.1", ""},
      // Trusted, but made out for another name.
      {MailAccount::Security::starttls, "localhost", dovecot_->certificate()},
  };
  for (const auto& c : cases) {
    try {
      ImapInbox inbox(account(c.security, c.host), "secret", {}, c.trusted);
      ADD_FAILURE() << c.host;
    } catch (const MailInboxError& error) {
      EXPECT_STREQ(error.what(), "The mail server's certificate couldn't be verified.") << c.host;
    }
  }
}

// A man in the middle who adds a line in the clear right after the server's
// OK to STARTTLS: the client must not read it as the secured server's (here
// it would answer the login), so it gives up before the login.
TEST_F(SecureMail, RefusesTextSentBeforeTheHandshake) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread relay([&] {
    const int client = ::accept(listener, nullptr, nullptr);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(dovecot_->port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      bool injected = false;
      std::string fromServer;
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      while (::poll(ends, 2, -1) > 0) {
        char chunk[16384];
        const int from = (ends[0].revents != 0) ? 0 : 1;
        const ssize_t n = ::recv(ends[from].fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        std::string bytes(chunk, static_cast<std::size_t>(n));
        if (from == 1 && !injected) {
          fromServer += bytes;
          if (fromServer.find("v1 OK") != std::string::npos) {
            bytes += "v2 NO [AUTHENTICATIONFAILED] injected\r\n";
            injected = true;
          }
        }
        ::send(ends[1 - from].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
    }
    ::close(server);
    ::close(client);
  });
  MailAccount a = account(MailAccount::Security::starttls);
  a.port = ntohs(address.sin_port);
  std::string failure;
  try {
    ImapInbox inbox(a, "secret", {}, dovecot_->certificate());
  } catch (const MailInboxError& error) {
    failure = error.what();
  }
  relay.join();
  ::close(listener);
  EXPECT_EQ(failure, "A secure connection to the mail server couldn't be set up.");
}

// A server whose inbox holds one unread message, UID 7: `raw`, received at
// `date` as the server writes it.
test::ImapAnswer oneMessage(const std::string& raw, const std::string& date) {
  return [raw, date](test::ImapPeer& peer, const std::string& tag, const std::string& command) {
    const std::string size = std::to_string(raw.size());
    if (command.starts_with("UID SEARCH")) {
      peer.send("* SEARCH 7\r\n" + tag + " OK done\r\n");
    } else if (command == "UID FETCH 7 (UID RFC822.SIZE)") {
      peer.send("* 1 FETCH (UID 7 RFC822.SIZE " + size + ")\r\n" + tag + " OK done\r\n");
    } else if (command.starts_with("UID FETCH 7 ")) {
      peer.send("* 1 FETCH (UID 7 RFC822.SIZE " + size + " INTERNALDATE \"" + date + "\" BODY[]<0> {" + size +
                "}\r\n" + raw + ")\r\n" + tag + " OK done\r\n");
    } else {
      test::honestImap(peer, tag, command);
    }
  };
}

// The tool's answer (or its failure) with the account on `server`.
template <class Tool, class... Extra>
std::string answerFrom(test::FakeImap& server, const JSON& arguments, Extra... extra) {
  const MailAccount account = server.account();
  const Tool tool([account] { return std::optional{std::pair{account, std::string("secret")}}; }, extra...);
  try {
    return tool.run(arguments, ToolContext{"/"}).text;
  } catch (const ToolFailure& error) {
    return error.what();
  }
}

// What a server sends as a message's text reaches the model as valid UTF-8,
// in the list and when read: header bytes that name no charset (the lead
// bytes F5 to FD, which the MIME library lets through as UTF-8), a NUL in a
// body (the text after it is kept), a date the calendar can't hold or that
// is no text (shown as the server wrote it).
TEST(MailFromAHostileServer, ReachesTheModelAsText) {
  using namespace std::string_literals;
  const std::string date = "13-Dec-2026 05:53:05 +0000";
  const auto message = [](const std::string& headers, const std::string& body) {
    return "From: Bo \xF5mile <bo@example.org>\r\nTo: me@example.org\r\n" + headers + "MIME-Version: 1.0\r\n" +
           body;
  };
  struct Case {
    const char* name;
    std::string raw;
    std::string date;
    std::vector<std::string> shown;  // in the read message, in this order
  };
  const Case cases[] = {
      {"lead bytes of five and six bytes in the headers",
       "From: Bo \xF8\x88\x80\x80\x80 Lee <bo@example.org>\r\nTo: me@example.org\r\nSubject: Trip \xFD\xBF\xBF\xBF\xBF\xBF "
       "plan\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\npassport\r\n",
       date, {"From Bo ", " Lee <bo@example.org>", "Subject: Trip ", " plan", "passport"}},
      {"a NUL first in a UTF-8 body",
       message("Subject: Noon\r\n", "Content-Type: text/plain; charset=utf-8\r\n\r\n\0See you at noon\r\n"s),
       date, {"Subject: Noon", "See you at noon"}},
      {"a NUL in a body of 8-bit bytes without a charset",
       message("Subject: Caf\xE9\r\n",
               "Content-Type: text/plain\r\n\r\n\0Caf\xE9 at noon\0 sharp\r\n"s),
       date, {"Subject: Caf\u00E9", "Caf\u00E9 at noon", " sharp"}},
      {"a NUL in a Latin-1 body",
       message("Subject: Latin\r\n",
               "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n\0Caf\xE9 ok\r\n"s),
       date, {"Caf\u00E9 ok"}},
      {"a NUL in an HTML body",
       message("Subject: Page\r\n",
               "Content-Type: text/html; charset=utf-8\r\n\r\n<p>\0Hello there</p>\r\n"s),
       date, {"Hello there"}},
      {"the year -2147483648", message("Subject: Old\r\n", "Content-Type: text/plain\r\n\r\nold\r\n"),
       "13-Dec--2147483648 05:53:05 +0000", {"From Bo \u00F5mile <bo@example.org>, 13-Dec--2147483648 05:53:05 +0000"}},
      {"a date that is no text", message("Subject: Odd\r\n", "Content-Type: text/plain\r\n\r\nodd\r\n"),
       "13-\xF8\x88\x80\x80\x80-2026", {"odd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string read, list;
    {
      test::FakeImap server(oneMessage(c.raw, c.date));
      read = answerFrom<ReadMailTool>(server, JSON::object({{"id", "7"}}));
    }
    {
      test::FakeImap server(oneMessage(c.raw, c.date));
      list = answerFrom<ListUnreadMailTool>(server, JSON::emptyObject());
    }
    EXPECT_TRUE(text::isValidUTF8(read)) << read;
    EXPECT_TRUE(text::isValidUTF8(list)) << list;
    EXPECT_TRUE(list.starts_with("[id: 7] From ")) << list;
    std::size_t at = 0;
    for (const auto& part : c.shown) {
      const std::size_t found = read.find(part, at);
      EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in: " << read;
      if (found != std::string::npos) at = found + part.size();
    }
  }
}

// A server that announces a large message and then sends it a byte at a
// time may not hold a read past the call's one ceiling (the test's own,
// not the minute the app gives), however many bytes it announced, and in
// the login as in the fetch.
TEST(MailFromAHostileServer, AReadEndsAtItsCeiling) {
  const std::chrono::milliseconds ceiling(300);
  constexpr std::size_t most = 3000;  // a minute at the server's pace
  struct Case {
    const char* name;
    std::uint64_t announced;
    bool inTheLogin;
  };
  const Case cases[] = {
      {"25 MB announced", 25u * 1024 * 1024, false},
      {"a gigabyte announced", 1024u * 1024 * 1024, false},
      {"a login sent slowly", 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeImap server([&](test::ImapPeer& peer, const std::string& tag, const std::string& command) {
      const std::string size = std::to_string(c.announced);
      if (c.inTheLogin && command.starts_with("LOGIN")) {
        peer.send("* OK ");
        peer.trickle('x', most);
      } else if (command == "UID FETCH 7 (UID RFC822.SIZE)") {
        peer.send("* 1 FETCH (UID 7 RFC822.SIZE " + size + ")\r\n" + tag + " OK done\r\n");
      } else if (command.starts_with("UID FETCH 7 ")) {
        const std::string asked = command.substr(command.rfind('.') + 1, command.size() - command.rfind('.') - 3);
        peer.send("* 1 FETCH (UID 7 RFC822.SIZE " + size + " BODY[]<0> {" + asked + "}\r\n");
        peer.trickle('x', most);
      } else {
        test::honestImap(peer, tag, command);
      }
    });
    EXPECT_EQ(answerFrom<ReadMailTool>(server, JSON::object({{"id", "7"}}), ceiling), ReadMailTool::tookTooLong);
    EXPECT_LT(server.finish(), most);
  }
}

// A server that sends every message of a long list slowly, each within its
// own limit, may not hold the list past the call's one ceiling (the test's
// own, not the minute the app gives): the list ends with what was read by
// then and says how many it left out; when nothing was read by then (a
// login sent slowly), the call fails in its own words.
TEST(MailFromAHostileServer, AListEndsAtItsCeilingWithWhatItRead) {
  const std::chrono::milliseconds ceiling(1500);
  constexpr std::uint32_t count = 15;
  constexpr std::size_t bodyBytes = 40;  // sent at the server's pace: near a second a message
  const auto headers = [](std::uint32_t uid) {
    return "From: Bo <bo@example.org>\r\nSubject: Note " + std::to_string(uid) + "\r\n\r\n";
  };
  const auto slowList = [&](test::ImapPeer& peer, const std::string& tag, const std::string& command) {
    if (command.starts_with("UID SEARCH")) {
      std::string found = "* SEARCH";
      for (std::uint32_t uid = 1; uid <= count; ++uid) found += " " + std::to_string(uid);
      peer.send(found + "\r\n" + tag + " OK done\r\n");
    } else if (command.starts_with("UID FETCH ")) {
      const auto uid = static_cast<std::uint32_t>(std::stoul(command.substr(10)));
      const std::string size = std::to_string(headers(uid).size() + bodyBytes);
      peer.send("* 1 FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " + size +
                " INTERNALDATE \"13-Dec-2026 05:53:05 +0000\" BODY[]<0> {" + size + "}\r\n" + headers(uid));
      // The newest comes at once, the others a byte at a time.
      if (uid == count) {
        peer.send(std::string(bodyBytes, 'x'));
      } else {
        peer.trickle('x', bodyBytes);
      }
      peer.send(")\r\n" + tag + " OK done\r\n");
    } else {
      test::honestImap(peer, tag, command);
    }
  };
  {
    test::FakeImap server(slowList);
    const std::string list = answerFrom<ListUnreadMailTool>(server, JSON::emptyObject(), ceiling);
    std::size_t listed = 0;
    for (std::size_t at = list.find("[id: "); at != std::string::npos; at = list.find("[id: ", at + 1)) ++listed;
    EXPECT_TRUE(list.starts_with("[id: 15] From Bo <bo@example.org>")) << list;
    EXPECT_LT(listed, count) << list;
    EXPECT_TRUE(list.ends_with("\n\n" + ListUnreadMailTool::stoppedNote(count - listed))) << list;
  }
  {
    test::FakeImap server([&](test::ImapPeer& peer, const std::string& tag, const std::string& command) {
      if (command.starts_with("LOGIN")) {
        peer.send("* OK ");
        peer.trickle('x', 3000);
      } else {
        slowList(peer, tag, command);
      }
    });
    EXPECT_EQ(answerFrom<ListUnreadMailTool>(server, JSON::emptyObject(), ceiling), ListUnreadMailTool::tookTooLong);
    EXPECT_LT(server.finish(), 3000u);
  }
  EXPECT_EQ(ListUnreadMailTool::stoppedNote(1),
            "The mail server answered too slowly, so Velmo stopped here: 1 more unread message wasn't listed. Try "
            "again later for the rest.");
}

TEST(MailAccounts, StoredSecurityValues) {
  struct Case {
    std::optional<std::string> stored;
    MailAccount::Security security;
  } cases[] = {{"tls", MailAccount::Security::tls},
               {"starttls", MailAccount::Security::starttls},
               {"none", MailAccount::Security::none},
               {std::nullopt, MailAccount::Security::tls},
               {"STARTTLS", MailAccount::Security::tls}};
  for (const auto& c : cases) EXPECT_EQ(velmo::MailTools::security(c.stored), c.security) << c.stored.value_or("-");
}

}  // namespace
}  // namespace velmo
