#include "platform/imap_inbox.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>

#include "core/process.h"
#include "core/text.h"
#include "platform/layer_loader.h"
#include "platform/mail_layer.h"

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto idleLimit = std::chrono::seconds(30);
constexpr auto logoutLimit = std::chrono::seconds(5);
// A fetch's time grows with the bytes asked for, as on a slow line.
constexpr std::size_t slowestBytesPerSecond = 64 * 1024;

// The longest reply line (a search of a large inbox lists every UID on one).
constexpr std::size_t longestLine = 16 * 1024 * 1024;
// What a reply may hold beside what was asked for: its own lines and
// unasked updates from the server.
constexpr std::size_t replyMargin = 64 * 1024;
// A literal may exceed the bytes a fetch asked for by this much.
constexpr std::size_t literalMargin = 4096;

const char* const noSecureConnection = "A secure connection to the mail server couldn't be set up.";
const char* const broken = "The connection to the mail server broke.";
const char* const tooLarge = "The mail server sent more than Velmo asked for.";
const char* const tooSlow = "The mail server took too long to answer.";
const char* const outOfRange = "The mail server sent a number out of range.";
const char* const outOfTime = "The mail server took too long in all.";

// The bounds of one command's reply.
struct Bounds {
  std::size_t literal = replyMargin;               // one literal
  std::size_t reply = longestLine + replyMargin;   // every byte of it together
};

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

// The run of digits at `at` as a number of at most `most`; nothing when no
// digit stands there. A larger number fails the reply: the server lies or
// is broken, and a cut-down number would name another message.
std::optional<std::uint64_t> numberAt(std::string_view text, std::size_t at, std::uint64_t most) {
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == at) return std::nullopt;
  std::uint64_t value = 0;
  const auto [rest, error] = std::from_chars(text.data() + at, text.data() + end, value);
  if (error != std::errc() || rest != text.data() + end || value > most) throw MailInboxError(outOfRange);
  return value;
}

std::optional<std::uint64_t> numberAfter(const std::string& text, const std::string& key, std::uint64_t most) {
  const auto at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return numberAt(text, at + key.size(), most);
}

constexpr std::uint64_t largestUID = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t largestSize = std::numeric_limits<std::int64_t>::max();

}  // namespace

struct ImapInbox::Connection {
  int socket = -1;
  const TlsFunctions* tls = nullptr;  // from the first secure()
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  std::stop_token stop;
  std::string buffer;
  int tag = 0;
  // The end of the exchange under way, and of the whole session.
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point end = Clock::time_point::max();
  std::chrono::milliseconds exchangeLimit{};
  bool failed = false;

  // A new exchange, given `extra` time beyond the usual; never past the end.
  void startExchange(std::chrono::milliseconds limit, std::chrono::milliseconds extra = {}) {
    deadline = std::min(end, Clock::now() + limit + extra);
  }

  ~Connection() {
    if (ssl != nullptr) tls->SSL_free(ssl);
    if (context != nullptr) tls->SSL_CTX_free(context);
    if (socket >= 0) ::close(socket);
  }

  void checkDeadline() const {
    const auto now = Clock::now();
    if (now >= end) throw MailInboxOutOfTime(outOfTime);
    if (now >= deadline) throw MailInboxError(tooSlow);
  }

