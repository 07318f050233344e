// list_unread_mail, read_mail and draft_reply on the user's IMAP inbox.
#include <algorithm>
#include <future>
#include <utility>

#include "app/actions/action_dates.h"
#include "app/actions/mac_actions.h"
#include "app/actions/mail_text.h"
#include "core/text.h"
#include "platform/imap_inbox.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

using action_schema::object;
using action_schema::parameter;

constexpr std::size_t listBytes = 65536;
constexpr std::int64_t mostReadBytes = 25 * 1024 * 1024;
// A message's header, or a part's: far more than any real one.
constexpr std::size_t headerBytes = 256 * 1024;

const char* const noAccount = "No mail account is set up for Velmo.";
const char* const gone = "That message isn't in the inbox anymore.";
const char* const needsID = "Needs a message id from list_unread_mail.";

// The account and its password, or a failure saying there is none or that
// the keyring holding the password can't be read.
std::pair<MailAccount, std::string> account(const MailTools::Source& source) {
  std::optional<std::pair<MailAccount, std::string>> found;
  try {
    if (source) found = source();
  } catch (const KeychainError& error) {
    throw ToolFailure(error.what());
  }
  if (!found) throw ToolFailure(noAccount);
  return std::move(*found);
}

std::string receivedAt(const std::string& internalDate) {
  const auto seconds = ImapInbox::parseInternalDate(internalDate);
  // A date that can't be read is shown as the server wrote it, as text.
  return seconds ? action_dates::dateTime(dates::fromUnixSeconds(static_cast<double>(*seconds)))
                 : text::decodeUTF8Lossy(internalDate);
}

// A leaf that is no text to read: one the sender marked as an attachment,
// named one, or one of another type than plain text or HTML.
std::optional<mail_text::Attachment> attachmentOf(const ImapInbox::Part& part) {
  std::string name = MailMessage::parameter(part.dispositionParameters, "filename");
  if (name.empty()) name = MailMessage::parameter(part.typeParameters, "name");
  const bool text = part.type == "text" && (part.subtype == "plain" || part.subtype == "html");
  if (text && name.empty() && part.disposition != "attachment") return std::nullopt;
  // Base64 sends 57 bytes as 76 characters and a line break.
  const std::int64_t bytes = part.encoding == "base64" ? part.octets / 78 * 57 + part.octets % 78 * 3 / 4 : part.octets;
  return mail_text::Attachment{name, part.type + "/" + part.subtype, bytes};
}

