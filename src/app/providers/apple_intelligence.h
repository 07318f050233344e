// Apple's own language models. This system has neither the on-device model
// nor Private Cloud Compute, so the provider is never ready: the readiness
// test gives the sentence that tells the user why, and a backend made anyway
// fails every turn with that sentence. Nothing is ever routed elsewhere.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/backends.h"

namespace velmo {

namespace AppleIntelligence {

// An error whose description is a sentence for the user.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// The model ids: "private-cloud" selects Private Cloud Compute; every other
// text means the on-device model.
inline constexpr std::string_view onDevice = "on-device";
inline constexpr std::string_view privateCloud = "private-cloud";

// The model choices this system offers, in their fixed order.
const std::vector<ModelInfo>& models();

// Nothing when the model can answer now, else the sentence for the user.
std::optional<std::string> problem(std::string_view model);

}  // namespace AppleIntelligence

class AppleIntelligenceBackend final : public ModelBackend {
 public:
  explicit AppleIntelligenceBackend(std::string model) : model_(std::move(model)) {}
  const std::string& model() const { return model_; }

  bool isStateful() const override { return false; }
  // Fails at once (no events) with the model's readiness sentence.
  BackendStream streamTurn(TurnRequest request) override;

 private:
  std::string model_;
};

}  // namespace velmo
