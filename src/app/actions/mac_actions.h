// The action tools: the agent acting in the user's own apps (mail drafts,
// calendar events and reminders, shortcuts, opening things, notes, the
// inbox, organising files, pictures). The orb session offers each family
// behind its own setting.
//
// None of them is built for Linux yet. Each tool already has its name and
// its approval rule, so the orb's gates and approvals work as they will;
// its description tells the model that it cannot act yet, and a call fails
// with a sentence that says so (never a pretended success).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/agent_tool.h"

namespace velmo {

// A tool whose work is not available on this computer yet.
class UnavailableTool : public AgentTool {
 public:
  // `what` names the work for people, starting with a capital letter
  // ("Drafting emails"); the model reads it in the description and the
  // failure.
  UnavailableTool(std::string name, std::string what, bool requiresApproval);

  std::string name() const override { return name_; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return requiresApproval_; }
  // Always throws ToolFailure: "<what> isn't available on this computer yet."
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

  std::string failureText() const;

 private:
  std::string name_;
  std::string what_;
  bool requiresApproval_;
};

namespace MacActions {
// draft_email, add_calendar_event, list_calendar_events, edit_calendar_event,
// delete_calendar_event, find_free_time, add_reminder, list_shortcuts,
// run_shortcut, open; new tools on every call.
std::vector<std::shared_ptr<const AgentTool>> all();
}  // namespace MacActions

namespace FileActions {
// create_folder, move_files, rename_files, tag_files, trash_files (all ask first).
std::vector<std::shared_ptr<const AgentTool>> all();
}  // namespace FileActions

class FindNotesTool : public UnavailableTool {
 public:
  FindNotesTool();
};
class CreateNoteTool : public UnavailableTool {
 public:
  CreateNoteTool();
};
class ListUnreadMailTool : public UnavailableTool {
 public:
  ListUnreadMailTool();
};
class ReadMailTool : public UnavailableTool {
 public:
  ReadMailTool();
};
class DraftReplyTool : public UnavailableTool {
 public:
  DraftReplyTool();
};
// create_image, given the OpenAI API key it will make pictures with.
class CreateImageTool : public UnavailableTool {
 public:
  explicit CreateImageTool(std::string apiKey);

 private:
  std::string apiKey_;
};

}  // namespace velmo