// A message's header without the fields that describe its content (and
// without the blank line that ends it), for one of its parts to follow
// with its own.
std::string withoutContentFields(const std::string& header) {
  std::string out;
  bool dropping = false;
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find('\n', at);
    end = end == std::string::npos ? header.size() : end + 1;
    const std::string_view line(header.data() + at, end - at);
    at = end;
    if (line == "\r\n" || line == "\n") break;
    const bool continued = line.front() == ' ' || line.front() == '\t';
    if (!continued) dropping = text::lowercased(line.substr(0, 8)) == "content-";
    if (!dropping) out += line;
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

// Runs `work` on a connected inbox, its failures worded for the model.
template <typename Work>
ToolResult withInbox(const MailTools::Source& source, const ToolContext& context, Work work,
                     ImapLimits limits = {}) {
  const auto [mailAccount, password] = account(source);
  try {
    ImapInbox inbox(mailAccount, password, context.stop, {}, limits);
    return work(inbox, mailAccount);
  } catch (const MailInboxOutOfTime&) {
    // The caller that set the ceiling says it in its own words.
    throw;
  } catch (const MailInboxError& error) {
    throw ToolFailure(error.what());
  }
}

ToolResult listUnread(const MailTools::Source& source, std::chrono::milliseconds ceiling, const JSON& arguments,
                      const ToolContext& context) {
  const auto limit = static_cast<std::size_t>(mail_text::listLimit(arguments));
  try {
    return withInbox(
        source, context,
        [&](ImapInbox& inbox, const MailAccount&) {
          const std::vector<std::uint32_t> unseen = inbox.unseen();
          std::vector<std::string> entries;
          std::size_t looked = 0;
          // The server's count leads: the model is asked "how many" more
          // often than the limit lets it see them all.
          const auto answer = [&](const std::string& note) {
            std::string out = ListUnreadMailTool::countLine(unseen.size(), entries.size()) + "\n\n" +
                              text::join(entries, "\n\n");
            return ToolResult::ok(note.empty() ? out : out + "\n\n" + note);
          };
          const auto unlisted = [&] { return std::min(unseen.size() - looked, limit - entries.size()); };
          try {
            for (; looked < unseen.size() && entries.size() < limit; ++looked) {
              const auto fetched = inbox.fetch(unseen[looked], listBytes);
              if (!fetched) continue;
              entries.push_back(mail_text::listEntry(unseen[looked], MailMessage::parse(fetched->bytes),
                                                     receivedAt(fetched->internalDate)));
            }
          } catch (const MailInboxOutOfTime&) {
            // What was read by then is the answer, and says what it left out.
            if (entries.empty()) throw;
            return answer(ListUnreadMailTool::stoppedNote(unlisted()));
          } catch (const MailInboxError& error) {
            // A connection that broke midway keeps what came before it.
            if (entries.empty() || context.stop.stop_requested()) throw;
            return answer(ListUnreadMailTool::cutNote(error.what(), unlisted()));
          }
          if (entries.empty()) return ToolResult::ok("No unread messages in the inbox.");
          return answer({});
        },
        // Each reply within its own limit, many replies could still take
        // many minutes: the call as a whole may not.
        ImapLimits{.whole = ceiling});
  } catch (const MailInboxOutOfTime&) {
    throw ToolFailure(std::string(ListUnreadMailTool::tookTooLong));
  }
}

ToolResult readMail(const MailTools::Source& source, std::chrono::milliseconds ceiling, const JSON& arguments,
                    const ToolContext& context) {
  const auto id = mail_text::messageID(arguments);
  if (!id) throw ToolFailure(needsID);
  const auto uid = mail_text::uid(*id);
  try {
    return withInbox(
        source, context,
        [&](ImapInbox& inbox, const MailAccount&) {
          const auto parts = uid ? inbox.structure(*uid) : std::nullopt;
          if (!parts) throw ToolFailure(gone);
          std::vector<mail_text::Attachment> attachments;
          const ImapInbox::Part* body = nullptr;
          for (const ImapInbox::Part& part : *parts) {
            if (auto attachment = attachmentOf(part)) {
              attachments.push_back(std::move(*attachment));
            } else if (body == nullptr || (body->subtype == "html" && part.subtype == "plain")) {
              body = &part;
            }
          }
          std::optional<ImapInbox::Message> fetched;
          std::string raw;
          if (attachments.empty()) {
            const auto size = inbox.size(*uid);
            if (!size) throw ToolFailure(gone);
            fetched = inbox.fetch(*uid, static_cast<std::size_t>(std::min(*size, mostReadBytes)));
            if (!fetched) throw ToolFailure(gone);
            raw = std::move(fetched->bytes);
          } else {
            // The header and the text alone: the attachments' bytes stay on
            // the server, however large.
            fetched = inbox.fetch(*uid, headerBytes, "HEADER");
            if (!fetched) throw ToolFailure(gone);
            raw = withoutContentFields(fetched->bytes);
            if (body != nullptr) {
              const auto mime = inbox.fetch(*uid, headerBytes, body->section + ".MIME");
              const auto text = inbox.fetch(*uid, static_cast<std::size_t>(std::min(body->octets, mostReadBytes)),
                                            body->section);
              if (!mime || !text) throw ToolFailure(gone);
              raw += mime->bytes + text->bytes;
            } else {
              raw += "\r\n";
            }
          }
          return ToolResult::ok(mail_text::readText(MailMessage::parse(raw), receivedAt(fetched->internalDate)) +
                                mail_text::attachmentLines(attachments));
        },
        // A large message's fetch alone may take minutes at the pace the
        // server is allowed: the call as a whole may not.
        ImapLimits{.whole = ceiling});
  } catch (const MailInboxOutOfTime&) {
    throw ToolFailure(std::string(ReadMailTool::tookTooLong));
  }
}

ToolResult draftReply(const MailTools::Source& source, const MailTools::Open& open, const JSON& arguments,
                      const ToolContext& context) {
  const auto id = mail_text::messageID(arguments);
  if (!id) throw ToolFailure(needsID);
  const auto uid = mail_text::uid(*id);
  const std::string* bodyText = arguments["body"].string();
  const std::string body = bodyText != nullptr ? *bodyText : std::string();
  const bool replyAll = arguments["reply_all"].boolValue() == true;
  std::string link;
  withInbox(source, context, [&](ImapInbox& inbox, const MailAccount& mailAccount) {
    const auto fetched = uid ? inbox.fetch(*uid, listBytes) : std::nullopt;
    if (!fetched) throw ToolFailure(gone);
    link = mail_text::replyLink(MailMessage::parse(fetched->bytes), body, replyAll,
                                MailTools::ownAddress(mailAccount.address, mailAccount.user));
    return ToolResult::ok({});
  });
  if (!open(link)) return ToolResult::error("No mail app could open the draft.");
  return ToolResult::ok("The reply is open in the user's mail app. The user reviews and sends it.");
}

}  // namespace

