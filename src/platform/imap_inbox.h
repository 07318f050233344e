// The user's mail inbox over IMAP: the unread messages and their bytes,
// read without marking anything read (the inbox is opened read-only and
// every body is fetched with BODY.PEEK). TLS from the start or after
// STARTTLS, the server's certificate checked; a plain connection is made
// only to this computer. Every call blocks: worker threads only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace velmo {

// A failed exchange; what() is the sentence for the model (never holds the
// password).
class MailInboxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MailAccount {
  // tls: TLS from the first byte (imaps); starttls: a plain connection the
  // server must upgrade before the login; none: only to this computer.
  enum class Security { tls, starttls, none };
  std::string host;
  int port = 993;
  std::string user;
  Security security = Security::tls;
  // The user's own mail address as set for the account; may be empty.
  std::string address = {};

  // The keyring account of its password: "imap:<user>@<host>".
  std::string keyringAccount() const { return "imap:" + user + "@" + host; }
};

// The whole session ran past ImapLimits::whole.
class MailInboxOutOfTime : public MailInboxError {
 public:
  using MailInboxError::MailInboxError;
};

// How long the server may take: the login as a whole, and each later
// command with its whole reply (a fetch gets more time for the bytes it
// asks for). A server that trickles its bytes is stopped by these, not only
// one that falls silent. `whole`, when given, bounds everything from the
// connection on, whatever the bytes asked for; past it a call fails with
// MailInboxOutOfTime.
struct ImapLimits {
  std::chrono::milliseconds exchange = std::chrono::seconds(30);
  std::optional<std::chrono::milliseconds> whole = std::nullopt;
};

class ImapInbox {
 public:
  // Connects, logs in and opens INBOX read-only. Ends early with
  // MailInboxError once `stop` is requested. `trustedCertificates`, a PEM
  // file, replaces the system's certificate authorities when given.
  ImapInbox(const MailAccount& account, const std::string& password, std::stop_token stop,
            const std::string& trustedCertificates = {}, ImapLimits limits = {});
  ~ImapInbox();
  ImapInbox(const ImapInbox&) = delete;
  ImapInbox& operator=(const ImapInbox&) = delete;

  // Every reply is bounded: a line, a literal (a fetch's at the bytes asked
  // for), and the reply as a whole; beyond them, and for a number out of its
  // range, the call fails with MailInboxError.

  // UIDs of the messages neither seen nor deleted, highest first.
  std::vector<std::uint32_t> unseen();

  struct Message {
    std::int64_t size = 0;      // RFC822.SIZE
    std::string internalDate;   // as the server wrote it ("13-Dec-2026 05:53:05 +0000")
    std::string bytes;          // the first `maxBytes` bytes of the message
  };
  // Nothing when no message has that UID. With `section` ("HEADER", "1.2",
  // "1.2.MIME") only that section's first `maxBytes` bytes.
  std::optional<Message> fetch(std::uint32_t uid, std::size_t maxBytes, const std::string& section = {});

  // One leaf of a message's MIME tree as the server describes it, none of
  // its bytes read. A forwarded message is one leaf.
  struct Part {
    std::string section;   // what fetch() names it by: "1", "2.1"
    std::string type;      // lower case: "text", "image"
    std::string subtype;   // lower case: "plain", "png"
    std::string encoding;  // lower case: "base64"
    std::int64_t octets = 0;  // its size as sent, in its transfer encoding
    std::string disposition;  // lower case, empty when none is given
    // Content-Type's and Content-Disposition's parameters as the server
    // sent them (names in lower case, values still in their MIME encoding).
    std::vector<std::pair<std::string, std::string>> typeParameters;
    std::vector<std::pair<std::string, std::string>> dispositionParameters;
  };
  // The leaves in order; none when the server gives no structure that can
  // be read; nothing when no message has that UID.
  std::optional<std::vector<Part>> structure(std::uint32_t uid);
  // The message's size, nothing when no message has that UID.
  std::optional<std::int64_t> size(std::uint32_t uid);

  // "13-Dec-2026 05:53:05 +0000" as seconds since 1970; nothing when
  // unreadable, also for a year of other than four digits.
  static std::optional<std::int64_t> parseInternalDate(const std::string& text);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace velmo
