#include "core/responses_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/http.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::readTestData;
using test::Reply;
using test::ReplayServer;
using namespace std::chrono_literals;

std::shared_ptr<const OpenAIClient> clientFor(const std::string& base) {
  return std::make_shared<const OpenAIClient>("sk-test", base);
}

std::vector<TranscriptItem> fiveItems() {
  return {TranscriptItem::user("q1"), TranscriptItem::assistant("a1"), TranscriptItem::user("q2"),
          TranscriptItem::toolCall("c1", "read_file", R"({"path":"x"})"), TranscriptItem::toolResult("c1", "text")};
}

TurnRequest turn(AgentState state, std::vector<ToolSpec> tools = {}, bool webSearch = false) {
  return TurnRequest{"gpt-x", "Be brief.", std::move(state), std::move(tools), webSearch, std::nullopt};
}

// --- Building the request -------------------------------------------------------------

TEST(Request, ResumePointAndStoreFlag) {
  struct Case {
    std::string name;
    bool stateful;
    AgentState state;
    std::size_t itemsSent;
    std::optional<std::string> previous;
    std::optional<bool> store;
  };
  const Case cases[] = {
      {"stateful with id sends the items after sentCount", true, {fiveItems(), "resp_1", 3}, 2, "resp_1", std::nullopt},
      {"stateful without id sends everything", true, {fiveItems(), std::nullopt, 3}, 5, std::nullopt, std::nullopt},
      {"stateful, sentCount past the end sends nothing", true, {fiveItems(), "resp_1", 9}, 0, "resp_1", std::nullopt},
      {"stateless ignores id and sentCount", false, {fiveItems(), "resp_1", 3}, 5, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ResponsesBackend backend(clientFor("http://127.0.0.1:1/v1"), c.stateful);
    auto request = backend.responsesRequest(turn(c.state));
    EXPECT_EQ(request.input.size(), c.itemsSent) << c.name;
    if (c.itemsSent == 2) {
      EXPECT_EQ(request.input[0]["type"], JSON("function_call")) << c.name;
    }
    EXPECT_EQ(request.previousResponseID, c.previous) << c.name;
    EXPECT_EQ(request.store, c.store) << c.name;
    EXPECT_EQ(request.instructions, "Be brief.") << c.name;
    const JSON body = request.body();
    EXPECT_EQ(body.contains("store"), c.store.has_value()) << c.name;
    EXPECT_EQ(body.contains("previous_response_id"), c.previous.has_value()) << c.name;
  }
}

TEST(Request, ToolListWithAndWithoutNamespace) {
  const JSON schema = JSON::object({{"type", "object"}});
  const std::vector<ToolSpec> two = {{"read_file", "Reads.", schema}, {"bash", "Runs.", schema}};
  const JSON readFn = JSON::object(
      {{"type", "function"}, {"name", "read_file"}, {"description", "Reads."}, {"parameters", schema}});
  const JSON bashFn =
      JSON::object({{"type", "function"}, {"name", "bash"}, {"description", "Runs."}, {"parameters", schema}});
  const JSON web = JSON::object({{"type", "web_search"}});
  const JSON ns = JSON::object({{"type", "namespace"},
                               {"name", "velmo"},
                               {"description", "Tools that work with files and the shell on the user's computer."},
                               {"tools", JSON::array({readFn, bashFn})}});
  struct Case {
    std::string name;
    std::optional<std::string> ns;
    std::vector<ToolSpec> tools;
    bool webSearch;
    std::vector<JSON> expected;
  };
  const Case cases[] = {
      {"plain tools", std::nullopt, two, false, {readFn, bashFn}},
      {"plain tools and web search", std::nullopt, two, true, {readFn, bashFn, web}},
      {"namespace wraps tools, web search outside", "velmo", two, true, {ns, web}},
      {"no tools: no namespace object", "velmo", {}, true, {web}},
      {"nothing", "velmo", {}, false, {}},
  };
  for (const auto& c : cases) {
    ResponsesBackend backend(clientFor("http://127.0.0.1:1/v1"), false, c.ns);
    auto request = backend.responsesRequest(turn({}, c.tools, c.webSearch));
    EXPECT_EQ(request.tools, c.expected) << c.name;
    EXPECT_EQ(request.body().contains("parallel_tool_calls"), !c.expected.empty()) << c.name;
  }
}

TEST(InputItem, EachTranscriptCase) {
  struct Case {
    TranscriptItem item;
    std::optional<std::string> ns;
    JSON expected;
  };
  const Case cases[] = {
      {TranscriptItem::user(""), std::nullopt,
       JSON::object({{"role", "user"}, {"content", JSON::array({JSON::object({{"type", "input_text"}, {"text", ""}})})}})},
      {TranscriptItem::user("look", {"data:image/png;base64,AA==", "data:image/jpeg;base64,BB=="}), std::nullopt,
       JSON::object({{"role", "user"},
                     {"content", JSON::array({JSON::object({{"type", "input_text"}, {"text", "look"}}),
                                              JSON::object({{"type", "input_image"},
                                                            {"image_url", "data:image/png;base64,AA=="}}),
                                              JSON::object({{"type", "input_image"},
                                                            {"image_url", "data:image/jpeg;base64,BB=="}})})}})},
      {TranscriptItem::assistant("Done."), "velmo", JSON::object({{"role", "assistant"}, {"content", "Done."}})},
      {TranscriptItem::toolCall("c1", "bash", R"({"command": "ls"})"), std::nullopt,
       JSON::object({{"type", "function_call"}, {"call_id", "c1"}, {"name", "bash"}, {"arguments", R"({"command": "ls"})"}})},
      {TranscriptItem::toolCall("c1", "bash", "{}"), "velmo",
       JSON::object({{"type", "function_call"},
                     {"call_id", "c1"},
                     {"name", "bash"},
                     {"arguments", "{}"},
                     {"namespace", "velmo"}})},
      {TranscriptItem::toolResult("c1", "out"), "velmo",
       JSON::object({{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "out"}})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResponsesBackend::inputItem(c.item, c.ns), c.expected) << c.expected.encodedString();
}

TEST(PlainName, NamespacePrefixes) {
  struct Case {
    const char* name;
    std::optional<std::string> ns;
    const char* expected;
  };
  const Case cases[] = {
      {"velmo.read_file", "velmo", "read_file"},   {"velmo__read_file", "velmo", "read_file"},
      {"velmo/read_file", "velmo", "read_file"},   {"read_file", "velmo", "read_file"},
      {"other.read_file", "velmo", "other.read_file"}, {"Velmo.read_file", "velmo", "Velmo.read_file"},
      {"velmo.read_file", std::nullopt, "velmo.read_file"}, {"velmo.a.b", "velmo", "a.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResponsesBackend::plainName(c.name, c.ns), c.expected) << c.name;
}

// --- Streaming over HTTP -------------------------------------------------------------

struct Collected {
  std::vector<BackendEvent> events;
  std::exception_ptr error;
};

Collected collect(BackendStream stream) {
  Collected out;
  try {
    while (auto e = stream.next()) out.events.push_back(std::move(*e));
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

TEST(ResponsesStream, RecordedAnswerBecomesBackendEvents) {
  for (bool stateful : {true, false}) {
    ReplayServer server;
    server.route("POST", "/v1/responses", Reply::eventStream(readTestData("responses/text_answer.sse")));
    ResponsesBackend backend(clientFor(server.baseURL() + "/v1"), stateful);
    auto got = collect(backend.streamTurn(turn({{TranscriptItem::user("When?")}, std::nullopt, 0}, {}, true)));
    ASSERT_FALSE(got.error);
    ASSERT_EQ(got.events.size(), 9u);
    std::vector<std::string> searches;
    std::string text;
    for (std::size_t i = 0; i < 6; ++i) {
      if (auto* w = got.events[i].as<BackendEvent::WebSearch>()) searches.push_back(w->status);
      if (auto* t = got.events[i].as<BackendEvent::TextDelta>()) text += t->text;
    }
    EXPECT_EQ(searches, (std::vector<std::string>{"in_progress", "searching", "completed"}));
    EXPECT_EQ(text, "The bridge opened in 1937 — über schön 🙂.");
    auto* citations = got.events[6].as<BackendEvent::Citations>();
    ASSERT_TRUE(citations);
    EXPECT_EQ(citations->citations, (std::vector<Citation>{{"Bridge history", "https://example.org/bridge"},
                                                           {"https://example.net/1937", "https://example.net/1937"}}));
    auto* usage = got.events[7].as<BackendEvent::Usage>();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->usage, (TokenUsage{100, 20, std::nullopt}));
    auto* finished = got.events[8].as<BackendEvent::Finished>();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->responseID, stateful ? std::optional<std::string>("resp_text_1") : std::nullopt);
  }
}

TEST(ResponsesStream, NamespacedCallsComeBackWithPlainNames) {
  ReplayServer server;
  server.route("POST", "/v1/responses", Reply::eventStream(readTestData("responses/namespaced_calls.sse")));
  // Stateful here only to see that a completed response without an id keeps
  // the id of response.created.
  ResponsesBackend backend(clientFor(server.baseURL() + "/v1"), true, "velmo");
  auto got = collect(backend.streamTurn(turn({})));
  ASSERT_FALSE(got.error);
  ASSERT_EQ(got.events.size(), 4u);
  const ToolCall expected[] = {
      ToolCall("call_a", "read_file", JSON::object({{"path", "a.txt"}}), R"({"path":"a.txt"})"),
      ToolCall("call_b", "list_directory", JSON::emptyObject(), "{}"),
      ToolCall("call_c", "bash", JSON::emptyObject(), "{not json"),
  };
  for (std::size_t i = 0; i < 3; ++i) {
    auto* call = got.events[i].as<BackendEvent::ToolCallEvent>();
    ASSERT_TRUE(call) << i;
    EXPECT_EQ(call->call, expected[i]) << i;
    EXPECT_EQ(call->call.rawArguments(), expected[i].rawArguments()) << i;
  }
  auto* finished = got.events[3].as<BackendEvent::Finished>();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->responseID, "resp_plan_1");
}

TEST(ResponsesStream, ACutConnectionIsAnErrorAfterTheEventsNeverAFinishedAnswer) {
  const std::string body = readTestData("responses/text_answer.sse");
  // Cut inside the text deltas: after the web search events.
  const std::size_t cutAt = body.find("opened in 1937");
  ASSERT_NE(cutAt, std::string::npos);
  ReplayServer server;
  Reply reply = Reply::eventStream(body);
  reply.cutAfter = cutAt;
  server.route("POST", "/v1/responses", reply);
  ResponsesBackend backend(clientFor(server.baseURL() + "/v1"), true);
  auto got = collect(backend.streamTurn(turn({})));
  ASSERT_TRUE(got.error);
  EXPECT_THROW(std::rethrow_exception(got.error), HTTPError);
  std::size_t searches = 0, deltas = 0;
  for (const auto& e : got.events) {
    EXPECT_FALSE(e.as<BackendEvent::Finished>());
    if (e.as<BackendEvent::WebSearch>()) ++searches;
    if (e.as<BackendEvent::TextDelta>()) ++deltas;
  }
  EXPECT_EQ(searches, 3u);
  EXPECT_EQ(deltas, 1u);
}

// However the body is framed, an answer is finished only by
// "response.completed"; a body that stops before it was cut off, and keeps
// the text that came. A web page in its place (a network's sign-in page)
// says so.
TEST(ResponsesStream, AnAnswerIsFinishedOnlyByResponseCompletedWhateverItsFraming) {
  using Framing = Reply::Framing;
  const auto data = [](const std::string& json) { return "data: " + json + "\n\n"; };
  const std::string created = data(R"({"type":"response.created","response":{"id":"resp_1"}})");
  const std::string text = created + data(R"({"type":"response.output_text.delta","delta":"The first half"})");
  const std::string completed = data(R"({"type":"response.completed","response":{"id":"resp_1"}})");
  const std::string lost(http_sentences::lostConnection);
  struct Case {
    const char* name;
    std::string body;
    std::string contentType;
    std::vector<std::string> events;
    std::string error;
  };
  const Case cases[] = {
      {"ends with response.completed", text + completed, "text/event-stream", {"text The first half", "finished"}, ""},
      {"stops after the text", text, "text/event-stream", {"text The first half"}, lost},
      {"stops inside an event", text + R"(data: {"type":"response.output_te)", "text/event-stream",
       {"text The first half"}, lost},
      {"[DONE] is no end of its own", text + data("[DONE]"), "text/event-stream", {"text The first half"}, lost},
      {"an empty body", "", "text/event-stream", {}, lost},
      {"a web page", "\n<!DOCTYPE html><html><body>Sign in to the Wi-Fi</body></html>", "text/html", {},
       std::string(http_sentences::webPage)},
      {"a web page labelled as a stream", "<html><body>Sign in</body></html>\n\n", "text/event-stream", {},
       std::string(http_sentences::webPage)},
      {"keep-alives and no event", ": keep-alive\n\n: keep-alive\n\n", "text/event-stream", {}, lost},
      {"something that is no stream", "Hello from a server\nthat speaks no events\n", "text/plain", {},
       "OpenAI sent a response Velmo couldn't read."},
  };
  for (const Framing framing : {Framing::close, Framing::contentLength, Framing::chunked}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " (framing " + std::to_string(int(framing)) + ")");
      ReplayServer server;
      Reply reply = Reply::eventStream(c.body);
      reply.headers = {{"Content-Type", c.contentType}};
      reply.framing = framing;
      server.route("POST", "/v1/responses", reply);
      ResponsesBackend backend(clientFor(server.baseURL() + "/v1"), true);
      auto got = collect(backend.streamTurn(turn({})));
      std::vector<std::string> events;
      for (const BackendEvent& e : got.events) {
        if (auto* t = e.as<BackendEvent::TextDelta>()) events.push_back("text " + t->text);
        if (e.as<BackendEvent::Finished>()) events.push_back("finished");
      }
      EXPECT_EQ(events, c.events);
      std::string error;
      if (got.error) {
        try {
          std::rethrow_exception(got.error);
        } catch (const HTTPError& e) {
          error = e.what();
        } catch (const OpenAIError& e) {
          error = e.what();
        } catch (const std::exception& e) {
          error = std::string("not an HTTPError: ") + e.what();
        }
      }
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(ResponsesStream, DroppingTheStreamClosesTheConnection) {
  ReplayServer server;
  const std::string body = readTestData("responses/text_answer.sse");
  Reply reply = Reply::eventStream(body);
  reply.stallAfter = body.find("opened in 1937");
  server.route("POST", "/v1/responses", reply);
  ResponsesBackend backend(clientFor(server.baseURL() + "/v1"), true);
  {
    auto stream = backend.streamTurn(turn({}));
    std::size_t deltas = 0;
    while (deltas < 1) {
      auto e = stream.next();
      ASSERT_TRUE(e);
      if (e->as<BackendEvent::TextDelta>()) ++deltas;
    }
    const auto start = std::chrono::steady_clock::now();
    stream.cancel();
    ASSERT_TRUE(server.waitForClientCloses(1, 5s));
    std::cout << "[ measured ] drop to connection closed: "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
              << " ms\n";
  }
}

}  // namespace
}  // namespace velmo
