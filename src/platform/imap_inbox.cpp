#include "platform/imap_inbox.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto idleLimit = std::chrono::seconds(30);

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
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
  CURL* curl = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::stop_token stop;
  std::string buffer;
  int tag = 0;

  ~Connection() {
    if (curl != nullptr) curl_easy_cleanup(curl);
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

  void send(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      std::size_t n = 0;
      const CURLcode code = curl_easy_send(curl, line.data() + sent, line.size() - sent, &n);
      if (code == CURLE_AGAIN) {
        wait(true);
        continue;
      }
      if (code != CURLE_OK) throw MailInboxError("The connection to the mail server broke.");
      sent += n;
    }
  }

  // More bytes into the buffer.
  void receive() {
    char chunk[65536];
    while (true) {
      std::size_t n = 0;
      const CURLcode code = curl_easy_recv(curl, chunk, sizeof chunk, &n);
      if (code == CURLE_AGAIN) {
        wait(false);
        continue;
      }
      if (code != CURLE_OK || n == 0) throw MailInboxError("The connection to the mail server broke.");
      buffer.append(chunk, n);
      return;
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
          if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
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

ImapInbox::ImapInbox(const MailAccount& account, const std::string& password, std::stop_token stop)
    : connection_(std::make_unique<Connection>()) {
  Connection& c = *connection_;
  c.stop = std::move(stop);
  const bool tls = account.security == MailAccount::Security::tls;
  // The password never travels in the clear beyond this computer.
  if (!tls && !isLoopback(account.host)) throw MailInboxError("The mail account needs a secure connection.");
  c.curl = curl_easy_init();
  if (c.curl == nullptr) throw MailInboxError("The mail server couldn't be reached.");
  const std::string url = std::string(tls ? "imaps://" : "imap://") +
                          (account.host.find(':') != std::string::npos && account.host.front() != '['
                               ? "[" + account.host + "]"
                               : account.host) +
                          ":" + std::to_string(account.port) + "/";
  curl_easy_setopt(c.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c.curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c.curl, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_perform(c.curl) != CURLE_OK) throw MailInboxError("The mail server couldn't be reached.");
  if (curl_easy_getinfo(c.curl, CURLINFO_ACTIVESOCKET, &c.socket) != CURLE_OK || c.socket == CURL_SOCKET_BAD)
    throw MailInboxError("The mail server couldn't be reached.");
  // The greeting may already be read by libcurl's own connect; it is an
  // untagged line the first command's answer passes over.
  c.command("LOGIN " + quoted(account.user) + " " + quoted(password), "The mail server refused the user name or password.");
  // Read-only: nothing fetched here can mark a message read.
  c.command("EXAMINE INBOX", "The mail server couldn't open the inbox.");
}

ImapInbox::~ImapInbox() {
  try {
    if (connection_ && connection_->curl != nullptr && !connection_->stop.stop_requested())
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
