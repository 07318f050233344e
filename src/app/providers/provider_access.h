// ProviderAccess: the one place that turns the chosen model provider, the
// settings and the stored keys into something that can answer: whether a
// provider is ready, a new model backend for it, and the models it offers.
// It keeps no state. The operations that wait (a sign-in token, the network)
// block their thread; take a ProviderSetup on the main thread and run them
// on a worker.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/providers/local_server_presets.h"
#include "core/backends.h"
#include "core/http.h"

namespace velmo {

// Nothing answered at the local server's address.
class LocalServer::Failure : public std::runtime_error {
 public:
  static Failure notRunning(std::string url) { return Failure(std::move(url)); }
  // The address that did not answer.
  const std::string& url() const { return url_; }

 private:
  explicit Failure(std::string url)
      : std::runtime_error("Nothing is answering at " + url + ". Start Ollama or LM Studio, then try again."),
        url_(std::move(url)) {}
  std::string url_;
};

// What the ChatGPT-plan sign-in gives provider access: the app's own
// ChatGPTPlan, unless another one is put in place with
// ProviderAccess::useSignIn.
class PlanSignIn {
 public:
  virtual ~PlanSignIn() = default;
  // A session exists and its scopes contain "chatgpt.tokens.use.direct".
  virtual bool isPlanUsable() const = 0;
  // Someone is signed in, whether or not the plan may be used.
  virtual bool hasSession() const { return isPlanUsable(); }
  // An access token that stays valid for a while, refreshed when needed;
  // throws the sign-in's own error (not signed in, plan not enabled, ...).
  virtual std::string accessToken(std::stop_token stop) = 0;
};

// Everything the operations read, taken at one moment.
struct ProviderSetup {
  std::optional<std::string> openAIKey;      // Keychain::apiKey()
  std::optional<std::string> openRouterKey;  // Keychain::openRouterKey()
  std::string appleModel = "on-device";      // AppSettings::appleModel
  std::string localModel;                    // AppSettings::localModel
  std::string localServerURL;                // AppSettings::localServerURL, as typed
  std::shared_ptr<PlanSignIn> signIn;        // nothing: signed out
  std::shared_ptr<HTTPSession> session = HTTPSession::shared();
  std::string openAIBaseURL;
  std::string openRouterBaseURL;

  ProviderSetup();
  // The keys, the settings and the sign-in as they are now; main thread.
  static ProviderSetup current();
};

namespace ProviderAccess {

inline constexpr std::string_view openAIBaseURL = "https://api.openai.com/v1";
inline constexpr std::string_view openRouterBaseURL = "https://openrouter.ai/api/v1";
// The one tool namespace of the plan's stateless backend.
inline constexpr std::string_view planToolNamespace = "velmo";

// The provider cannot answer: its key, sign-in, model or server is missing.
// The text is the app's standard sentence for that provider.
class Failure : public std::runtime_error {
 public:
  static Failure missingKey(Provider provider);
  Provider provider() const { return provider_; }

 private:
  Failure(Provider provider, const std::string& sentence) : std::runtime_error(sentence), provider_(provider) {}
  Provider provider_;
};

// Whether the provider can answer now. Never contacts a server.
bool isReady(Provider provider);
bool isReady(Provider provider, const ProviderSetup& setup);

// A new backend for the provider (nothing is cached). Throws
// Failure::missingKey when a key or the server address is missing, and the
// sign-in's own error for the ChatGPT plan. Waits only for the plan's token.
std::shared_ptr<ModelBackend> backend(Provider provider);
std::shared_ptr<ModelBackend> backend(Provider provider, const ProviderSetup& setup, std::stop_token stop = {});

// The models the provider offers now. Throws Failure::missingKey,
// LocalServer::Failure for a local server that does not answer, the
// sign-in's error, or the client's error.
std::vector<ModelInfo> listModels(Provider provider, const ProviderSetup& setup, std::stop_token stop = {});

// Puts another ChatGPT-plan sign-in in place (nothing: the app's own again).
void useSignIn(std::shared_ptr<PlanSignIn> signIn);
std::shared_ptr<PlanSignIn> signIn();

}  // namespace ProviderAccess

// The OpenRouter key another coding agent, OpenCode, keeps on this computer.
// Its file is only ever read.
namespace OpenCodeImport {

// "opencode/auth.json" in the XDG data folder (~/.local/share by default).
std::string authFile();
// The non-empty text under "openrouter" / "key" of the file; nothing when the
// file cannot be read, is not JSON or has no such key.
std::optional<std::string> openRouterKey(const std::string& file = authFile());
// Reads the file again and stores its key as the app's OpenRouter key; false
// when there is no key or the keyring would not take it.
bool importOpenRouterKey(const std::string& file = authFile());

}  // namespace OpenCodeImport

}  // namespace velmo
