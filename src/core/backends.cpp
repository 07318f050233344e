#include "core/backends.h"

#include <cmath>

#include "core/text.h"

namespace velmo {

namespace provider {

std::optional<Provider> fromRawValue(std::string_view raw) {
  for (Provider p : allCases) {
    if (rawValue(p) == raw) return p;
  }
  return std::nullopt;
}

std::string rawValue(Provider p) {
  switch (p) {
    case Provider::openAI: return "openAI";
    case Provider::chatGPT: return "chatGPT";
    case Provider::openRouter: return "openRouter";
    case Provider::appleIntelligence: return "appleIntelligence";
    case Provider::local: return "local";
  }
  return {};
}

std::string label(Provider p) {
  switch (p) {
    case Provider::openAI: return "OpenAI API key";
    case Provider::chatGPT: return "ChatGPT plan";
    case Provider::openRouter: return "OpenRouter";
    case Provider::appleIntelligence: return "Apple Intelligence";
    case Provider::local: return "Local";
  }
  return {};
}

bool hasAbilities(Provider p) { return p != Provider::appleIntelligence; }

bool supportsWebSearch(Provider p) { return p != Provider::appleIntelligence && p != Provider::local; }

JSON toJSON(Provider p) { return JSON(rawValue(p)); }

Provider fromJSON(const JSON& json) {
  if (const auto* s = json.string()) {
    if (auto p = fromRawValue(*s)) return *p;
    throw JSONError("Cannot initialize Provider from invalid String value " + *s);
  }
  throw JSONError("Expected to decode Provider but found another kind of value.");
}

const char* keyVariable(Provider p) {
  switch (p) {
    case Provider::openAI: return "OPENAI_API_KEY";
    case Provider::openRouter: return "OPENROUTER_API_KEY";
    default: return nullptr;
  }
}

}  // namespace provider

namespace {

// A count that is a number; counts that are not finite or don't fit 64 bits
// are treated as missing rather than converted.
std::optional<std::int64_t> count(const JSON& usage, std::string_view key) {
  const JSON* member = usage.find(key);
  if (!member || !member->isNumber()) return std::nullopt;
  return member->intValue();
}

}  // namespace

std::optional<TokenUsage> TokenUsage::fromJSON(const JSON* usage) {
  if (!usage) return std::nullopt;
  auto input = count(*usage, "input_tokens");
  if (!input) input = count(*usage, "prompt_tokens");
  auto output = count(*usage, "output_tokens");
  if (!output) output = count(*usage, "completion_tokens");
  if (!input && !output) return std::nullopt;
  TokenUsage result{input.value_or(0), output.value_or(0), std::nullopt};
  if (const JSON* cost = usage->find("cost")) result.cost = cost->number();
  return result;
}

bool operator==(const TranscriptItem& a, const TranscriptItem& b) {
  if (a.value.index() != b.value.index()) return false;
  auto eq = [](const std::string& x, const std::string& y) { return text::canonicallyEqual(x, y); };
  return std::visit(
      [&](const auto& x) -> bool {
        using Case = std::decay_t<decltype(x)>;
        const Case& y = std::get<Case>(b.value);
        if constexpr (std::is_same_v<Case, TranscriptItem::User>) {
          if (!eq(x.text, y.text) || x.imageDataURLs.size() != y.imageDataURLs.size()) return false;
          for (std::size_t i = 0; i < x.imageDataURLs.size(); ++i) {
            if (x.imageDataURLs[i] != y.imageDataURLs[i]) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<Case, TranscriptItem::Assistant>) {
          return eq(x.text, y.text);
        } else if constexpr (std::is_same_v<Case, TranscriptItem::ToolCall>) {
          return eq(x.id, y.id) && eq(x.name, y.name) && eq(x.arguments, y.arguments);
        } else {
          return eq(x.id, y.id) && eq(x.output, y.output);
        }
      },
      a.value);
}

bool operator==(const ModelInfo& a, const ModelInfo& b) {
  return text::canonicallyEqual(a.id, b.id) && text::canonicallyEqual(a.name, b.name);
}

}  // namespace velmo
