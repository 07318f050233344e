#include "platform/mail_message.h"

#include "platform/imap_inbox.h"
#include "platform/layer_loader.h"
#include "platform/mail_layer.h"

namespace velmo {

// GMime lives in the mail layer, opened with the first message read.
MailMessage MailMessage::parse(std::string_view raw) {
  try {
    return MailLayer::get().parse(raw);
  } catch (const LayerLoader::Missing& missing) {
    throw MailInboxError(missing.what());
  }
}

std::string MailMessage::parameter(const std::vector<std::pair<std::string, std::string>>& parameters,
                                   std::string_view name) {
  // Written again as a header's parameters for GMime to read: every value
  // quoted, and nothing in a name or value that could end the header.
  std::string list;
  const auto safe = [](const std::string& s, bool quoted) {
    std::string out;
    for (const char c : s) {
      if (c == '\r' || c == '\n' || c == '\0') {
        out.push_back(' ');
        continue;
      }
      if (!quoted && (c == ';' || c == '=' || c == '"' || c == ' ')) continue;
      if (quoted && (c == '"' || c == '\\')) out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  for (const auto& [key, value] : parameters) list += "; " + safe(key, false) + "=\"" + safe(value, true) + "\"";
  try {
    return MailLayer::get().parameter(list, name);
  } catch (const LayerLoader::Missing& missing) {
    throw MailInboxError(missing.what());
  }
}

}  // namespace velmo
