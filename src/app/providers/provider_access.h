// ProviderAccess: the one place that turns the chosen model provider, the
// settings and the stored keys into something that can answer: whether a
// provider is ready, a new model backend for it, and the models it offers.
// It keeps no state. Readiness and backend construction never wait: on the
// GUI thread the keys come from KeychainCache, and the plan's sign-in token is
// fetched (and refreshed when needed) by the backend on its own worker when a
// turn starts. listModels waits for the network: take a ProviderSetup on the
// GUI thread and run it on a worker.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/local_server_presets.h"
#include "core/backends.h"
#include "core/chat_completions_backend.h"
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
  // The time limits of the OpenRouter and local servers' requests.
  ChatCompletionsBackend::Limits chatLimits;
  // False while the GUI thread's keyring cache has not been read yet: a
  // missing key then means "not known yet", not "not saved".
  bool keysKnown = true;
  // The key is saved, but in a keyring that stayed locked (GUI thread).
  bool openAIKeyLocked = false;
  bool openRouterKeyLocked = false;

  ProviderSetup();
  // The keys, the settings and the sign-in as they are now. On the GUI thread
  // the keys come from KeychainCache (never a keyring call); elsewhere they
  // are read from the keyring.
  static ProviderSetup current();
  // The same, reading only what `provider` needs: no key for the local
  // server, Apple Intelligence or the plan, only its own key for the others
  // (a locked keyring is then never asked for an unrelated key).
  static ProviderSetup current(Provider provider);
};

namespace ProviderAccess {

// The providers this computer can have, in the order pickers list them.
// Apple Intelligence is not among them: a stored choice of it still reads
// back, is never ready and says what to do, but no picker offers it.
inline constexpr std::array<Provider, 4> offered = {Provider::openAI, Provider::chatGPT, Provider::openRouter,
                                                    Provider::local};
// Where a provider stands in `offered`; -1 for one that is not offered.
int offeredIndex(Provider provider);
// What a picker of a stored provider lists: the offered ones, then the
// stored one when it is not offered, so that a choice made elsewhere still
// reads back until the user picks another.
std::vector<Provider> choices(std::optional<Provider> stored = std::nullopt);
// A provider's name in such a picker; one not offered says so.
std::string choiceLabel(Provider provider);
// What to do about a stored choice of a provider that is not offered.
inline constexpr std::string_view chooseAnotherProvider = "Choose another provider in Settings → General.";

inline constexpr std::string_view openAIBaseURL = "https://api.openai.com/v1";
inline constexpr std::string_view openRouterBaseURL = "https://openrouter.ai/api/v1";
// The one tool namespace of the plan's stateless backend.
inline constexpr std::string_view planToolNamespace = "velmo";

// The provider cannot answer: its key, sign-in, model or server is missing.
// The text is the app's standard sentence for that provider.
class Failure : public std::runtime_error {
 public:
  static Failure missingKey(Provider provider);
  // The keyring has not been read yet (the first seconds after start) and
  // the provider's key is not in the environment either.
  static Failure keysNotReadYet(Provider provider);
  // The provider's key is saved in a keyring that stayed locked.
  static Failure keyringLocked(Provider provider);
  // Why the provider is not ready with this setup: its key locked away, not
  // read yet, or missing (the standard sentence).
  static Failure notReady(Provider provider, const ProviderSetup& setup);
  bool isKeyringLocked() const { return keyringLocked_; }
  Provider provider() const { return provider_; }

 private:
  Failure(Provider provider, const std::string& sentence, bool keyringLocked = false)
      : std::runtime_error(sentence), provider_(provider), keyringLocked_(keyringLocked) {}
  Provider provider_;
  bool keyringLocked_;
};

// Whether the provider can answer now. Never contacts a server and never
// waits for the keyring: until KeychainCache has read the keys, a provider
// that needs a key is ready only with a key from the environment.
bool isReady(Provider provider);
bool isReady(Provider provider, const ProviderSetup& setup);

// A new backend for the provider (nothing is cached). Throws
// Failure::missingKey when a key or the server address is missing
// (Failure::keysNotReadYet while the keyring is still being read), and the
// sign-in's own error for a plan that is signed out or not enabled. Never
// waits: the plan's backend takes its token when each turn starts.
std::shared_ptr<ModelBackend> backend(Provider provider);
std::shared_ptr<ModelBackend> backend(Provider provider, const ProviderSetup& setup, std::stop_token stop = {});

// The models the provider offers now. Throws Failure::missingKey,
// LocalServer::Failure for a local server that does not answer, the
// sign-in's error, or the client's error.
std::vector<ModelInfo> listModels(Provider provider, const ProviderSetup& setup, std::stop_token stop = {});

// The plan's backend: stateless, every tool in the namespace "velmo". Each
// turn first asks the sign-in for a token on the turn's own worker thread
// (refreshed there when needed), then streams through the Responses API.
class PlanBackend final : public ModelBackend {
 public:
  PlanBackend(std::shared_ptr<PlanSignIn> signIn, std::string baseURL, std::shared_ptr<HTTPSession> session);
  std::string_view toolNamespace() const { return planToolNamespace; }
  bool isStateful() const override { return false; }
  BackendStream streamTurn(TurnRequest request) override;

 private:
  std::shared_ptr<PlanSignIn> signIn_;
  std::string baseURL_;
  std::shared_ptr<HTTPSession> session_;
};

// Puts another ChatGPT-plan sign-in in place (nothing: the app's own again).
void useSignIn(std::shared_ptr<PlanSignIn> signIn);
std::shared_ptr<PlanSignIn> signIn();

}  // namespace ProviderAccess

// The OpenRouter key another coding agent, OpenCode, keeps on this computer.
// Its file is only ever read.
namespace OpenCodeImport {

// "opencode/auth.json" in the XDG data folder (~/.local/share by default).
std::string authFile();
// Larger files are not read.
inline constexpr std::size_t maxAuthFileBytes = 1 << 20;
// The non-empty text under "openrouter" / "key" of the file; nothing when the
// file cannot be read (also when it is not a regular file or is larger than
// maxAuthFileBytes), is not JSON or has no such key. Reads the disk: call it
// off the GUI thread.
std::optional<std::string> openRouterKey(const std::string& file = authFile());
// Reads the file again and stores its key as the app's OpenRouter key; false
// when there is no key or the keyring would not take it. Blocks on the
// keyring: call it off the GUI thread.
bool importOpenRouterKey(const std::string& file = authFile());

}  // namespace OpenCodeImport

}  // namespace velmo
