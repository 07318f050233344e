#include "platform/imap_inbox.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/process.h"

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto idleLimit = std::chrono::seconds(30);

const char* const noSecureConnection = "A secure connection to the mail server couldn't be set up.";
const char* const broken = "The connection to the mail server broke.";

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

bool isLoopbackAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a);
  }
  return false;
}

// One untagged response: its text with every literal cut out, and the
// literals in order.
struct Response {
  std::string text;
  std::vector<std::string> literals;
};

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\r' || c == '\n') throw MailInboxError("The mail account's user name or password can't be sent.");
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::optional<std::int64_t> numberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + key.size();
  std::int64_t value = 0;
  bool any = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

}  // namespace

struct ImapInbox::Connection {
  int socket = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  std::stop_token stop;
  std::string buffer;
  int tag = 0;

  ~Connection() {
    if (ssl != nullptr) SSL_free(ssl);
    if (context != nullptr) SSL_CTX_free(context);
    if (socket >= 0) ::close(socket);
  }

  void wait(bool forWriting) {
    const auto deadline = Clock::now() + idleLimit;
    while (true) {
      if (stop.stop_requested()) throw MailInboxError("Stopped.");
      if (Clock::now() > deadline) throw MailInboxError("The mail server didn't answer.");
      pollfd p{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
      if (::poll(&p, 1, 200) != 0) return;
    }
  }

  // A non-blocking connection to the first address that answers; a plain one
  // only to this computer's own addresses.
  void open(const MailAccount& account, bool plain) {
    std::string host = account.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(account.port).c_str(), &hints, &found) != 0 || found == nullptr)
      throw MailInboxError("The mail server couldn't be reached.");
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (plain && !isLoopbackAddress(a->ai_addr)) continue;
      const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (s < 0) continue;
      socket = s;
      if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) return;
      if (errno == EINPROGRESS) {
        wait(true);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return;
      }
      ::close(s);
      socket = -1;
    }
    if (plain) throw MailInboxError("The mail account needs a secure connection.");
    throw MailInboxError("The mail server couldn't be reached.");
  }

  // TLS over the open connection, the server's certificate checked against
  // the trusted authorities and the account's host name (or address).
  void secure(const std::string& accountHost, const std::string& trustedCertificates) {
    std::string host = accountHost;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) throw MailInboxError(noSecureConnection);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const int loaded = trustedCertificates.empty()
                           ? SSL_CTX_set_default_verify_paths(context)
                           : SSL_CTX_load_verify_locations(context, trustedCertificates.c_str(), nullptr);
    if (loaded != 1) throw MailInboxError(noSecureConnection);
    ssl = SSL_new(context);
    if (ssl == nullptr || SSL_set_fd(ssl, socket) != 1) throw MailInboxError(noSecureConnection);
    in6_addr ignored{};
    const bool address = ::inet_pton(AF_INET, host.c_str(), &ignored) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ignored) == 1;
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
    if (address) {
      if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) throw MailInboxError(noSecureConnection);
    } else {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      if (SSL_set1_host(ssl, host.c_str()) != 1) throw MailInboxError(noSecureConnection);
    }
    while (true) {
      const int result = SSL_connect(ssl);
      if (result == 1) break;
      const int error = SSL_get_error(ssl, result);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        wait(error == SSL_ERROR_WANT_WRITE);
        continue;
      }
      if (SSL_get_verify_result(ssl) != X509_V_OK)
        throw MailInboxError("The mail server's certificate couldn't be verified.");
      throw MailInboxError(noSecureConnection);
    }
  }

  void send(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      if (ssl != nullptr) {
        std::size_t n = 0;
        const int result = SSL_write_ex(ssl, line.data() + sent, line.size() - sent, &n);
        if (result == 1) {
          sent += n;
          continue;
        }
        const int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          wait(error == SSL_ERROR_WANT_WRITE);
          continue;
        }
        throw MailInboxError(broken);
      }
      const ssize_t n = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        wait(true);
      } else {
        throw MailInboxError(broken);
      }
    }
  }

  // More bytes into the buffer.
  void receive() {
    char chunk[65536];
    while (true) {
      if (ssl != nullptr) {
        std::size_t n = 0;
        const int result = SSL_read_ex(ssl, chunk, sizeof chunk, &n);
        if (result == 1) {
          buffer.append(chunk, n);
          return;
        }
        const int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          wait(error == SSL_ERROR_WANT_WRITE);
          continue;
        }
        throw MailInboxError(broken);
      }
      const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        wait(false);
        continue;
      }
      throw MailInboxError(broken);
    }
  }

  std::string line() {
    std::size_t end;
    while ((end = buffer.find("\r\n")) == std::string::npos) receive();
    std::string out = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    return out;
  }

  std::string bytes(std::size_t count) {
    while (buffer.size() < count) receive();
    std::string out = buffer.substr(0, count);
    buffer.erase(0, count);
    return out;
  }

  // One response line with its literals read in.
  Response response() {
    Response r;
    while (true) {
      std::string part = line();
      // A line ending in "{n}" is followed by n bytes of literal.
      if (!part.empty() && part.back() == '}') {
        const auto open = part.rfind('{');
        if (open != std::string::npos) {
          const std::string digits = part.substr(open + 1, part.size() - open - 2);
          if (!digits.empty() && digits.size() < 12 && digits.find_first_not_of("0123456789") == std::string::npos) {
            r.text += part.substr(0, open) + "{}";
            r.literals.push_back(bytes(std::stoull(digits)));
            continue;
          }
        }
      }
      r.text += part;
      return r;
    }
  }

  // The server's first line: it must be ready for a login.
  void greeting() {
    const Response r = response();
    if (r.text.rfind("* OK", 0) != 0) throw MailInboxError("The mail server couldn't be reached.");
  }

  // Sends a command; the untagged responses until its own ending.
  std::vector<Response> command(const std::string& text, const char* failure) {
    const std::string name = "v" + std::to_string(++tag);
    send(name + " " + text + "\r\n");
    std::vector<Response> out;
    while (true) {
      Response r = response();
      if (r.text.rfind(name + " ", 0) == 0) {
        if (r.text.compare(name.size() + 1, 2, "OK") != 0) throw MailInboxError(failure);
        return out;
      }
      if (r.text.rfind("* BYE", 0) == 0) throw MailInboxError("The mail server closed the connection.");
      out.push_back(std::move(r));
    }
  }
};

