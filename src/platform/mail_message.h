// One message of the user's inbox, read from its raw bytes (MIME through
// GMime): who sent it, to whom, its subject and its readable text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

struct MailMessage {
  std::string from;                   // "Name <addr>", or the address alone
  std::string fromAddress;            // the sender's address
  std::vector<std::string> replyTo;   // Reply-To's addresses, else the sender's
  std::vector<std::string> to;        // addresses only
  std::vector<std::string> cc;
  std::string subject;                // decoded
  std::string messageID;              // without the angle brackets
  std::string text;                   // the plain-text part, else the HTML part's text

  // Reads the raw message (possibly cut short: what arrived is read).
  // Throws MailInboxError when the mail layer's library cannot be opened.
  static MailMessage parse(std::string_view raw);

  // The value of parameter `name` of a header's parameters as a server
  // lists them (RFC 2231 pieces and encoded words still in place), decoded
  // to UTF-8; empty when missing. Throws as parse() does.
  static std::string parameter(const std::vector<std::pair<std::string, std::string>>& parameters,
                               std::string_view name);
};

}  // namespace velmo