  // Until the socket is ready: silence ends the wait after the idle limit,
  // the exchange's deadline ends it however the bytes come.
  void wait(bool forWriting) {
    const auto idleEnd = Clock::now() + idleLimit;
    while (true) {
      if (stop.stop_requested()) throw MailInboxError("Stopped.");
      const auto now = Clock::now();
      checkDeadline();
      if (now > idleEnd) throw MailInboxError("The mail server didn't answer.");
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(deadline, idleEnd) - now);
      const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, 200));
      pollfd p{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
      if (::poll(&p, 1, timeout) != 0) return;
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
    try {
      tls = &MailLayer::get().tls();
    } catch (const LayerLoader::Missing& missing) {
      throw MailInboxError(missing.what());
    }
    context = tls->SSL_CTX_new(tls->TLS_client_method());
    if (context == nullptr) throw MailInboxError(noSecureConnection);
    tls->SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    tls->SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const int loaded = trustedCertificates.empty()
                           ? tls->SSL_CTX_set_default_verify_paths(context)
                           : tls->SSL_CTX_load_verify_locations(context, trustedCertificates.c_str(), nullptr);
    if (loaded != 1) throw MailInboxError(noSecureConnection);
    ssl = tls->SSL_new(context);
    if (ssl == nullptr || tls->SSL_set_fd(ssl, socket) != 1) throw MailInboxError(noSecureConnection);
    in6_addr ignored{};
    const bool address = ::inet_pton(AF_INET, host.c_str(), &ignored) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ignored) == 1;
    X509_VERIFY_PARAM* parameters = tls->SSL_get0_param(ssl);
    if (address) {
      if (tls->X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) throw MailInboxError(noSecureConnection);
    } else {
      tls->SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, host.data());
      if (tls->SSL_set1_host(ssl, host.c_str()) != 1) throw MailInboxError(noSecureConnection);
    }
    while (true) {
      const int result = tls->SSL_connect(ssl);
      if (result == 1) break;
      const int error = tls->SSL_get_error(ssl, result);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        wait(error == SSL_ERROR_WANT_WRITE);
        continue;
      }
      if (tls->SSL_get_verify_result(ssl) != X509_V_OK)
        throw MailInboxError("The mail server's certificate couldn't be verified.");
      throw MailInboxError(noSecureConnection);
    }
  }

  void send(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      if (ssl != nullptr) {
        std::size_t n = 0;
        const int result = tls->SSL_write_ex(ssl, line.data() + sent, line.size() - sent, &n);
        if (result == 1) {
          sent += n;
          continue;
        }
        const int error = tls->SSL_get_error(ssl, result);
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
      checkDeadline();
      if (ssl != nullptr) {
        std::size_t n = 0;
        const int result = tls->SSL_read_ex(ssl, chunk, sizeof chunk, &n);
        if (result == 1) {
          buffer.append(chunk, n);
          return;
        }
        const int error = tls->SSL_get_error(ssl, result);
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

  // One line of at most `limit` bytes. Each pass searches only the bytes
  // that came since the last.
  std::string line(std::size_t limit) {
    std::size_t searched = 0;
    while (true) {
      const std::size_t end = buffer.find("\r\n", searched);
      if (end != std::string::npos) {
        if (end > limit) throw MailInboxError(tooLarge);
        std::string out = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return out;
      }
      if (buffer.size() > limit + 1) throw MailInboxError(tooLarge);
      // A CR at the end may still get its LF.
      searched = buffer.empty() ? 0 : buffer.size() - 1;
      receive();
    }
  }

  std::string bytes(std::size_t count) {
    while (buffer.size() < count) receive();
    std::string out = buffer.substr(0, count);
    buffer.erase(0, count);
    return out;
  }

  // One response line with its literals read in, within `bounds`; `used`
  // counts the bytes of the reply so far.
  Response response(const Bounds& bounds, std::size_t& used) {
    Response r;
    while (true) {
      std::string part = line(std::min(longestLine, bounds.reply - std::min(used, bounds.reply)));
      used += part.size() + 2;
      // A line ending in "{n}" is followed by n bytes of literal.
      if (!part.empty() && part.back() == '}') {
        const auto open = part.rfind('{');
        if (open != std::string::npos && open + 2 < part.size() &&
            part.find_first_not_of("0123456789", open + 1) == part.size() - 1) {
          // Refused before a byte of it is read: the size alone is the lie.
          std::uint64_t size = 0;
          const auto [rest, error] = std::from_chars(part.data() + open + 1, part.data() + part.size() - 1, size);
          if (error != std::errc() || size > bounds.literal || used > bounds.reply || size > bounds.reply - used)
            throw MailInboxError(tooLarge);
          used += static_cast<std::size_t>(size);
          r.text += part.substr(0, open) + "{}";
          r.literals.push_back(bytes(static_cast<std::size_t>(size)));
          continue;
        }
      }
      r.text += part;
      return r;
    }
  }

  // The server's first line: it must be ready for a login.
  void greeting() {
    std::size_t used = 0;
    const Response r = response(Bounds{}, used);
    if (r.text.rfind("* OK", 0) != 0) throw MailInboxError("The mail server couldn't be reached.");
  }

  // Sends a command; the untagged responses until its own ending.
  std::vector<Response> command(const std::string& text, const char* failure, const Bounds& bounds = {}) {
    const std::string name = "v" + std::to_string(++tag);
    try {
      send(name + " " + text + "\r\n");
      std::vector<Response> out;
      std::size_t used = 0;
      while (true) {
        Response r = response(bounds, used);
        if (r.text.rfind(name + " ", 0) == 0) {
          if (r.text.compare(name.size() + 1, 2, "OK") != 0) throw MailInboxError(failure);
          return out;
        }
        if (r.text.rfind("* BYE", 0) == 0) throw MailInboxError("The mail server closed the connection.");
        out.push_back(std::move(r));
      }
    } catch (const MailInboxError&) {
      // What is left unread (the rest of a refused literal) is no reply to
      // anything: nothing more is said on this connection.
      failed = true;
      throw;
    }
  }
};

ImapInbox::ImapInbox(const MailAccount& account, const std::string& password, std::stop_token stop,
                     const std::string& trustedCertificates, ImapLimits limits)
    : connection_(std::make_unique<Connection>()) {
  // OpenSSL writes with plain send(): a server that hung up must not end the app.
  process::ignoreSIGPIPE();
  Connection& c = *connection_;
  c.stop = std::move(stop);
  c.exchangeLimit = limits.exchange;
  if (limits.whole) c.end = Clock::now() + *limits.whole;
  // The whole login is one exchange.
  c.startExchange(c.exchangeLimit);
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
    if (connection_ && connection_->socket >= 0 && !connection_->failed && !connection_->stop.stop_requested()) {
      connection_->startExchange(std::min<std::chrono::milliseconds>(connection_->exchangeLimit, logoutLimit));
      connection_->command("LOGOUT", "");
    }
  } catch (const MailInboxError&) {
  }
}

std::vector<std::uint32_t> ImapInbox::unseen() {
  std::vector<std::uint32_t> uids;
  connection_->startExchange(connection_->exchangeLimit);
  for (const Response& r : connection_->command("UID SEARCH UNSEEN UNDELETED", "The mail server couldn't search the inbox.")) {
    if (r.text.rfind("* SEARCH", 0) != 0) continue;
    std::size_t i = 8;
    while (i < r.text.size()) {
      while (i < r.text.size() && r.text[i] == ' ') ++i;
      const auto uid = numberAt(r.text, i, largestUID);
      if (!uid) break;
      // UIDs start at 1.
      if (*uid == 0) throw MailInboxError(outOfRange);
      uids.push_back(static_cast<std::uint32_t>(*uid));
      while (i < r.text.size() && r.text[i] >= '0' && r.text[i] <= '9') ++i;
    }
  }
  std::sort(uids.rbegin(), uids.rend());
  return uids;
}

std::optional<std::int64_t> ImapInbox::size(std::uint32_t uid) {
  connection_->startExchange(connection_->exchangeLimit);
  for (const Response& r : connection_->command("UID FETCH " + std::to_string(uid) + " (UID RFC822.SIZE)",
                                                "The mail server couldn't read the message.", Bounds{replyMargin, replyMargin})) {
    if (numberAfter(r.text, "UID ", largestUID) != uid) continue;
    if (auto size = numberAfter(r.text, "RFC822.SIZE ", largestSize)) return static_cast<std::int64_t>(*size);
  }
  return std::nullopt;
}

std::optional<ImapInbox::Message> ImapInbox::fetch(std::uint32_t uid, std::size_t maxBytes, const std::string& section) {
  // A section name goes into the command as it is: only digits, dots and
  // the names fetch() knows.
  if (section.find_first_not_of("0123456789.HEADERMIT") != std::string::npos)
    throw MailInboxError("The mail server couldn't read the message.");
  maxBytes = std::min<std::size_t>(maxBytes, std::numeric_limits<std::uint32_t>::max());
  const std::string request = "UID FETCH " + std::to_string(uid) + " (UID RFC822.SIZE INTERNALDATE BODY.PEEK[" +
                              section + "]<0." + std::to_string(maxBytes) + ">)";
  // The body asked for, and a little more, in the time a slow line needs for it.
  const Bounds bounds{maxBytes + literalMargin, maxBytes + replyMargin};
  connection_->startExchange(connection_->exchangeLimit,
                             std::chrono::milliseconds(maxBytes * 1000 / slowestBytesPerSecond));
  for (Response& r : connection_->command(request, "The mail server couldn't read the message.", bounds)) {
    if (numberAfter(r.text, "UID ", largestUID) != uid) continue;
    Message m;
    m.size = static_cast<std::int64_t>(numberAfter(r.text, "RFC822.SIZE ", largestSize).value_or(0));
    if (const auto at = r.text.find("INTERNALDATE \""); at != std::string::npos) {
      const auto end = r.text.find('"', at + 14);
      if (end != std::string::npos) m.internalDate = r.text.substr(at + 14, end - at - 14);
    }
    if (!r.literals.empty()) m.bytes = std::move(r.literals.front());
    return m;
  }
  return std::nullopt;
}

namespace {

// A parenthesised list of the server's, parsed: strings (quoted, literal or
// atom) and lists, NIL as an empty nil.
struct Item {
  bool list = false;
  bool nil = false;
  std::string text;
  std::vector<Item> items;
};

// A structure that can't be read; never leaves this file.
struct Unreadable {};
// Deeper than any real message nests its parts.
constexpr int deepestNesting = 64;

class ItemReader {
 public:
  ItemReader(std::string_view text, std::vector<std::string>& literals, std::size_t literal)
      : text_(text), literals_(literals), literal_(literal) {}

  Item read(int depth = 0) {
    if (depth > deepestNesting) throw Unreadable{};
    skipSpaces();
    if (at_ >= text_.size()) throw Unreadable{};
    Item item;
    const char c = text_[at_];
    if (c == '(') {
      ++at_;
      item.list = true;
      while (true) {
        skipSpaces();
        if (at_ >= text_.size()) throw Unreadable{};
        if (text_[at_] == ')') {
          ++at_;
          return item;
        }
        item.items.push_back(read(depth + 1));
      }
    }
    if (c == '"') {
      ++at_;
      while (at_ < text_.size() && text_[at_] != '"') {
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        item.text.push_back(text_[at_++]);
      }
      if (at_ >= text_.size()) throw Unreadable{};
      ++at_;
      return item;
    }
    if (text_.substr(at_, 2) == "{}") {
      at_ += 2;
      if (literal_ >= literals_.size()) throw Unreadable{};
      item.text = std::move(literals_[literal_++]);
      return item;
    }
    const std::size_t end = text_.find_first_of(" ()", at_);
    item.text = std::string(text_.substr(at_, end == std::string_view::npos ? std::string_view::npos : end - at_));
    at_ = end == std::string_view::npos ? text_.size() : end;
    if (item.text.empty()) throw Unreadable{};
    if (text::lowercased(item.text) == "nil") {
      item.nil = true;
      item.text.clear();
    }
    return item;
  }

 private:
  void skipSpaces() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }

  std::string_view text_;
  std::vector<std::string>& literals_;
  std::size_t literal_;
  std::size_t at_ = 0;
};

std::vector<std::pair<std::string, std::string>> parameters(const Item& item) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!item.list) return out;
  for (std::size_t i = 0; i + 1 < item.items.size(); i += 2)
    out.emplace_back(text::lowercased(item.items[i].text), item.items[i + 1].text);
  return out;
}

