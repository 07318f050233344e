// Snippet: a short trigger typed in any app and the text that replaces it,
// either as written or as the answer of the AI to that text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "core/json.h"

namespace velmo {

// How putting a typed snippet trigger's text in its place went, as the
// snippet expander reports it to the typed-trigger monitor.
enum class SnippetExpansion {
  pasted,    // the app took the text
  nothing,   // nothing goes there now (an unknown trigger, an AI snippet
             // whose answer comes later): the trigger stays deleted
  notTaken,  // the app did not take the text (it was left on the clipboard
             // and the user told): the trigger is typed back
  asking,    // the app asks the user before it pastes: the keyboard is let
             // go for the answer; pasted or notTaken follows
};

struct Snippet {
  std::string id;  // UUID, 36 upper-case characters
  std::string trigger;
  std::string text;  // may hold {{date}}, {{time}}, {{clipboard}} and {{name}}
  bool usesAI = false;

  // The four starters (";date", ";sig", ";reply", ";tldr"), made once per run
  // with fresh ids.
  static const std::vector<Snippet>& defaults();

  // What placeholders are filled with.
  struct Inputs {
    dates::TimePoint now;
    std::string clipboard;  // plain text on the clipboard, empty when none
    std::string fullName;   // the user's full name
    std::string locale;     // ICU locale id; empty for the default locale
  };
  // The current moment, clipboard text, user name and locale.
  static Inputs currentInputs();
  // Fills {{date}} (long date), {{time}} (short time), {{clipboard}} and
  // {{name}}, in this order, each on the result of the one before.
  static std::string render(std::string_view text);
  static std::string render(std::string_view text, const Inputs& inputs);

  // Nothing when the trigger may be used by the snippet with the given id;
  // otherwise the sentence to show. Besides the form of the trigger and an
  // exact twin, a trigger typed inside another one counts: ";re" beside
  // ";reply" fires while ";reply" is being typed, which then never fires.
  static std::optional<std::string> problem(std::string_view trigger, const std::vector<Snippet>& among,
                                            std::string_view id);

  JSON toJSON() const;
  // Throws JSONError when a key is missing, of the wrong type, or the id is
  // no UUID.
  static Snippet fromJSON(const JSON& json);
  // One bad element fails the whole list.
  static std::vector<Snippet> listFromJSON(const JSON& json);
  static JSON listToJSON(const std::vector<Snippet>& snippets);

  friend bool operator==(const Snippet&, const Snippet&) = default;
};

// The full name of the logged-in user (the account's name field, else its
// login name).
std::string userFullName();

}  // namespace velmo
