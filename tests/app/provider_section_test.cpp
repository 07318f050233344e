#include "app/providers/provider_section.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/small_views.h"
#include "app/providers/key_row.h"
#include "app/providers/model_browser.h"
#include "auth_server.h"
#include "core/paths.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "proxy_server.h"
#include "qt/settings_kit.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using test::ProxyServer;
using test::ReplayServer;
using test::Reply;

constexpr auto kWait = 20000;

class ProviderSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    oldStore_ = Keychain::useStore(makeMemorySecretStore());
    testing::reloadKeys();
    plan_ = testing::makePlan(std::nullopt);
    AppSettings& s = AppSettings::shared();
    s.setProvider(Provider::openAI);
    s.setOpenAIModel("");
    s.setOpenRouterModel("");
    s.setLocalModel("");
    s.setLocalServerURL(server_.baseURL() + "/v1");
    s.setReasoningEffort("auto");
    server_.route("GET", "/v1/models", Reply::json(test::readTestData("chat/models.json")));
    server_.route("GET", "/api/v1/models", Reply::json(test::readTestData("chat/models.json")));
    fs::remove(OpenCodeImport::authFile());
  }
  void TearDown() override {
    Keychain::useStore(oldStore_);
    testing::reloadKeys();
    fs::remove(OpenCodeImport::authFile());
  }

  // A section whose providers all answer at the replay server.
  std::unique_ptr<ProviderSection> makeSection(std::shared_ptr<ChatGPTPlan> plan = nullptr) {
    auto section = std::make_unique<ProviderSection>(&AppSettings::shared(), plan ? plan : plan_);
    const std::string base = server_.baseURL();
    section->setSetupAdjuster([base](ProviderSetup& setup) {
      setup.openAIBaseURL = base + "/v1";
      setup.openRouterBaseURL = base + "/api/v1";
    });
    return section;
  }

  static void waitForLoads(ProviderSection& section) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section.isLoading(); }, kWait));
  }

  std::shared_ptr<SecretStore> oldStore_;
  std::shared_ptr<ChatGPTPlan> plan_;
  ReplayServer server_;
};

TEST_F(ProviderSectionTest, CheckConnectionAtALocalServerCountsItsModelsAndFillsAnEmptyModel) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::local);
  auto section = makeSection();
  // Listing is how a model is found: no model name is needed to check.
  ASSERT_TRUE(section->canListModels());
  EXPECT_TRUE(section->checkButton()->isEnabled());
  EXPECT_TRUE(section->browseButton()->isEnabled());

  section->checkButton()->click();
  EXPECT_TRUE(section->isLoading());
  EXPECT_EQ(section->checkButton()->text(), QStringLiteral("Checking…"));
  EXPECT_FALSE(section->checkButton()->isEnabled());
  waitForLoads(*section);
  EXPECT_EQ(section->status(), QStringLiteral("Connected · 3 models"));
  EXPECT_EQ(section->statusLabel()->text(), QStringLiteral("Connected · 3 models"));
  EXPECT_EQ(s.localModel(), "Zed/upper");
  EXPECT_EQ(section->modelField()->text(), QStringLiteral("Zed/upper"));
  EXPECT_EQ(section->models().size(), 3u);
  EXPECT_EQ(section->checkButton()->text(), QStringLiteral("Check Connection"));

  // A model the server doesn't list is kept, and named.
  s.setLocalModel("llama3.2");
  section->loadModels();
  waitForLoads(*section);
  EXPECT_EQ(section->status(), QStringLiteral("Connected · llama3.2 isn't in the list; choose another"));
  EXPECT_EQ(s.localModel(), "llama3.2");
}

TEST_F(ProviderSectionTest, ALocalServerThatDoesNotAnswerSaysSo) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::local);
  auto section = makeSection();
  section->loadModels();
  waitForLoads(*section);
  ASSERT_EQ(section->models().size(), 3u);

  server_.stop();
  section->loadModels();
  waitForLoads(*section);
  const std::string address = server_.baseURL() + "/v1";
  EXPECT_EQ(section->status(), QString::fromStdString("Nothing is answering at " + address +
                                                      ". Start Ollama or LM Studio, then try again."));
  // The list loaded before stays.
  EXPECT_EQ(section->models().size(), 3u);
}

