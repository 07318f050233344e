// The remember and forget tools: the model saves a lasting fact about the
// user, or forgets the facts that match a few words best, in MemoryStore.
// Neither asks for approval; both show the user what changed once it is on
// disk, and tell the model when it could not be written. The agent loop
// calls them on a worker thread; each store call runs on the store's (GUI)
// thread while the worker waits for it and for the write, and a cancelled
// run stops waiting.
#pragma once

#include <functional>
#include <string>

#include "core/agent_tool.h"

namespace velmo {

class MemoryStore;

// A notice for the user: the shared toast shows it (text, symbol name,
// seconds before it hides itself). Called on the GUI thread.
struct ToastNotice {
  std::string text;
  std::string symbol;
  double seconds = 0;
  friend bool operator==(const ToastNotice&, const ToastNotice&) = default;
};
using ShowToast = std::function<void(const ToastNotice&)>;

class RememberTool : public AgentTool {
 public:
  // `showToast` receives "Remembered: <fact>" with the symbol "brain" for 3
  // seconds once a fact is on disk; the app passes the shared toast.
  explicit RememberTool(MemoryStore& store, ShowToast showToast = {});

  std::string name() const override { return "remember"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  // "Saved." or "Already known."; an error that begins "Remembered for now,
  // but not saved yet: " when the file could not be written (the fact stays
  // in memory and the write is tried again); throws ToolFailure
  // `Missing "fact".`.
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

 private:
  MemoryStore* store_;
  ShowToast showToast_;
};

class ForgetTool : public AgentTool {
 public:
  // `showToast` receives "Forgot: <texts joined by "; ">" with the symbol
  // "brain" for 3 seconds after facts were removed, so that the user sees
  // what went, as they see what `remember` keeps.
  explicit ForgetTool(MemoryStore& store, ShowToast showToast = {});

  std::string name() const override { return "forget"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  // "Forgot: <texts joined by "; ">" or "Nothing matched."; an error that
  // adds ". Forgotten for now, but not saved yet: …" when the file could not
  // be written; throws ToolFailure `Missing "fact".`.
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;

 private:
  MemoryStore* store_;
  ShowToast showToast_;
};

}  // namespace velmo
