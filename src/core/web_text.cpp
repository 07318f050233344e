#include "core/web_text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "core/cancellation.h"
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

// --- Tag scanning ------------------------------------------------------------
//
// The tag patterns of the extraction are matched by hand, in linear time:
// "<name\b[^>]*>" (ignoring case) and the like. A backtracking matcher scans
// from every "<" to the end of the page when no ">" follows, which is
// quadratic on hostile pages. The scanners give exactly the pattern's
// matches: ICU ignores case by full case folding (so "ſ" is an "s" and "ﬆ"
// is "st"), and "\b" after a name holds before any character that is not a
// word character, a combining mark or a format character.

char32_t nextScalarAt(std::string_view s, std::size_t i, std::size_t& next) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    next = i + 1;
    return byte;
  }
  UChar32 c;
  auto at = static_cast<int32_t>(i);
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  next = static_cast<std::size_t>(at);
  return static_cast<char32_t>(c);
}

// The case folding of the few characters outside ASCII that fold to ASCII
// letters only; every other character outside ASCII matches no tag name.
std::string_view asciiFolding(char32_t c) {
  switch (c) {
    case 0x00DF: return "ss";
    case 0x017F: return "s";
    case 0x1E9E: return "ss";
    case 0x212A: return "k";
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05: return "st";
    case 0xFB06: return "st";
    default: return {};
  }
}

// Where `literal` (lower-case ASCII) ends when it matches at byte i ignoring
// case; nothing otherwise. A character whose folding runs past the end of
// the literal does not match.
std::optional<std::size_t> foldedMatch(std::string_view s, std::size_t i, std::string_view literal) {
  std::size_t k = 0;
  while (k < literal.size()) {
    if (i >= s.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      const char lower = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : static_cast<char>(byte);
      if (lower != literal[k]) return std::nullopt;
      ++k;
      ++i;
      continue;
    }
    std::size_t next;
    const std::string_view folding = asciiFolding(nextScalarAt(s, i, next));
    if (folding.empty() || !literal.substr(k).starts_with(folding)) return std::nullopt;
    k += folding.size();
    i = next;
  }
  return i;
}

// "\b" at byte i, after a word character.
bool wordEndsAt(std::string_view s, std::size_t i) {
  if (i >= s.size()) return true;
  std::size_t next;
  return regex_class::wordEndsBefore(nextScalarAt(s, i, next));
}

// `literal` then "\b" at byte i.
std::optional<std::size_t> nameAt(std::string_view s, std::size_t i, std::string_view literal) {
  // Most openings are told apart by their first letter.
  if (i < s.size()) {
    const auto first = static_cast<unsigned char>(s[i]);
    if (first < 0x80 && (first | 0x20) != static_cast<unsigned char>(literal[0])) return std::nullopt;
  }
  const auto end = foldedMatch(s, i, literal);
  if (!end || !wordEndsAt(s, *end)) return std::nullopt;
  return end;
}

// "</name\s*>" at byte i (ignoring case): where it ends.
std::optional<std::size_t> closingTagAt(std::string_view s, std::size_t i, std::string_view name) {
  if (s.compare(i, 2, "</") != 0) return std::nullopt;
  auto end = foldedMatch(s, i + 2, name);
  if (!end) return std::nullopt;
  std::size_t j = *end;
  for (std::size_t next; j < s.size() && regex_class::isSpace(nextScalarAt(s, j, next));) j = next;
  if (j >= s.size() || s[j] != '>') return std::nullopt;
  return j + 1;
}

// Replaces every match of "<" + head + "[^>]*>", where `head` tells where the
// part after "<" ends when it matches there, with `with`.
template <class Head>
void replaceTags(std::string& text, Head head, std::string_view with) {
  const std::string_view s = text;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    const std::optional<std::size_t> end = head(i + 1);
    if (!end) continue;
    const std::size_t close = s.find('>', *end);
    // No ">" after this opening means none after any later one either.
    if (close == std::string_view::npos) break;
    out.append(s, copied, i - copied).append(with);
    copied = close + 1;
    i = close;
  }
  if (copied == 0) return;
  out.append(s, copied, std::string_view::npos);
  text = std::move(out);
}

