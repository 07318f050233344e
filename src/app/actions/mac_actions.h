// The action tools: the agent acting in the user's own apps (mail drafts,
// calendar events and reminders, shortcuts, opening things, notes, the
// inbox, organising files, pictures). The orb session offers each family
// behind its own setting.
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

namespace MacActions {
// draft_email, add_calendar_event, list_calendar_events, edit_calendar_event,
// delete_calendar_event, find_free_time, add_reminder, open; new tools on
// every call. list_shortcuts and run_shortcut come before open only while a
// Shortcuts program is bound, which on Linux none is.
std::vector<std::shared_ptr<const AgentTool>> all(
    const std::optional<std::string>& shortcutsProgram = std::nullopt);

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
  // spaces and tabs, a leading "- " written "• ", empty lines kept. A
  // vertical tab or form feed starts a line; other control characters but
  // tab and line breaks are left out (Gnote's files can't hold them).
  static std::string noteText(const std::string& title, const std::string& body);
};
// The mail tools read the user's IMAP inbox (nothing is marked read) and
// open replies in the user's mail app.
namespace MailTools {
// The account and its password; nothing when none is set up. May throw
// KeychainError when the keyring holding the password can't be read.
using Source = std::function<std::optional<std::pair<MailAccount, std::string>>()>;
// Opens a "mailto:" link; false when no app could.
using Open = std::function<bool(const std::string& link)>;
// The account of the defaults file ("mailHost", "mailPort", "mailUser",
// "mailSecurity": "tls", "starttls" or "none", "mailAddress") with its
// password from the keyring.
Source defaultSource();
// The stored "mailSecurity" value read; an unknown one is "tls".
MailAccount::Security security(const std::optional<std::string>& stored);
// The user's own address: the account's address setting when given, else
// the user name when it is an address, else nothing (never a guess made
// from the server's name).
std::string ownAddress(const std::optional<std::string>& stored, const std::string& user);
Open defaultOpen();
}  // namespace MailTools

class ListUnreadMailTool : public ActionTool {
 public:
  // However slowly the server answers, a listing ends within `ceiling`, the
  // login included, with what it had read by then.
  static constexpr std::chrono::milliseconds defaultCeiling = std::chrono::seconds(60);
  static constexpr std::string_view tookTooLong =
      "The mail server answered too slowly, so Velmo stopped listing the unread messages. Try again later.";

  explicit ListUnreadMailTool(MailTools::Source source = MailTools::defaultSource(),
                              std::chrono::milliseconds ceiling = defaultCeiling);
  // The note after a list cut short at the ceiling, `left` messages unlisted.
  static std::string stoppedNote(std::size_t left);
  // The note after a list cut short by a failure worded `reason` (the
  // connection broke), `left` messages unlisted.
  static std::string cutNote(const std::string& reason, std::size_t left);
  // The line before the list: how many unread messages the inbox holds, and
  // how many of them follow when not all.
  static std::string countLine(std::size_t total, std::size_t listed);
};
class ReadMailTool : public ActionTool {
 public:
  // However large the message and however slowly the server sends it, a
  // read ends within `ceiling`, the login included.
  static constexpr std::chrono::milliseconds defaultCeiling = std::chrono::seconds(60);
  static constexpr std::string_view tookTooLong =
      "The mail server sent the message too slowly, so Velmo stopped reading it. Try again later.";

  explicit ReadMailTool(MailTools::Source source = MailTools::defaultSource(),
                        std::chrono::milliseconds ceiling = defaultCeiling);
};
class DraftReplyTool : public ActionTool {
 public:
  explicit DraftReplyTool(MailTools::Source source = MailTools::defaultSource(),
                          MailTools::Open open = MailTools::defaultOpen());
};
// create_image: a new picture from a description, or a change of a picture
// file, through OpenAI's image API, saved as a PNG in the "Velmo" folder of
// the user's Pictures folder (as it was when the tool was made); never over
// an existing file.
class CreateImageTool : public AgentTool {
 public:
  // The largest picture file sent for an edit.
  static constexpr std::size_t mostEditBytes = 50 * 1024 * 1024;

  // `baseURL` is OpenAI's API address ("…/v1"); empty for the public one.
  explicit CreateImageTool(std::string apiKey, std::string baseURL = {});

  std::string name() const override { return "create_image"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return true; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

  // The size the service is asked for: "1536x1024" for "landscape",
  // "1024x1536" for "portrait", else "1024x1024".
  static std::string sizeSent(const std::optional<std::string>& size);
  // The file name's middle: the slug of the prompt's first 40 characters,
  // "picture" when that is empty.
  static std::string namePart(const std::string& prompt);
  // Writes `bytes` to "<folder>/<stem>-<draw()>.png" without ever replacing a
  // file: a taken name draws again. The new file's path.
  static std::string savePicture(const std::string& folder, const std::string& stem, std::string_view bytes,
                                 const std::function<std::string()>& draw);

 private:
  std::string apiKey_;
  std::string baseURL_;
  std::string folder_;
};

}  // namespace velmo