// Check Connection says what happened: a local server with nothing to
// choose, a web page where the list was due, a list that trickles, a proxy
// that wants a password; and a local server is asked directly, whatever
// proxy the environment names.
TEST_F(ProviderSectionTest, CheckConnectionSaysWhatHappened) {
  AppSettings& s = AppSettings::shared();
  ProxyServer passing;
  ProxyServer asking(ProxyServer::Mode::wantPassword);
  Reply trickle = Reply::json(test::readTestData("chat/models.json"));
  trickle.framing = Reply::Framing::chunked;
  trickle.pieceSize = 1;
  trickle.pieceDelay = std::chrono::milliseconds(20);
  struct Case {
    const char* name;
    Provider provider;
    Reply list;
    std::map<std::string, std::string> environment;
    std::string status;
  };
  const Case cases[] = {
      {"a local server without models", Provider::local, Reply::json(R"({"object":"list","data":[]})"), {},
       std::string(ProviderSection::noLocalModels)},
      {"a web page instead of the list", Provider::local,
       Reply::bytes("<!DOCTYPE html><html><body>Sign in to continue</body></html>", "text/html"), {},
       std::string(http_sentences::webPage)},
      {"a list that trickles", Provider::local, trickle, {}, std::string(http_sentences::tooSlow)},
      {"a proxy in the environment", Provider::local, Reply::json(test::readTestData("chat/models.json")),
       {{"http_proxy", passing.address()}, {"all_proxy", passing.address()}}, "Connected · 3 models"},
      {"a proxy that wants a password", Provider::openAI, Reply::json(R"({"data":[{"id":"gpt-5"}]})"),
       {{"http_proxy", asking.address()}}, std::string(http_sentences::proxyPassword)},
  };
  testing::storeKey("sk-test", Keychain::Account::openAI);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayServer server;
    server.route("GET", "/v1/models", c.list);
    s.setProvider(c.provider);
    s.setLocalServerURL(server.baseURL() + "/v1");
    s.setLocalModel("");
    s.setOpenAIModel("");
    auto section = std::make_unique<ProviderSection>(&AppSettings::shared(), plan_);
    section->setSetupAdjuster([](ProviderSetup& setup) {
      // Not this computer: only a proxy reaches it.
      setup.openAIBaseURL = "http://api.example.test/v1";
      // A list slower than 1000 bytes a second is given up after a second.
      setup.chatLimits.models = std::chrono::seconds(1);
      setup.chatLimits.modelsSpeed = 1000;
    });
    ProxyServer::Environment environment(c.environment);
    section->checkButton()->click();
    waitForLoads(*section);
    EXPECT_EQ(section->status(), QString::fromStdString(c.status));
    EXPECT_EQ(section->statusLabel()->text(), QString::fromStdString(c.status));
    // As wide as the settings page shows it, every sentence fits its two
    // lines, light and dark.
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
      const QString name = QStringLiteral("provider-status-%1-%2.png")
                               .arg(&c - cases)
                               .arg(appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
      testing::shoot(*section, QSize(618, section->sizeHint().height()), appearance, name);
      const QStringList lines = section->statusLabel()->shownLines(section->statusLabel()->width());
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_LE(lines.size(), 2);
      // Nothing left out: the lines hold the sentence's every letter.
      const auto letters = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
      EXPECT_EQ(letters(lines.join(QString())), letters(QString::fromStdString(c.status)));
    }
  }
  EXPECT_TRUE(passing.requestLines().empty());
  EXPECT_EQ(asking.requestLines(), std::vector<std::string>{"GET http://api.example.test/v1/models HTTP/1.1"});
  testing::removeKey(Keychain::Account::openAI);
}

