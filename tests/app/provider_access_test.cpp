#include "app/providers/provider_access.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/providers/apple_intelligence.h"
#include "app/providers/chatgpt_plan.h"
#include "core/chat_completions_backend.h"
#include "core/json.h"
#include "core/openai_client.h"
#include "core/responses_backend.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {

namespace VELMO_UNITY_ID {

using test::ReplayServer;
using test::Reply;

// The sign-in as provider access sees it, with a fixed answer.
class FixedSignIn : public PlanSignIn {
 public:
  bool usable = true;
  std::string token = "plan-token";
  std::optional<std::string> error;  // accessToken() throws this sentence
  bool isPlanUsable() const override { return usable; }
  std::string accessToken(std::stop_token) override {
    if (error) throw std::runtime_error(*error);
    return token;
  }
};

// Runs the event loop until `done` holds (at most 20 seconds).
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QTest::qWait(5);
  }
  return true;
}

// The GUI thread's cache, read again from the current store.
void reloadKeys() {
  bool reloaded = false;
  KeychainCache::shared().reload([&] { reloaded = true; });
  ASSERT_TRUE(waitFor([&] { return reloaded; }));
}

// A store that records which accounts were asked for.
class CountingStore : public SecretStore {
 public:
  std::shared_ptr<SecretStore> inner = makeMemorySecretStore();
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::optional<std::string> read(std::string_view s, std::string_view a) override {
    note(a);
    return inner->read(s, a);
  }
  bool contains(std::string_view s, std::string_view a) override {
    note(a);
    return inner->contains(s, a);
  }
  KeychainResult write(std::string_view s, std::string_view a, std::string_view b) override {
    return inner->write(s, a, b);
  }
  KeychainResult remove(std::string_view s, std::string_view a) override { return inner->remove(s, a); }

 private:
  void note(std::string_view account) {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(account);
  }
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

class ProviderAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the user's keyring; the keys come from memory and the environment.
    oldStore_ = Keychain::useStore(makeMemorySecretStore());
    unsetenv("OPENAI_API_KEY");
    unsetenv("OPENROUTER_API_KEY");
    reloadKeys();
  }
  void TearDown() override {
    Keychain::useStore(oldStore_);
    unsetenv("OPENAI_API_KEY");
    unsetenv("OPENROUTER_API_KEY");
    ProviderAccess::useSignIn(nullptr);
  }

  // A setup whose every address is the replay server.
  ProviderSetup setupOnServer() const {
    ProviderSetup setup;
    setup.openAIBaseURL = server_.baseURL() + "/v1";
    setup.openRouterBaseURL = server_.baseURL() + "/api/v1";
    setup.localServerURL = server_.baseURL() + "/v1";
    return setup;
  }

  template <class Call>
  static std::string failureText(Call call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }

  std::shared_ptr<SecretStore> oldStore_;
  ReplayServer server_;
};

