#include "app/actions/mac_actions.h"

#include <sys/stat.h>

#include <future>
#include <utility>

#include "app/actions/action_dates.h"
#include "app/actions/action_tool.h"
#include "app/actions/calendar_tools.h"
#include "app/actions/shortcuts_tools.h"
#include "core/text.h"
#include "core/tool_arguments.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

using action_schema::object;
using action_schema::parameter;
using action_schema::stringList;

// Every byte but ASCII letters, digits, "-", ".", "_", "~" and `keep`
// written as %XX, so no value can end its item or start another.
std::string percentEncode(std::string_view s, std::string_view keep = {}) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Opens a link or file with the user's default app and waits for the
// answer (tool calls run on worker threads).
bool openAndWait(const std::string& target) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  Workspace::open(target, [promise](bool ok, std::string) { promise->set_value(ok); });
  return future.get();
}

ToolResult draftEmail(const JSON& arguments) {
  const auto link = MacActions::mailtoLink(arguments);
  if (!link) throw ToolFailure("Couldn't build the email.");
  if (!openAndWait(*link)) return ToolResult::error("No mail app could open the draft.");
  return ToolResult::ok("The draft is open in the user's mail app. They review and send it.");
}

// The scheme of a link: letters, digits, "+", "-", "." before the first ":",
// starting with a letter.
std::optional<std::string> schemeOf(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(target[0]))) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return std::string(target.substr(0, colon));
}

ToolResult open(const JSON& arguments, const ToolContext& context) {
  const auto target = tool_arguments::string(arguments, "target");
  if (!target) throw ToolFailure("Needs something to open.");
  if (const auto scheme = schemeOf(*target);
      scheme && (*scheme == "http" || *scheme == "https" || *scheme == "mailto" ||
                 *scheme == "x-apple.systempreferences")) {
    return openAndWait(*target) ? ToolResult::ok("Opened.") : ToolResult::error("Couldn't open it.");
  }
  const std::string path = context.resolve(*target);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0)
    return openAndWait(path) ? ToolResult::ok("Opened.") : ToolResult::error("Couldn't open it.");
  const auto app = MacActions::findApplication(
      *target, desktop_entries::scan(desktop_entries::applicationDirectories(), desktop_entries::currentOptions()));
  if (!app) throw ToolFailure("Couldn't find “" + *target + "”.");
  // Started without waiting for the app to come up (or fail to).
  Workspace::launchApplication(app->path, [](bool, std::string) {});
  return ToolResult::ok("Opened " + *target + ".");
}

}  // namespace

std::optional<dates::TimePoint> MacActions::date(const std::optional<std::string>& text) {
  return action_dates::parse(text);
}

std::optional<std::string> MacActions::mailtoLink(const JSON& arguments) {
  const std::string recipients = text::join(tool_arguments::listOrCommaSeparated(arguments, "to"), ",");
  const std::string subject = tool_arguments::string(arguments, "subject").value_or("");
  const std::string* body = arguments["body"].string();
  std::string link = "mailto:" + percentEncode(recipients, "@,+") + "?subject=" + percentEncode(subject) +
                     "&body=" + percentEncode(body != nullptr ? *body : std::string());
  if (const auto cc = tool_arguments::listOrCommaSeparated(arguments, "cc"); !cc.empty())
    link += "&cc=" + percentEncode(text::join(cc, ","), "@,");
  return link;
}

std::optional<desktop_entries::Application> MacActions::findApplication(
    std::string_view name, const std::vector<desktop_entries::Application>& apps) {
  std::string wanted(name);
  if (wanted.size() > 4 && text::lowercased(wanted.substr(wanted.size() - 4)) == ".app")
    wanted.resize(wanted.size() - 4);
  if (wanted.empty()) return std::nullopt;
  for (const auto& app : apps)
    if (app.id == wanted || app.id == wanted + ".desktop") return app;
  const std::string folded = text::foldCase(wanted);
  for (const auto& app : apps)
    if (text::foldCase(app.name) == folded) return app;
  return std::nullopt;
}

std::vector<std::shared_ptr<const AgentTool>> MacActions::all(const std::optional<std::string>& shortcutsProgram) {
  std::vector<std::shared_ptr<const AgentTool>> tools = {
      std::make_shared<ActionTool>(
          "draft_email",
          "Open a new email draft in the user's mail app, ready for them to review and send. Never claims it was "
          "sent.",
          object({{"to", stringList("Email addresses.")},
                  {"cc", stringList()},
                  {"subject", parameter("string")},
                  {"body", parameter("string", "Plain text.")}},
                 {"to", "subject", "body"}),
          true, [](const JSON& a, const ToolContext&) { return draftEmail(a); }),
      calendar_tools::addCalendarEvent(),
      calendar_tools::listCalendarEvents(),
      calendar_tools::editCalendarEvent(),
      calendar_tools::deleteCalendarEvent(),
      calendar_tools::findFreeTime(),
      calendar_tools::addReminder(),
  };
  if (shortcutsProgram) {
    tools.push_back(std::make_shared<ListShortcutsTool>(shortcutsProgram));
    tools.push_back(std::make_shared<RunShortcutTool>(shortcutsProgram));
  }
  tools.push_back(std::make_shared<ActionTool>(
          "open", "Open a web link, a file, or an app by name (e.g. \"Notes\" or \"https://example.org\").",
          object({{"target", parameter("string", "A URL, a file path, or an app name.")}}, {"target"}), true,
          [](const JSON& a, const ToolContext& c) { return open(a, c); }));
  return tools;
}

}  // namespace velmo