TEST_F(ProviderSectionTest, ALateResultOfAProviderTheUserLeftIsDropped) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::local);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a late failure" : "a late list");
    Reply slow = fails ? Reply::json(R"({"error":{"message":"model store offline"}})", 500)
                       : Reply::json(test::readTestData("chat/models.json"));
    slow.headDelay = std::chrono::milliseconds(800);
    server_.route("GET", "/v1/models", slow);
    s.setProvider(Provider::local);
    auto section = makeSection();
    section->checkButton()->click();
    ASSERT_TRUE(section->isLoading());
    s.setProvider(Provider::openRouter);
    EXPECT_TRUE(section->models().empty());
    int finished = 0;
    QObject::connect(section.get(), &ProviderSection::loadFinished, [&] { ++finished; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, kWait));
    EXPECT_FALSE(section->isLoading());
    EXPECT_TRUE(section->models().empty());
    EXPECT_FALSE(section->status());
    EXPECT_EQ(s.localModel(), "");
    EXPECT_EQ(s.openRouterModel(), "");
  }
}

TEST_F(ProviderSectionTest, ASectionThatGoesAwayEndsItsLoadsAndItsBrowser) {
  AppSettings::shared().setProvider(Provider::local);
  Reply stalled = Reply::json(test::readTestData("chat/models.json"));
  stalled.headDelay = std::chrono::seconds(30);
  server_.route("GET", "/v1/models", stalled);
  auto section = makeSection();
  section->show();
  section->browse();
  section->loadModels();
  ASSERT_NE(section->modelBrowser(), nullptr);
  ASSERT_TRUE(server_.requestCount() >= 1 || QTest::qWaitFor([&] { return server_.requestCount() >= 1; }, kWait));
  // The loads are stopped and joined; nothing arrives afterwards.
  section.reset();
  QCoreApplication::processEvents();
  EXPECT_TRUE(server_.waitForClientCloses(1, std::chrono::seconds(20)));
}

TEST_F(ProviderSectionTest, SwitchingProvidersClearsTheListAndStatus) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::local);
  auto section = makeSection();
  section->loadModels();
  waitForLoads(*section);
  ASSERT_TRUE(section->status());
  section->providerPicker()->setFocus();
  QTest::keyClick(section->providerPicker(), Qt::Key_Left);  // to OpenRouter
  EXPECT_EQ(s.provider(), Provider::openRouter);
  EXPECT_TRUE(section->models().empty());
  EXPECT_FALSE(section->status());
  // Switching back does not load again, and finds the local server as it was:
  // a provider's own address, model and key stay while another is chosen.
  const std::string url = s.localServerURL(), model = s.localModel();
  s.setProvider(Provider::local);
  EXPECT_EQ(s.localServerURL(), url);
  EXPECT_EQ(s.localModel(), model);
  EXPECT_FALSE(section->isLoading());
  EXPECT_TRUE(section->models().empty());
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ProviderSectionTest, StatusForms) {
  const std::vector<ModelInfo> three = {{"a", "a"}, {"b", "B"}, {"gpt-5", "gpt-5"}};
  struct Case {
    const char* name;
    std::vector<ModelInfo> list;
    Provider provider;
    const char* model;
    const char* status;
  };
  const Case cases[] = {
      {"listed", three, Provider::openAI, "gpt-5", "Connected · 3 models"},
      {"not listed", three, Provider::openAI, "gpt-4", "Connected · gpt-4 isn't in the list; choose another"},
      {"matched exactly", three, Provider::openAI, "GPT-5", "Connected · GPT-5 isn't in the list; choose another"},
      {"OpenRouter's router", three, Provider::openRouter, "openrouter/auto", "Connected · 3 models"},
      {"OpenRouter's router, empty list", {}, Provider::openRouter, "openrouter/auto", "Connected · 0 models"},
      {"the router elsewhere", three, Provider::local, "openrouter/auto",
       "Connected · openrouter/auto isn't in the list; choose another"},
      {"a local server without models", {}, Provider::local, "", ProviderSection::noLocalModels.data()},
      {"a local server without models, a model named", {}, Provider::local, "llama3.2",
       ProviderSection::noLocalModels.data()},
      {"a provider without models", {}, Provider::openAI, "gpt-5", "Connected · the provider lists no models"},
      {"no model chosen", three, Provider::openAI, "", "Connected · 3 models; choose one"},
      {"one model: still 'models'",
       {{"on-device", "On-device"}},
       Provider::appleIntelligence,
       "on-device",
       "Connected · 1 models"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProviderSection::connectedStatus(c.list, c.provider, c.model), QString::fromUtf8(c.status));
  }
}

