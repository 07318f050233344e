// MailLayer: MIME messages through GMime (and the GnuPG libraries it brings),
// kept in libvelmo_mail.so (src/platform/mail) and opened with the first
// message read, so the app's start never loads them. MailMessage::parse() is
// its public face.
#pragma once

#include <string_view>

#include "platform/mail_message.h"

namespace velmo {

class MailLayer {
 public:
  static constexpr std::string_view layerName = "mail";

  virtual ~MailLayer() = default;
  virtual MailMessage parse(std::string_view raw) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static MailLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::MailLayer* velmo_mail_layer();
