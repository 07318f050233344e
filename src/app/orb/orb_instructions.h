// What one orb turn sends besides the conversation: the tool families the
// settings allow with their paragraphs, the "Now:" line, the first turn's
// context cut to its limits, and the project's file texts. The orb session
// gathers the inputs on the GUI thread; the pieces here are plain functions
// (readProjectFiles reads the disk: run it off the GUI thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tool.h"
#include "core/backends.h"
#include "core/dates.h"
#include "core/spaces.h"

namespace velmo {

class MemoryStore;

namespace OrbInstructions {

// The paragraph of each tool family, in the order the families are offered.
inline constexpr std::string_view searchParagraph =
    "Use search_my_stuff when the user asks about their own meetings, chats, notes or files. Use read_link to read "
    "a page at a link the user gives or that you found. Use find_files to find files anywhere on this computer by "
    "name, words, kind or date, and read_document to read a PDF, Word or text document.";
inline constexpr std::string_view memoryParagraph =
    "Use remember for lasting facts the user shares or asks you to keep, and forget when they ask.";
inline constexpr std::string_view actionsParagraph =
    "You can act in the user's apps: draft emails (they open in the user's mail app; the user sends them), add, "
    "move, change and cancel calendar events (list them first to get their id), find free time, add reminders, and "
    "open apps and links. Actions that change something are shown to the user to "
    "approve. Use the user's local time zone, and YYYY-MM-DDTHH:MM for dates and times.";
inline constexpr std::string_view notesParagraph =
    "You can search the user's notes in Gnote (find_notes) and create new notes (create_note).";
inline constexpr std::string_view mailParagraph =
    "You can read the user's mail inbox: list_unread_mail for an overview (sender, subject, start), read_mail for "
    "one message, and draft_reply to open a reply draft they review and send. Never claim anything was sent. When "
    "asked to triage, group messages by what needs a reply, what's for information, and what can wait.";
inline constexpr std::string_view fileActionsParagraph =
    "You can organise the user's files: create_folder, move_files, rename_files (many at once, in place), tag_files "
    "with file tags, and trash_files (to the Trash, which can be undone). Use find_files or the files selected in "
    "the file manager to know which ones first. Use full paths.";
inline constexpr std::string_view calculationsParagraph =
    "Use run_python for exact calculations and data work, and show_chart when a chart makes numbers clearer.";
inline constexpr std::string_view serversParagraph =
    "Tools named server__tool come from the user's connected tool servers (MCP).";
inline constexpr std::string_view picturesParagraph =
    "Use create_image when the user asks for a picture, or to change one.";

// Characters of the selected text and of the page text sent with the first turn.
inline constexpr std::size_t contextLimit = 40000;
// The same with the on-device Apple model.
inline constexpr std::size_t onDeviceContextLimit = 6000;
// Characters of the project block (notes and file texts together).
inline constexpr std::int64_t projectBudget = 60000;
// Project files of this many bytes or more are left out.
inline constexpr std::uintmax_t projectFileSizeLimit = 2000000;
// Bytes probed for a NUL byte to tell a binary project file.
inline constexpr std::size_t binaryProbeBytes = 4096;
// Appended to a selection that was cut.
inline constexpr std::string_view selectionCutMarker = "\n[\u2026the rest of the selection was cut]";

// The most tools one request may carry, web search included. OpenAI's
// Responses and chat-completions endpoints refuse more than 128 ("array too
// long"); the others (a ChatGPT plan goes through the Responses endpoint
// too, OpenRouter passes the list on to the model's own provider, a local
// server) name no limit, so they get the same one.
std::size_t toolLimit(Provider provider);

// What decides which tool families a turn offers.
struct ToolGates {
  Provider provider = Provider::openAI;
  bool toolsEnabled = false;
  bool memoryEnabled = false;
  bool macActionsEnabled = false;
  bool notesEnabled = false;
  // Whether the notes app (Gnote) runs or can be started.
  bool notesAppAvailable = false;
  bool mailEnabled = false;
  bool fileActionsEnabled = false;
  bool calculationsEnabled = false;
  bool anyServerEnabled = false;
  bool imagesEnabled = false;
  std::optional<std::string> openAIKey;
  // Web search goes with the turn (it takes a place among the tools).
  bool webSearch = false;

  // The file and shell tools: tools on and a provider that can use them.
  bool fileTools() const { return provider != Provider::appleIntelligence && toolsEnabled; }
};

// The tool families' part of a turn.
struct ToolOffer {
  std::vector<std::shared_ptr<const AgentTool>> tools;
  std::vector<std::string> paragraphs;
  // The servers' tools there was no room for, in their order, and the
  // limit that left them out.
  std::vector<std::shared_ptr<const AgentTool>> leftOut;
  std::size_t limit = 0;
};

// What the tools need from the app.
struct ToolServices {
  MemoryStore* memory = nullptr;  // for remember and forget
  // Shows a short notice for the user (the remember tool's confirmation).
  std::function<void(const std::string& text, const std::string& symbol, double seconds)> showToast;
};

// The families in order, each with its tools and paragraph when its gate
// holds; `serverTools` are the connected servers' tools (family 9). The
// app's own tools always go; the servers' follow in their order up to
// toolLimit(), and the rest are left out.
ToolOffer offerTools(const ToolGates& gates, const std::vector<std::shared_ptr<const AgentTool>>& serverTools,
                     const ToolServices& services);
// What the orb tells the user when servers' tools were left out: whose, and
// how to choose; nothing when none were.
std::optional<std::string> leftOutNotice(const ToolOffer& offer);

// "Now: <date, complete style> <time, short style> (<zone id>)." in the
// locale and zone given (empty: the system's).
std::string nowLine(dates::TimePoint now, std::string_view locale, std::string_view timeZone);

// The text cut to its first `limit` characters; nothing is added.
std::string cut(std::string_view text, std::size_t limit);

// The base prompt, a blank line, and the blocks joined by blank lines.
std::string compose(std::string_view basePrompt, const std::vector<std::string>& blocks);

// The readable text files among the project's paths, in order: "~" is
// expanded; missing or unreadable files, files of 2,000,000 bytes or more
// (never read) and files with a NUL byte in their first 4096 bytes are left
// out; the text is decoded as UTF-8 with invalid bytes replaced. Reads the
// disk: not on the GUI thread.
std::vector<Project::FileText> readProjectFiles(const std::vector<std::string>& paths);

}  // namespace OrbInstructions

}  // namespace velmo