TEST_F(ProviderAccessTest, ReadinessPerProvider) {
  auto usable = std::make_shared<FixedSignIn>();
  auto withoutPlanScope = std::make_shared<FixedSignIn>();
  withoutPlanScope->usable = false;

  struct Case {
    const char* name;
    Provider provider;
    std::function<void(ProviderSetup&)> change;
    bool ready;
  };
  const Case cases[] = {
      {"openAI without key", Provider::openAI, [](ProviderSetup&) {}, false},
      {"openAI with key", Provider::openAI, [](ProviderSetup& s) { s.openAIKey = "sk"; }, true},
      {"chatGPT signed out", Provider::chatGPT, [](ProviderSetup&) {}, false},
      {"chatGPT without plan scope", Provider::chatGPT, [&](ProviderSetup& s) { s.signIn = withoutPlanScope; },
       false},
      {"chatGPT with plan", Provider::chatGPT, [&](ProviderSetup& s) { s.signIn = usable; }, true},
      {"openRouter without key", Provider::openRouter, [](ProviderSetup& s) { s.openAIKey = "sk"; }, false},
      {"openRouter with key", Provider::openRouter, [](ProviderSetup& s) { s.openRouterKey = "or"; }, true},
      {"apple on-device", Provider::appleIntelligence, [](ProviderSetup& s) { s.appleModel = "on-device"; }, false},
      {"apple private cloud", Provider::appleIntelligence,
       [](ProviderSetup& s) { s.appleModel = "private-cloud"; }, false},
      {"local without model", Provider::local,
       [](ProviderSetup& s) { s.localServerURL = "http://localhost:11434/v1"; }, false},
      {"local with model", Provider::local,
       [](ProviderSetup& s) {
         s.localServerURL = "http://localhost:11434/v1";
         s.localModel = "llama3.2";
       },
       true},
      {"local with a model name of blanks", Provider::local,
       [](ProviderSetup& s) {
         s.localServerURL = "http://localhost:11434/v1";
         s.localModel = "  ";
       },
       true},
      {"local with an address in blanks", Provider::local,
       [](ProviderSetup& s) {
         s.localServerURL = " \thttp://localhost:11434/v1 ";
         s.localModel = "llama3.2";
       },
       true},
      {"local without scheme", Provider::local,
       [](ProviderSetup& s) {
         s.localServerURL = "localhost:11434";
         s.localModel = "llama3.2";
       },
       false},
      {"local, server not running (no network asked)", Provider::local,
       [](ProviderSetup& s) {
         s.localServerURL = "http://127.0.0.1:1/v1";
         s.localModel = "llama3.2";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderSetup setup;
    c.change(setup);
    EXPECT_EQ(ProviderAccess::isReady(c.provider, setup), c.ready);
  }
}

TEST_F(ProviderAccessTest, FailureSentencePerProvider) {
  const std::pair<Provider, const char*> sentences[] = {
      {Provider::openAI, "Add your OpenAI API key in Settings → General."},
      {Provider::chatGPT, "Continue with ChatGPT in Settings → General to use your plan."},
      {Provider::openRouter, "Add your OpenRouter key in Settings → General."},
      // Not offered here: a stored choice of it says what to do.
      {Provider::appleIntelligence,
       "This computer doesn't support Apple Intelligence. Choose another provider in Settings → General."},
      {Provider::local, "Choose a local model in Settings → General, and make sure the server is running."},
  };
  UserDefaults::standard().remove("appleModel");
  for (const auto& [provider, sentence] : sentences) {
    SCOPED_TRACE(provider::rawValue(provider));
    const auto failure = ProviderAccess::Failure::missingKey(provider);
    EXPECT_STREQ(failure.what(), sentence);
    EXPECT_EQ(failure.provider(), provider);
  }
  // The Apple sentence follows the stored model choice.
  UserDefaults::standard().set("appleModel", "private-cloud");
  EXPECT_STREQ(ProviderAccess::Failure::missingKey(Provider::appleIntelligence).what(),
               "Private Cloud Compute isn't available on Linux. Choose another provider in Settings → General.");
  UserDefaults::standard().remove("appleModel");

  // Building a backend without what it needs fails with the same sentences.
  ProviderSetup setup;
  setup.localServerURL = "ftp://localhost/v1";
  for (Provider p : {Provider::openAI, Provider::openRouter, Provider::local}) {
    SCOPED_TRACE(provider::rawValue(p));
    EXPECT_EQ(failureText([&] { ProviderAccess::backend(p, setup); }),
              ProviderAccess::Failure::missingKey(p).what());
    EXPECT_EQ(failureText([&] { ProviderAccess::listModels(p, setup); }),
              ProviderAccess::Failure::missingKey(p).what());
  }
  // The plan passes the sign-in's own error on.
  EXPECT_EQ(failureText([&] { ProviderAccess::backend(Provider::chatGPT, setup); }),
            "Continue with ChatGPT in Settings to use your ChatGPT plan.");
  auto noPlan = std::make_shared<FixedSignIn>();
  noPlan->usable = false;
  noPlan->error = "Plan usage isn't enabled for Velmo. Turn it on in Settings → General.";
  setup.signIn = noPlan;
  EXPECT_EQ(failureText([&] { ProviderAccess::listModels(Provider::chatGPT, setup); }), *noPlan->error);
}

TEST_F(ProviderAccessTest, CurrentSetupReadsKeychainEnvironmentAndSettings) {
  EXPECT_FALSE(ProviderAccess::isReady(Provider::openAI));
  EXPECT_FALSE(ProviderAccess::isReady(Provider::chatGPT));  // no sign-in yet

  setenv("OPENAI_API_KEY", "sk-env", 1);
  ASSERT_TRUE(ProviderAccess::isReady(Provider::openAI));
  auto first = std::dynamic_pointer_cast<ResponsesBackend>(ProviderAccess::backend(Provider::openAI));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->client()->apiKey(), "sk-env");
  EXPECT_EQ(first->client()->baseURL(), ProviderAccess::openAIBaseURL);

  // Saved through the GUI thread's cache, which writes on its worker.
  std::optional<KeychainResult> saved;
  KeychainCache::shared().set("sk-stored\n", Keychain::Account::openAI, [&](KeychainResult r) { saved = r; });
  ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
  ASSERT_TRUE(*saved);
  EXPECT_EQ(Keychain::data(Keychain::Account::openAI), "sk-stored");
  auto second = std::dynamic_pointer_cast<ResponsesBackend>(ProviderAccess::backend(Provider::openAI));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->client()->apiKey(), "sk-stored");
  EXPECT_NE(first->client(), second->client());  // nothing is cached

  setenv("OPENROUTER_API_KEY", "or-env", 1);
  auto router = std::dynamic_pointer_cast<ChatCompletionsBackend>(ProviderAccess::backend(Provider::openRouter));
  ASSERT_TRUE(router);
  EXPECT_EQ(router->apiKey(), "or-env");
  EXPECT_EQ(router->baseURL(), ProviderAccess::openRouterBaseURL);
  EXPECT_TRUE(router->isOpenRouterHost());

  AppSettings& settings = AppSettings::shared();
  const std::string oldModel = settings.localModel();
  const std::string oldURL = settings.localServerURL();
  settings.setLocalServerURL("  http://localhost:1234/v1 ");
  settings.setLocalModel("");
  EXPECT_FALSE(ProviderAccess::isReady(Provider::local));
  settings.setLocalModel("qwen");
  EXPECT_TRUE(ProviderAccess::isReady(Provider::local));
  auto local = std::dynamic_pointer_cast<ChatCompletionsBackend>(ProviderAccess::backend(Provider::local));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->baseURL(), "http://localhost:1234/v1");
  EXPECT_EQ(local->apiKey(), "");
  EXPECT_EQ(LocalServer::baseURL(), "http://localhost:1234/v1");
  EXPECT_TRUE(LocalServer::isOnThisMac());
  settings.setLocalModel(oldModel);
  settings.setLocalServerURL(oldURL);

  // Apple Intelligence: a backend is built even though it cannot answer.
  EXPECT_FALSE(ProviderAccess::isReady(Provider::appleIntelligence));
  auto apple = std::dynamic_pointer_cast<AppleIntelligenceBackend>(ProviderAccess::backend(Provider::appleIntelligence));
  ASSERT_TRUE(apple);
  EXPECT_EQ(apple->model(), settings.appleModel());

  // A registered sign-in makes the plan ready.
  auto signIn = std::make_shared<FixedSignIn>();
  ProviderAccess::useSignIn(signIn);
  EXPECT_TRUE(ProviderAccess::isReady(Provider::chatGPT));
}