// The leaves under `body`, numbered as the protocol numbers sections.
void leaves(const Item& body, const std::string& section, std::vector<ImapInbox::Part>& out) {
  if (!body.list || body.items.empty()) throw Unreadable{};
  if (body.items.front().list) {
    // A multipart: its parts, then its subtype and extensions.
    int number = 0;
    for (const Item& part : body.items) {
      if (!part.list) break;
      const std::string name = std::to_string(++number);
      leaves(part, section.empty() ? name : section + "." + name, out);
    }
    return;
  }
  // type, subtype, parameters, id, description, encoding, size; a text's
  // line count, or a message's envelope, structure and line count; then the
  // MD5 and the disposition.
  const auto& f = body.items;
  if (f.size() < 7) throw Unreadable{};
  ImapInbox::Part part;
  part.section = section.empty() ? "1" : section;
  part.type = text::lowercased(f[0].text);
  part.subtype = text::lowercased(f[1].text);
  part.typeParameters = parameters(f[2]);
  part.encoding = text::lowercased(f[5].text);
  part.octets = static_cast<std::int64_t>(numberAt(f[6].text, 0, largestSize).value_or(0));
  std::size_t extensions = 7;
  if (part.type == "text") extensions = 8;
  if (part.type == "message" && (part.subtype == "rfc822" || part.subtype == "global")) extensions = 10;
  if (f.size() > extensions + 1 && f[extensions + 1].list && !f[extensions + 1].items.empty()) {
    part.disposition = text::lowercased(f[extensions + 1].items[0].text);
    if (f[extensions + 1].items.size() > 1) part.dispositionParameters = parameters(f[extensions + 1].items[1]);
  }
  out.push_back(std::move(part));
}

}  // namespace

