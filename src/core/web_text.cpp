#include "core/web_text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/numbers.h"
#include "core/regex.h"
#include "core/text.h"

namespace velmo {

namespace {

constexpr std::array<std::string_view, 4> refusedNames = {"localhost", "0.0.0.0", "::1", "::"};
constexpr std::array<std::string_view, 3> refusedEndings = {".local", ".localhost", ".internal"};

// "&amp;" goes last, so an escaped reference ("&amp;lt;") reads as the text
// the page showed ("&lt;") rather than being decoded twice.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> namedEntities = {{
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&apos;", "'"},
    {"&nbsp;", " "},
    {"&ndash;", "\u2013"},
    {"&mdash;", "\u2014"},
    {"&hellip;", "\u2026"},
    {"&rsquo;", "\u2019"},
    {"&lsquo;", "\u2018"},
    {"&rdquo;", "\u201D"},
    {"&ldquo;", "\u201C"},
    {"&amp;", "&"},
}};

constexpr std::array<std::string_view, 10> removedElements = {"script", "style", "noscript", "svg",    "template",
                                                              "head",   "nav",   "footer",   "form",   "iframe"};

std::string replaceEvery(std::string_view s, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(what, from)) != std::string_view::npos; from = at + what.size()) {
    out.append(s.substr(from, at - from)).append(with);
  }
  out.append(s.substr(from));
  return out;
}

// Replaces every `open`-to-first-`close` span with `with`. The same result as
// one lazy "open[\s\S]*?close" pattern, but once no `close` follows an
// opening, none follows any later one either, so the search stops instead
// of scanning to the end from every later opening.
std::string replaceSpans(std::string_view s, const Regex& open, const Regex& close, std::string_view with) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= s.size()) {
    std::optional<Regex::Match> start = open.firstMatch(s, from);
    if (!start) break;
    std::optional<Regex::Match> end = close.firstMatch(s, start->end());
    if (!end) break;
    out.append(s.substr(copied, start->begin() - copied)).append(with);
    copied = from = end->end();
    // An empty match cannot happen with these patterns; guard anyway.
    if (end->end() == start->begin()) ++from;
  }
  out.append(s.substr(copied));
  return out;
}

std::optional<std::uint32_t> readUInt32(std::string_view digits, int base) {
  std::uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

bool WebText::isPrivate(std::string_view host) {
  std::string h = text::lowercased(host);
  const std::size_t first = h.find_first_not_of("[]");
  if (first == std::string::npos) {
    h.clear();
  } else {
    h = h.substr(first, h.find_last_not_of("[]") - first + 1);
  }

  if (h.starts_with("::ffff:")) return isPrivate(std::string_view(h).substr(7));

  if (h.find(':') == std::string::npos && !h.empty() &&
      h.find_first_not_of("0123456789.xabcdef") == std::string::npos) {
    in_addr address{};
    if (inet_aton(h.c_str(), &address) != 0) {
      const std::uint32_t a = ntohl(address.s_addr);
      const std::string dotted = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                                 std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
      if (dotted != h) return isPrivate(dotted);
    }
  }

  for (std::string_view name : refusedNames) {
    if (h == name) return true;
  }
  for (std::string_view ending : refusedEndings) {
    if (h.ends_with(ending)) return true;
  }

  std::vector<long long> parts;
  for (const std::string& piece : text::split(h, ".")) {
    if (piece.empty()) continue;
    if (std::optional<long long> n = numbers::parseInt(piece)) parts.push_back(*n);
  }
  if (parts.size() == 4) {
    const long long a = parts[0];
    const long long b = parts[1];
    return a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
  }
  return h.find(':') != std::string::npos && (h.starts_with("fc") || h.starts_with("fd") || h.starts_with("fe80"));
}

std::vector<std::string> WebText::resolve(std::string_view host) {
  std::vector<std::string> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string name(host);
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return addresses;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    std::array<char, 1025> buffer{};
    if (getnameinfo(a->ai_addr, a->ai_addrlen, buffer.data(), static_cast<socklen_t>(buffer.size()), nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      addresses.emplace_back(buffer.data());
    }
  }
  freeaddrinfo(list);
  return addresses;
}

bool WebText::resolvesPrivate(std::string_view host) {
  for (const std::string& address : resolve(host)) {
    if (isPrivate(address)) return true;
  }
  return false;
}

WebText::Page WebText::extract(std::string_view html) {
  using R = Regex;
  std::string s(html);
  for (std::string_view name : removedElements) {
    const std::string n(name);
    s = replaceSpans(s, R("<" + n + "\\b[^>]*>", R::caseInsensitive), R("</" + n + "\\s*>", R::caseInsensitive), " ");
  }
  s = replaceSpans(s, R("<!--"), R("-->"), " ");
  s = R("<li\\b[^>]*>", R::caseInsensitive).replaceAll(s, "\n- ");
  s = R("<h[1-6]\\b[^>]*>", R::caseInsensitive).replaceAll(s, "\n\n## ");
  s = R("<(br|/p|/div|/h[1-6]|/tr|/section|/article|/blockquote|/pre|/ul|/ol|/table)\\b[^>]*>", R::caseInsensitive)
          .replaceAll(s, "\n");
  s = R("<(td|th)\\b[^>]*>", R::caseInsensitive).replaceAll(s, " | ");
  s = R("<[^>]+>").replaceAll(s, "");
  s = decodeEntities(s);
  s = R("[ \\t\\u00A0]+").replaceAll(s, " ");
  std::vector<std::string> lines = text::split(s, "\n");
  for (std::string& line : lines) line = text::trimHorizontal(line);
  s = text::join(lines, "\n");
  s = R("\\n{3,}").replaceAll(s, "\n\n");

  Page page;
  page.text = text::trim(s);

  // The title comes from the document itself.
  const R titleOpen("<title\\b[^>]*>", R::caseInsensitive);
  const R titleClose("</title>", R::caseInsensitive);
  if (std::optional<R::Match> open = titleOpen.firstMatch(html)) {
    if (std::optional<R::Match> close = titleClose.firstMatch(html, open->end())) {
      std::string title(html.substr(open->begin(), close->end() - open->begin()));
      title = R("<[^>]+>").replaceAll(title, "");
      page.title = text::trim(decodeEntities(title));
    }
  }
  return page;
}

std::string WebText::decodeEntities(std::string_view input) {
  if (input.find('&') == std::string_view::npos) return std::string(input);
  std::string s(input);
  for (const auto& [entity, character] : namedEntities) {
    if (s.find(entity) != std::string::npos) s = replaceEvery(s, entity, character);
  }

  static const Regex numeric("&#(x?)([0-9a-fA-F]+);");
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  for (const Regex::Match& m : numeric.allMatches(s)) {
    out.append(s, copied, m.begin() - copied);
    copied = m.end();
    const bool hex = !m.group(1)->empty();
    const std::optional<std::uint32_t> code = readUInt32(*m.group(2), hex ? 16 : 10);
    if (!code || (*code >= 0xD800 && *code <= 0xDFFF) || *code > 0x10FFFF) continue;
    text::appendUTF8(out, static_cast<char32_t>(*code));
  }
  out.append(s, copied, std::string::npos);
  return out;
}

}  // namespace velmo