TEST_F(ProviderAccessTest, LocalServerAddresses) {
  struct Case {
    const char* typed;
    std::optional<std::string> baseURL;
  };
  const Case cases[] = {
      {"http://localhost:11434/v1", "http://localhost:11434/v1"},
      {"  http://localhost:11434/v1\t", "http://localhost:11434/v1"},
      {"https://models.example.com/api/v1/", "https://models.example.com/api/v1/"},
      {"http://192.168.1.20:1234", "http://192.168.1.20:1234"},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1"},
      {"localhost:11434", std::nullopt},
      {"ftp://localhost/v1", std::nullopt},
      {"HTTP://localhost:11434/v1", std::nullopt},  // the scheme is compared exactly
      {"http://", std::nullopt},
      {"http:/localhost:11434/v1", std::nullopt},
      {"http://localhost:11434/v1\n", std::nullopt},  // line breaks are not trimmed
      {"http://local host/v1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(LocalServer::baseURL(c.typed), c.baseURL);
  }

  // Whether the address's host is this machine (ThisMachine has the full
  // table): the host as typed, read from the address.
  const ThisMachine box{"box", "127.0.1.1 box.example.com box\n", {*IPAddress::parse("192.168.1.5")}};
  struct Here {
    const char* typed;
    bool onThisComputer;
  };
  const Here places[] = {
      {"http://localhost:11434/v1", true},
      {"http://LOCALHOST:11434/v1", true},
      {"http://127.0.0.1:1234/v1", true},
      {"http://[::1]:1234/v1", true},
      {"http://192.168.1.5:1234/v1", true},
      {"http://192.168.1.20:1234/v1", false},
      {"http://other-box.local:11434/v1", false},
      {"http://Box.local:11434/v1", true},
      {"http://box:11434/v1", true},
      {" https://box.example.com/v1", true},
      {"localhost:11434", false},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.typed);
    EXPECT_EQ(LocalServer::isOnThisMac(p.typed, box), p.onThisComputer);
  }
}

