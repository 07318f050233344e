#include "app/providers/apple_intelligence.h"

#include <exception>

namespace velmo {

namespace AppleIntelligence {

const std::vector<ModelInfo>& models() {
  // Private Cloud Compute is offered only where the system has it.
  static const std::vector<ModelInfo> choices = {
      {std::string(onDevice), "On-device · private, works offline"},
  };
  return choices;
}

std::optional<std::string> problem(std::string_view model) {
  if (model == privateCloud) return "Private Cloud Compute isn't available on Linux.";
  // The system language model is never available on this computer.
  return "This computer doesn't support Apple Intelligence.";
}

}  // namespace AppleIntelligence

BackendStream AppleIntelligenceBackend::streamTurn(TurnRequest) {
  const std::string sentence =
      AppleIntelligence::problem(model_).value_or("Apple Intelligence isn't available right now.");
  return BackendStream::failed(std::make_exception_ptr(AppleIntelligence::Failure(sentence)));
}

}  // namespace velmo
