// The action tools: the agent acting in the user's own apps (mail drafts,
// calendar events and reminders, shortcuts, opening things, notes, the
// inbox, organising files, pictures). The orb session offers each family
// behind its own setting.
//
// Those not built for Linux yet (shortcuts, pictures) are
// UnavailableTool: each already has its name and its approval rule, so the
// orb's gates and approvals work as they will; its description tells the
// model that it cannot act, and a call fails with a sentence that says so
// (never a pretended success).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "app/actions/action_tool.h"
#include "core/agent_tool.h"
#include "core/dates.h"
#include "core/desktop_entries.h"
#include "platform/imap_inbox.h"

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
// delete_calendar_event, find_free_time, add_reminder, open; new tools on
// every call. The Shortcuts tools are left out: no Shortcuts program is
// bound on Linux.
std::vector<std::shared_ptr<const AgentTool>> all();

// A date the model wrote (see action_dates::parse).
std::optional<dates::TimePoint> date(const std::optional<std::string>& text);

// The "mailto:" link of a draft_email call; nothing when it cannot be built.
std::optional<std::string> mailtoLink(const JSON& arguments);

// The app a name means among the desktop's apps: a desktop file id (with or
// without ".desktop"), else a Name compared ignoring case; a trailing
// ".app" is ignored.
std::optional<desktop_entries::Application> findApplication(std::string_view name,
                                                            const std::vector<desktop_entries::Application>& apps);
}  // namespace MacActions

namespace FileActions {
// create_folder, move_files, rename_files, tag_files, trash_files (all ask first).
std::vector<std::shared_ptr<const AgentTool>> all();
}  // namespace FileActions

// The notes tools work in Gnote; offered only while it can be reached.
class FindNotesTool : public ActionTool {
 public:
  FindNotesTool();
};
class CreateNoteTool : public ActionTool {
 public:
  CreateNoteTool();
  // The note's plain text: the title line, then every body line trimmed of
  // spaces and tabs, a leading "- " written "• ", empty lines kept.
  static std::string noteText(const std::string& title, const std::string& body);
};
// The mail tools read the user's IMAP inbox (nothing is marked read) and
// open replies in the user's mail app.
namespace MailTools {
// The account and its password; nothing when none is set up.
using Source = std::function<std::optional<std::pair<MailAccount, std::string>>()>;
// Opens a "mailto:" link; false when no app could.
using Open = std::function<bool(const std::string& link)>;
// The account of the defaults file ("mailHost", "mailPort", "mailUser",
// "mailSecurity": "tls" or "none") with its password from the keyring.
Source defaultSource();
Open defaultOpen();
}  // namespace MailTools

class ListUnreadMailTool : public ActionTool {
 public:
  explicit ListUnreadMailTool(MailTools::Source source = MailTools::defaultSource());
};
class ReadMailTool : public ActionTool {
 public:
  explicit ReadMailTool(MailTools::Source source = MailTools::defaultSource());
};
class DraftReplyTool : public ActionTool {
 public:
  explicit DraftReplyTool(MailTools::Source source = MailTools::defaultSource(),
                          MailTools::Open open = MailTools::defaultOpen());
};
// create_image, given the OpenAI API key it will make pictures with.
class CreateImageTool : public UnavailableTool {
 public:
  explicit CreateImageTool(std::string apiKey);

 private:
  std::string apiKey_;
};

}  // namespace velmo