TEST_F(ProviderAccessTest, LocalModelListAndAServerThatIsNotRunning) {
  server_.route("GET", "/v1/models", Reply::json(test::readTestData("chat/models.json")));
  ProviderSetup setup = setupOnServer();
  setup.localModel = "";  // not ready, yet the list works so that a model can be chosen
  const auto models = ProviderAccess::listModels(Provider::local, setup);
  const std::vector<ModelInfo> expected = {
      {"Zed/upper", "Zed/upper"}, {"alpha/model-a", "Alpha: Model A"}, {"zeta/model-b", "zeta/model-b"}};
  EXPECT_EQ(models, expected);
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), std::nullopt);

  // A running server's own error is passed on.
  server_.route("GET", "/v1/models", Reply::json(R"({"error":{"message":"model store offline"}})", 500));
  try {
    ProviderAccess::listModels(Provider::local, setup);
    ADD_FAILURE() << "no error";
  } catch (const OpenAIError& error) {
    EXPECT_EQ(error.status(), 500);
  }

  server_.stop();
  const std::string address = server_.baseURL() + "/v1";
  try {
    ProviderAccess::listModels(Provider::local, setup);
    ADD_FAILURE() << "no error";
  } catch (const LocalServer::Failure& failure) {
    EXPECT_EQ(failure.url(), address);
    EXPECT_EQ(std::string(failure.what()),
              "Nothing is answering at " + address + ". Start Ollama or LM Studio, then try again.");
  }
}

