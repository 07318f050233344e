#include "app/meetings/translator.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <unicode/locid.h>

#include "app/foundation/app_settings.h"
#include "core/json.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::Reply;
using test::ReplayServer;

std::string answerStream(const std::string& text) {
  const std::string quoted = JSON(text).encodedOrThrow();
  return "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_1\"}}\n\n"
         "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":" +
         quoted +
         "}\n\n"
         "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"item\":{\"id\":\"m1\","
         "\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\",\"text\":" +
         quoted +
         "}]}}\n\n"
         "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\","
         "\"status\":\"completed\"}}\n\n";
}

// Runs with an English locale of its own, whatever the machine's.
class TranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = testing::testHome() + "/translator-" + info->name() + ".json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setProvider(Provider::openAI);
    settings->setOpenAIModel("gpt-test");
    settings->setTranslationLanguage("de");
    settings->setAiTranslation(true);
    setenv("OPENAI_API_KEY", "sk-test", 1);
  }
  void TearDown() override {
    unsetenv("OPENAI_API_KEY");
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, status);
  }

  Translator::Request request(std::string text, std::optional<std::string> target = std::nullopt) {
    Translator::Request r = Translator::Request::current(*settings, std::move(text), std::move(target));
    r.setup.openAIBaseURL = server.baseURL() + "/v1";
    return r;
  }
  Translator::Result run(Translator::Request r) {
    std::optional<Translator::Result> result;
    Translator::translate(std::move(r), [&](Translator::Result got) { result = std::move(got); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
    return result.value_or(Translator::Result{});
  }

  icu::Locale saved = icu::Locale::getDefault();
  ReplayServer server;
  std::unique_ptr<AppSettings> settings;
};

const std::string english = "Good morning everyone, the quarterly report is ready and we should review it today.";

TEST_F(TranslatorTest, TextThatNeedsNoTranslationComesBackTrimmedWithoutAsking) {
  struct Case {
    const char* name;
    std::string text;
    std::string target;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"blanks", " \n\t \n", "de", ""},
           {"no language", "  12345 678  ", "de", "12345 678"},
           {"the target language", "\n" + english + "  ", "en", english},
           {"a regional variant", english, "en-GB", english},
       }) {
    const auto result = run(request(c.text, c.target));
    ASSERT_TRUE(result.translation) << c.name << ": " << result.error.value_or("");
    EXPECT_EQ(result.translation->text, c.expected) << c.name;
    EXPECT_TRUE(result.translation->onDevice) << c.name;
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TranslatorTest, AnotherLanguageGoesToTheProviderWithItsInstructions) {
  server.route("POST", "/v1/responses", Reply::eventStream(answerStream("Guten Morgen zusammen.")));
  const auto result = run(request("  " + english + "\n"));
  ASSERT_TRUE(result.translation) << result.error.value_or("");
  EXPECT_EQ(result.translation->text, "Guten Morgen zusammen.");
  EXPECT_FALSE(result.translation->onDevice);
  ASSERT_EQ(server.requestCount(), 1u);
  const JSON body = JSON::parse(server.requests()[0].body);
  EXPECT_EQ(body["instructions"],
            JSON("Translate the user's text into German. Reply with only the translation, keeping names, numbers "
                 "and formatting."));
  EXPECT_EQ(body["model"], JSON("gpt-test"));
  EXPECT_TRUE(body["tools"].isNull()) << body.encodedOrThrow();
  EXPECT_TRUE(body["reasoning"].isNull()) << body.encodedOrThrow();
  EXPECT_NE(body.encodedOrThrow().find(JSON(english).encodedOrThrow()), std::string::npos);

  // The provider's failure reaches the caller unchanged.
  server.route("POST", "/v1/responses", Reply::json(R"({"error":{"message":"The model is overloaded."}})", 503));
  const auto failed = run(request(english));
  ASSERT_TRUE(failed.error);
  EXPECT_FALSE(failed.needsLanguages);
  EXPECT_NE(failed.error->find("The model is overloaded."), std::string::npos) << *failed.error;
}

TEST_F(TranslatorTest, WithoutTheProviderItSaysWhichLanguagesNeedIt) {
  const std::string expected =
      "Translating English and German needs your AI provider: allow it in Settings → Voice and connect one in "
      "Settings → General.";
  // AI translation off.
  settings->setAiTranslation(false);
  auto off = run(request(english));
  EXPECT_TRUE(off.needsLanguages);
  EXPECT_EQ(off.error, expected);
  // Allowed, but no provider ready.
  settings->setAiTranslation(true);
  unsetenv("OPENAI_API_KEY");
  auto notReady = run(request(english));
  EXPECT_TRUE(notReady.needsLanguages);
  EXPECT_EQ(notReady.error, expected);
  EXPECT_EQ(server.requestCount(), 0u);
  try {
    Translator::translateNow(request(english));
    FAIL() << "translated without a provider";
  } catch (const Translator::Failure& failure) {
    EXPECT_EQ(failure.kind(), Translator::Failure::Kind::needsLanguages);
    EXPECT_EQ(failure.pair(), "English and German");
  }
}

TEST_F(TranslatorTest, TheTargetFollowsTheSettingElseTheComputersLanguageAtEachCall) {
  EXPECT_EQ(Translator::target(*settings), "de");
  settings->setTranslationLanguage("");
  EXPECT_EQ(Translator::target(*settings), "en-US");
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("sv_SE"), status);
  EXPECT_EQ(Translator::target(*settings), "sv-SE");
  EXPECT_EQ(Translator::name("de"), "tyska");
}

TEST_F(TranslatorTest, NamesLanguagesInTheUsersLanguage) {
  for (const auto& [language, expected] : std::vector<std::pair<std::string, std::string>>{
           {"de", "German"}, {"pt-BR", "Portuguese"}, {"zh-Hant", "Chinese"}, {"qqq", "qqq"}, {"", ""}}) {
    EXPECT_EQ(Translator::name(language), expected) << language;
  }
}

}  // namespace
}  // namespace velmo
