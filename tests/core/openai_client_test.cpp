#include "core/openai_client.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/http.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::readTestData;
using test::Reply;
using test::ReplayServer;

// Every event of a stream, and the error it ended with (if any).
struct Drained {
  std::vector<ResponseStreamEvent> events;
  std::exception_ptr error;

  std::string errorText() const {
    if (!error) return "(none)";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

Drained drain(EventStream<ResponseStreamEvent> stream) {
  Drained out;
  try {
    while (auto e = stream.next()) out.events.push_back(std::move(*e));
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// --- Request body ------------------------------------------------------------------

TEST(ResponsesRequestBody, MembersPresentOnlyWhenGiven) {
  const JSON input = JSON::array({JSON::object({{"role", "user"}, {"content", "hi"}})});
  const JSON tool = JSON::object({{"type", "web_search"}});
  struct Case {
    std::string name;
    ResponsesRequest request;
    JSON expected;
  };
  ResponsesRequest minimal{"gpt-x", std::nullopt, *input.array(), {}, std::nullopt, std::nullopt, std::nullopt};
  ResponsesRequest full{"gpt-x", "Be brief.", *input.array(), {tool}, "low", "resp_9", false};
  ResponsesRequest emptyInstructions = minimal;
  emptyInstructions.instructions = "";
  ResponsesRequest storeTrue = minimal;
  storeTrue.store = true;
  const Case cases[] = {
      {"minimal", minimal, JSON::object({{"model", "gpt-x"}, {"input", input}, {"stream", true}})},
      {"everything", full,
       JSON::object({{"model", "gpt-x"},
                     {"input", input},
                     {"stream", true},
                     {"instructions", "Be brief."},
                     {"tools", JSON::array({tool})},
                     {"parallel_tool_calls", true},
                     {"reasoning", JSON::object({{"effort", "low"}})},
                     {"previous_response_id", "resp_9"},
                     {"store", false}})},
      {"empty instructions still sent", emptyInstructions,
       JSON::object({{"model", "gpt-x"}, {"input", input}, {"stream", true}, {"instructions", ""}})},
      {"store true", storeTrue,
       JSON::object({{"model", "gpt-x"}, {"input", input}, {"stream", true}, {"store", true}})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.body(), c.expected) << c.name << ": " << c.request.body().encodedString();
}

// --- Event decoding ------------------------------------------------------------------

TEST(ResponseStreamEventDecode, EveryKind) {
  struct Case {
    const char* json;
    ResponseStreamEvent expected;
  };
  const Case cases[] = {
      {R"({"type":"response.created","response":{"id":"resp_1"}})", ResponseStreamEvent::created("resp_1")},
      {R"({"type":"response.created","response":{"id":7}})", ResponseStreamEvent::created("")},
      {R"({"type":"response.created"})", ResponseStreamEvent::created("")},
      {R"({"type":"response.output_text.delta","delta":"Hé"})", ResponseStreamEvent::textDelta("Hé")},
      {R"({"type":"response.output_text.delta"})", ResponseStreamEvent::textDelta("")},
      {R"({"type":"response.output_item.done","item":{"type":"message"}})",
       ResponseStreamEvent::outputItemDone(JSON::object({{"type", "message"}}))},
      {R"({"type":"response.output_item.done","item":"odd"})", ResponseStreamEvent::outputItemDone("odd")},
      {R"({"type":"response.output_item.done"})", ResponseStreamEvent::outputItemDone(JSON())},
      {R"({"type":"response.completed","response":{"id":"r"}})",
       ResponseStreamEvent::completed(JSON::object({{"id", "r"}}))},
      {R"({"type":"response.completed"})", ResponseStreamEvent::completed(JSON())},
      {R"({"type":"response.web_search_call.searching"})", ResponseStreamEvent::webSearch("searching")},
      {R"({"type":"response.web_search_call."})", ResponseStreamEvent::webSearch("")},
      {R"({"type":"response.in_progress"})", ResponseStreamEvent::ignored("response.in_progress")},
      {R"({"type":"Response.Created","response":{"id":"x"}})", ResponseStreamEvent::ignored("Response.Created")},
      {R"({"delta":"no type"})", ResponseStreamEvent::ignored("")},
      {R"({"type":5})", ResponseStreamEvent::ignored("")},
      {R"([1,2])", ResponseStreamEvent::ignored("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResponseStreamEvent::decode(JSON::parse(c.json)), c.expected) << c.json;
  }
}

TEST(ResponseStreamEventDecode, FailureRules) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      // failed / incomplete responses
      {R"({"type":"response.failed"})", "The response failed."},
      {R"({"type":"response.failed","response":{}})", "The response failed."},
      {R"({"type":"response.failed","response":{"error":{"code":"subscription_sharing_usage_limit_exceeded","message":"m"}}})",
       "Usage limit reached. Review your plan or Velmo's limit in ChatGPT settings → Usage."},
      {R"({"type":"response.failed","response":{"error":{"code":"subscription_sharing_unsupported_capability","param":"tools"}}})",
       "That isn't supported when using your ChatGPT plan (tools). Turn off web search or tools, or pick another model."},
      {R"({"type":"response.failed","response":{"error":{"code":"subscription_sharing_unsupported_capability","param":3}}})",
       "That isn't supported when using your ChatGPT plan. Turn off web search or tools, or pick another model."},
      {R"({"type":"response.failed","response":{"error":{"code":"rate_limit_exceeded","message":"Slow down."}}})",
       "Slow down."},
      {R"({"type":"response.failed","response":{"error":{"code":"other"}}})", "The response failed."},
      {R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
       "Response stopped early: max_output_tokens"},
      {R"({"type":"response.incomplete","response":{"error":{"message":"first"},"incomplete_details":{"reason":"x"}}})",
       "first"},
      {R"({"type":"response.incomplete","response":{"error":null,"incomplete_details":{"reason":1}}})",
       "The response failed."},
      // error events: plan codes are not consulted
      {R"({"type":"error","message":"Top level."})", "Top level."},
      {R"({"type":"error","error":{"message":"Nested."}})", "Nested."},
      {R"({"type":"error","message":"Top wins.","error":{"message":"Nested."}})", "Top wins."},
      {R"({"type":"error","code":"subscription_sharing_usage_limit_exceeded"})", "OpenAI reported an error."},
      {R"({"type":"error"})", "OpenAI reported an error."},
  };
  for (const auto& c : cases) {
    try {
      ResponseStreamEvent::decode(JSON::parse(c.json));
      ADD_FAILURE() << "no failure for " << c.json;
    } catch (const OpenAIError& e) {
      EXPECT_EQ(e.kind(), OpenAIError::Kind::responseFailed) << c.json;
      EXPECT_EQ(std::string(e.what()), c.text) << c.json;
      EXPECT_EQ(e.message(), c.text) << c.json;
    }
  }
}

TEST(OpenAIErrorText, CasesAndPlanCodes) {
  EXPECT_STREQ(OpenAIError::http(401, "Bad key.").what(), "OpenAI returned 401: Bad key.");
  EXPECT_STREQ(OpenAIError::responseFailed("As is.").what(), "As is.");
  EXPECT_STREQ(OpenAIError::missingAPIKey().what(), "Add your OpenAI API key in Settings.");
  EXPECT_STREQ(OpenAIError::invalidResponse().what(), "OpenAI sent a response Velmo couldn't read.");
  EXPECT_EQ(OpenAIError::http(500, "a"), OpenAIError::http(500, "a"));
  EXPECT_FALSE(OpenAIError::http(500, "a") == OpenAIError::http(501, "a"));

  const std::string signIn =
      "ChatGPT didn't accept this sign-in for plan usage. Sign out and continue with ChatGPT again in Settings.";
  const std::string unavailable = "ChatGPT plan usage is temporarily unavailable. Try again in a little while.";
  struct Case {
    const char* code;
    std::optional<std::string_view> param;
    std::optional<std::string> sentence;
  };
  const Case cases[] = {
      {"subscription_sharing_usage_limit_exceeded", std::nullopt,
       "Usage limit reached. Review your plan or Velmo's limit in ChatGPT settings → Usage."},
      {"subscription_sharing_user_not_eligible", std::nullopt,
       "Your ChatGPT plan can't be used in other apps. A Go, Plus or Pro plan is needed, and your workspace must allow "
       "it."},
      {"subscription_sharing_usage_unavailable", std::nullopt, unavailable},
      {"subscription_sharing_user_unavailable", std::nullopt, unavailable},
      {"subscription_sharing_unsupported_capability", "web_search",
       "That isn't supported when using your ChatGPT plan (web_search). Turn off web search or tools, or pick another "
       "model."},
      {"subscription_sharing_unsupported_capability", std::nullopt,
       "That isn't supported when using your ChatGPT plan. Turn off web search or tools, or pick another model."},
      {"subscription_sharing_invalid_user", std::nullopt, signIn},
      {"chatpass_v2_scope_not_authorized", std::nullopt, signIn},
      {"chatpass_v2_invalid_authorization_context", std::nullopt, signIn},
      {"subscription_sharing_route_not_supported", std::nullopt, "This kind of request can't use your ChatGPT plan."},
      {"Subscription_sharing_route_not_supported", std::nullopt, std::nullopt},
      {"rate_limit_exceeded", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenAIError::planMessage(c.code, c.param), c.sentence) << c.code;
}

TEST(ErrorMessage, ReadsTheErrorReply) {
  const std::string longASCII(600, 'x');
  // 499 ASCII bytes then "é" (2 bytes): the cut at 500 falls inside it.
  const std::string splitChar = std::string(499, 'a') + "é tail";
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"message", R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error"}})",
       "Incorrect API key provided."},
      {"plan code wins over message",
       R"({"error":{"code":"subscription_sharing_route_not_supported","message":"m"}})",
       "This kind of request can't use your ChatGPT plan."},
      {"plan code with param", R"({"error":{"code":"subscription_sharing_unsupported_capability","param":"reasoning"}})",
       "That isn't supported when using your ChatGPT plan (reasoning). Turn off web search or tools, or pick another "
       "model."},
      {"other code falls to message", R"({"error":{"code":"invalid_api_key","message":"Nope."}})", "Nope."},
      {"JSON without error member", R"({"detail":"x"})", R"({"detail":"x"})"},
      {"not JSON", "Bad gateway", "Bad gateway"},
      // A gateway's or a proxy's page says its title, not its markup.
      {"a page says its title",
       "<!DOCTYPE html>\n<html><head><style>body{}</style><TITLE>\n api.example.com |  502: Bad gateway &amp; more\n"
       "</TITLE></head><body>" + longASCII + "</body></html>",
       "api.example.com | 502: Bad gateway & more"},
      {"a page without a title", "<html>Bad gateway</html>", "No details."},
      // A page in Latin-1, or with letters whose lower case takes more bytes,
      // still says its own title.
      {"a Latin-1 page", "<html><head><meta name=\"d\" content=\"Caf\xE9 r\xE9seau\">" + std::string(40, '\xE9') +
                             "<title>Gateway Timeout</title></head></html>",
       "Gateway Timeout"},
      {"letters that grow when lowered", "<html><head><TITLE>\xC8\xBA 502 \xC8\xBA</TITLE></head></html>",
       "\xC8\xBA 502 \xC8\xBA"},
      {"long body cut at 500 bytes", longASCII, std::string(500, 'x')},
      {"cut inside a character", splitChar, std::string(499, 'a') + "\xEF\xBF\xBD"},
      {"empty", "", "No details."},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenAIClient::errorMessage(c.body), c.expected) << c.name;
}

// --- The request ------------------------------------------------------------------------

TEST(Request, JoinsPathAndSetsTheTwoHeaders) {
  for (const char* base : {"https://api.example.com/v1", "https://api.example.com/v1/"}) {
    OpenAIClient client("sk-test", base);
    HTTPRequest r = client.request("audio/speech", "POST");
    EXPECT_EQ(r.url, "https://api.example.com/v1/audio/speech");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.timeout, std::chrono::seconds(60));
    EXPECT_EQ(r.headers, (std::vector<HTTPHeader>{{"Authorization", "Bearer sk-test"},
                                                  {"Content-Type", "application/json"}}));
  }
}

// --- Streaming over HTTP ------------------------------------------------------------------

ResponsesRequest simpleRequest() {
  return ResponsesRequest{"gpt-x", "Be brief.", {JSON::object({{"role", "user"}, {"content", "hi"}})},
                          {}, std::nullopt, std::nullopt, std::nullopt};
}

TEST(Stream, DecodesARecordedStreamAndSendsTheRequest) {
  ReplayServer server;
  server.route("POST", "/v1/responses", Reply::eventStream(readTestData("responses/text_answer.sse")));
  OpenAIClient client("sk-test", server.baseURL() + "/v1/");
  auto drained = drain(client.stream(simpleRequest()));
  ASSERT_FALSE(drained.error) << drained.errorText();

  std::vector<std::string> kinds;
  std::string text;
  for (const auto& e : drained.events) {
    if (auto* c = e.as<ResponseStreamEvent::Created>()) kinds.push_back("created:" + c->id);
    if (auto* d = e.as<ResponseStreamEvent::TextDelta>()) {
      kinds.push_back("delta");
      text += d->text;
    }
    if (auto* o = e.as<ResponseStreamEvent::OutputItemDone>()) kinds.push_back("item:" + o->item.stringOr("type"));
    if (auto* c = e.as<ResponseStreamEvent::Completed>()) kinds.push_back("completed:" + c->response.stringOr("id"));
    if (auto* w = e.as<ResponseStreamEvent::WebSearch>()) kinds.push_back("search:" + w->status);
    if (auto* i = e.as<ResponseStreamEvent::Ignored>()) kinds.push_back("ignored:" + i->type);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"created:resp_text_1", "ignored:response.in_progress",
                                             "search:in_progress", "search:searching", "search:completed",
                                             "item:web_search_call", "ignored:response.content_part.added", "delta",
                                             "delta", "delta", "item:message", "completed:resp_text_1"}));
  EXPECT_EQ(text, "The bridge opened in 1937 — über schön 🙂.");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/responses");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  EXPECT_EQ(JSON::parse(requests[0].body), simpleRequest().body());
}

TEST(Stream, BodyFramingEdges) {
  struct Case {
    std::string name;
    std::string body;
    std::size_t pieceSize;
    std::vector<std::string> deltas;
  };
  const std::string a = R"(data: {"type":"response.output_text.delta","delta":"a"})";
  const std::string b = R"(data: {"type":"response.output_text.delta","delta":"b"})";
  const Case cases[] = {
      {"last message without blank line", a + "\n\n" + b + "\n", 0, {"a", "b"}},
      {"last line without line feed", a + "\n\n" + b, 0, {"a", "b"}},
      {"[DONE] in the middle does not end the stream", a + "\n\ndata: [DONE]\n\n" + b + "\n\n", 0, {"a", "b"}},
      {"CRLF lines, one byte at a time", a + "\r\n\r\n" + b + "\r\n\r\n", 1, {"a", "b"}},
      {"multi-line data joined", "data: {\"type\":\"response.output_text.delta\",\ndata: \"delta\":\"ab\"}\n\n", 3,
       {"ab"}},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    Reply reply = Reply::bytes(c.body, "text/event-stream");
    reply.framing = Reply::Framing::chunked;
    reply.pieceSize = c.pieceSize;
    server.route("POST", "/v1/responses", reply);
    OpenAIClient client("k", server.baseURL() + "/v1");
    auto drained = drain(client.stream(simpleRequest()));
    EXPECT_FALSE(drained.error) << c.name << ": " << drained.errorText();
    std::vector<std::string> deltas;
    for (const auto& e : drained.events)
      if (auto* d = e.as<ResponseStreamEvent::TextDelta>()) deltas.push_back(d->text);
    EXPECT_EQ(deltas, c.deltas) << c.name;
  }
}

TEST(Stream, Failures) {
  // Sends 2 MB and then nothing more, with the connection left open: only a
  // client that stops at its limit gets an answer before its idle limit.
  Reply endlessError = Reply::bytes(std::string(4'000'000, 'x'), "text/plain", 502);
  endlessError.framing = Reply::Framing::chunked;
  endlessError.pieceSize = 1 << 18;
  endlessError.stallAfter = 2'000'000;
  struct Case {
    std::string name;
    Reply reply;
    std::string text;
    std::size_t eventsBefore;
  };
  const Case cases[] = {
      {"429 with message", Reply::json(R"({"error":{"message":"Rate limit reached for requests.","code":"rate_limit_exceeded"}})", 429),
       "OpenAI returned 429: Rate limit reached for requests.", 0},
      {"500 with an empty body", Reply::bytes("", "text/plain", 500), "OpenAI returned 500: No details.", 0},
      {"401 plan code", Reply::json(R"({"error":{"code":"subscription_sharing_user_not_eligible"}})", 401),
       "OpenAI returned 401: Your ChatGPT plan can't be used in other apps. A Go, Plus or Pro plan is needed, and "
       "your workspace must allow it.",
       0},
      {"failed response after events", Reply::eventStream(readTestData("responses/failed_plan_limit.sse")),
       "Usage limit reached. Review your plan or Velmo's limit in ChatGPT settings → Usage.", 2},
      {"incomplete response", Reply::eventStream(readTestData("responses/incomplete.sse")),
       "Response stopped early: max_output_tokens", 1},
      {"error event", Reply::eventStream(readTestData("responses/error_event.sse")),
       "The server had an error while processing your request.", 0},
      // An error body is read up to a limit; what came is reported.
      {"endless error body", endlessError, "OpenAI returned 502: " + std::string(500, 'x'), 0},
      {"error JSON past the limit",
       Reply::json(R"({"error":{"message":"late"},"pad":")" + std::string(OpenAIClient::errorBodyLimit, ' ') + "\"}", 500),
       "OpenAI returned 500: " + std::string(R"({"error":{"message":"late"},"pad":")") +
           std::string(500 - 35, ' '),
       0},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    server.route("POST", "/v1/responses", c.reply);
    OpenAIClient client("k", server.baseURL() + "/v1");
    auto drained = drain(client.stream(simpleRequest()));
    ASSERT_TRUE(drained.error) << c.name;
    // A body cut at the limit is abandoned, not read to its end.
    if (c.reply.stallAfter) {
      EXPECT_TRUE(server.waitForClientCloses(1, std::chrono::milliseconds(5000))) << c.name;
    }
    try {
      std::rethrow_exception(drained.error);
    } catch (const OpenAIError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": not an OpenAIError: " << e.what();
    }
    EXPECT_EQ(drained.events.size(), c.eventsBefore) << c.name;
  }
}