TEST_F(ProviderAccessTest, ModelListsOfTheOtherProviders) {
  server_.route("GET", "/v1/models", [](const test::RecordedRequest& request) {
    // The same path serves the API key's list and the plan's list.
    if (request.header("Authorization") == "Bearer plan-token") {
      return Reply::json(test::readTestData("models/plan_models.json"));
    }
    return Reply::json(test::readTestData("models/openai_models.json"));
  });
  server_.route("GET", "/api/v1/models", Reply::json(test::readTestData("chat/models.json")));
  ProviderSetup setup = setupOnServer();
  setup.openAIKey = "sk-test";
  setup.openRouterKey = "or-test";
  setup.signIn = std::make_shared<FixedSignIn>();

  EXPECT_EQ(ProviderAccess::listModels(Provider::openAI, setup),
            (std::vector<ModelInfo>{{"o3-mini", "o3-mini"},
                                    {"o1", "o1"},
                                    {"gpt-5", "gpt-5"},
                                    {"gpt-4o", "gpt-4o"},
                                    {"chatgpt-4o-latest", "chatgpt-4o-latest"}}));
  EXPECT_EQ(ProviderAccess::listModels(Provider::chatGPT, setup),
            (std::vector<ModelInfo>{{"gpt-5.1", "GPT-5.1"}, {"codex-mini", "codex-mini"}, {"gpt-4.1", "GPT-4.1"}}));
  EXPECT_EQ(ProviderAccess::listModels(Provider::openRouter, setup).size(), 3u);
  EXPECT_EQ(ProviderAccess::listModels(Provider::appleIntelligence, setup), AppleIntelligence::models());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer plan-token");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer or-test");
}

// Each provider's backend answers one turn from the replay server, through the
// Responses API (OpenAI, the plan) or chat/completions (OpenRouter, local).
TEST_F(ProviderAccessTest, BackendsAnswerATurn) {
  server_.route("POST", "/v1/responses", Reply::eventStream(test::readTestData("responses/text_answer.sse")));
  server_.route("POST", "/api/v1/chat/completions",
                Reply::eventStream(test::readTestData("chat/cited_answer.sse")));
  server_.route("POST", "/v1/chat/completions", Reply::eventStream(test::readTestData("chat/cited_answer.sse")));
  ProviderSetup setup = setupOnServer();
  setup.openAIKey = "sk-test";
  setup.openRouterKey = "or-test";
  setup.localModel = "llama3.2";
  setup.signIn = std::make_shared<FixedSignIn>();

  struct Case {
    Provider provider;
    bool stateful;
    const char* path;
    std::optional<std::string> authorization;
    const char* answer;
  };
  const Case cases[] = {
      {Provider::openAI, true, "/v1/responses", "Bearer sk-test", "The bridge opened in 1937 — über schön 🙂."},
      {Provider::chatGPT, false, "/v1/responses", "Bearer plan-token", "The bridge opened in 1937 — über schön 🙂."},
      {Provider::openRouter, false, "/api/v1/chat/completions", "Bearer or-test", "The bridge opened in 1937."},
      {Provider::local, false, "/v1/chat/completions", std::nullopt, "The bridge opened in 1937."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(provider::rawValue(c.provider));
    const std::size_t before = server_.requestCount();
    auto backend = ProviderAccess::backend(c.provider, setup);
    EXPECT_EQ(backend->isStateful(), c.stateful);

    TurnRequest request;
    request.model = "some-model";
    request.instructions = "Be brief.";
    request.state.transcript.push_back(TranscriptItem::user("When did the bridge open?"));
    BackendStream stream = backend->streamTurn(request);
    std::string text;
    bool finished = false;
    while (auto event = stream.next()) {
      if (auto* delta = event->as<BackendEvent::TextDelta>()) text += delta->text;
      if (event->as<BackendEvent::Finished>()) finished = true;
    }
    EXPECT_EQ(text, c.answer);
    EXPECT_TRUE(finished);

    ASSERT_EQ(server_.requestCount(), before + 1);
    const auto sent = server_.requests().back();
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.header("Authorization"), c.authorization);
  }

  // The plan's backend is stateless and keeps every tool in one namespace.
  auto plan = std::dynamic_pointer_cast<ProviderAccess::PlanBackend>(ProviderAccess::backend(Provider::chatGPT, setup));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->toolNamespace(), "velmo");
  auto api = std::dynamic_pointer_cast<ResponsesBackend>(ProviderAccess::backend(Provider::openAI, setup));
  ASSERT_TRUE(api);
  EXPECT_EQ(api->toolNamespace(), std::nullopt);

  // Apple Intelligence: the backend is built and fails its turn with the sentence.
  auto apple = ProviderAccess::backend(Provider::appleIntelligence, setup);
  BackendStream stream = apple->streamTurn(TurnRequest{});
  EXPECT_EQ(failureText([&] { stream.next(); }), "This computer doesn't support Apple Intelligence.");
}

