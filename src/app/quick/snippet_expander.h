// SnippetExpander: puts a snippet's text where the user has just typed its
// trigger. The typed-trigger monitor has already deleted the trigger (with
// Backspace presses of its own) when it calls expand().
//
// A plain snippet is rendered (date, time, clipboard, name) and pasted at
// once; when the app does not take it, it is left on the clipboard and the
// toast says so (the trigger monitor types the trigger back). An AI snippet sends its rendered text to the model the user chose
// and pastes the answer into the app that was in front when the trigger was
// typed, bringing it back first; when that app cannot be brought back the
// answer is left on the clipboard. Progress and failures show in the toast.
//
// Holds no state: every call stands alone, and several AI snippets may be
// answered at once, each pasting its own answer. Neither the snippet's text
// nor the answer is ever logged. GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/snippet.h"

namespace velmo::SnippetExpander {

// The system instructions of an AI snippet's completion.
inline constexpr std::string_view instructions =
    "You write text that is inserted right where the user is typing. Follow the request and reply with only the "
    "text to insert: no preamble, no quotes, no notes. Match the language of any text you're given.";

// How long the toasts stay.
inline constexpr double notReadySeconds = 3.0;
inline constexpr double failureSeconds = 3.5;
inline constexpr double notTakenSeconds = 5.0;

// How long the app may take to fetch a plain snippet's text (the keyboard
// is held meanwhile): well within the trigger monitor's own limit, so the
// trigger can still be typed back. Tests shorten it.
std::chrono::milliseconds& fetchLimit();

// The first snippet of the list whose trigger is exactly this one.
std::optional<Snippet> snippetFor(std::string_view trigger, const std::vector<Snippet>& snippets);

// The toast texts, with the trigger in typographic quotes.
std::string writingText(std::string_view trigger);
std::string notReadyText(std::string_view trigger);

// Types the text of the settings' snippet with this trigger in front of the
// caret of the app in front. Returns at once; an unknown trigger does
// nothing. `expanded` runs on the GUI thread as the typed-trigger monitor
// wants it: pasted once the app has fetched the text, notTaken when it did
// not (the text is then on the clipboard and the toast says so), asking
// while the app asks the user first, nothing when nothing is pasted now
// (an unknown trigger, an empty text, an AI snippet, whose answer comes
// later).
void expand(const std::string& trigger, std::function<void(SnippetExpansion)> expanded = {});

// "Couldn't paste into XTerm. The text of “;sig” is on the clipboard."
std::string notTakenText(std::string_view trigger, const std::string& appName);

}  // namespace velmo::SnippetExpander
