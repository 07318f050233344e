// VelmoServices: the text selected in any app, sent to Velmo: ask the orb
// about it, keep it as a sticky note, or run one of the user's text actions
// on it.
//
// The desktop has no menu of such entries for selected text, so they are
// commands of the executable, which the desktop's launcher (the .desktop
// file's actions) or a keyboard shortcut of the user's desktop runs:
//
//   velmo --service ask
//   velmo --service note
//   velmo --service action "Fix Grammar"
//
// A `velmo` started like this hands the command to the running app and ends
// (as links are handed over); when no Velmo runs, the app starts and runs it
// once it has started. The running app takes the text from the X11 PRIMARY selection
// (on X11, selecting text is what puts it there), else from the clipboard.
// GUI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/service_command.h"
#include "core/prompts.h"

namespace velmo {

struct ShellServices;

class VelmoServices {
 public:
  using Entry = ServiceCommand::Entry;
  using Request = ServiceCommand::Request;
  using Arguments = ServiceCommand::Arguments;
  using Failure = ServiceCommand::Failure;
  static constexpr std::string_view option = ServiceCommand::option;

  static VelmoServices& shared();

  // The entries are the executable's own commands: nothing to register with
  // the desktop while the app runs.
  void registerProvider();

  // The command among a process's arguments, and its argument form
  // (ServiceCommand).
  static Arguments take(const std::vector<std::string>& arguments) { return ServiceCommand::take(arguments); }
  static std::vector<std::string> arguments(const Request& request) { return ServiceCommand::arguments(request); }

  // The selected text to send: the PRIMARY selection, else the clipboard's
  // text; nothing when neither holds any.
  static std::optional<std::string> selectedText();

  // Runs the command on the selected text; nothing at all when there is none.
  static void perform(const Request& request, ShellServices& services);
  // The same on a given text (an empty one does nothing).
  static void perform(const Request& request, const std::string& text, ShellServices& services);

  // The entries.
  // The orb opens for the app in front with the text as its selection;
  // nothing is sent.
  static void askVelmo(const std::string& text, ShellServices& services);
  // The text becomes a yellow sticky note, without opening the notes.
  static void makeStickyNote(const std::string& text, ShellServices& services);
  // The orb opens as for askVelmo and runs the text action of that title:
  // the first of the user's actions whose title matches ignoring case, else
  // the first built-in action of exactly that title. No such action: the
  // orb waits with the text as its selection.
  static void runVelmoAction(const std::string& text, const std::string& title, ShellServices& services);

  // The action runVelmoAction runs for a title, if any.
  static std::optional<SelectionAction> findAction(const std::string& title,
                                                   const std::vector<SelectionAction>& userActions);
};

}  // namespace velmo
