#include "app/search/memory_tools.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "app/search/main_thread.h"
#include "app/search/memory_store.h"
#include "core/background_writer.h"
#include "core/cancellation.h"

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

namespace {

// How a save went, heard on the store's writer thread.
class SaveWait {
 public:
  BackgroundWriter::Outcome outcome() {
    return [promise = promise_](const std::optional<std::string>& failure) {
      try {
        promise->set_value(failure);
      } catch (const std::future_error&) {
      }
    };
  }
  // Waits for the write; a cancelled run stops waiting (the write goes on).
  std::optional<std::string> failure(const std::stop_token& stop) {
    while (future_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) throwIfCancelled(stop);
    try {
      return future_.get();
    } catch (const std::future_error&) {
      return std::string("The memory was closed before it was written.");
    }
  }

 private:
  std::shared_ptr<std::promise<std::optional<std::string>>> promise_ =
      std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> future_ = promise_->get_future();
};

// What the model reads about a change that holds for now but is not on disk.
std::string notSavedYet(const std::string& done, const std::string& failure) {
  return done + " for now, but not saved yet: " + failure +
         " Velmo tries again when there's room, and as it quits.";
}

}  // namespace

ToolResult RememberTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string fact = requiredString(arguments, "fact");
  MemoryStore* store = store_;
  SaveWait wait;
  const bool added =
      callOnThreadOf(*store, context.stop, [store, fact, saved = wait.outcome()] { return store->add(fact, saved); });
  if (!added) return ToolResult::ok("Already known.");
  // Told as saved only once it is on disk.
  if (const std::optional<std::string> failure = wait.failure(context.stop))
    return ToolResult::error(notSavedYet("Remembered", *failure));
  const ShowToast showToast = showToast_;
  if (showToast) callOnThreadOf(*store, context.stop, [showToast, fact] { showToast({"Remembered: " + fact, "brain", 3}); });
  return ToolResult::ok("Saved.");
}

ForgetTool::ForgetTool(MemoryStore& store, ShowToast showToast) : store_(&store), showToast_(std::move(showToast)) {}

std::string ForgetTool::description() const {
  return "Forget a fact you were told earlier, when the user asks you to forget it or says it's no longer true.";
}

JSON ForgetTool::parameters() const { return factParameters("What to forget, in a few words."); }

ToolResult ForgetTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string query = requiredString(arguments, "fact");
  MemoryStore* store = store_;
  SaveWait wait;
  const std::vector<std::string> removed =
      callOnThreadOf(*store, context.stop, [store, query, saved = wait.outcome()] { return store->forget(query, saved); });
  if (removed.empty()) return ToolResult::ok("Nothing matched.");
  std::string text = "Forgot: ";
  for (std::size_t i = 0; i < removed.size(); ++i) text += (i ? "; " : "") + removed[i];
  if (const std::optional<std::string> failure = wait.failure(context.stop))
    return ToolResult::error(text + ". " + notSavedYet("Forgotten", *failure));
  const ShowToast showToast = showToast_;
  if (showToast) callOnThreadOf(*store, context.stop, [showToast, text] { showToast({text, "brain", 3}); });
  return ToolResult::ok(std::move(text));
}

}  // namespace velmo
