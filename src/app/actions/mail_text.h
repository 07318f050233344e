// What the mail tools read from the model and write back: the list limit,
// the message id, the lines of the list and of a read message, and the
// reply draft's link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/mail_message.h"

namespace velmo::mail_text {

// "limit": a JSON number truncated toward zero, kept within 1...40; 15 when
// missing or not a number (a string "20" included).
int listLimit(const JSON& arguments);

// "id", trimmed, when it reads as a whole decimal integer that fits a signed
// 64-bit number, with an optional leading "+" or "-" and nothing else.
std::optional<std::string> messageID(const JSON& arguments);
// The message's UID in the inbox, for an id that passed; nothing when no
// message can have it (zero, negative, beyond 32 bits).
std::optional<std::uint32_t> uid(const std::string& id);

// "[id: <uid>] From <sender>, <date>\nSubject: <subject>\n<start>": the start
// is the first 500 characters of the text, line feeds as spaces.
std::string listEntry(std::uint32_t uid, const MailMessage& message, const std::string& date);
// "From <sender>, <date>\nSubject: <subject>\n\n<first 20,000 characters>".
std::string readText(const MailMessage& message, const std::string& date);

// A file attached to a message: its name (empty when it has none, then
// `type` stands for it) and its size once decoded.
struct Attachment {
  std::string name;
  std::string type;  // "image/png"
  std::int64_t bytes = 0;
};
// "\n\nAttached, not opened by Velmo:\n- <name>, <size>" a line each;
// empty for none. Names keep no line breaks or direction overrides.
std::string attachmentLines(const std::vector<Attachment>& attachments);

// The "mailto:" link of a reply: to Reply-To (else From), "Re: " + subject
// unless it starts so already, the body; for a reply to all, the other To
// and Cc addresses as cc without the user's own (`accountAddress`; empty:
// nobody is left out); in-reply-to the message's id.
std::string replyLink(const MailMessage& message, const std::string& body, bool replyAll,
                      const std::string& accountAddress);

}  // namespace velmo::mail_text
