// ResponsesBackend: the model backend that runs a turn through the OpenAI
// Responses API, stateful (the server keeps each response; API key) or
// stateless with all function tools inside one namespace (ChatGPT plan).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/backends.h"
#include "core/json.h"
#include "core/openai_client.h"

namespace velmo {

class ResponsesBackend : public ModelBackend {
 public:
  static constexpr std::string_view namespaceDescription =
      "Tools that work with files and the shell on the user's computer.";

  ResponsesBackend(std::shared_ptr<const OpenAIClient> client, bool stateful,
                   std::optional<std::string> toolNamespace = std::nullopt);

  const std::shared_ptr<const OpenAIClient>& client() const { return client_; }
  const std::optional<std::string>& toolNamespace() const { return toolNamespace_; }

  bool isStateful() const override { return stateful_; }
  BackendStream streamTurn(TurnRequest request) override;

  // The Responses request of one turn: the items the server does not hold
  // yet, the tool list and the store flag.
  ResponsesRequest responsesRequest(const TurnRequest& request) const;

  // One transcript item as a Responses input item.
  static JSON inputItem(const TranscriptItem& item, const std::optional<std::string>& ns);
  // A tool name as the model sent it without the namespace in front
  // ("<ns>.", "<ns>__" or "<ns>/").
  static std::string plainName(std::string_view name, const std::optional<std::string>& ns);

 private:
  std::shared_ptr<const OpenAIClient> client_;
  bool stateful_;
  std::optional<std::string> toolNamespace_;
};

}  // namespace velmo