TEST_F(ProviderSectionTest, OpenRouterWithItsRouterCountsTheModels) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::openRouter);
  s.setOpenRouterModel("openrouter/auto");
  testing::storeKey("sk-or-test", Keychain::Account::openRouter);
  auto section = makeSection();
  ASSERT_TRUE(section->canListModels());
  section->loadModels();
  waitForLoads(*section);
  EXPECT_EQ(section->status(), QStringLiteral("Connected · 3 models"));
  EXPECT_EQ(s.openRouterModel(), "openrouter/auto");
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer sk-or-test");
}

TEST_F(ProviderSectionTest, WithoutAKeyNothingCanBeListed) {
  auto section = makeSection();
  EXPECT_FALSE(section->canListModels());
  EXPECT_FALSE(section->checkButton()->isEnabled());
  EXPECT_FALSE(section->browseButton()->isEnabled());
  // A key from the environment makes the provider ready, but no key shows as saved.
  setenv("OPENAI_API_KEY", "sk-env", 1);
  testing::reloadKeys();
  EXPECT_TRUE(section->canListModels());
  EXPECT_TRUE(section->checkButton()->isEnabled());
  ASSERT_NE(section->keyRow(), nullptr);
  EXPECT_FALSE(section->keyRow()->isSaved());
  EXPECT_TRUE(section->keyRow()->field()->isVisibleTo(section.get()));
  unsetenv("OPENAI_API_KEY");
  testing::reloadKeys();
}

TEST_F(ProviderSectionTest, BrowsingWithoutAListLoadsOneAndChoosesAModel) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::local);
  s.setLocalModel("alpha/model-a");
  Reply slow = Reply::json(test::readTestData("chat/models.json"));
  slow.headDelay = std::chrono::milliseconds(300);
  server_.route("GET", "/v1/models", slow);
  auto section = makeSection();
  section->resize(560, 400);
  section->show();
  section->browseButton()->click();
  ModelBrowser* browser = section->modelBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->isVisible());
  EXPECT_EQ(browser->content(), ModelBrowser::Content::progress);
  ASSERT_TRUE(QTest::qWaitFor([&] { return browser->content() == ModelBrowser::Content::list; }, kWait));
  EXPECT_EQ(browser->searchField()->placeholderText(), QStringLiteral("Search 3 models"));
  ASSERT_EQ(browser->list()->count(), 3);
  // The current model carries the check mark.
  EXPECT_TRUE(browser->list()->item(1)->data(Qt::UserRole + 2).toBool());
  EXPECT_FALSE(browser->list()->item(0)->data(Qt::UserRole + 2).toBool());

  browser->setQuery(QStringLiteral("  ZETA\t"));
  ASSERT_EQ(browser->list()->count(), 1);
  QListWidget* list = browser->list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(s.localModel(), "zeta/model-b");
  EXPECT_EQ(section->modelField()->text(), QStringLiteral("zeta/model-b"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return section->modelBrowser() == nullptr; }, 5000));
}

TEST_F(ProviderSectionTest, FootersPerProvider) {
  struct Case {
    Provider provider;
    bool here;
    const char* footer;
  };
  const Case cases[] = {
      {Provider::openAI, true,
       "Pay-as-you-go with your OpenAI API key. Everything works, including tools, dictation and read-aloud."},
      {Provider::chatGPT, true,
       "Uses your ChatGPT Go, Plus or Pro plan's usage, with no API key. Dictation and read-aloud run on this "
       "computer."},
      {Provider::openRouter, true,
       "Hundreds of models from many labs with one OpenRouter key. Web search uses OpenRouter's web plugin, which "
       "costs extra."},
      {Provider::local, true,
       "A model running on this computer with Ollama, LM Studio or another OpenAI-compatible server. Free, private "
       "and offline: nothing leaves this computer. Tools work if the model supports them; web search doesn't."},
      {Provider::local, false,
       "This address isn't on this computer, so requests go to that computer. Tools work if the model supports them; "
       "web search doesn't."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProviderSection::description(c.provider, c.here), QString::fromUtf8(c.footer));
  }
  // The section follows the address typed.
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::local);
  auto section = makeSection();
  ASSERT_NE(section->footer(), nullptr);
  EXPECT_EQ(section->footer()->text(), ProviderSection::description(Provider::local, true));
  s.setLocalServerURL("http://192.168.1.20:11434/v1");
  EXPECT_EQ(section->footer()->text(), ProviderSection::description(Provider::local, false));
  EXPECT_EQ(section->serverField()->text(), QStringLiteral("http://192.168.1.20:11434/v1"));
}