ImapInbox::ImapInbox(const MailAccount& account, const std::string& password, std::stop_token stop,
                     const std::string& trustedCertificates)
    : connection_(std::make_unique<Connection>()) {
  // OpenSSL writes with plain send(): a server that hung up must not end the app.
  process::ignoreSIGPIPE();
  Connection& c = *connection_;
  c.stop = std::move(stop);
  using Security = MailAccount::Security;
  // The password never travels in the clear beyond this computer.
  const bool plain = account.security == Security::none;
  if (plain && !isLoopback(account.host)) throw MailInboxError("The mail account needs a secure connection.");
  c.open(account, plain);
  if (account.security == Security::tls) c.secure(account.host, trustedCertificates);
  c.greeting();
  if (account.security == Security::starttls) {
    c.command("STARTTLS", "The mail server doesn't offer STARTTLS.");
    // Anything sent after the server's OK but before the handshake came in
    // the clear and could be an attacker's: refuse it.
    if (!c.buffer.empty()) throw MailInboxError(noSecureConnection);
    c.secure(account.host, trustedCertificates);
  }
  c.command("LOGIN " + quoted(account.user) + " " + quoted(password), "The mail server refused the user name or password.");
  // Read-only: nothing fetched here can mark a message read.
  c.command("EXAMINE INBOX", "The mail server couldn't open the inbox.");
}

ImapInbox::~ImapInbox() {
  try {
    if (connection_ && connection_->socket >= 0 && !connection_->stop.stop_requested())
      connection_->command("LOGOUT", "");
  } catch (const MailInboxError&) {
  }
}

std::vector<std::uint32_t> ImapInbox::unseen() {
  std::vector<std::uint32_t> uids;
  for (const Response& r : connection_->command("UID SEARCH UNSEEN UNDELETED", "The mail server couldn't search the inbox.")) {
    if (r.text.rfind("* SEARCH", 0) != 0) continue;
    std::size_t i = 8;
    while (i < r.text.size()) {
      while (i < r.text.size() && r.text[i] == ' ') ++i;
      std::uint64_t value = 0;
      bool any = false;
      while (i < r.text.size() && r.text[i] >= '0' && r.text[i] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(r.text[i++] - '0');
        any = true;
      }
      if (!any) break;
      uids.push_back(static_cast<std::uint32_t>(value));
    }
  }
  std::sort(uids.rbegin(), uids.rend());
  return uids;
}

std::optional<std::int64_t> ImapInbox::size(std::uint32_t uid) {
  for (const Response& r : connection_->command("UID FETCH " + std::to_string(uid) + " (UID RFC822.SIZE)",
                                                "The mail server couldn't read the message.")) {
    if (numberAfter(r.text, "UID ") != static_cast<std::int64_t>(uid)) continue;
    if (auto size = numberAfter(r.text, "RFC822.SIZE ")) return size;
  }
  return std::nullopt;
}

std::optional<ImapInbox::Message> ImapInbox::fetch(std::uint32_t uid, std::size_t maxBytes) {
  const std::string request = "UID FETCH " + std::to_string(uid) + " (UID RFC822.SIZE INTERNALDATE BODY.PEEK[]<0." +
                              std::to_string(maxBytes) + ">)";
  for (Response& r : connection_->command(request, "The mail server couldn't read the message.")) {
    if (numberAfter(r.text, "UID ") != static_cast<std::int64_t>(uid)) continue;
    Message m;
    m.size = numberAfter(r.text, "RFC822.SIZE ").value_or(0);
    if (const auto at = r.text.find("INTERNALDATE \""); at != std::string::npos) {
      const auto end = r.text.find('"', at + 14);
      if (end != std::string::npos) m.internalDate = r.text.substr(at + 14, end - at - 14);
    }
    if (!r.literals.empty()) m.bytes = std::move(r.literals.front());
    return m;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ImapInbox::parseInternalDate(const std::string& text) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  char month[4] = {};
  char sign = '+';
  if (std::sscanf(text.c_str(), " %d-%3s-%d %d:%d:%d %c%4d", &day, month, &year, &hour, &minute, &second, &sign,
                  &zone) != 8)
    return std::nullopt;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(months[i], month) == 0) m = i;
  if (m < 0) return std::nullopt;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = m;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  const std::int64_t offset = (zone / 100 * 3600 + zone % 100 * 60) * (sign == '-' ? -1 : 1);
  return static_cast<std::int64_t>(::timegm(&t)) - offset;
}

}  // namespace velmo
