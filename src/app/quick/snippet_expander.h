// SnippetExpander: types a snippet's text in place of its typed trigger.
// Not built yet: expand() only notes the request in the log. GUI thread.
#pragma once

#include <string>

namespace velmo::SnippetExpander {

// Types the text of the snippet whose trigger this is (already deleted from
// the field) into the app in front.
void expand(const std::string& trigger);

}  // namespace velmo::SnippetExpander
