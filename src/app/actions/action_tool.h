// The shape every desktop action tool shares: fixed name, description,
// schema and approval flag, and a run of its own.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/agent_tool.h"

namespace velmo {

class ActionTool : public AgentTool {
 public:
  using Run = std::function<ToolResult(const JSON& arguments, const ToolContext& context)>;
  ActionTool(std::string name, std::string description, JSON parameters, bool requiresApproval, Run run)
      : name_(std::move(name)),
        description_(std::move(description)),
        parameters_(std::move(parameters)),
        requiresApproval_(requiresApproval),
        run_(std::move(run)) {}

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  JSON parameters() const override { return parameters_; }
  bool requiresApproval() const override { return requiresApproval_; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override {
    return run_(arguments, context);
  }

 private:
  std::string name_;
  std::string description_;
  JSON parameters_;
  bool requiresApproval_;
  Run run_;
};

namespace action_schema {

// A parameter: {"type": type} with "description" when one is given.
inline JSON parameter(const char* type, const char* description = nullptr) {
  JSON p = JSON::object({{"type", type}});
  if (description != nullptr) p.set("description", description);
  return p;
}
inline JSON stringList(const char* description = nullptr) {
  JSON p = parameter("array", description);
  p.set("items", JSON::object({{"type", "string"}}));
  return p;
}
// {"type": "object", "properties", "required", "additionalProperties": false}
inline JSON object(std::vector<std::pair<std::string, JSON>> properties, std::vector<std::string> required) {
  JSON props = JSON::emptyObject();
  for (auto& [key, value] : properties) props.set(key, std::move(value));
  JSON::Array names;
  for (auto& r : required) names.emplace_back(std::move(r));
  return JSON::object({{"type", "object"},
                       {"properties", std::move(props)},
                       {"required", JSON(std::move(names))},
                       {"additionalProperties", false}});
}

}  // namespace action_schema

}  // namespace velmo
