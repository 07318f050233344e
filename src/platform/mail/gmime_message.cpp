// MIME messages read with GMime, for MailMessage.
#include "platform/mail_message.h"

#include <gmime/gmime.h>

#include <mutex>

#include "core/web_text.h"
#include "platform/mail_layer.h"

namespace velmo {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string str(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::vector<std::string> addresses(InternetAddressList* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      out.push_back(str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      for (auto& member : addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address))))
        out.push_back(std::move(member));
    }
  }
  return out;
}

struct Texts {
  std::string plain;
  std::string html;
  bool havePlain = false;
  bool haveHTML = false;
};

void collect(GMimeObject*, GMimeObject* part, gpointer data) {
  auto* texts = static_cast<Texts*>(data);
  if (!GMIME_IS_TEXT_PART(part)) return;
  if (g_mime_part_is_attachment(GMIME_PART(part))) return;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const bool plain = g_mime_content_type_is_type(type, "text", "plain");
  const bool html = g_mime_content_type_is_type(type, "text", "html");
  if ((plain && texts->havePlain) || (html && texts->haveHTML) || (!plain && !html)) return;
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  if (plain) {
    texts->plain = str(text);
    texts->havePlain = true;
  } else {
    texts->html = str(text);
    texts->haveHTML = true;
  }
  g_free(text);
}

MailMessage parseWithGMime(std::string_view raw) {
  initOnce();
  MailMessage out;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr) return out;

  out.subject = str(g_mime_message_get_subject(message));
  out.messageID = str(g_mime_message_get_message_id(message));
  if (InternetAddressList* from = g_mime_message_get_from(message);
      from != nullptr && internet_address_list_length(from) > 0) {
    InternetAddress* first = internet_address_list_get_address(from, 0);
    const std::string name = str(internet_address_get_name(first));
    if (INTERNET_ADDRESS_IS_MAILBOX(first))
      out.fromAddress = str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
    out.from = name.empty() ? out.fromAddress : name + " <" + out.fromAddress + ">";
  }
  out.replyTo = addresses(g_mime_message_get_reply_to(message));
  if (out.replyTo.empty() && !out.fromAddress.empty()) out.replyTo.push_back(out.fromAddress);
  out.to = addresses(g_mime_message_get_to(message));
  out.cc = addresses(g_mime_message_get_cc(message));

  Texts texts;
  g_mime_message_foreach(message, collect, &texts);
  if (texts.havePlain) {
    // Mail ends its lines with CR LF; the text has line feeds alone.
    for (const char c : texts.plain)
      if (c != '\r') out.text.push_back(c);
  } else if (texts.haveHTML) {
    out.text = WebText::extract(texts.html).text;
  }
  g_object_unref(message);
  return out;
}

class Layer final : public MailLayer {
 public:
  MailMessage parse(std::string_view raw) override { return parseWithGMime(raw); }
};

}  // namespace

}  // namespace velmo

extern "C" velmo::MailLayer* velmo_mail_layer() {
  static velmo::MailLayer* layer = new velmo::Layer;  // never destroyed
  return layer;
}
