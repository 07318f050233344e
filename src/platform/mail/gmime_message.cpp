// MIME messages read with GMime, for MailMessage.
#include "platform/mail_message.h"

#include <gmime/gmime.h>

#include <mutex>

#include "core/text.h"
#include "core/web_text.h"
#include "platform/mail_layer.h"

namespace velmo {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string str(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// How 8-bit text that names no charset is read, in headers and bodies alike:
// as UTF-8 when it is, else as Windows-1252 (the usual sender of such mail,
// and a superset of Latin-1).
GMimeParserOptions* parserOptions() {
  static GMimeParserOptions* const options = [] {
    GMimeParserOptions* o = g_mime_parser_options_new();
    const char* charsets[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, charsets);
    return o;
  }();
  return options;
}

// Bytes without a NUL as valid UTF-8: as they are when they are, else
// through the fallback charsets.
std::string readableRun(std::string_view bytes) {
  if (text::isValidUTF8(bytes)) return std::string(bytes);
  char* decoded = g_mime_utils_decode_8bit(parserOptions(), bytes.data(), bytes.size());
  std::string out = str(decoded);
  g_free(decoded);
  // GMime takes the lead bytes F5 to FD for UTF-8 too, and passes them on.
  return text::isValidUTF8(out) ? out : text::decodeUTF8Lossy(out);
}

// Bytes as valid UTF-8, a NUL (which no text holds) as U+FFFD with the text
// after it kept. The text goes to the model, whose service refuses what is
// not UTF-8.
std::string readable(std::string_view bytes) {
  std::string out;
  while (true) {
    const std::size_t nul = bytes.find('\0');
    out += readableRun(bytes.substr(0, nul));
    if (nul == std::string_view::npos) return out;
    out += "\uFFFD";
    bytes.remove_prefix(nul + 1);
  }
}

// The part's content with its transfer encoding undone, as bytes; converted
// from `charset` to UTF-8 when one is given that GMime knows. Every byte
// is kept, a NUL and what follows it too.
std::string contentBytes(GMimePart* part, const char* charset = nullptr) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GMimeStream* stream = g_mime_stream_mem_new();
  GMimeFilter* filter = charset != nullptr ? g_mime_filter_charset_new(charset, "UTF-8") : nullptr;
  if (filter != nullptr) {
    GMimeStream* filtered = g_mime_stream_filter_new(stream);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), filter);
    g_object_unref(filter);
    g_mime_data_wrapper_write_to_stream(content, filtered);
    g_mime_stream_flush(filtered);
    g_object_unref(filtered);
  } else {
    g_mime_data_wrapper_write_to_stream(content, stream);
  }
  const GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  std::string out(reinterpret_cast<const char*>(array->data), array->len);
  g_object_unref(stream);
  return out;
}

// A text part as valid UTF-8. A charset the part names is converted by
// GMime; a part that names none, or names UTF-8 or ASCII while holding other
// bytes (GMime would pass those through, or drop them), is read as its bytes
// allow.
std::string partText(GMimeTextPart* part) {
  const char* charset = g_mime_text_part_get_charset(part);
  const std::string name = charset != nullptr ? text::lowercased(charset) : std::string();
  if (name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii")
    return readable(contentBytes(GMIME_PART(part)));
  return readable(contentBytes(GMIME_PART(part), charset));
}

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
  if (plain) {
    texts->plain = partText(GMIME_TEXT_PART(part));
    texts->havePlain = true;
  } else {
    texts->html = partText(GMIME_TEXT_PART(part));
    texts->haveHTML = true;
  }
}

MailMessage parseWithGMime(std::string_view raw) {
  initOnce();
  MailMessage out;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, parserOptions());
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr) return out;

  // Header bytes that name no charset are read as the bodies' are.
  out.subject = readable(str(g_mime_message_get_subject(message)));
  out.messageID = str(g_mime_message_get_message_id(message));
  if (InternetAddressList* from = g_mime_message_get_from(message);
      from != nullptr && internet_address_list_length(from) > 0) {
    InternetAddress* first = internet_address_list_get_address(from, 0);
    const std::string name = str(internet_address_get_name(first));
    if (INTERNET_ADDRESS_IS_MAILBOX(first))
      out.fromAddress = str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
    out.from = readable(name.empty() ? out.fromAddress : name + " <" + out.fromAddress + ">");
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

std::string parameterWithGMime(std::string_view list, std::string_view name) {
  initOnce();
  const std::string text(list);
  GMimeParamList* parameters = g_mime_param_list_parse(parserOptions(), text.c_str());
  if (parameters == nullptr) return {};
  std::string out;
  const std::string wanted(name);
  if (GMimeParam* found = g_mime_param_list_get_parameter(parameters, wanted.c_str()); found != nullptr)
    out = readable(str(g_mime_param_get_value(found)));
  g_object_unref(parameters);
  return out;
}

class Layer final : public MailLayer {
 public:
  MailMessage parse(std::string_view raw) override { return parseWithGMime(raw); }
  std::string parameter(std::string_view list, std::string_view name) override {
    return parameterWithGMime(list, name);
  }
  const TlsFunctions& tls() override {
#define VELMO_TLS_ENTRY(name) &::name,
    static const TlsFunctions functions{VELMO_TLS_FUNCTIONS(VELMO_TLS_ENTRY)};
#undef VELMO_TLS_ENTRY
    return functions;
  }
};

}  // namespace

}  // namespace velmo

extern "C" velmo::MailLayer* velmo_mail_layer() {
  static velmo::MailLayer* layer = new velmo::Layer;  // never destroyed
  return layer;
}