// Readiness reads only the key of the provider asked about: a check of the
// local server never touches the keyring (a locked one would ask for its
// password). Off the GUI thread the keys come from the keyring itself.
TEST_F(ProviderAccessTest, ReadinessReadsOnlyTheKeyItNeeds) {
  const std::pair<Provider, std::vector<std::string>> cases[] = {
      {Provider::openAI, {"openai-api-key"}},       {Provider::openRouter, {"openrouter-api-key"}},
      {Provider::chatGPT, {}},                      {Provider::appleIntelligence, {}},
      {Provider::local, {}},
  };
  AppSettings::shared();  // made here, on the GUI thread
  // The plan reads its own stored session once, when it is made; after that
  // its readiness reads nothing from the keyring.
  auto plan = ChatGPTPlan::shared();
  ASSERT_TRUE(waitFor([&] { return plan->isLoaded(); }));
  for (const auto& [provider, expected] : cases) {
    SCOPED_TRACE(provider::rawValue(provider));
    auto store = std::make_shared<CountingStore>();
    Keychain::useStore(store);
    std::thread worker([provider = provider] { ProviderAccess::isReady(provider); });
    worker.join();
    EXPECT_EQ(store->asked(), expected);
  }
}

// On the GUI thread readiness and backends come from the cache: no keyring
// call at all, and a key saved elsewhere counts once the cache has read it.
TEST_F(ProviderAccessTest, TheGUIThreadReadsKeysFromTheCache) {
  auto store = std::make_shared<CountingStore>();
  Keychain::useStore(store);
  reloadKeys();
  const std::size_t readsByTheCache = store->asked().size();
  ASSERT_TRUE(store->inner->write(Keychain::service, "openai-api-key", "sk-elsewhere"));
  EXPECT_FALSE(ProviderAccess::isReady(Provider::openAI)) << "not read yet";
  EXPECT_THROW(ProviderAccess::backend(Provider::openAI), ProviderAccess::Failure);
  EXPECT_EQ(store->asked().size(), readsByTheCache) << "the GUI thread asked the keyring";
  reloadKeys();
  EXPECT_TRUE(ProviderAccess::isReady(Provider::openAI));
  auto backend = std::dynamic_pointer_cast<ResponsesBackend>(ProviderAccess::backend(Provider::openAI));
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->client()->apiKey(), "sk-elsewhere");
}

// Before the keyring is read, a missing key is not yet known to be missing:
// the backend says so instead of asking the user to add a key.
TEST_F(ProviderAccessTest, KeysNotReadYet) {
  ProviderSetup setup;
  setup.keysKnown = false;
  EXPECT_FALSE(ProviderAccess::isReady(Provider::openAI, setup));
  for (Provider p : {Provider::openAI, Provider::openRouter}) {
    SCOPED_TRACE(provider::rawValue(p));
    EXPECT_EQ(failureText([&] { ProviderAccess::backend(p, setup); }),
              "Velmo is still reading your keys from the keyring. Try again in a moment.");
  }
  setup.openAIKey = "sk-env";  // a key from the environment is known at once
  EXPECT_TRUE(ProviderAccess::isReady(Provider::openAI, setup));
  EXPECT_NO_THROW(ProviderAccess::backend(Provider::openAI, setup));
}