// Replaces every element "<name\b[^>]*>[\s\S]*?</name\s*>" (ignoring case)
// with one space: from an opening to the first closing tag of that name.
void removeElements(std::string& text, std::string_view name) {
  const std::string_view s = text;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    const auto nameEnd = nameAt(s, i + 1, name);
    if (!nameEnd) continue;
    const std::size_t openEnd = s.find('>', *nameEnd);
    // When this opening finds no ">" or no closing tag after it, no later
    // opening can, so the search ends instead of scanning on from each.
    if (openEnd == std::string_view::npos) break;
    std::optional<std::size_t> closeEnd;
    for (std::size_t j = s.find('<', openEnd + 1); j != std::string_view::npos && !closeEnd; j = s.find('<', j + 1))
      closeEnd = closingTagAt(s, j, name);
    if (!closeEnd) break;
    out.append(s, copied, i - copied).push_back(' ');
    copied = *closeEnd;
    i = *closeEnd - 1;
  }
  if (copied == 0) return;
  out.append(s, copied, std::string_view::npos);
  text = std::move(out);
}

// Every "<!--" to the first "-->" after it becomes one space.
void removeComments(std::string& text) {
  const std::string_view s = text;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = s.find("<!--"); i != std::string_view::npos; i = s.find("<!--", i)) {
    const std::size_t end = s.find("-->", i + 4);
    if (end == std::string_view::npos) break;
    out.append(s, copied, i - copied).push_back(' ');
    copied = i = end + 3;
  }
  if (copied == 0) return;
  out.append(s, copied, std::string_view::npos);
  text = std::move(out);
}

// "<[^>]+>" removed.
void removeTags(std::string& s) {
  replaceTags(
      s,
      [&](std::size_t after) -> std::optional<std::size_t> {
        if (after >= s.size() || s[after] == '>') return std::nullopt;
        return after + 1;
      },
      "");
}

// The first of `names` that matches at byte i, followed by "\b".
std::optional<std::size_t> anyNameAt(std::string_view s, std::size_t i,
                                     std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto end = nameAt(s, i, name)) return end;
  }
  return std::nullopt;
}

// "h[1-6]\b" at byte i, ignoring case.
std::optional<std::size_t> headingNameAt(std::string_view s, std::size_t i) {
  const auto h = foldedMatch(s, i, "h");
  if (!h || *h >= s.size() || s[*h] < '1' || s[*h] > '6' || !wordEndsAt(s, *h + 1)) return std::nullopt;
  return *h + 1;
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

WebText::Page WebText::extract(std::string_view html) { return extract(html, {}); }

WebText::Page WebText::extract(std::string_view html, std::stop_token stop) {
  // Matching reads UTF-8; broken bytes read as U+FFFD, as the page's text.
  std::string repaired;
  if (!text::isValidUTF8(html)) {
    repaired = text::decodeUTF8Lossy(html);
    html = repaired;
  }
  std::string s(html);
  // What follows a "<" anywhere in the page: a pass whose tags start with
  // none of it has nothing to do. No replacement puts a letter after a "<",
  // so what the page holds at first is all there ever is.
  std::array<bool, 128> followsOpening{};
  bool otherFollowsOpening = false;  // outside ASCII, perhaps a letter that folds to one
  for (std::size_t i = s.find('<'); i != std::string::npos && i + 1 < s.size(); i = s.find('<', i + 1)) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (next < 0x80) {
      followsOpening[next >= 'A' && next <= 'Z' ? next + 32 : next] = true;
    } else {
      otherFollowsOpening = true;
    }
  }
  const auto mayOpen = [&](char first) { return otherFollowsOpening || followsOpening[static_cast<std::size_t>(first)]; };

  for (std::string_view name : removedElements) {
    throwIfCancelled(stop);
    if (mayOpen(name[0])) removeElements(s, name);
  }
  throwIfCancelled(stop);
  if (mayOpen('!')) removeComments(s);
  if (mayOpen('l')) replaceTags(s, [&](std::size_t i) { return nameAt(s, i, "li"); }, "\n- ");
  if (mayOpen('h')) replaceTags(s, [&](std::size_t i) { return headingNameAt(s, i); }, "\n\n## ");
  throwIfCancelled(stop);
  const auto lineBreak = [&](std::size_t i) -> std::optional<std::size_t> {
    if (auto end = nameAt(s, i, "br")) return end;
    if (i >= s.size() || s[i] != '/') return std::nullopt;
    if (auto end = anyNameAt(s, i + 1, {"p", "div"})) return end;
    if (auto end = headingNameAt(s, i + 1)) return end;
    return anyNameAt(s, i + 1, {"tr", "section", "article", "blockquote", "pre", "ul", "ol", "table"});
  };
  if (mayOpen('b') || mayOpen('/')) replaceTags(s, lineBreak, "\n");
  if (mayOpen('t')) replaceTags(s, [&](std::size_t i) { return anyNameAt(s, i, {"td", "th"}); }, " | ");
  throwIfCancelled(stop);
  removeTags(s);
  s = decodeEntities(s);
  throwIfCancelled(stop);

  // Runs of spaces, tabs and no-break spaces become one space; lines are
  // trimmed; three or more line feeds become two.
  std::string tidy;
  tidy.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const bool space = s[i] == ' ' || s[i] == '\t';
    const bool noBreak = s.compare(i, 2, "\xC2\xA0") == 0;
    if (!space && !noBreak) {
      tidy.push_back(s[i++]);
      continue;
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s.compare(i, 2, "\xC2\xA0") == 0)) i += s[i] == '\xC2' ? 2 : 1;
    tidy.push_back(' ');
  }
  throwIfCancelled(stop);
  std::string lines;
  lines.reserve(tidy.size());
  for (std::size_t from = 0; from <= tidy.size();) {
    std::size_t end = tidy.find('\n', from);
    if (end == std::string::npos) end = tidy.size();
    lines += text::trimHorizontal(std::string_view(tidy).substr(from, end - from));
    if (end < tidy.size()) lines.push_back('\n');
    from = end + 1;
  }
  std::string collapsed;
  collapsed.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size();) {
    if (lines[i] != '\n') {
      collapsed.push_back(lines[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i < lines.size() && lines[i] == '\n') ++i, ++run;
    collapsed.append(run >= 3 ? 2 : run, '\n');
  }

  Page page;
  page.text = text::trim(collapsed);

  // The title comes from the document itself: "<title\b[^>]*>[\s\S]*?</title>"
  // (ignoring case), its tags removed.
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    const auto nameEnd = nameAt(html, i + 1, "title");
    if (!nameEnd) continue;
    const std::size_t openEnd = html.find('>', *nameEnd);
    if (openEnd == std::string_view::npos) break;
    std::optional<std::size_t> closeEnd;
    for (std::size_t j = html.find('<', openEnd + 1); j != std::string_view::npos && !closeEnd;
         j = html.find('<', j + 1)) {
      if (html.compare(j, 2, "</") != 0) continue;
      const auto end = foldedMatch(html, j + 2, "title");
      if (end && *end < html.size() && html[*end] == '>') closeEnd = *end + 1;
    }
    if (closeEnd) {
      std::string title(html.substr(i, *closeEnd - i));
      removeTags(title);
      page.title = text::trim(decodeEntities(title));
    }
    break;
  }
  return page;
}