TEST_F(ProviderSectionTest, LocalPresetsSetTheAddress) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::local);
  auto section = makeSection();
  section->loadModels();
  waitForLoads(*section);
  ASSERT_FALSE(section->models().empty());
  MenuPicker* presets = section->presetsPicker();
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(presets->titles(), QStringList({QStringLiteral("Ollama (http://localhost:11434/v1)"),
                                            QStringLiteral("LM Studio (http://localhost:1234/v1)")}));
  emit presets->activated(1);
  EXPECT_EQ(s.localServerURL(), "http://localhost:1234/v1");
  EXPECT_TRUE(section->models().empty());
  // Typing in the field stores the address at once.
  section->serverField()->clear();
  QTest::keyClicks(section->serverField(), QStringLiteral("http://h:1/v1"));
  EXPECT_EQ(s.localServerURL(), "http://h:1/v1");
}

TEST_F(ProviderSectionTest, ChatGPTRowsFollowTheSignIn) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::chatGPT);
  {
    auto section = makeSection(testing::makePlan(std::nullopt));
    ASSERT_NE(section->signInButton(), nullptr);
    EXPECT_EQ(section->signInButton()->text(), QStringLiteral("Continue with ChatGPT"));
    EXPECT_TRUE(section->signInButton()->isProminent());
    EXPECT_FALSE(section->canListModels());
  }
  {
    auto section = makeSection(testing::makePlan(testing::planSession(true)));
    EXPECT_EQ(section->signInButton(), nullptr);
    QStringList texts;
    for (auto* label : section->findChildren<QLabel*>()) texts << label->text();
    for (auto* link : section->findChildren<LinkLabel*>()) texts << link->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Signed in as")));
    EXPECT_TRUE(texts.contains(QStringLiteral("ada@example.com")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Manage usage")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Plan usage isn't enabled")));
    EXPECT_TRUE(section->canListModels());
  }
  {
    auto section = makeSection(testing::makePlan(testing::planSession(false, std::nullopt)));
    QStringList texts;
    for (auto* label : section->findChildren<QLabel*>()) texts << label->text();
    QStringList keys;
    for (auto* key : section->findChildren<KeyButton*>()) keys << key->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("ChatGPT account")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Plan usage isn't enabled")));
    EXPECT_TRUE(keys.contains(QStringLiteral("Enable Plan Usage")));
    EXPECT_TRUE(keys.contains(QStringLiteral("Sign Out")));
    EXPECT_FALSE(section->canListModels());
  }
}

TEST_F(ProviderSectionTest, SigningInWithThePlanWelcomesOnceAndLoadsItsModels) {
  test::AuthServer auth;
  auth.setRedirect(test::AuthServer::Redirect().withClientID("client-x"));
  test::FakeBrowser browser;
  ChatGPTAuth::TestSetup setup;
  setup.issuer = auth.issuer();
  setup.openBrowser = browser.opener();
  auto plan = std::make_shared<ChatGPTPlan>(
      std::make_shared<ChatGPTAuth>(std::make_shared<testing::MemoryPlanStorage>(), setup));
  ASSERT_TRUE(QTest::qWaitFor([&] { return plan->isLoaded(); }, kWait));
  server_.route("GET", "/v1/models",
                Reply::json(R"({"models":[{"slug":"gpt-5","visibility":"list","display_name":"GPT-5"}]})"));
  AppSettings& s = AppSettings::shared();
  s.defaults().remove(ProviderSection::welcomeShownKey);
  s.setProvider(Provider::chatGPT);
  s.setChatGPTModel("");
  auto section = makeSection(plan);
  int loads = 0;
  QObject::connect(section.get(), &ProviderSection::loadFinished, [&] { ++loads; });

  ASSERT_NE(section->signInButton(), nullptr);
  section->signInButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loads == 1; }, kWait));
  EXPECT_EQ(section->status(), QStringLiteral("Connected · 1 models"));
  EXPECT_EQ(s.chatGPTModel(), "gpt-5");
  EXPECT_TRUE(s.defaults().boolValue(ProviderSection::welcomeShownKey));
  QMessageBox* welcome = section->welcomeAlert();
  ASSERT_NE(welcome, nullptr);
  EXPECT_EQ(welcome->text(), QStringLiteral("You're using your ChatGPT plan"));
  EXPECT_EQ(welcome->informativeText(),
            QStringLiteral("Eligible requests in Velmo now use your ChatGPT plan. You can manage how much Velmo may "
                           "use in ChatGPT settings → Usage."));
  ASSERT_EQ(welcome->buttons().size(), 1);
  EXPECT_EQ(welcome->buttons()[0]->text(), QStringLiteral("Got it"));
  welcome->buttons()[0]->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return section->welcomeAlert() == nullptr; }, 5000));

  // Signed in: the rows say who, and a second sign-in later welcomes no more.
  EXPECT_EQ(section->signInButton(), nullptr);
  bool signedOut = false;
  plan->signOut([&] { signedOut = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return signedOut && section->signInButton() != nullptr; }, kWait));
  section->signIn();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loads == 2; }, kWait));
  EXPECT_EQ(section->welcomeAlert(), nullptr);
}

