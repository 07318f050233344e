#include "app/voice/writing_styles.h"

#include "app/foundation/app_settings.h"
#include "core/text.h"

namespace velmo {

namespace writing_style {

std::string rawValue(WritingStyle style) {
  switch (style) {
    case WritingStyle::casual: return "casual";
    case WritingStyle::natural: return "natural";
    case WritingStyle::polished: return "polished";
    case WritingStyle::literal: return "literal";
  }
  return "natural";
}

std::optional<WritingStyle> fromRawValue(std::string_view raw) {
  for (WritingStyle style : allCases)
    if (rawValue(style) == raw) return style;
  return std::nullopt;
}

}  // namespace writing_style

namespace app_category {

std::string rawValue(AppCategory category) {
  switch (category) {
    case AppCategory::chat: return "chat";
    case AppCategory::email: return "email";
    case AppCategory::code: return "code";
    case AppCategory::notes: return "notes";
    case AppCategory::other: return "other";
  }
  return "other";
}

std::optional<AppCategory> fromRawValue(std::string_view raw) {
  for (AppCategory category : allCases)
    if (rawValue(category) == raw) return category;
  return std::nullopt;
}

WritingStyle defaultStyle(AppCategory category) {
  switch (category) {
    case AppCategory::chat: return WritingStyle::casual;
    case AppCategory::email: return WritingStyle::polished;
    case AppCategory::code: return WritingStyle::literal;
    case AppCategory::notes: return WritingStyle::natural;
    case AppCategory::other: return WritingStyle::natural;
  }
  return WritingStyle::natural;
}

const std::vector<std::pair<std::string, AppCategory>>& byBundle() {
  using enum AppCategory;
  static const std::vector<std::pair<std::string, AppCategory>> list = {
      {"com.tinyspeck.slackmacgap", chat},
      {"com.apple.MobileSMS", chat},
      {"com.hnc.Discord", chat},
      {"net.whatsapp.WhatsApp", chat},
      {"com.microsoft.teams", chat},
      {"ru.keepcoder.Telegram", chat},
      {"org.telegram", chat},
      {"com.facebook.archon", chat},
      {"org.whispersystems.signal-desktop", chat},
      {"com.apple.mail", email},
      {"com.microsoft.Outlook", email},
      {"com.readdle.smartemail", email},
      {"com.superhuman", email},
      {"com.mimestream", email},
      {"it.bloop.airmail", email},
      {"com.apple.dt.Xcode", code},
      {"com.microsoft.VSCode", code},
      {"com.todesktop.230313mzl4w4u92", code},
      {"com.exafunction.windsurf", code},
      {"dev.zed.Zed", code},
      {"com.apple.Terminal", code},
      {"com.googlecode.iterm2", code},
      {"com.mitchellh.ghostty", code},
      {"dev.warp", code},
      {"com.jetbrains", code},
      {"com.sublimetext", code},
      {"com.panic.Nova", code},
      {"com.apple.Notes", notes},
      {"notion.id", notes},
      {"md.obsidian", notes},
      {"com.apple.iWork.Pages", notes},
      {"com.microsoft.Word", notes},
      {"com.apple.TextEdit", notes},
      {"com.agiletortoise.Drafts", notes},
      {"com.lukilabs.lukiapp", notes},
      {"net.shinyfrog.bear", notes},
      {"com.ulyssesapp", notes},
      // The same kinds of apps as Linux names them: desktop entry ids, or
      // window classes where an app installs no entry.
      {"com.slack.Slack", chat},
      {"slack", chat},
      {"Slack", chat},
      {"com.discordapp.Discord", chat},
      {"discord", chat},
      {"org.signal.Signal", chat},
      {"signal-desktop", chat},
      {"teams-for-linux", chat},
      {"org.gnome.Fractal", chat},
      {"im.riot.Riot", chat},
      {"element-desktop", chat},
      {"org.mozilla.Thunderbird", email},
      {"thunderbird", email},
      {"org.gnome.Evolution", email},
      {"org.kde.kmail", email},
      {"geary", email},
      {"org.gnome.Geary", email},
      {"code", code},
      {"com.visualstudio.code", code},
      {"cursor", code},
      {"jetbrains-", code},
      {"sublime_text", code},
      {"org.gnome.Terminal", code},
      {"org.gnome.Console", code},
      {"org.gnome.Ptyxis", code},
      {"org.kde.konsole", code},
      {"xfce4-terminal", code},
      {"kitty", code},
      {"Alacritty", code},
      {"org.wezfurlong.wezterm", code},
      {"xterm", code},
      {"XTerm", code},
      // Debian's xterm and uxterm name their desktop entries so.
      {"debian-xterm", code},
      {"debian-uxterm", code},
      {"uxterm", code},
      {"UXTerm", code},
      {"org.gnome.Builder", code},
      {"obsidian", notes},
      {"libreoffice-writer", notes},
      {"org.gnome.TextEditor", notes},
      {"org.gnome.gedit", notes},
      {"org.xfce.mousepad", notes},
      {"org.kde.kate", code},
      {"com.github.xournalpp.xournalpp", notes},
      {"md.obsidian.Obsidian", notes},
  };
  return list;
}

const std::vector<std::pair<std::string, AppCategory>>& byTitle() {
  using enum AppCategory;
  static const std::vector<std::pair<std::string, AppCategory>> list = {
      {"Gmail", email},         {"Outlook", email},    {"Inbox", email},      {"Proton Mail", email},
      {"Slack", chat},          {"WhatsApp", chat},    {"Discord", chat},     {"Messenger", chat},
      {"Teams", chat},          {"Google Docs", notes}, {"Notion", notes},    {"Confluence", notes},
      {"Dropbox Paper", notes}, {"GitHub", code},      {"GitLab", code},      {"CodeSandbox", code},
      {"Replit", code},
  };
  return list;
}

AppCategory of(const std::optional<std::string>& bundleID, const std::optional<std::string>& windowTitle) {
  if (bundleID) {
    for (const auto& [prefix, category] : byBundle())
      if (bundleID->starts_with(prefix)) return category;
  }
  if (!windowTitle) return AppCategory::other;
  const std::string title = text::foldCase(*windowTitle);
  for (const auto& [keyword, category] : byTitle())
    if (title.find(text::foldCase(keyword)) != std::string::npos) return category;
  return AppCategory::other;
}

}  // namespace app_category

namespace writing_styles {

WritingStyle style(const AppSettings& settings, AppCategory category) {
  const TextMap& stored = settings.dictationStyles();
  if (auto it = stored.find(app_category::rawValue(category)); it != stored.end())
    if (auto style = writing_style::fromRawValue(it->second)) return *style;
  return app_category::defaultStyle(category);
}

void setStyle(AppSettings& settings, WritingStyle style, AppCategory category) {
  TextMap stored = settings.dictationStyles();
  stored[app_category::rawValue(category)] = writing_style::rawValue(style);
  settings.setDictationStyles(std::move(stored));
}

}  // namespace writing_styles

}  // namespace velmo