std::string WebText::decodeEntities(std::string_view input) {
  if (input.find('&') == std::string_view::npos) return std::string(input);
  // The named references, each replaced everywhere in the order of the
  // table. One pass does the same: no replacement holds "&" or ";" but the
  // last one's, so none makes or breaks a later match, and the "&" that
  // "&amp;" leaves is read only by the numeric step.
  std::string s;
  s.reserve(input.size());
  std::size_t kept = 0;
  for (std::size_t at = input.find('&'); at != std::string_view::npos; at = input.find('&', at + 1)) {
    for (const auto& [entity, character] : namedEntities) {
      if (input.compare(at, entity.size(), entity) != 0) continue;
      s.append(input, kept, at - kept).append(character);
      kept = at + entity.size();
      at = kept - 1;
      break;
    }
  }
  s.append(input, kept, std::string_view::npos);

  // "&#(x?)([0-9a-fA-F]+);", left to right.
  const auto isHex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  for (std::size_t i = s.find("&#"); i != std::string::npos; i = s.find("&#", i + 1)) {
    const bool hex = i + 2 < s.size() && s[i + 2] == 'x';
    const std::size_t digits = i + 2 + (hex ? 1 : 0);
    std::size_t end = digits;
    while (end < s.size() && isHex(s[end])) ++end;
    if (end == digits || end >= s.size() || s[end] != ';') continue;
    out.append(s, copied, i - copied);
    copied = end + 1;
    i = end;
    const std::optional<std::uint32_t> code = readUInt32(std::string_view(s).substr(digits, end - digits), hex ? 16 : 10);
    if (!code || (*code >= 0xD800 && *code <= 0xDFFF) || *code > 0x10FFFF) continue;
    text::appendUTF8(out, static_cast<char32_t>(*code));
  }
  out.append(s, copied, std::string::npos);
  return out;
}

}  // namespace velmo
