// MailLayer: MIME messages through GMime (and the GnuPG libraries it brings)
// and the IMAP connection's TLS through OpenSSL, kept in libvelmo_mail.so
// (src/platform/mail) and opened with the first message read or connection
// made, so the app's start never loads them. MailMessage::parse() and
// ImapInbox are its public faces.
#pragma once

#include <string_view>

#include "platform/mail_message.h"
#include "platform/tls_functions.h"

namespace velmo {

class MailLayer {
 public:
  static constexpr std::string_view layerName = "mail";

  virtual ~MailLayer() = default;
  virtual MailMessage parse(std::string_view raw) = 0;
  // The value of parameter `name` in `list` ("; a=b; c*=utf-8''%E2%82%AC"),
  // its MIME encodings undone, as UTF-8; empty when it is not there.
  virtual std::string parameter(std::string_view list, std::string_view name) = 0;
  virtual const TlsFunctions& tls() = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static MailLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::MailLayer* velmo_mail_layer();
