#include "app/actions/mac_actions.h"

#include <utility>

namespace velmo {

UnavailableTool::UnavailableTool(std::string name, std::string what, bool requiresApproval)
    : name_(std::move(name)), what_(std::move(what)), requiresApproval_(requiresApproval) {}

std::string UnavailableTool::description() const {
  return what_ + " isn't available on this computer yet; calling this tool only returns that message.";
}

JSON UnavailableTool::parameters() const {
  return JSON::object({{"type", "object"}, {"properties", JSON::emptyObject()}});
}

ToolResult UnavailableTool::run(const JSON&, const ToolContext&) const { throw ToolFailure(failureText()); }

std::string UnavailableTool::failureText() const { return what_ + " isn't available on this computer yet."; }

namespace {

std::shared_ptr<const AgentTool> unavailable(std::string name, std::string what, bool approval) {
  return std::make_shared<UnavailableTool>(std::move(name), std::move(what), approval);
}

}  // namespace

std::vector<std::shared_ptr<const AgentTool>> MacActions::all() {
  return {
      unavailable("draft_email", "Drafting emails", true),
      unavailable("add_calendar_event", "Adding calendar events", true),
      unavailable("list_calendar_events", "Listing calendar events", false),
      unavailable("edit_calendar_event", "Changing calendar events", true),
      unavailable("delete_calendar_event", "Cancelling calendar events", true),
      unavailable("find_free_time", "Finding free time in the calendar", false),
      unavailable("add_reminder", "Adding reminders", true),
      unavailable("list_shortcuts", "Listing shortcuts", false),
      unavailable("run_shortcut", "Running shortcuts", true),
      unavailable("open", "Opening links, files and apps", true),
  };
}

std::vector<std::shared_ptr<const AgentTool>> FileActions::all() {
  return {
      unavailable("create_folder", "Creating folders", true),
      unavailable("move_files", "Moving files", true),
      unavailable("rename_files", "Renaming files", true),
      unavailable("tag_files", "Tagging files", true),
      unavailable("trash_files", "Moving files to the Trash", true),
  };
}

FindNotesTool::FindNotesTool() : UnavailableTool("find_notes", "Searching notes", false) {}
CreateNoteTool::CreateNoteTool() : UnavailableTool("create_note", "Creating notes", true) {}
ListUnreadMailTool::ListUnreadMailTool() : UnavailableTool("list_unread_mail", "Reading the mail inbox", false) {}
ReadMailTool::ReadMailTool() : UnavailableTool("read_mail", "Reading mail", false) {}
DraftReplyTool::DraftReplyTool() : UnavailableTool("draft_reply", "Drafting mail replies", true) {}
CreateImageTool::CreateImageTool(std::string apiKey)
    : UnavailableTool("create_image", "Making pictures", true), apiKey_(std::move(apiKey)) {}

}  // namespace velmo
