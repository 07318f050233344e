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

}  // namespace velmo