std::optional<std::vector<ImapInbox::Part>> ImapInbox::structure(std::uint32_t uid) {
  connection_->startExchange(connection_->exchangeLimit);
  // A structure of many parts, each with its names, is still far smaller
  // than the bytes the parts hold.
  const Bounds bounds{replyMargin, 4 * 1024 * 1024};
  for (Response& r : connection_->command("UID FETCH " + std::to_string(uid) + " (UID BODYSTRUCTURE)",
                                          "The mail server couldn't read the message.", bounds)) {
    if (numberAfter(r.text, "UID ", largestUID) != uid) continue;
    // A structure the server leaves out or garbles is none: the message is
    // there all the same, and is read whole.
    const auto at = r.text.find("BODYSTRUCTURE ");
    if (at == std::string::npos) return std::vector<Part>{};
    // Literals before the structure belong to other items.
    std::size_t literal = 0;
    for (auto l = r.text.find("{}"); l != std::string::npos && l < at; l = r.text.find("{}", l + 2)) ++literal;
    ItemReader reader(std::string_view(r.text).substr(at + 14), r.literals, literal);
    std::vector<Part> out;
    try {
      leaves(reader.read(), {}, out);
    } catch (const Unreadable&) {
      return std::vector<Part>{};
    }
    return out;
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
  // The protocol writes the year in four digits; any other would overflow
  // the calendar's arithmetic below.
  if (m < 0 || year < 0 || year > 9999) return std::nullopt;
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