std::string MailTools::ownAddress(const std::optional<std::string>& stored, const std::string& user) {
  std::string address = text::trim(stored.value_or(""));
  if (!address.empty()) return address;
  return user.find('@') != std::string::npos ? user : std::string();
}

MailAccount::Security MailTools::security(const std::optional<std::string>& stored) {
  if (stored == "none") return MailAccount::Security::none;
  if (stored == "starttls") return MailAccount::Security::starttls;
  // Anything else, or nothing, is TLS from the start: never less safe than asked.
  return MailAccount::Security::tls;
}

MailTools::Source MailTools::defaultSource() {
  return []() -> std::optional<std::pair<MailAccount, std::string>> {
    UserDefaults& defaults = UserDefaults::standard();
    MailAccount a;
    a.host = defaults.string("mailHost").value_or("");
    a.user = defaults.string("mailUser").value_or("");
    if (a.host.empty() || a.user.empty()) return std::nullopt;
    a.address = defaults.string("mailAddress").value_or("");
    a.security = MailTools::security(defaults.string("mailSecurity"));
    const std::int64_t port = defaults.integer("mailPort");
    a.port = port > 0 && port < 65536 ? static_cast<int>(port) : a.security == MailAccount::Security::tls ? 993 : 143;
    // A locked or unreachable keyring is said as such, not as "no account".
    auto password = makeSecretServiceStore()->readChecked(Keychain::service, a.keyringAccount());
    if (!password) return std::nullopt;
    return std::pair{a, std::move(*password)};
  };
}

MailTools::Open MailTools::defaultOpen() {
  return [](const std::string& link) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    Workspace::open(link, [promise](bool ok, std::string) { promise->set_value(ok); });
    return future.get();
  };
}

namespace {

std::string unlistedText(std::size_t left) {
  return std::to_string(left) + " more unread " + (left == 1 ? "message wasn't" : "messages weren't") +
         " listed. Try again later for the rest.";
}

}  // namespace

std::string ListUnreadMailTool::stoppedNote(std::size_t left) {
  return "The mail server answered too slowly, so Velmo stopped here: " + unlistedText(left);
}

std::string ListUnreadMailTool::cutNote(const std::string& reason, std::size_t left) {
  return reason + " The list was cut here: " + unlistedText(left);
}

std::string ListUnreadMailTool::countLine(std::size_t total, std::size_t listed) {
  const std::string held =
      "The inbox holds " + std::to_string(total) + " unread " + (total == 1 ? "message" : "messages");
  if (listed >= total) return held + ":";
  return held + (listed == 1 ? "; the newest is listed:" : "; the newest " + std::to_string(listed) + " are listed:");
}

ListUnreadMailTool::ListUnreadMailTool(MailTools::Source source, std::chrono::milliseconds ceiling)
    : ActionTool("list_unread_mail",
                 "List unread messages in the user's mail inbox, newest first: id, sender, subject, date and the "
                 "start of each.",
                 JSON::object({{"type", "object"},
                               {"properties",
                                JSON::object({{"limit", parameter("integer", "How many, default 15, at most 40.")}})},
                               {"additionalProperties", false}}),
                 false, [source, ceiling](const JSON& a, const ToolContext& c) {
                   return listUnread(source, ceiling, a, c);
                 }) {}

ReadMailTool::ReadMailTool(MailTools::Source source, std::chrono::milliseconds ceiling)
    : ActionTool("read_mail",
                 "Read one message from the user's mail inbox in full, by the id list_unread_mail gave.",
                 object({{"id", parameter("string")}}, {"id"}), false,
                 [source, ceiling](const JSON& a, const ToolContext& c) { return readMail(source, ceiling, a, c); }) {}

DraftReplyTool::DraftReplyTool(MailTools::Source source, MailTools::Open open)
    : ActionTool("draft_reply",
                 "Open a reply to a message in the user's mail inbox with your text, ready for them to review and "
                 "send. Never sends.",
                 object({{"id", parameter("string", "From list_unread_mail.")},
                         {"subject", parameter("string", "The original subject, shown to the user when they approve.")},
                         {"body", parameter("string", "Plain text.")},
                         {"reply_all", parameter("boolean")}},
                        {"id", "subject", "body"}),
                 true, [source, open](const JSON& a, const ToolContext& c) { return draftReply(source, open, a, c); }) {}

}  // namespace velmo
