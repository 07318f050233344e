#include "app/shell/velmo_links.h"

#include <memory>

#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/orb/orb_session.h"
#include "core/log.h"
#include "core/slash_commands.h"
#include "core/text.h"

namespace velmo::VelmoLinks {

namespace {

// "%41" becomes "A"; "+" stays "+"; a "%" without two hex digits stays as
// it is.
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = text::hexDigitValue(text[i + 1]), low = text::hexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return text::isValidUTF8(out) ? out : text::decodeUTF8Lossy(out);
}

bool isSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string trimmedSlashes(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end && text[start] == '/') ++start;
  while (end > start && text[end - 1] == '/') --end;
  return std::string(text.substr(start, end - start));
}

// The host of an authority: without "user@" and without ":port"; an IPv6
// address keeps its brackets.
std::string hostOf(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return std::string(close == std::string_view::npos ? authority : authority.substr(0, close + 1));
  }
  if (auto colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
  return std::string(authority);
}

std::string routineSlug(const std::string& name) { return SlashCommands::slug(name); }

// The orb for the app in front, no anchor, not out of the avatar; then
// `then` with its new session (not called when there is none).
void openOrb(const std::shared_ptr<ShellServices>& services, std::function<void(OrbSession&)> then) {
  services->captureContext(false, [services, then = std::move(then)](CapturedContext context) {
    services->showOrb(std::move(context), std::nullopt, false);
    OrbSession* session = services->orbSession ? services->orbSession() : nullptr;
    if (session != nullptr && then) then(*session);
  });
}

void toast(ShellServices& services, const std::string& text, const char* symbol, double seconds,
           std::optional<Toast::Action> action = std::nullopt) {
  services.toast(QString::fromStdString(text), QString::fromUtf8(symbol), false, seconds, std::move(action));
}

// The link's text for a field, bounded; a cut is said in a toast.
std::optional<std::string> fieldText(ShellServices& services, std::optional<std::string> text) {
  if (!text) return text;
  bool cut = false;
  std::string kept = bounded(*text, &cut);
  if (cut) toast(services, std::string(cutText), "exclamationmark.circle", 4);
  return kept;
}

void ask(const std::shared_ptr<ShellServices>& services, const Link& link) {
  const std::optional<std::string> assistant = link.parameter("assistant");
  std::optional<std::string> draft;
  for (const char* name : {"q", "prompt", "text"}) {
    if ((draft = link.parameter(name))) break;
  }
  draft = fieldText(*services, std::move(draft));
  openOrb(services, [services, assistant, draft](OrbSession& session) {
    if (assistant) {
      const std::string handle = SlashCommands::slug(*assistant);
      for (const Assistant& candidate : services->settings->assistants()) {
        if (candidate.handle() == handle) {
          session.setAssistant(candidate);
          break;
        }
      }
    }
    if (draft) session.setDraft(*draft);
  });
}

void dictate(const std::shared_ptr<ShellServices>& services) {
  toast(*services, std::string(listenQuestion), "mic", 8,
        Toast::Action{QStringLiteral("Listen"), [services] {
                        services->captureContext(false, [services](CapturedContext context) {
                          services->showOrb(std::move(context), std::nullopt, false);
                          // Whichever session the orb has after the wait is asked.
                          asyncSleep(std::chrono::milliseconds(250), [services] {
                            if (OrbSession* session = services->orbSession ? services->orbSession() : nullptr)
                              session->startRecording();
                          });
                        });
                      }});
}

void routine(const std::shared_ptr<ShellServices>& services, const Link& link) {
  const std::optional<std::string> name = link.parameter("name");
  std::optional<Routine> found;
  if (name) {
    const std::string wanted = routineSlug(*name);
    for (const Routine& candidate : services->settings->routines()) {
      if (routineSlug(candidate.name) == wanted) {
        found = candidate;
        break;
      }
    }
  }
  if (!found) {
    toast(*services, std::string(noRoutine), "exclamationmark.circle", 3);
    return;
  }
  // The routine as it was when the link came.
  toast(*services, "A link wants to run \u201C" + found->name + "\u201D.", "sunrise", 8,
        Toast::Action{QStringLiteral("Run"), [services, routine = *found] { services->runRoutine(routine); }});
}

void settings(ShellServices& services, const Link& link) {
  if (const auto page = link.parameter("page")) {
    const std::string wanted = text::lowercased(*page);
    for (const std::string& title : services.settingsPageTitles()) {
      if (text::lowercased(title) == wanted) {
        services.selectSettingsPage(title);
        break;
      }
    }
  }
  services.showSettings();
}

}  // namespace

std::string bounded(const std::string& text, bool* cut) {
  // Characters heaped with combining marks are long too: at most 16 bytes
  // for each character kept, whatever the count of characters.
  const std::string_view kept = text::boundedPrefix(text, maxFieldCharacters, maxFieldCharacters * 16);
  if (cut) *cut = kept.size() < text.size();
  return std::string(kept);
}

std::optional<std::string> Link::parameter(std::string_view name) const {
  for (const auto& [itemName, value] : items) {
    if (itemName != name) continue;
    if (!value) return std::nullopt;
    return text::trim(*value);
  }
  return std::nullopt;
}

std::optional<Link> parse(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!isSchemeCharacter(url[i], i == 0)) return std::nullopt;
  // The scheme as written: "VELMO://" is not a velmo link.
  if (url.substr(0, colon) != "velmo") return std::nullopt;

  std::string_view rest = url.substr(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::optional<std::string_view> query;
  if (auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  std::string host;
  std::string_view path = rest;
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    const auto slash = authority.find('/');
    path = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (slash != std::string_view::npos) authority = authority.substr(0, slash);
    host = hostOf(authority);
  }

  Link link;
  link.command = text::lowercased(trimmedSlashes(host.empty() ? path : std::string_view(host)));
  if (query && !query->empty()) {
    for (const std::string& piece : text::split(*query, "&")) {
      const auto equals = piece.find('=');
      if (equals == std::string::npos) {
        link.items.emplace_back(percentDecoded(piece), std::nullopt);
      } else {
        link.items.emplace_back(percentDecoded(std::string_view(piece).substr(0, equals)),
                                percentDecoded(std::string_view(piece).substr(equals + 1)));
      }
    }
  }
  return link;
}

void handle(const std::string& url, ShellServices& shellServices) {
  const std::optional<Link> link = parse(url);
  if (!link) return;
  auto services = std::make_shared<ShellServices>(shellServices);
  const std::string& command = link->command;

  if (command.empty() || command == "ask" || command == "open") {
    ask(services, *link);
  } else if (command == "notes") {
    services->showStickyNotes(std::nullopt, std::nullopt, false);
  } else if (command == "note") {
    std::optional<std::string> draft = link->parameter("text");
    if (!draft) draft = link->parameter("q");
    draft = fieldText(*services, std::move(draft));
    std::optional<StickyNote::Color> color;
    if (auto name = link->parameter("color")) color = sticky_color::fromRawValue(text::lowercased(*name));
    services->showStickyNotes(draft, color, false);
  } else if (command == "palette") {
    services->showPalette();
  } else if (command == "search") {
    services->showSearch();
  } else if (command == "clipboard") {
    services->showClipboard();
  } else if (command == "dictate") {
    dictate(services);
  } else if (command == "routine") {
    routine(services, *link);
  } else if (command == "settings") {
    settings(*services, *link);
  } else {
    toast(*services, std::string(unknownLinkPrefix) + url + ".", "questionmark.circle", 3);
  }
}

}  // namespace velmo::VelmoLinks
