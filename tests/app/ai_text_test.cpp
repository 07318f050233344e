#include "app/voice/ai_text.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/voice/voice_tasks.h"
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

class AITextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = testing::testHome() + "/aitext-" + info->name() + ".json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setProvider(Provider::openAI);
    setenv("OPENAI_API_KEY", "sk-test", 1);
  }
  void TearDown() override { unsetenv("OPENAI_API_KEY"); }

  AIText::Request request(std::string instructions = "Tidy this up.", std::string prompt = "hello there") {
    AIText::Request r = AIText::Request::current(*settings, std::move(instructions), std::move(prompt));
    r.setup.openAIBaseURL = server.baseURL() + "/v1";
    return r;
  }

  AIText::Result run(AIText::Request r) {
    std::optional<AIText::Result> result;
    AIText::complete(std::move(r), [&](AIText::Result got) { result = std::move(got); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 15000));
    return result.value_or(AIText::Result{});
  }

  ReplayServer server;
  std::unique_ptr<AppSettings> settings;
};

TEST_F(AITextTest, AProviderThatCannotAnswerFailsAtOnceAndSendsNothing) {
  unsetenv("OPENAI_API_KEY");
  EXPECT_THROW(AIText::Request::current(*settings, "i", "p"), AIText::Unavailable);
  // The app's own entry reads the shared settings; point them at a provider
  // without a key too.
  AppSettings::shared().setProvider(Provider::openAI);
  std::optional<AIText::Result> result;
  AIText::complete("Tidy this up.", "hello", [&](AIText::Result r) { result = std::move(r); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
  EXPECT_TRUE(result->unavailable);
  EXPECT_EQ(result->error, "Connect an AI provider in Settings → General first.");
  EXPECT_FALSE(result->text);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AITextTest, AsksTheChosenModelWithoutToolsAndReturnsTheTrimmedAnswer) {
  server.route("POST", "/v1/responses", Reply::eventStream(test::readTestData("responses/text_answer.sse")));
  settings->setOpenAIModel("gpt-test");
  const auto result = run(request("Tidy this up.", "the bridge"));
  EXPECT_EQ(result.text.value_or("<none>"), "The bridge opened in 1937 — über schön 🙂.");
  ASSERT_EQ(server.requestCount(), 1u);
  const JSON body = JSON::parse(server.requests()[0].body);
  EXPECT_EQ(body["model"], JSON("gpt-test"));
  EXPECT_EQ(body["instructions"], JSON("Tidy this up."));
  EXPECT_TRUE(body["tools"].isNull()) << body.encodedOrThrow();
  EXPECT_NE(body.encodedOrThrow().find("the bridge"), std::string::npos);
}

TEST_F(AITextTest, AsksForLittleReasoningWheneverAnEffortIsSet) {
  server.route("POST", "/v1/responses", Reply::eventStream(answerStream("ok")));
  for (const auto& [setting, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"auto", std::nullopt}, {"high", "low"}, {"minimal", "low"}}) {
    settings->setReasoningEffort(setting);
    run(request());
    const JSON body = JSON::parse(server.requests().back().body);
    if (expected) {
      EXPECT_EQ(body["reasoning"]["effort"], JSON(*expected)) << setting;
    } else {
      EXPECT_TRUE(body["reasoning"].isNull()) << setting;
    }
  }
}

TEST_F(AITextTest, AnAnswerOfBlanksIsTheEmptyText) {
  server.route("POST", "/v1/responses", Reply::eventStream(answerStream("  \n \t\n")));
  const auto result = run(request());
  EXPECT_EQ(result.text.value_or("<none>"), "");
}

TEST_F(AITextTest, TheModelsFailureReachesTheCallerAndACancelledCallNeverAnswers) {
  server.route("POST", "/v1/responses", Reply::json(R"({"error":{"message":"The model is overloaded."}})", 503));
  const auto failed = run(request());
  ASSERT_TRUE(failed.error);
  EXPECT_NE(failed.error->find("The model is overloaded."), std::string::npos) << *failed.error;
  EXPECT_FALSE(failed.unavailable);

  Reply slow = Reply::eventStream(answerStream("late"));
  slow.headDelay = std::chrono::milliseconds(400);
  server.route("POST", "/v1/responses", slow);
  bool answered = false;
  auto call = AIText::complete(request(), [&](AIText::Result) { answered = true; });
  call->cancel();
  // Once its worker is done, anything it could have queued has been queued.
  ASSERT_TRUE(QTest::qWaitFor([] { return VoiceTasks::running() == 0; }, 10000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(call->isCancelled());
}

TEST_F(AITextTest, TheWorkingFolderHasItsTildeExpanded) {
  settings->setWorkingDirectory("~/Documents");
  EXPECT_EQ(request().workingDirectory, testing::testHome() + "/Documents");
}

}  // namespace
}  // namespace velmo
