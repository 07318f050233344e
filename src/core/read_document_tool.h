// The read_document tool: the plain text of one document on this computer
// (PDF, Word, RTF, HTML, Markdown, plain text and any other text file), read
// by DocumentText. Files that hold keys or passwords are refused; long texts
// are cut at 40,000 characters with a note. Needs no approval.
#pragma once

#include <cstddef>
#include <string>

#include "core/agent_tool.h"

namespace velmo {

class ReadDocumentTool : public AgentTool {
 public:
  static constexpr std::size_t cutLength = 40000;  // characters

  std::string name() const override { return "read_document"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  // Throws ToolFailure: "Needs a path.", the secret-file refusal, "<path>
  // doesn't exist.", a missing reader program, a time-out, or that the file
  // gives no text. Throws CancellationError when the run is cancelled.
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;
};

}  // namespace velmo
