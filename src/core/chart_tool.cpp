#include "core/chart_tool.h"

#include "core/numbers.h"
#include "core/text.h"

namespace velmo {

namespace chart_kind {

std::string rawValue(ChartSpec::Kind k) {
  switch (k) {
    case ChartSpec::Kind::bar: return "bar";
    case ChartSpec::Kind::line: return "line";
    case ChartSpec::Kind::pie: return "pie";
  }
  return "bar";
}

std::optional<ChartSpec::Kind> fromRawValue(std::string_view raw) {
  for (auto k : allCases) {
    if (rawValue(k) == raw) return k;
  }
  return std::nullopt;
}

}  // namespace chart_kind

bool operator==(const ChartSpec::Series& a, const ChartSpec::Series& b) {
  return text::canonicallyEqual(a.name, b.name) && a.values == b.values;
}

bool operator==(const ChartSpec& a, const ChartSpec& b) {
  if (!text::canonicallyEqual(a.title, b.title) || a.kind != b.kind || a.series != b.series) return false;
  if (a.labels.size() != b.labels.size() || a.unit.has_value() != b.unit.has_value()) return false;
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (!text::canonicallyEqual(a.labels[i], b.labels[i])) return false;
  }
  return !a.unit || text::canonicallyEqual(*a.unit, *b.unit);
}

ChartSpec ChartSpec::fromArguments(const JSON& arguments) {
  ChartSpec chart;
  if (const JSON* kind = arguments.find("kind"); kind && kind->isString()) {
    chart.kind = chart_kind::fromRawValue(*kind->string()).value_or(Kind::bar);
  }
  if (const JSON* labels = arguments.find("labels"); labels && labels->isArray()) {
    for (const JSON& label : *labels->array()) {
      if (auto n = label.number()) {
        chart.labels.push_back(numbers::formatGeneral(*n, 6));
      } else if (const std::string* s = label.string()) {
        chart.labels.push_back(*s);
      }
    }
  }
  if (const JSON* series = arguments.find("series"); series && series->isArray()) {
    for (const JSON& element : *series->array()) {
      Series s;
      if (const JSON* values = element.find("values"); values && values->isArray()) {
        for (const JSON& v : *values->array()) {
          if (auto n = v.number()) s.values.push_back(*n);
        }
      }
      if (s.values.empty()) continue;
      if (const JSON* name = element.find("name"); name && name->isString()) s.name = *name->string();
      chart.series.push_back(std::move(s));
    }
  }

  if (chart.labels.empty() || chart.series.empty()) {
    throw ToolFailure("A chart needs labels and at least one series of numbers.");
  }
  for (const Series& s : chart.series) {
    if (s.values.size() != chart.labels.size()) {
      throw ToolFailure("Each series needs one value per label (" + std::to_string(chart.labels.size()) + ").");
    }
  }
  if (chart.labels.size() > 60) throw ToolFailure("Up to 60 labels fit in a chart.");
  if (chart.kind == Kind::pie && chart.series.size() != 1) throw ToolFailure("A pie chart has one series.");

  if (const JSON* title = arguments.find("title"); title && title->isString()) chart.title = *title->string();
  if (const JSON* unit = arguments.find("unit"); unit && unit->isString()) chart.unit = *unit->string();
  return chart;
}

JSON ChartSpec::toJSON() const {
  JSON::Array labelArray;
  for (const auto& label : labels) labelArray.emplace_back(label);
  JSON::Array seriesArray;
  for (const auto& s : series) {
    JSON::Array values;
    for (double v : s.values) values.push_back(JSON::number(v));
    seriesArray.push_back(JSON::object({{"name", s.name}, {"values", JSON(std::move(values))}}));
  }
  JSON out = JSON::object({{"title", title},
                           {"kind", chart_kind::rawValue(kind)},
                           {"labels", JSON(std::move(labelArray))},
                           {"series", JSON(std::move(seriesArray))}});
  if (unit) out.set("unit", *unit);
  return out;
}

namespace {

const JSON& requireMember(const JSON& json, std::string_view key, JSON::Kind kind, std::string_view what) {
  const JSON* member = json.find(key);
  if (!member || member->kind() != kind) {
    throw JSONError(std::string(what) + " needs \"" + std::string(key) + "\" of the right type.");
  }
  return *member;
}

}  // namespace

ChartSpec ChartSpec::fromJSON(const JSON& json) {
  if (!json.isObject()) throw JSONError("A chart must be a JSON object.");
  ChartSpec chart;
  chart.title = *requireMember(json, "title", JSON::Kind::string, "A chart").string();
  auto kind = chart_kind::fromRawValue(*requireMember(json, "kind", JSON::Kind::string, "A chart").string());
  if (!kind) throw JSONError("A chart's kind must be \"bar\", \"line\" or \"pie\".");
  chart.kind = *kind;
  for (const JSON& label : *requireMember(json, "labels", JSON::Kind::array, "A chart").array()) {
    if (!label.isString()) throw JSONError("A chart's labels must be texts.");
    chart.labels.push_back(*label.string());
  }
  for (const JSON& element : *requireMember(json, "series", JSON::Kind::array, "A chart").array()) {
    if (!element.isObject()) throw JSONError("A chart series must be a JSON object.");
    Series s;
    s.name = *requireMember(element, "name", JSON::Kind::string, "A chart series").string();
    for (const JSON& v : *requireMember(element, "values", JSON::Kind::array, "A chart series").array()) {
      auto n = v.number();
      if (!n) throw JSONError("A chart series' values must be numbers.");
      s.values.push_back(*n);
    }
    chart.series.push_back(std::move(s));
  }
  if (const JSON* unit = json.find("unit"); unit && !unit->isNull()) {
    if (!unit->isString()) throw JSONError("A chart's unit must be a text.");
    chart.unit = *unit->string();
  }
  return chart;
}

std::string ShowChartTool::description() const {
  return "Show the user a bar, line or pie chart in the answer. Pass the numbers; Velmo draws it. Use it when a "
         "chart makes numbers clearer.";
}

JSON ShowChartTool::parameters() const {
  JSON seriesItem = JSON::object({
      {"type", "object"},
      {"properties", JSON::object({{"name", JSON::object({{"type", "string"}})},
                                   {"values", JSON::object({{"type", "array"},
                                                            {"items", JSON::object({{"type", "number"}})}})}})},
      {"required", JSON::array({"name", "values"})},
  });
  return JSON::object({
      {"type", "object"},
      {"properties",
       JSON::object({
           {"title", JSON::object({{"type", "string"}})},
           {"kind", JSON::object({{"type", "string"}, {"enum", JSON::array({"bar", "line", "pie"})}})},
           {"labels", JSON::object({{"type", "array"},
                                    {"items", JSON::object({{"type", "string"}})},
                                    {"description", "One per bar, point or slice."}})},
           {"series", JSON::object({{"type", "array"},
                                    {"items", seriesItem},
                                    {"description",
                                     "One or more lines or groups of bars, each with one value per label. Pie "
                                     "charts take one."}})},
           {"unit", JSON::object({{"type", "string"}, {"description", "Optional, e.g. \"%\" or \"USD\"."}})},
       })},
      {"required", JSON::array({"title", "kind", "labels", "series"})},
      {"additionalProperties", false},
  });
}

ToolResult ShowChartTool::run(const JSON& arguments, const ToolContext&) const {
  ChartSpec chart = ChartSpec::fromArguments(arguments);
  return ToolResult::ok("The " + chart_kind::rawValue(chart.kind) + " chart \u201C" + chart.title +
                        "\u201D is shown to the user. Don't repeat its numbers unless asked.");
}

}  // namespace velmo
