#include "app/search/memory_tools.h"

#include "app/search/main_thread.h"
#include "app/search/memory_store.h"

namespace velmo {

namespace {

JSON factParameters(const char* description) {
  return JSON::object({
      {"type", "object"},
      {"properties", JSON::object({{"fact", JSON::object({{"type", "string"}, {"description", description}})}})},
      {"required", JSON::array({"fact"})},
      {"additionalProperties", false},
  });
}

}  // namespace

RememberTool::RememberTool(MemoryStore& store, ShowToast showToast)
    : store_(&store), showToast_(std::move(showToast)) {}

std::string RememberTool::description() const {
  return "Save a lasting fact about the user or their work: preferences, people and their roles, projects, how they "
         "like things written. Use it when the user asks you to remember something, or tells you something clearly "
         "worth knowing next time. One short sentence in the third person, e.g. \"Mirel is the user's manager\". "
         "Never save passwords, codes, card numbers or other secrets, or one-off details.";
}

JSON RememberTool::parameters() const { return factParameters("The fact, as one short sentence."); }

ToolResult RememberTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string fact = requiredString(arguments, "fact");
  MemoryStore* store = store_;
  const ShowToast showToast = showToast_;
  const bool added = callOnThreadOf(*store, context.stop, [store, showToast, fact] {
    const bool saved = store->add(fact);
    if (saved && showToast) showToast({"Remembered: " + fact, "brain", 3});
    return saved;
  });
  return ToolResult::ok(added ? "Saved." : "Already known.");
}

ForgetTool::ForgetTool(MemoryStore& store, ShowToast showToast) : store_(&store), showToast_(std::move(showToast)) {}

std::string ForgetTool::description() const {
  return "Forget a fact you were told earlier, when the user asks you to forget it or says it's no longer true.";
}

JSON ForgetTool::parameters() const { return factParameters("What to forget, in a few words."); }

ToolResult ForgetTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string query = requiredString(arguments, "fact");
  MemoryStore* store = store_;
  const ShowToast showToast = showToast_;
  return callOnThreadOf(*store, context.stop, [store, showToast, query] {
    const std::vector<std::string> removed = store->forget(query);
    if (removed.empty()) return ToolResult::ok("Nothing matched.");
    std::string text = "Forgot: ";
    for (std::size_t i = 0; i < removed.size(); ++i) text += (i ? "; " : "") + removed[i];
    if (showToast) showToast({text, "brain", 3});
    return ToolResult::ok(std::move(text));
  });
}

}  // namespace velmo
