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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
  // before TLS. `moreUnread` join the three unread messages, older than
  // they are.
  explicit Dovecot(bool tls = false, const std::vector<std::string>& moreUnread = {}) {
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
    for (std::size_t i = 0; i < moreUnread.size(); ++i)
      put("new/" + std::to_string(1600000000 + i) + ".n.host", moreUnread[i], 1600000000 + std::int64_t(i));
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
  auto entries = text::split(all, "\n\n");
  ASSERT_EQ(entries.size(), 4u) << all;
  EXPECT_EQ(entries[0], "The inbox holds 3 unread messages:");
  entries.erase(entries.begin());
  EXPECT_EQ(entries[0].substr(0, entries[0].find('\n', entries[0].find("Subject:"))),
            "[id: " + std::to_string(before[0]) + "] From news@example.org, " + date(1700000003) +
                "\nSubject: Re: Weekly");
  EXPECT_EQ(entries[1], "[id: " + std::to_string(before[1]) + "] From bo@example.org, " + date(1700000002) +
                            "\nSubject: Café au lait\nCafé at noon ");
  EXPECT_EQ(entries[2], "[id: " + std::to_string(before[2]) + "] From Ann Lee <ann@example.org>, " +
                            date(1700000001) + "\nSubject: Plans\nHi see below");
  const std::string allThree = "The inbox holds 3 unread messages:";
  struct Case {
    JSON limit;
    std::size_t count;
    std::string first;
  } cases[] = {{0, 1, "The inbox holds 3 unread messages; the newest is listed:"},
               {-3, 1, "The inbox holds 3 unread messages; the newest is listed:"},
               {JSON::number(7.9), 3, allThree},
               {100, 3, allThree},
               {"20", 3, allThree},
               {2, 2, "The inbox holds 3 unread messages; the newest 2 are listed:"}};
  for (const auto& c : cases) {
    const auto parts = text::split(list.run(JSON::object({{"limit", c.limit}}), ToolContext{"/"}).text, "\n\n");
    EXPECT_EQ(parts.size(), c.count + 1) << c.limit.encodedString();
    EXPECT_EQ(parts.front(), c.first) << c.limit.encodedString();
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

// The test account on the plain port `port` of this computer.
velmo::MailTools::Source source(int port) {
  return [port] { return std::optional{std::pair{test::plainAccount(port), std::string("secret")}}; };
}

// An inbox of thousands of unread messages, and a line to it that drops.
class ManyUnread : public ::testing::Test {
 protected:
  static constexpr int total = 3 + 5000;
  static void SetUpTestSuite() {
    std::vector<std::string> notes;
    for (int i = 1; i <= total - 3; ++i)
      notes.push_back("From: note@example.org\r\nSubject: Note " + std::to_string(i) + "\r\n\r\nnote\r\n");
    dovecot_ = new Dovecot(false, notes);
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  static Dovecot* dovecot_;
};

Dovecot* ManyUnread::dovecot_ = nullptr;

// A relay to dovecot that breaks the connection as `how` says at the
// client's `fetch`th message fetch.
enum class Drop { hangUp, halfAReply, goodbye };
test::Relay::Tamper dropAt(int fetch, Drop how) {
  return [fetch, how, fetches = 0](bool fromClient, std::string& bytes, int client, int server) mutable {
    if (!fromClient || bytes.find(" UID FETCH ") == std::string::npos || ++fetches < fetch) return true;
    if (how == Drop::goodbye) {
      ::send(client, "* BYE going away\r\n", 18, MSG_NOSIGNAL);
    } else if (how == Drop::halfAReply) {
      ::send(server, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      char reply[40];
      std::size_t got = 0;
      while (got < sizeof reply) {
        const ssize_t n = ::recv(server, reply + got, sizeof reply - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::send(client, reply, got, MSG_NOSIGNAL);
    }
    return false;
  };
}

TEST_F(ManyUnread, TheListSaysHowManyTheInboxHolds) {
  struct Case {
    JSON arguments;
    std::size_t listed;
    std::string first;
  } cases[] = {
      {JSON::emptyObject(), 15, "The inbox holds 5003 unread messages; the newest 15 are listed:"},
      {JSON::object({{"limit", 40}}), 40, "The inbox holds 5003 unread messages; the newest 40 are listed:"},
      {JSON::object({{"limit", 1}}), 1, "The inbox holds 5003 unread messages; the newest is listed:"},
  };
  for (const auto& c : cases) {
    const ListUnreadMailTool list(source(dovecot_->port()));
    const auto parts = text::split(list.run(c.arguments, ToolContext{"/"}).text, "\n\n");
    ASSERT_EQ(parts.size(), c.listed + 1) << c.arguments.encodedString();
    EXPECT_EQ(parts.front(), c.first);
    for (std::size_t i = 1; i < parts.size(); ++i) EXPECT_TRUE(parts[i].starts_with("[id: ")) << parts[i];
  }
}

// A connection that breaks after three messages were read keeps them, says
// how many unread the inbox holds and that the list was cut; one that
// breaks before any was read fails.
TEST_F(ManyUnread, AListCutByTheServerKeepsWhatWasRead) {
  const std::string broke = "The connection to the mail server broke.";
  const std::string cut = " The list was cut here: 12 more unread messages weren't listed. Try again later for the rest.";
  struct Case {
    const char* name;
    int fetch;
    Drop how;
    std::string answer;  // the failure, or the note after three messages
  } cases[] = {
      {"hung up at the fourth fetch", 4, Drop::hangUp, broke + cut},
      {"hung up within the fourth reply", 4, Drop::halfAReply, broke + cut},
      {"said goodbye at the fourth fetch", 4, Drop::goodbye, "The mail server closed the connection." + cut},
      {"hung up at the first fetch", 1, Drop::hangUp, broke},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Relay relay(dovecot_->port(), dropAt(c.fetch, c.how));
    const ListUnreadMailTool list(source(relay.port()));
    std::string answer;
    try {
      answer = list.run(JSON::emptyObject(), ToolContext{"/"}).text;
    } catch (const ToolFailure& error) {
      answer = error.what();
    }
    if (c.fetch == 1) {
      EXPECT_EQ(answer, c.answer);
      continue;
    }
    const auto parts = text::split(answer, "\n\n");
    ASSERT_EQ(parts.size(), 5u) << answer;
    EXPECT_EQ(parts[0], "The inbox holds 5003 unread messages; the newest 3 are listed:");
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_TRUE(parts[i].starts_with("[id: ")) << parts[i];
    EXPECT_EQ(parts[4], c.answer);
  }
}

// Base64 in lines of 76 characters, as mail sends it.
std::string base64Lines(const std::string& bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 57) {
    const std::string line = bytes.substr(at, 57);
    for (std::size_t i = 0; i < line.size(); i += 3) {
      const auto b = [&](std::size_t k) { return i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0u; };
      const unsigned v = b(0) << 16 | b(1) << 8 | b(2);
      out += digits[v >> 18 & 63];
      out += digits[v >> 12 & 63];
      out += i + 1 < line.size() ? digits[v >> 6 & 63] : '=';
      out += i + 2 < line.size() ? digits[v & 63] : '=';
    }
    out += "\r\n";
  }
  return out;
}

// Messages with files attached, each found by its subject.
class MailWithAttachments : public ::testing::Test {
 protected:
  static std::string part(const std::string& headers, const std::string& body) {
    return "--b\r\n" + headers + "\r\n" + body;
  }
  static void SetUpTestSuite() {
    const std::string top = "From: ann@example.org\r\nTo: me@example.org\r\nMIME-Version: 1.0\r\n";
    const std::string mixed = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    const std::vector<std::string> messages = {
        top + "Subject: Report\r\n" + mixed +
            part("Content-Type: multipart/alternative; boundary=\"a\"\r\n",
                 "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the report.\r\n"
                 "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML copy</p>\r\n--a--\r\n") +
            part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n",
                 base64Lines(std::string(57 * 36000, 'r'))) +
            part("Content-Type: image/png\r\nContent-Disposition: inline;\r\n filename*=utf-8''%C3%9Cberblick%20%E2%82%AC.png\r\n"
                 "Content-Transfer-Encoding: base64\r\n",
                 base64Lines(std::string(570, 'p'))) +
            "--b--\r\n",
        top + "Subject: Names\r\n" + mixed +
            part("Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n",
                 "Caf\xE9 names below\r\n") +
            part("Content-Type: text/plain; name=\"=?iso-8859-1?Q?caf=E9?=.txt\"\r\n", "hello\r\n") +
            part("Content-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
                 " filename*0*=iso-8859-1''Gr%FC%DFe; filename*1=\".doc\"\r\nContent-Transfer-Encoding: base64\r\n",
                 base64Lines(std::string(57, 'g'))) +
            part("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                 "filename=\"invoice\xE2\x80\xAE" "fdp.exe\"\r\nContent-Transfer-Encoding: base64\r\n",
                 base64Lines(std::string(114, 'e'))) +
            part("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                 "filename=\"=?utf-8?B?bGluZQpicmVhay5kb2M=?=\"\r\nContent-Transfer-Encoding: base64\r\n",
                 base64Lines(std::string(57, 'l'))) +
            part("Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n", base64Lines(std::string(57, 'i'))) +
            "--b--\r\n",
        top + "Subject: Only a file\r\nContent-Type: application/zip; name=\"all.zip\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(std::string(5700, 'z')),
        top + "Subject: Forwarded\r\n" + mixed + part("Content-Type: text/plain\r\n", "Have a look.\r\n") +
            part("Content-Type: message/rfc822\r\n",
                 "From: bo@example.org\r\nSubject: Inner\r\n\r\nInner text\r\n") +
            "--b--\r\n",
    };
    dovecot_ = new Dovecot(false, messages);
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  static std::vector<std::uint32_t> unseen() { return ImapInbox(source(dovecot_->port())()->first, "secret", {}).unseen(); }
  // The id the list gives the message with `subject`.
  static std::string idOf(const std::string& subject) {
    const ListUnreadMailTool list(source(dovecot_->port()));
    const std::string all = list.run(JSON::object({{"limit", 40}}), ToolContext{"/"}).text;
    const auto at = all.find("\nSubject: " + subject + "\n");
    if (at == std::string::npos) return "0";
    const auto start = all.rfind("[id: ", at) + 5;
    return all.substr(start, all.find(']', start) - start);
  }
  static Dovecot* dovecot_;
};

Dovecot* MailWithAttachments::dovecot_ = nullptr;

// A read message says which files it carries, by name and size, with the
// names' MIME encodings undone and nothing in them that could forge a line
// or turn the name around; the files' bytes never come from the server and
// nothing is marked read.
TEST_F(MailWithAttachments, AReadMessageNamesItsFilesWithoutReadingThem) {
  struct Case {
    const char* subject;
    std::vector<std::string> shown;  // in the answer, in this order
    std::vector<std::string> absent;
  } cases[] = {
      {"Report",
       {"Subject: Report\n\nSee the report.",
        "\n\nAttached, not opened by Velmo:\n- report.pdf, 2.1 MB\n- \u00DCberblick \u20AC.png, 570 bytes"},
       {"HTML copy", "rrrr"}},
      {"Names",
       {"Caf\u00E9 names below", "\n\nAttached, not opened by Velmo:\n- caf\u00E9.txt, ",
        "\n- Gr\u00FC\u00DFe.doc, 57 bytes\n- invoicefdp.exe, 114 bytes\n- line break.doc, 57 bytes\n"
        "- unnamed image/gif, 57 bytes"},
       {"hello", "\u202E"}},
      {"Only a file", {"Subject: Only a file\n\n\n\nAttached, not opened by Velmo:\n- all.zip, 6 KB"}, {"zzzz"}},
      {"Forwarded", {"Have a look.", "\n- unnamed message/rfc822, "}, {"Inner text"}},
  };
  const auto unread = unseen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::string id = idOf(c.subject);
    test::Relay relay(dovecot_->port(), [](bool, std::string&, int, int) { return true; });
    const ReadMailTool read(source(relay.port()));
    const std::string answer = read.run(JSON::object({{"id", id}}), ToolContext{"/"}).text;
    std::size_t at = 0;
    for (const auto& shown : c.shown) {
      const auto found = answer.find(shown, at);
      EXPECT_NE(found, std::string::npos) << "\"" << shown << "\" in: " << answer;
      if (found != std::string::npos) at = found + shown.size();
    }
    for (const auto& absent : c.absent) EXPECT_EQ(answer.find(absent), std::string::npos) << answer;
    EXPECT_TRUE(text::isValidUTF8(answer));
    EXPECT_LT(relay.fromServer(), 100'000u);
  }
  EXPECT_EQ(unseen(), unread);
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
  std::string fromServer;
  bool injected = false;
  test::Relay relay(dovecot_->port(), [&](bool fromClient, std::string& bytes, int, int) {
    if (fromClient || injected) return true;
    fromServer += bytes;
    if (fromServer.find("v1 OK") != std::string::npos) {
      bytes += "v2 NO [AUTHENTICATIONFAILED] injected\r\n";
      injected = true;
    }
    return true;
  });
  MailAccount a = account(MailAccount::Security::starttls);
  a.port = relay.port();
  std::string failure;
  try {
    ImapInbox inbox(a, "secret", {}, dovecot_->certificate());
  } catch (const MailInboxError& error) {
    failure = error.what();
  }
  relay.finish();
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
    EXPECT_TRUE(list.starts_with("The inbox holds 1 unread message:\n\n[id: 7] From ")) << list;
    std::size_t at = 0;
    for (const auto& part : c.shown) {
      const std::size_t found = read.find(part, at);
      EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in: " << read;
      if (found != std::string::npos) at = found + part.size();
    }
  }
}

// A server that describes message 7 with `structure` and answers each
// section fetch from `sections` ("" for the whole message).
test::ImapAnswer describedMessage(const std::string& structure, std::map<std::string, std::string> sections) {
  return [structure, sections](test::ImapPeer& peer, const std::string& tag, const std::string& command) {
    if (command.starts_with("UID SEARCH")) {
      peer.send("* SEARCH 7\r\n" + tag + " OK done\r\n");
    } else if (command == "UID FETCH 7 (UID BODYSTRUCTURE)") {
      peer.send("* 1 FETCH (UID 7 BODYSTRUCTURE " + structure + ")\r\n" + tag + " OK done\r\n");
    } else if (command == "UID FETCH 7 (UID RFC822.SIZE)") {
      peer.send("* 1 FETCH (UID 7 RFC822.SIZE " + std::to_string(sections.at("").size()) + ")\r\n" + tag +
                " OK done\r\n");
    } else if (command.starts_with("UID FETCH 7 ")) {
      const auto open = command.find("BODY.PEEK[") + 10;
      const std::string& bytes = sections.at(command.substr(open, command.find(']', open) - open));
      peer.send("* 1 FETCH (UID 7 RFC822.SIZE 10 INTERNALDATE \"13-Dec-2026 05:53:05 +0000\" BODY[]<0> {" +
                std::to_string(bytes.size()) + "}\r\n" + bytes + ")\r\n" + tag + " OK done\r\n");
    } else {
      test::honestImap(peer, tag, command);
    }
  };
}

// What a server says of a message's parts reaches the model as lines of
// text, however it is written; a description that can't be read, or none,
// leaves the message read whole.
TEST(MailFromAHostileServer, DescribesAttachmentsAsText) {
  const std::string whole = "From: bo@example.org\r\nSubject: Files\r\n\r\nwhole text\r\n";
  const std::string header = "From: bo@example.org\r\nSubject: Files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  const std::string plain = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL)";
  const auto file = [](const std::string& name) {
    return "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 78 NIL (\"attachment\" (\"filename\" " + name +
           ")) NIL NIL)";
  };
  std::string many = "(" + plain;
  for (int i = 0; i < 10000; ++i) many += file("\"f" + std::to_string(i) + ".pdf\"");
  many += " \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)";
  const std::string named = "{18}\r\nline\r\nbreak \xFF\xFE.pdf";
  struct Case {
    const char* name;
    std::string structure;
    std::vector<std::string> shown;
  } cases[] = {
      {"nested deeper than any message", std::string(100000, '(') + std::string(100000, ')'), {"whole text"}},
      {"no structure at all", "NIL", {"whole text"}},
      {"ten thousand files", many,
       {"body text", "\n- f0.pdf, 57 bytes\n", "\n- f49.pdf, 57 bytes\n- and 9950 more"}},
      {"a name sent as a literal with a line break and raw bytes", "(" + plain + " " + file(named) + " \"mixed\")",
       {"body text", "\n- line", "break", ".pdf, 57 bytes"}},
      {"a name in a charset nobody knows", "(" + plain + " " + file("\"=?x-nothing?Q?caf=E9?=.pdf\"") + " \"mixed\")",
       {"body text", "\n- "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeImap server(describedMessage(
        c.structure, {{"", whole}, {"HEADER", header}, {"1.MIME", "Content-Type: text/plain\r\n\r\n"}, {"1", "body text\r\n"}}));
    const std::string read = answerFrom<ReadMailTool>(server, JSON::object({{"id", "7"}}));
    EXPECT_TRUE(text::isValidUTF8(read)) << read;
    // Every line of the list is one of its own.
    EXPECT_EQ(read.find("\nbreak"), std::string::npos) << read;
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
    EXPECT_TRUE(list.starts_with("The inbox holds 15 unread messages; the newest ")) << list;
    EXPECT_NE(list.find(" listed:\n\n[id: 15] From Bo <bo@example.org>"), std::string::npos) << list;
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