TEST(Stream, DataThatIsNotJSONEndsWithTheParseError) {
  ReplayServer server;
  server.route("POST", "/v1/responses",
               Reply::eventStream("data: {\"type\":\"response.output_text.delta\",\"delta\":\"ok\"}\n\ndata: {oops\n\n"));
  OpenAIClient client("k", server.baseURL() + "/v1");
  auto drained = drain(client.stream(simpleRequest()));
  ASSERT_EQ(drained.events.size(), 1u);
  ASSERT_TRUE(drained.error);
  EXPECT_THROW(std::rethrow_exception(drained.error), JSONError);
}

// --- Model lists -----------------------------------------------------------------------------

TEST(ModelLists, FilterSortAndOrder) {
  ReplayServer server;
  server.route("GET", "/v1/models", Reply::json(readTestData("models/openai_models.json")));
  OpenAIClient client("k", server.baseURL() + "/v1");
  EXPECT_EQ(client.listModels(), (std::vector<std::string>{"o3-mini", "o1", "gpt-5", "gpt-4o", "chatgpt-4o-latest"}));
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer k");

  ReplayServer plan;
  plan.route("GET", "/backend/models", Reply::json(readTestData("models/plan_models.json")));
  OpenAIClient planClient("token", plan.baseURL() + "/backend");
  EXPECT_EQ(planClient.listPlanModels(), (std::vector<ModelInfo>{{"gpt-5.1", "GPT-5.1"},
                                                                 {"codex-mini", "codex-mini"},
                                                                 {"gpt-4.1", "GPT-4.1"}}));
}

TEST(ModelLists, ErrorsAndOddBodies) {
  ReplayServer server;
  server.route("GET", "/v1/models",
               std::vector<Reply>{Reply::json(R"({"error":{"message":"Invalid key."}})", 401), Reply::json(R"({"data":5})"),
                                  Reply::json("not json")});
  OpenAIClient client("k", server.baseURL() + "/v1");
  try {
    client.listModels();
    ADD_FAILURE() << "no error for 401";
  } catch (const OpenAIError& e) {
    EXPECT_EQ(e, OpenAIError::http(401, "Invalid key."));
  }
  EXPECT_TRUE(client.listModels().empty());
  EXPECT_THROW(client.listModels(), JSONError);
}

}  // namespace
}  // namespace velmo
