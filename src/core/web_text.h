// WebText: the address guard that keeps web fetching away from this computer
// and the local network, and the reading of an HTML document as plain text.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct WebText {
  struct Page {
    std::string title;  // the document's title, or empty
    std::string text;   // the readable text

    friend bool operator==(const Page&, const Page&) = default;
  };

  // True when `host` (a name, or a numeric address in any form inet_aton
  // reads, an IPv6 address with or without brackets) names this computer or
  // a private or local network address.
  static bool isPrivate(std::string_view host);
  // The numeric addresses `host` resolves to, in the resolver's order; empty
  // when it does not resolve. Blocks.
  static std::vector<std::string> resolve(std::string_view host);
  // True when any address `host` resolves to is private. A name that does
  // not resolve is not private (the fetch then fails on its own). Blocks.
  static bool resolvesPrivate(std::string_view host);

  // The title and readable text of an HTML document: scripts, styles,
  // navigation, forms and the like removed, list items, headings, line
  // breaks and table cells kept as plain-text marks, tags removed, character
  // references decoded, white space tidied.
  static Page extract(std::string_view html);
  // The same, ending early with CancellationError once `stop` is requested.
  static Page extract(std::string_view html, std::stop_token stop);
  // Decodes the common named references and every numeric one ("&#65;",
  // "&#x41;"); a numeric reference that names no character is removed.
  static std::string decodeEntities(std::string_view text);
};

}  // namespace velmo
