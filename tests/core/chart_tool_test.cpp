#include "core/chart_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace VELMO_UNITY_ID {

std::string failureOf(const std::string& arguments) {
  try {
    ChartSpec::fromArguments(JSON::parse(arguments));
  } catch (const ToolFailure& failure) {
    return failure.message();
  }
  return "(no failure)";
}

std::string labelsJSON(int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  return s + "]";
}

std::string valuesJSON(int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += ',';
    s += std::to_string(i);
  }
  return s + "]";
}

TEST(ChartArguments, ValidationMessagesInOrder) {
  const std::string needs = "A chart needs labels and at least one series of numbers.";
  struct Case {
    const char* what;
    std::string arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing", "{}", needs},
      {"no labels", R"({"labels":[],"series":[{"values":[1]}]})", needs},
      {"labels of other types only", R"({"labels":[true,null,{}],"series":[{"values":[1]}]})", needs},
      {"no series", R"({"labels":["a"]})", needs},
      {"series not an array", R"({"labels":["a"],"series":{"values":[1]}})", needs},
      {"only string values", R"({"labels":["a"],"series":[{"values":["1"]}]})", needs},
      {"empty check comes before the pie check", R"({"kind":"pie","labels":[]})", needs},
      {"count of the first bad series", R"({"labels":["a","b"],"series":[{"values":[1,2]},{"values":[1]}]})",
       "Each series needs one value per label (2)."},
      {"61 labels, 60 values", R"({"labels":)" + labelsJSON(61) + R"(,"series":[{"values":)" + valuesJSON(60) + "}]}",
       "Each series needs one value per label (61)."},
      {"61 labels, 61 values", R"({"labels":)" + labelsJSON(61) + R"(,"series":[{"values":)" + valuesJSON(61) + "}]}",
       "Up to 60 labels fit in a chart."},
      {"count before the label limit", R"({"kind":"pie","labels":)" + labelsJSON(61) + R"(,"series":[{"values":[1]},{"values":[1]}]})",
       "Each series needs one value per label (61)."},
      {"label limit before the pie check", R"({"kind":"pie","labels":)" + labelsJSON(61) + R"(,"series":[{"values":)" +
                                               valuesJSON(61) + "},{\"values\":" + valuesJSON(61) + "}]}",
       "Up to 60 labels fit in a chart."},
      {"pie with two series", R"({"kind":"pie","labels":["a"],"series":[{"values":[1]},{"values":[2]}]})",
       "A pie chart has one series."},
      {"60 labels pass", R"({"labels":)" + labelsJSON(60) + R"(,"series":[{"values":)" + valuesJSON(60) + "}]}",
       "(no failure)"},
      {"line with three series passes",
       R"({"kind":"line","labels":["a"],"series":[{"values":[1]},{"values":[2]},{"values":[3]}]})", "(no failure)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.arguments), c.expected) << c.what;
}

TEST(ChartArguments, SkippingAndDefaults) {
  auto chart = ChartSpec::fromArguments(JSON::parse(
      R"({"kind":"Pie","labels":[2023,2024,"b",true,0.5,1234567,1e-5],
          "series":[{"values":["1",2,3,4,5,6,7,false]},{"name":"all strings","values":["1"]},{"name":7,"values":[1,2,3,4,5,6]}]})"));
  EXPECT_EQ(chart.kind, ChartSpec::Kind::bar);  // kinds compare exactly
  EXPECT_EQ(chart.title, "");
  EXPECT_EQ(chart.unit, std::nullopt);
  EXPECT_EQ(chart.labels, (std::vector<std::string>{"2023", "2024", "b", "0.5", "1.23457e+06", "1e-05"}));
  ASSERT_EQ(chart.series.size(), 2u);
  EXPECT_EQ(chart.series[0], (ChartSpec::Series{"", {2, 3, 4, 5, 6, 7}}));
  EXPECT_EQ(chart.series[1].name, "");  // a name that is no string
  auto withUnit = ChartSpec::fromArguments(
      JSON::parse(R"({"title":"Sales","kind":"line","unit":"","labels":["a"],"series":[{"name":"x","values":[1]}]})"));
  EXPECT_EQ(withUnit.unit, std::optional<std::string>(""));
  EXPECT_EQ(withUnit.title, "Sales");
}

TEST(ShowChart, ToolAnswersAndDescribesItself) {
  ShowChartTool tool;
  auto result = tool.run(JSON::parse(R"({"labels":["a","b"],"series":[{"name":"x","values":[1,2]}]})"), ToolContext{});
  EXPECT_EQ(result, ToolResult::ok("The bar chart \u201C\u201D is shown to the user. Don't repeat its numbers unless asked."));
  auto pie = tool.run(JSON::parse(R"({"title":"Share","kind":"pie","labels":["a"],"series":[{"values":[1]}]})"), ToolContext{});
  EXPECT_EQ(pie.text, "The pie chart \u201CShare\u201D is shown to the user. Don't repeat its numbers unless asked.");
  EXPECT_THROW(tool.run(JSON::parse("{}"), ToolContext{}), ToolFailure);

  EXPECT_EQ(tool.name(), "show_chart");
  EXPECT_FALSE(tool.requiresApproval());
  EXPECT_EQ(tool.description(),
            "Show the user a bar, line or pie chart in the answer. Pass the numbers; Velmo draws it. Use it when a "
            "chart makes numbers clearer.");
  EXPECT_EQ(tool.parameters(), JSON::parse(R"({
    "type": "object",
    "properties": {
      "title": {"type": "string"},
      "kind": {"type": "string", "enum": ["bar", "line", "pie"]},
      "labels": {"type": "array", "items": {"type": "string"}, "description": "One per bar, point or slice."},
      "series": {"type": "array",
                 "items": {"type": "object",
                           "properties": {"name": {"type": "string"}, "values": {"type": "array", "items": {"type": "number"}}},
                           "required": ["name", "values"]},
                 "description": "One or more lines or groups of bars, each with one value per label. Pie charts take one."},
      "unit": {"type": "string", "description": "Optional, e.g. \"%\" or \"USD\"."}
    },
    "required": ["title", "kind", "labels", "series"],
    "additionalProperties": false
  })"));
}

TEST(ChartJSON, RoundTripAndTypeChecks) {
  ChartSpec chart{"Big", ChartSpec::Kind::line, {}, {{"s", {}}}, std::nullopt};
  for (int i = 0; i < 100; ++i) {
    chart.labels.push_back(std::string(1, 'L').append(std::to_string(i)));
    chart.series[0].values.push_back(i * 0.25);
  }
  EXPECT_EQ(ChartSpec::fromJSON(chart.toJSON()), chart);  // no validation on reading
  EXPECT_FALSE(chart.toJSON().contains("unit"));
  chart.unit = "";
  EXPECT_EQ(chart.toJSON()["unit"], JSON(""));
  EXPECT_EQ(ChartSpec::fromJSON(chart.toJSON()), chart);

  EXPECT_EQ(ChartSpec::fromJSON(JSON::parse(R"({"title":"","kind":"pie","labels":[],"series":[],"unit":null})")).unit,
            std::nullopt);
  const char* bad[] = {
      R"({"title":"","kind":"area","labels":[],"series":[]})",
      R"({"kind":"bar","labels":[],"series":[]})",
      R"({"title":"","kind":"bar","labels":[1],"series":[]})",
      R"({"title":"","kind":"bar","labels":[],"series":[{"values":[1]}]})",
      R"({"title":"","kind":"bar","labels":[],"series":[{"name":"x","values":["1"]}]})",
      R"({"title":"","kind":"bar","labels":[],"series":[],"unit":5})",
  };
  for (const char* b : bad) EXPECT_THROW(ChartSpec::fromJSON(JSON::parse(b)), JSONError) << b;
}

}  // namespace
}  // namespace velmo