// Building the plan's backend never waits for the sign-in: the token (and a
// refresh) is taken on the turn's own worker thread when the turn starts.
TEST_F(ProviderAccessTest, ThePlanTokenIsTakenOffTheCallersThread) {
  server_.route("POST", "/v1/responses", Reply::eventStream(test::readTestData("responses/text_answer.sse")));
  class RecordingSignIn : public PlanSignIn {
   public:
    bool isPlanUsable() const override { return true; }
    std::string accessToken(std::stop_token) override {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
      return "fresh-token";
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  };
  auto signIn = std::make_shared<RecordingSignIn>();
  ProviderSetup setup = setupOnServer();
  setup.signIn = signIn;
  auto backend = ProviderAccess::backend(Provider::chatGPT, setup);
  EXPECT_TRUE(signIn->threads.empty()) << "the token was taken while building the backend";

  TurnRequest request;
  request.state.transcript.push_back(TranscriptItem::user("Hi"));
  BackendStream stream = backend->streamTurn(request);
  while (stream.next()) {
  }
  ASSERT_EQ(signIn->threads.size(), 1u);
  EXPECT_NE(signIn->threads[0], std::this_thread::get_id());
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer fresh-token");

  // A sign-in error still ends the turn with the sign-in's own sentence.
  auto failing = std::make_shared<FixedSignIn>();
  failing->error = "Your ChatGPT session ended. Continue with ChatGPT again.";
  setup.signIn = failing;
  BackendStream failed = ProviderAccess::backend(Provider::chatGPT, setup)->streamTurn(request);
  EXPECT_EQ(failureText([&] {
              while (failed.next()) {
              }
            }),
            *failing->error);
}

TEST_F(ProviderAccessTest, OpenCodeKeyImport) {
  const std::string dir = testing::testHome() + "/opencode-files";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"key", R"({"openrouter":{"type":"api","key":"sk-or-v1-abc"},"anthropic":{"key":"x"}})", "sk-or-v1-abc"},
      {"empty key", R"({"openrouter":{"type":"api","key":""}})", std::nullopt},
      {"key of another kind", R"({"openrouter":{"key":42}})", std::nullopt},
      {"no openrouter", R"({"openai":{"key":"sk"}})", std::nullopt},
      {"not JSON", "openrouter=sk", std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir + "/auth-" + std::to_string(n++) + ".json";
    if (c.content) std::ofstream(file) << *c.content;
    EXPECT_EQ(OpenCodeImport::openRouterKey(file), c.key);
    Keychain::remove(Keychain::Account::openRouter);
    EXPECT_EQ(OpenCodeImport::importOpenRouterKey(file), c.key.has_value());
    EXPECT_EQ(Keychain::data(Keychain::Account::openRouter), c.key);
  }
  EXPECT_EQ(OpenCodeImport::authFile(), testing::testHome() + "/data/opencode/auth.json");
}

// What may sit at OpenCode's path instead of its small file: none of it is
// read, and none of it keeps the reader waiting.
TEST_F(ProviderAccessTest, OpenCodeFilesThatAreNotSmallRegularFilesAreNotRead) {
  const std::string dir = testing::testHome() + "/opencode-odd";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string keyJSON = R"({"openrouter":{"key":"sk-or-v1-abc"}})";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      // No writer ever opens it: a blocking open would wait for ever.
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"larger than the bound",
       [&](const std::string& path) {
         std::ofstream(path) << keyJSON << std::string(OpenCodeImport::maxAuthFileBytes, ' ');
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/auth-" + std::to_string(n++) + ".json";
    c.make(path);
    auto read = std::async(std::launch::async, [path] { return OpenCodeImport::openRouterKey(path); });
    const bool returned = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) {
      // Free the stuck reader, so the test ends and says what went wrong.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    ASSERT_TRUE(returned) << "the read of a " << c.name << " did not return";
    EXPECT_EQ(read.get(), std::nullopt);
  }
  // Just under the bound is still read.
  const std::string path = dir + "/auth-fits.json";
  std::ofstream(path) << keyJSON << std::string(OpenCodeImport::maxAuthFileBytes - keyJSON.size(), ' ');
  EXPECT_EQ(OpenCodeImport::openRouterKey(path), "sk-or-v1-abc");
}

}  // namespace

}  // namespace velmo
