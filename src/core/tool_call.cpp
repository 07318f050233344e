#include "core/tool_call.h"

#include <string_view>
#include <unordered_set>

#include "core/paths.h"
#include "core/text.h"
#include "core/tool_arguments.h"

namespace velmo {

namespace {

// Member k when it is a string, else "".
std::string member(const JSON& args, std::string_view key) { return args.stringOr(key); }

bool isTrue(const JSON& args, std::string_view key) { return args[key].boolValue().value_or(false); }

bool isString(const JSON& args, std::string_view key) { return args[key].isString(); }

// Not "quoted": with <iomanip> seen, a std::string argument would find std::quoted.
std::string inQuotes(std::string_view s) { return "“" + std::string(s) + "”"; }

std::string lastComponent(std::string_view path) { return path.empty() ? std::string() : paths::lastComponent(path); }

// Pieces of `content` split at each line-feed character. A CR LF pair is a
// single character, so only a line feed that does not follow a carriage
// return splits; every other line feed is a character of its own.
std::size_t lineCount(std::string_view content) {
  std::size_t pieces = 1;
  for (std::size_t i = 0; i < content.size(); ++i)
    if (content[i] == '\n' && (i == 0 || content[i - 1] != '\r')) ++pieces;
  return pieces;
}

std::string replaceUnderscores(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

// The event an edit or removal targets.
std::string calendarEvent(const JSON& args) {
  return isString(args, "event") ? member(args, "event") : std::string("an event");
}

std::string calendarChanges(const JSON& args) {
  std::vector<std::string> changes;
  if (isString(args, "start")) changes.push_back("move it to " + member(args, "start"));
  if (isString(args, "title")) changes.push_back("rename it " + inQuotes(member(args, "title")));
  if (args.contains("end")) changes.push_back("change when it ends");
  if (args.contains("location")) changes.push_back("change the location");
  if (args.contains("notes")) changes.push_back("change the notes");
  return changes.empty() ? std::string("no changes") : text::join(changes, ", ");
}

std::string renameSummary(const JSON& args) {
  const JSON::Array* renames = args["renames"].array();
  const JSON::Array empty;
  if (renames == nullptr) renames = &empty;
  const auto hasBoth = [](const JSON& r) { return r["path"].isString() && r["new_name"].isString(); };
  if (renames->size() == 1 && hasBoth(renames->front())) {
    const auto& r = renames->front();
    return "Rename " + lastComponent(*r["path"].string()) + " to " + *r["new_name"].string();
  }
  std::vector<std::string> lines;
  for (const auto& r : *renames)
    if (r.isObject() && hasBoth(r)) lines.push_back(lastComponent(*r["path"].string()) + " → " + *r["new_name"].string());
  return "Rename " + std::to_string(renames->size()) + " items:" + ToolCall::list(lines);
}

std::string otherToolSummary(std::string_view name, const JSON& args) {
  std::string label;
  if (const auto split = name.find("__"); split != std::string_view::npos) {
    label = replaceUnderscores(std::string(name.substr(0, split))) + ": " +
            replaceUnderscores(std::string(name.substr(split + 2)));
  } else {
    label = std::string(name);
  }
  return label + " " + args.encodedString();
}

}  // namespace

ToolCall::ToolCall(std::string id, std::string name, JSON arguments, std::optional<std::string> rawArguments)
    : id_(std::move(id)), name_(std::move(name)), arguments_(std::move(arguments)) {
  rawArguments_ = rawArguments ? std::move(*rawArguments) : arguments_.encodedString();
}

std::string ToolCall::list(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n• " + line;
  return out;
}

std::string ToolCall::summary() const {
  const JSON& a = arguments_;
  const std::string& n = name_;
  const auto m = [&](std::string_view key) { return member(a, key); };

  if (n == "bash") return "Run: " + m("command");
  if (n == "write_file")
    return "Write " + m("path") + " (" + std::to_string(lineCount(m("content"))) + " lines)";
  if (n == "edit_file") return "Edit " + m("path");
  if (n == "read_file") return "Read " + m("path");
  if (n == "list_directory") {
    const auto path = m("path");
    return "List " + (path.empty() ? std::string(".") : path);
  }
  if (n == "view_image") return "View " + m("path");
  if (n == "draft_email") {
    const std::string recipients = text::join(tool_arguments::listOrCommaSeparated(a, "to"), ", ");
    return "Draft an email to " + recipients + ": " + inQuotes(m("subject"));
  }
  if (n == "add_calendar_event") return "Add " + inQuotes(m("title")) + " to Calendar, " + m("start");
  if (n == "add_reminder") {
    std::string s = "Add the reminder " + inQuotes(m("title"));
    if (isString(a, "due")) s += ", due " + m("due");
    return s;
  }
  if (n == "run_shortcut") return "Run the Shortcut " + inQuotes(m("name"));
  if (n == "open") return "Open " + m("target");
  if (n == "remember") return "Remember: " + m("fact");
  if (n == "forget") return "Forget: " + m("fact");
  if (n == "search_my_stuff") return "Search for " + inQuotes(m("query"));
  if (n == "list_calendar_events") return "Look at the calendar";
  if (n == "edit_calendar_event") return "Change " + inQuotes(calendarEvent(a)) + ": " + calendarChanges(a);
  if (n == "delete_calendar_event") return "Remove " + inQuotes(calendarEvent(a)) + " from Calendar";
  if (n == "find_free_time") return "Look for free time in the calendar";
  if (n == "list_shortcuts") return "List Shortcuts";
  if (n == "read_link") return "Read the page " + m("url");
  if (n == "run_python") return "Run a Python calculation";
  if (n == "find_notes") return "Search Gnote for " + inQuotes(m("query"));
  if (n == "create_note") return "Create the note " + inQuotes(m("title")) + " in Gnote";
  if (n == "list_unread_mail") return "Look at unread mail";
  if (n == "read_mail") return "Read an email";
  if (n == "draft_reply") {
    std::string s = "Open a reply to " + inQuotes(m("subject")) + " in the user's mail app";
    if (isTrue(a, "reply_all")) s += " (reply all)";
    return s;
  }
  if (n == "create_folder") return "Create the folder " + m("path");
  if (n == "rename_files") return renameSummary(a);
  if (n == "find_files") return "Search this computer for " + inQuotes(m("query"));
  if (n == "read_document") return "Read " + lastComponent(m("path"));
  if (n == "move_files" || n == "tag_files" || n == "trash_files") {
    // Read as the file tools read them, so the line names what will happen.
    const auto paths = tool_arguments::listOrOne(a, "paths");
    const bool one = paths.size() == 1;
    const std::string count = std::to_string(paths.size());
    if (n == "move_files") {
      const std::string destination = tool_arguments::string(a, "destination").value_or("");
      if (one) return "Move " + paths.front() + " to " + destination;
      return "Move " + count + " items to " + destination + ":" + list(paths);
    }
    if (n == "tag_files") {
      const std::string verb = isTrue(a, "replace") ? "Set the tags of" : "Tag";
      const std::string tags = text::join(tool_arguments::listOrOne(a, "tags"), ", ");
      if (one) return verb + " " + paths.front() + ": " + tags;
      return verb + " " + count + " items: " + tags + list(paths);
    }
    if (one) return "Move " + paths.front() + " to the Trash";
    return "Move " + count + " items to the Trash:" + list(paths);
  }
  if (n == "create_image") {
    const std::string prefix =
        isString(a, "edit_path") ? "Edit " + m("edit_path") + ": " : std::string("Create a picture: ");
    return prefix + inQuotes(m("prompt")) + " (sent to OpenAI)";
  }
  if (n == "show_chart") return "Draw a chart: " + m("title");
  return otherToolSummary(n, a);
}

bool operator==(const ToolCall& a, const ToolCall& b) {
  return text::canonicallyEqual(a.id_, b.id_) && text::canonicallyEqual(a.name_, b.name_) &&
         a.arguments_ == b.arguments_ && text::canonicallyEqual(a.rawArguments_, b.rawArguments_);
}

// --- Citation ----------------------------------------------------------------------

std::vector<Citation> Citation::from(const JSON& messageItem) {
  std::vector<Citation> out;
  std::unordered_set<Citation, Hash> seen;
  const auto* content = messageItem["content"].array();
  if (content == nullptr) return out;
  for (const auto& part : *content) {
    const auto* annotations = part["annotations"].array();
    if (!part.isObject() || annotations == nullptr) continue;
    for (const auto& annotation : *annotations) {
      const auto* type = annotation["type"].string();
      const auto* url = annotation["url"].string();
      if (type == nullptr || *type != "url_citation" || url == nullptr) continue;
      const auto* title = annotation["title"].string();
      Citation citation(title != nullptr && !title->empty() ? *title : *url, *url);
      if (seen.insert(citation).second) out.push_back(std::move(citation));
    }
  }
  return out;
}

JSON Citation::toJSON() const { return JSON::object({{"title", title}, {"url", url}}); }

Citation Citation::fromJSON(const JSON& json) {
  const auto field = [&](std::string_view key) -> std::string {
    const auto* value = json[key].string();
    if (value == nullptr) throw JSONError("A citation needs a text \"" + std::string(key) + "\".");
    return *value;
  };
  auto title = field("title");
  return Citation(std::move(title), field("url"));
}

bool operator==(const Citation& a, const Citation& b) {
  return text::canonicallyEqual(a.title, b.title) && text::canonicallyEqual(a.url, b.url);
}

std::size_t Citation::Hash::operator()(const Citation& c) const {
  const std::size_t h = std::hash<std::string>{}(text::nfc(c.title));
  return h ^ (std::hash<std::string>{}(text::nfc(c.url)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace velmo