TEST_F(ProviderSectionTest, AFailedSignInShowsWhyUntilTheNextTry) {
  test::AuthServer auth;
  auth.setRedirect(test::AuthServer::Redirect().withError("access_denied"));
  test::FakeBrowser browser;
  ChatGPTAuth::TestSetup setup;
  setup.issuer = auth.issuer();
  setup.openBrowser = browser.opener();
  auto plan = std::make_shared<ChatGPTPlan>(
      std::make_shared<ChatGPTAuth>(std::make_shared<testing::MemoryPlanStorage>(), setup));
  ASSERT_TRUE(QTest::qWaitFor([&] { return plan->isLoaded(); }, kWait));
  AppSettings::shared().setProvider(Provider::chatGPT);
  auto section = makeSection(plan);
  section->signIn();
  ASSERT_TRUE(QTest::qWaitFor([&] { return section->authError().has_value(); }, kWait));
  EXPECT_EQ(section->authError(), QStringLiteral("ChatGPT sign-in was declined."));
  bool shown = false;
  for (auto* label : section->findChildren<CaptionLabel*>()) {
    if (label->text() == *section->authError() && label->isVisibleTo(section.get())) {
      shown = label->tone() == CaptionLabel::Tone::signal;
    }
  }
  EXPECT_TRUE(shown);
  // The next attempt clears it first.
  section->signIn();
  EXPECT_FALSE(section->authError());
  ASSERT_TRUE(QTest::qWaitFor([&] { return section->authError().has_value(); }, kWait));
}

// Apple Intelligence can't exist here: no segment offers it, and a settings
// file that chose it still opens on it, saying why and what to do, without
// switching to another provider by itself.
TEST_F(ProviderSectionTest, AppleIntelligenceIsNotOfferedButAStoredChoiceSaysWhatToDo) {
  AppSettings::shared().setProvider(Provider::local);
  auto offered = makeSection();
  EXPECT_EQ(offered->providerPicker()->titles(),
            QStringList({QStringLiteral("OpenAI API key"), QStringLiteral("ChatGPT plan"), QStringLiteral("OpenRouter"),
                         QStringLiteral("Local")}));
  offered.reset();

  AppSettings::shared().setProvider(Provider::appleIntelligence);
  AppSettings::shared().setAppleModel("on-device");
  auto section = makeSection();
  EXPECT_EQ(section->providerPicker()->currentIndex(), -1);
  EXPECT_EQ(AppSettings::shared().provider(), Provider::appleIntelligence);
  QStringList texts;
  for (auto* label : section->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("This computer doesn't support Apple Intelligence.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Choose another provider above.")));
  EXPECT_TRUE(section->footer()->text().contains(QStringLiteral("Choose another provider above")));
  // Choosing one is the user's act.
  QTest::mouseClick(section->providerPicker(), Qt::LeftButton, {},
                    section->providerPicker()->segmentRect(3).center().toPoint());
  EXPECT_EQ(AppSettings::shared().provider(), Provider::local);
  AppSettings::shared().setProvider(Provider::appleIntelligence);
  ASSERT_NE(section->appleModelPicker(), nullptr);
  EXPECT_EQ(section->appleModelPicker()->currentIndex(), 0);
  EXPECT_EQ(section->modelField(), nullptr);
  EXPECT_EQ(section->effortPicker(), nullptr);
  // Its one model lists without a server.
  section->loadModels();
  waitForLoads(*section);
  EXPECT_EQ(section->status(), QStringLiteral("Connected · 1 models"));
}

