// find_notes and create_note on the user's notes app (Gnote).
#include <algorithm>
#include <utility>

#include "app/actions/action_dates.h"
#include "app/actions/mac_actions.h"
#include "core/text.h"
#include "core/tool_arguments.h"
#include "platform/notes_app.h"

namespace velmo {

namespace {

using action_schema::object;
using action_schema::parameter;

constexpr std::size_t noteLimit = 12;
constexpr std::size_t textLimit = 800;
constexpr int maxSameTitle = 100;

// Title or text contains the query, ignoring case.
bool matches(const std::string& title, const std::string& contents, const std::string& foldedQuery) {
  return text::foldCase(title).find(foldedQuery) != std::string::npos ||
         text::foldCase(contents).find(foldedQuery) != std::string::npos;
}

ToolResult findNotes(const JSON& arguments) {
  const auto query = tool_arguments::string(arguments, "query");
  if (!query) throw ToolFailure("Needs something to search for.");
  const std::string folded = text::foldCase(*query);
  std::vector<std::string> entries;
  std::vector<std::string> seen;
  const auto consider = [&](const std::string& uri) {
    if (entries.size() >= noteLimit) return;
    if (std::find(seen.begin(), seen.end(), uri) != seen.end()) return;
    seen.push_back(uri);
    const std::string title = notes_app::title(uri);
    const std::string contents = notes_app::contents(uri);
    if (!matches(title, contents, folded)) return;
    const auto edited = dates::fromUnixSeconds(static_cast<double>(notes_app::changed(uri)));
    entries.push_back("## " + title + "\nEdited " + action_dates::dateTime(edited) + "\n" +
                      text::graphemePrefix(contents, textLimit));
  };
  try {
    // The app's search narrows by whole words; one that finds fewer than a
    // full list may have missed text inside a word, so every note is read.
    for (const auto& uri : notes_app::search(*query)) consider(uri);
    if (entries.size() < noteLimit)
      for (const auto& uri : notes_app::all()) consider(uri);
  } catch (const NotesAppError& error) {
    throw ToolFailure(error.what());
  }
  if (entries.empty()) return ToolResult::ok("No notes match “" + *query + "”.");
  return ToolResult::ok(text::join(entries, "\n\n"));
}

// Gnote keeps each note as XML, which has no place for most control
// characters: a note holding one comes back empty once Gnote reads its files
// again, so they are left out.
bool xmlCharacter(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\r' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// Gnote takes a note's first line for its title: a title holding a line
// break leaves the note half made (without its text, and never saved), so
// each run of line breaks becomes one space.
std::string noteTitle(const std::string& title) {
  std::string out;
  bool lineBreak = false;
  for (const char32_t c : text::toUTF32(title)) {
    if (text::isNewline(c)) {
      lineBreak = true;
      continue;
    }
    if (!xmlCharacter(c)) continue;
    if (lineBreak) out += ' ';
    lineBreak = false;
    text::appendUTF8(out, c);
  }
  return text::trim(out);
}

ToolResult createNote(const JSON& arguments) {
  auto title = tool_arguments::string(arguments, "title");
  if (title) title = noteTitle(*title);
  if (!title || title->empty()) throw ToolFailure("Needs a title.");
  const std::string* body = arguments["body"].string();
  // Gnote keeps one note per title (letter case aside): a second note of a
  // title gets the first free "Title (2)", "Title (3)", ...
  std::string made = *title;
  try {
    std::string uri = notes_app::create(made);
    for (int n = 2; uri.empty(); ++n) {
      if (notes_app::find(made).empty()) throw ToolFailure("The app didn't respond.");
      if (n > maxSameTitle)
        throw ToolFailure("Gnote already has notes called “" + *title + "” up to “" + made + "”.");
      made = *title + " (" + std::to_string(n) + ")";
      uri = notes_app::create(made);
    }
    // The first line is the note's title in Gnote.
    const std::string note = CreateNoteTool::noteText(made, body != nullptr ? *body : std::string());
    if (!notes_app::setContents(uri, note)) throw ToolFailure("The app didn't respond.");
  } catch (const NotesAppError& error) {
    throw ToolFailure(error.what());
  }
  if (made == *title) return ToolResult::ok("Created the note “" + made + "” in Gnote.");
  return ToolResult::ok("Created the note “" + made + "” in Gnote: a note called “" + *title +
                        "” was there already.");
}

}  // namespace

FindNotesTool::FindNotesTool()
    : ActionTool("find_notes",
                 "Search the user's notes in Gnote by words in the title or text. Returns matching notes with the "
                 "start of each.",
                 object({{"query", parameter("string", "A word or short phrase.")}}, {"query"}), false,
                 [](const JSON& a, const ToolContext&) { return findNotes(a); }) {}

CreateNoteTool::CreateNoteTool()
    : ActionTool("create_note", "Create a new note in Gnote with a title and plain-text body.",
                 object({{"title", parameter("string")},
                         {"body", parameter("string",
                                            "Plain text; blank lines separate paragraphs, \"- \" starts list items.")}},
                        {"title", "body"}),
                 true, [](const JSON& a, const ToolContext&) { return createNote(a); }) {}

std::string CreateNoteTool::noteText(const std::string& title, const std::string& body) {
  std::string kept;
  for (const char32_t c : text::toUTF32(body)) {
    if (c == U'\v' || c == U'\f')
      kept += '\n';
    else if (xmlCharacter(c))
      text::appendUTF8(kept, c);
  }
  std::string out = title;
  for (const auto& piece : text::split(kept, "\n")) {
    const auto first = piece.find_first_not_of(" \t");
    std::string line = first == std::string::npos ? std::string() : piece.substr(first, piece.find_last_not_of(" \t") + 1 - first);
    if (line.rfind("- ", 0) == 0) line = "• " + line.substr(2);
    out += "\n" + line;
  }
  return out;
}

}  // namespace velmo
