// Charts in answers: the chart record, its stored form, and the show_chart
// tool that checks the model's numbers (the app draws them).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_tool.h"
#include "core/json.h"

namespace velmo {

struct ChartSpec {
  enum class Kind { bar, line, pie };

  struct Series {
    std::string name;  // may be empty
    std::vector<double> values;  // one per label

    friend bool operator==(const Series& a, const Series& b);
  };

  std::string title;  // may be empty
  Kind kind = Kind::bar;
  std::vector<std::string> labels;
  std::vector<Series> series;
  std::optional<std::string> unit;  // "%", "USD"...

  // Reads a chart from a tool call's arguments, skipping what isn't usable and
  // checking the rest. Throws ToolFailure with the sentence for the model.
  static ChartSpec fromArguments(const JSON& arguments);

  // The stored form; "unit" only when present.
  JSON toJSON() const;
  // Checks types only; throws JSONError on a missing or mistyped member or an
  // unknown kind.
  static ChartSpec fromJSON(const JSON& json);

  friend bool operator==(const ChartSpec& a, const ChartSpec& b);
};

namespace chart_kind {
inline constexpr std::array<ChartSpec::Kind, 3> allCases = {ChartSpec::Kind::bar, ChartSpec::Kind::line,
                                                            ChartSpec::Kind::pie};
std::string rawValue(ChartSpec::Kind k);
std::optional<ChartSpec::Kind> fromRawValue(std::string_view raw);
}  // namespace chart_kind

class ShowChartTool final : public AgentTool {
 public:
  std::string name() const override { return "show_chart"; }
  std::string description() const override;
  JSON parameters() const override;
  bool requiresApproval() const override { return false; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override;
};

}  // namespace velmo