TEST_F(ProviderSectionTest, ReasoningEffortPicksItsStoredValue) {
  AppSettings& s = AppSettings::shared();
  auto section = makeSection();
  MenuPicker* effort = section->effortPicker();
  ASSERT_NE(effort, nullptr);
  EXPECT_EQ(effort->titles(), QStringList({QStringLiteral("Model default"), QStringLiteral("Minimal"),
                                           QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")}));
  EXPECT_EQ(effort->currentIndex(), 0);
  emit effort->activated(3);
  EXPECT_EQ(s.reasoningEffort(), "medium");
  s.setReasoningEffort("minimal");
  EXPECT_EQ(effort->currentIndex(), 1);
  // Placeholders per provider.
  EXPECT_EQ(section->modelField()->placeholderText(), QStringLiteral("Choose a model"));
  s.setProvider(Provider::openRouter);
  EXPECT_EQ(section->modelField()->placeholderText(), QStringLiteral("e.g. anthropic/claude-sonnet-4.5"));
  s.setProvider(Provider::local);
  EXPECT_EQ(section->modelField()->placeholderText(), QStringLiteral("e.g. llama3.2"));
}

// A keyring that refuses every write.
class RefusingStore : public SecretStore {
 public:
  std::string message;
  std::optional<std::string> read(std::string_view, std::string_view) override { return std::nullopt; }
  bool contains(std::string_view, std::string_view) override { return false; }
  KeychainResult write(std::string_view, std::string_view, std::string_view) override {
    return KeychainResult::failure(message);
  }
  KeychainResult remove(std::string_view, std::string_view) override { return KeychainResult::success(); }
};

TEST_F(ProviderSectionTest, AFailedSaveKeepsTheTypedKeyAndSaysSo) {
  auto refusing = std::make_shared<RefusingStore>();
  Keychain::useStore(refusing);
  testing::reloadKeys();
  for (const bool noKeyring : {false, true}) {
    refusing->message = noKeyring ? std::string(noKeyringMessage) : "The keyring is locked.";
    auto section = makeSection();
    KeyRow* row = section->keyRow();
    row->field()->setText(QStringLiteral("sk-typed"));
    row->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->message().has_value(); }, kWait));
    // The keyring's reason follows, whatever it is.
    EXPECT_EQ(row->message(), KeyRow::saveFailed + QStringLiteral(" ") + QString::fromStdString(refusing->message));
    EXPECT_EQ(KeyRow::saveFailed, QStringLiteral("Couldn't save the key to the keyring."));
    EXPECT_EQ(row->field()->text(), QStringLiteral("sk-typed"));
    EXPECT_FALSE(row->isSaved());
    EXPECT_TRUE(row->messageLabel()->isVisibleTo(section.get()));
    EXPECT_TRUE(row->saveButton()->isEnabled());
  }
}

