// The fixed texts with which a question reaches the model, and the saved
// one-click text actions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backends.h"
#include "core/json.h"
#include "core/skills.h"

namespace velmo {

// What was captured from the user's screen, as the prompt sees it. The
// caller cuts the texts to its own limits before making it.
struct PromptContext {
  std::optional<std::string> appName;
  std::optional<std::string> windowTitle;
  std::optional<std::string> selectedText;
  std::optional<std::string> pageTitle;
  std::optional<std::string> pageURL;
  std::optional<std::string> pageText;
  std::vector<std::string> selectedFiles;  // one ready-made line per file

  friend bool operator==(const PromptContext&, const PromptContext&) = default;
};

namespace PromptBuilder {

// The core of the system instructions: the base lines, then the web-search,
// tools and skills paragraphs as they apply. Skills are listed only with tools.
std::string instructions(bool toolsEnabled, const std::vector<Skill>& skills, std::string_view workingDirectory,
                         bool webSearch);

// Fills a text action's template: every "{{selection}}" is replaced; without
// one, a non-empty selection follows after a blank line.
std::string render(std::string_view templateText, std::string_view selection);

// The user item of a question: a <context> block (when the context gives any
// line) ahead of the prompt, and the screenshot as a JPEG data URL.
TranscriptItem userItem(std::string_view prompt, const std::optional<PromptContext>& context,
                        const std::optional<std::string>& screenshotJPEG);

}  // namespace PromptBuilder

struct SelectionAction {
  enum class Output { show, replace };

  std::string id;  // UUID, 36 upper-case characters
  std::string title;
  std::string symbol;
  std::string prompt;  // "{{selection}}" marks where the selected text goes
  Output output = Output::show;

  // The five built-in actions. Made once per process, each with a fresh id.
  static const std::vector<SelectionAction>& defaults();

  JSON toJSON() const;
  // Throws JSONError when a member is missing, of the wrong type, the id is no
  // UUID or the output is neither "show" nor "replace".
  static SelectionAction fromJSON(const JSON& json);
  // A stored list: one bad action fails the whole list.
  static std::vector<SelectionAction> listFromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<SelectionAction>& actions);

  friend bool operator==(const SelectionAction& a, const SelectionAction& b);
};

namespace selection_output {
inline constexpr SelectionAction::Output allCases[] = {SelectionAction::Output::show,
                                                       SelectionAction::Output::replace};
std::string rawValue(SelectionAction::Output o);
std::optional<SelectionAction::Output> fromRawValue(std::string_view raw);
}  // namespace selection_output

}  // namespace velmo
