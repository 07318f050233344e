#include "app/quick/snippet_expander.h"

#include "core/log.h"

namespace velmo::SnippetExpander {

void expand(const std::string&) { logLine("snippet expansion isn't built yet"); }

}  // namespace velmo::SnippetExpander