TEST_F(ProviderSectionTest, OpenCodeKeyImportsIntoTheOpenRouterItem) {
  AppSettings& s = AppSettings::shared();
  s.setProvider(Provider::openRouter);
  const std::string file = OpenCodeImport::authFile();
  fs::create_directories(paths::deletingLastComponent(file));
  {
    // No key: no button.
    std::ofstream(file) << R"({"openrouter":{"type":"api","key":""}})";
    auto section = makeSection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->keyRow()->hasLookedForImport(); }, kWait));
    EXPECT_FALSE(section->keyRow()->isImportAvailable());
    EXPECT_TRUE(section->keyRow()->importButton()->isHidden());
  }
  std::ofstream(file) << R"({"anthropic":{"key":"x"},"openrouter":{"type":"api","key":"sk-or-from-opencode"}})";
  {
    // The OpenAI row never offers it.
    s.setProvider(Provider::openAI);
    auto section = makeSection();
    EXPECT_FALSE(section->keyRow()->isImportAvailable());
    s.setProvider(Provider::openRouter);
  }
  auto section = makeSection();
  KeyRow* row = section->keyRow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->isImportAvailable(); }, kWait));
  EXPECT_FALSE(row->importButton()->isHidden());
  int loads = 0;
  QObject::connect(section.get(), &ProviderSection::loadFinished, [&] { ++loads; });
  row->importButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->isSaved(); }, kWait));
  EXPECT_EQ(KeychainCache::shared().data(Keychain::Account::openRouter), "sk-or-from-opencode");
  // A saved key starts a model load.
  ASSERT_TRUE(QTest::qWaitFor([&] { return loads == 1; }, kWait));
  EXPECT_EQ(section->status(), QStringLiteral("Connected · 3 models"));
  EXPECT_EQ(s.openRouterModel(), "Zed/upper");

  // The file gone by the time of the press: the import says it failed.
  testing::removeKey(Keychain::Account::openRouter);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !row->isSaved(); }, kWait));
  fs::remove(file);
  row->importFromOpenCode();
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->message().has_value(); }, kWait));
  EXPECT_EQ(row->message(), KeyRow::importFailed);
  EXPECT_FALSE(row->messageLabel()->isHidden());
  EXPECT_EQ(row->messageLabel()->tone(), CaptionLabel::Tone::signal);
}

TEST_F(ProviderSectionTest, RendersEveryProviderLightAndDark) {
  Motion::setReduced(true);
  struct Shot {
    const char* name;
    Provider provider;
    std::optional<ChatGPTAuth::Session> session;
    bool key;
  };
  const Shot shots[] = {
      {"openai-nokey", Provider::openAI, std::nullopt, false},
      {"openai-key", Provider::openAI, std::nullopt, true},
      {"chatgpt-signedout", Provider::chatGPT, std::nullopt, false},
      {"chatgpt-plan", Provider::chatGPT, testing::planSession(true), false},
      {"chatgpt-noplan", Provider::chatGPT, testing::planSession(false), false},
      {"openrouter", Provider::openRouter, std::nullopt, false},
      {"apple", Provider::appleIntelligence, std::nullopt, false},
      {"local", Provider::local, std::nullopt, false},
  };
  for (const Shot& shot : shots) {
    AppSettings::shared().setProvider(shot.provider);
    if (shot.key) {
      testing::storeKey("sk-test", Keychain::Account::openAI);
    } else {
      testing::removeKey(Keychain::Account::openAI);
    }
    auto section = makeSection(testing::makePlan(shot.session));
    if (shot.provider == Provider::local) {
      section->loadModels();
      waitForLoads(*section);
    }
    for (const bool dark : {false, true}) {
      const QString name =
          QStringLiteral("provider-%1-%2.png")
              .arg(QString::fromUtf8(shot.name), dark ? QStringLiteral("dark") : QStringLiteral("light"));
      section->show();
      testing::shoot(*section, QSize(560, section->sizeHint().height()), dark ? Appearance::dark : Appearance::light,
                     name);
    }
  }
  // The model browser with its list and a search.
  AppSettings::shared().setProvider(Provider::local);
  AppSettings::shared().setLocalModel("alpha/model-a");
  for (const bool dark : {false, true}) {
    ModelBrowser browser;
    browser.setModels(
        {{"Zed/upper", "Zed/upper"}, {"alpha/model-a", "Alpha: Model A"}, {"zeta/model-b", "zeta/model-b"}}, false);
    browser.setSelection(QStringLiteral("alpha/model-a"));
    testing::shoot(browser, browser.size(), dark ? Appearance::dark : Appearance::light,
                   dark ? QStringLiteral("model-browser-dark.png") : QStringLiteral("model-browser-light.png"));
    ModelBrowser loading;
    loading.setModels({}, true);
    testing::shoot(
        loading, loading.size(), dark ? Appearance::dark : Appearance::light,
        dark ? QStringLiteral("model-browser-loading-dark.png") : QStringLiteral("model-browser-loading-light.png"));
  }
  Motion::setReduced(false);
}

}  // namespace
}  // namespace velmo
