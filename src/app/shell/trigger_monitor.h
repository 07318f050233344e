// TriggerMonitor: notices typed triggers ("**") and snippet triggers in any
// app, deletes them and tells its owner. Not built yet: start() reports that
// it could not start, so the monitor never runs. GUI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmo {

class TriggerMonitor {
 public:
  // After an open trigger was typed and deleted.
  std::function<void()> onTrigger;
  // After a snippet trigger was typed and deleted, with the trigger.
  std::function<void(const std::string&)> onSnippet;
  // The open triggers, in order.
  std::vector<std::string> triggers = {"**"};
  // Whether the open triggers are watched at all.
  bool opensWithTriggers = true;
  std::vector<std::string> snippetTriggers;

  virtual ~TriggerMonitor() = default;
  // Starts watching typed keys; true when it watches afterwards.
  virtual bool start();
  virtual void stop();
  bool isRunning() const { return running_; }

 protected:
  bool running_ = false;
};

}  // namespace velmo
