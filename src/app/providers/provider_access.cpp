#include "app/providers/provider_access.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/foundation/app_settings.h"
#include "app/providers/apple_intelligence.h"
#include "app/providers/chatgpt_plan.h"
#include "core/chat_completions_backend.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/openai_client.h"
#include "core/paths.h"
#include "core/responses_backend.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "platform/user_defaults.h"

namespace velmo {

namespace {

// The plan before anyone signed in.
class SignedOut final : public PlanSignIn {
 public:
  bool isPlanUsable() const override { return false; }
  std::string accessToken(std::stop_token) override {
    throw std::runtime_error("Continue with ChatGPT in Settings to use your ChatGPT plan.");
  }
};

std::mutex signInMutex;
std::shared_ptr<PlanSignIn>& registeredSignIn() {
  static std::shared_ptr<PlanSignIn> signIn;
  return signIn;
}

std::shared_ptr<PlanSignIn> signInOf(const ProviderSetup& setup) {
  if (setup.signIn) return setup.signIn;
  return std::make_shared<SignedOut>();
}

std::string requireKey(const std::optional<std::string>& key, Provider provider, const ProviderSetup& setup) {
  if (key) return *key;
  throw ProviderAccess::Failure::notReady(provider, setup);
}

std::string requireLocalURL(const ProviderSetup& setup) {
  auto address = LocalServer::baseURL(setup.localServerURL);
  if (!address) throw ProviderAccess::Failure::missingKey(Provider::local);
  return *address;
}

std::shared_ptr<const OpenAIClient> openAIClient(std::string key, const ProviderSetup& setup) {
  return std::make_shared<const OpenAIClient>(std::move(key), setup.openAIBaseURL, setup.session);
}

// A server that refuses the connection, cannot be found or never answers at
// all is not running. One that began to answer and then went too slowly, a
// proxy in the way and every other failure are said as they are.
bool meansNotRunning(const HTTPError& error) {
  if (error.kind() == HTTPError::Kind::timedOut) return true;
  return error.kind() == HTTPError::Kind::transport &&
         (error.curlCode() == CURLE_COULDNT_CONNECT || error.curlCode() == CURLE_COULDNT_RESOLVE_HOST ||
          error.curlCode() == CURLE_OPERATION_TIMEDOUT);
}

}  // namespace

ProviderSetup::ProviderSetup()
    : openAIBaseURL(ProviderAccess::openAIBaseURL), openRouterBaseURL(ProviderAccess::openRouterBaseURL) {}

namespace {

enum class KeyNeed { none, openAI, openRouter, both };

// The plan's sign-in is asked for only where the plan is: making it reads
// the stored session from the keyring.
ProviderSetup currentSetup(KeyNeed need, bool planSignIn) {
  ProviderSetup setup;
  const bool openAI = need == KeyNeed::openAI || need == KeyNeed::both;
  const bool openRouter = need == KeyNeed::openRouter || need == KeyNeed::both;
  if (Keychain::isGUIThread()) {
    const KeychainCache& keys = KeychainCache::shared();
    if (openAI) setup.openAIKey = keys.apiKey();
    if (openRouter) setup.openRouterKey = keys.openRouterKey();
    setup.keysKnown = keys.isLoaded();
    setup.openAIKeyLocked = openAI && keys.isLocked(Keychain::Account::openAI);
    setup.openRouterKeyLocked = openRouter && keys.isLocked(Keychain::Account::openRouter);
  } else {
    if (openAI) setup.openAIKey = Keychain::apiKey();
    if (openRouter) setup.openRouterKey = Keychain::openRouterKey();
  }
  AppSettings& settings = AppSettings::shared();
  setup.appleModel = settings.appleModel();
  setup.localModel = settings.localModel();
  setup.localServerURL = settings.localServerURL();
  if (planSignIn) setup.signIn = ProviderAccess::signIn();
  return setup;
}

KeyNeed keyNeedOf(Provider provider) {
  switch (provider) {
    case Provider::openAI: return KeyNeed::openAI;
    case Provider::openRouter: return KeyNeed::openRouter;
    default: return KeyNeed::none;
  }
}

}  // namespace

ProviderSetup ProviderSetup::current() { return currentSetup(KeyNeed::both, true); }

ProviderSetup ProviderSetup::current(Provider provider) {
  return currentSetup(keyNeedOf(provider), provider == Provider::chatGPT);
}

namespace ProviderAccess {

int offeredIndex(Provider provider) {
  const auto it = std::find(offered.begin(), offered.end(), provider);
  return it == offered.end() ? -1 : int(it - offered.begin());
}

std::vector<Provider> choices(std::optional<Provider> stored) {
  std::vector<Provider> list(offered.begin(), offered.end());
  if (stored && offeredIndex(*stored) < 0) list.push_back(*stored);
  return list;
}

std::string choiceLabel(Provider provider) {
  return provider::label(provider) + (offeredIndex(provider) < 0 ? " (not on this computer)" : "");
}

Failure Failure::missingKey(Provider provider) {
  switch (provider) {
    case Provider::openAI:
      return Failure(provider, "Add your OpenAI API key in Settings → General.");
    case Provider::chatGPT:
      return Failure(provider, "Continue with ChatGPT in Settings → General to use your plan.");
    case Provider::openRouter:
      return Failure(provider, "Add your OpenRouter key in Settings → General.");
    case Provider::appleIntelligence: {
      const std::string model = UserDefaults::standard().string("appleModel").value_or("on-device");
      return Failure(provider, AppleIntelligence::problem(model).value_or("Apple Intelligence isn't available right now.") +
                                   " " + std::string(chooseAnotherProvider));
    }
    case Provider::local:
      return Failure(provider, "Choose a local model in Settings → General, and make sure the server is running.");
  }
  return Failure(provider, "");
}

Failure Failure::keysNotReadYet(Provider provider) {
  return Failure(provider, "Velmo is still reading your keys from the keyring. Try again in a moment.");
}

Failure Failure::keyringLocked(Provider provider) {
  const std::string key = provider == Provider::openRouter ? "OpenRouter key" : "OpenAI API key";
  return Failure(provider, "Your " + key + " is in the keyring, which is locked. Unlock it, then try again.", true);
}

Failure Failure::notReady(Provider provider, const ProviderSetup& setup) {
  if ((provider == Provider::openAI && !setup.openAIKey && setup.openAIKeyLocked) ||
      (provider == Provider::openRouter && !setup.openRouterKey && setup.openRouterKeyLocked))
    return keyringLocked(provider);
  const bool needsKey = provider == Provider::openAI || provider == Provider::openRouter;
  if (needsKey && !setup.keysKnown) return keysNotReadYet(provider);
  return missingKey(provider);
}

bool isReady(Provider provider) { return isReady(provider, ProviderSetup::current(provider)); }

bool isReady(Provider provider, const ProviderSetup& setup) {
  switch (provider) {
    case Provider::openAI:
      return setup.openAIKey.has_value();
    case Provider::chatGPT:
      return signInOf(setup)->isPlanUsable();
    case Provider::openRouter:
      return setup.openRouterKey.has_value();
    case Provider::appleIntelligence:
      return !AppleIntelligence::problem(setup.appleModel).has_value();
    case Provider::local:
      // The model name counts as set as stored, blanks included.
      return LocalServer::baseURL(setup.localServerURL).has_value() && !setup.localModel.empty();
  }
  return false;
}

std::shared_ptr<ModelBackend> backend(Provider provider) {
  return backend(provider, ProviderSetup::current(provider));
}

std::shared_ptr<ModelBackend> backend(Provider provider, const ProviderSetup& setup, std::stop_token stop) {
  switch (provider) {
    case Provider::openAI:
      return std::make_shared<ResponsesBackend>(openAIClient(requireKey(setup.openAIKey, provider, setup), setup), true);
    case Provider::chatGPT: {
      auto signIn = signInOf(setup);
      // Signed out or without the plan's scope: the sign-in's own error, at
      // once and without any refresh. A usable plan takes its token when a
      // turn starts, on that turn's worker.
      if (!signIn->isPlanUsable()) signIn->accessToken(std::move(stop));
      return std::make_shared<PlanBackend>(std::move(signIn), setup.openAIBaseURL, setup.session);
    }
    case Provider::openRouter:
      return std::make_shared<ChatCompletionsBackend>(requireKey(setup.openRouterKey, provider, setup),
                                                      setup.openRouterBaseURL, setup.session, setup.chatLimits);
    case Provider::appleIntelligence:
      return std::make_shared<AppleIntelligenceBackend>(setup.appleModel);
    case Provider::local:
      // No key: the backend then sends no Authorization header.
      return std::make_shared<ChatCompletionsBackend>(std::string(), requireLocalURL(setup), setup.session,
                                                      setup.chatLimits);
  }
  throw Failure::missingKey(provider);
}

std::vector<ModelInfo> listModels(Provider provider, const ProviderSetup& setup, std::stop_token stop) {
  switch (provider) {
    case Provider::openAI: {
      std::vector<ModelInfo> models;
      for (auto& id : openAIClient(requireKey(setup.openAIKey, provider, setup), setup)->listModels(std::move(stop))) {
        models.push_back(ModelInfo{id, id});
      }
      return models;
    }
    case Provider::chatGPT: {
      std::string token = signInOf(setup)->accessToken(stop);
      return openAIClient(std::move(token), setup)->listPlanModels(std::move(stop));
    }
    case Provider::openRouter:
      return ChatCompletionsBackend(requireKey(setup.openRouterKey, provider, setup), setup.openRouterBaseURL,
                                    setup.session, setup.chatLimits)
          .listModels(std::move(stop));
    case Provider::appleIntelligence:
      return AppleIntelligence::models();
    case Provider::local: {
      const std::string address = requireLocalURL(setup);
      try {
        return ChatCompletionsBackend(std::string(), address, setup.session, setup.chatLimits)
            .listModels(std::move(stop));
      } catch (const HTTPError& error) {
        if (meansNotRunning(error)) throw LocalServer::Failure::notRunning(address);
        throw;
      }
    }
  }
  throw Failure::missingKey(provider);
}

PlanBackend::PlanBackend(std::shared_ptr<PlanSignIn> signIn, std::string baseURL,
                         std::shared_ptr<HTTPSession> session)
    : signIn_(std::move(signIn)), baseURL_(std::move(baseURL)), session_(std::move(session)) {}

BackendStream PlanBackend::streamTurn(TurnRequest request) {
  return BackendStream::make([signIn = signIn_, baseURL = baseURL_, session = session_,
                              request = std::move(request)](BackendStream::Sink& sink) mutable {
    std::string token = signIn->accessToken(sink.stopToken());
    ResponsesBackend inner(std::make_shared<const OpenAIClient>(std::move(token), baseURL, session), false,
                           std::string(planToolNamespace));
    BackendStream stream = inner.streamTurn(std::move(request));
    while (auto event = stream.next(sink.stopToken())) {
      if (!sink.yield(std::move(*event))) return;
    }
  });
}

void useSignIn(std::shared_ptr<PlanSignIn> signIn) {
  std::lock_guard lock(signInMutex);
  registeredSignIn() = std::move(signIn);
}

std::shared_ptr<PlanSignIn> signIn() {
  {
    std::lock_guard lock(signInMutex);
    if (registeredSignIn()) return registeredSignIn();
  }
  return ChatGPTPlan::shared();
}

}  // namespace ProviderAccess

namespace OpenCodeImport {

std::string authFile() { return paths::appending(paths::xdgDataHome(), "opencode/auth.json"); }

std::optional<std::string> openRouterKey(const std::string& file) {
  try {
    // Another program's file: never a FIFO or device, never more than a
    // sign-in file holds.
    const JSON json = JSON::parse(file_io::readRegularFile(file, maxAuthFileBytes));
    const std::string* key = json["openrouter"]["key"].string();
    if (key && !key->empty()) return *key;
  } catch (const std::exception&) {
    // Unreadable or not JSON: nothing to import.
  }
  return std::nullopt;
}

bool importOpenRouterKey(const std::string& file) {
  auto key = openRouterKey(file);
  return key && Keychain::set(*key, Keychain::Account::openRouter).ok;
}

}  // namespace OpenCodeImport

}  // namespace velmo
