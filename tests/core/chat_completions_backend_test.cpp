#include "core/chat_completions_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "core/http.h"
#include "core/numbers.h"
#include "core/openai_client.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::readTestData;
using test::Reply;
using test::ReplayServer;
using namespace std::chrono_literals;

TurnRequest turn(std::vector<TranscriptItem> transcript, std::vector<ToolSpec> tools = {},
                 std::optional<std::string> effort = std::nullopt, bool webSearch = false) {
  return TurnRequest{"vendor/model-x", "Be brief.", AgentState{std::move(transcript), std::nullopt, 0},
                     std::move(tools), webSearch, std::move(effort)};
}

// Events written as short lines so whole sequences compare in one go.
std::string describe(const BackendEvent& event) {
  if (auto* t = event.as<BackendEvent::TextDelta>()) return "text " + t->text;
  if (auto* u = event.as<BackendEvent::Usage>()) {
    std::string line = "usage " + std::to_string(u->usage.input) + "/" + std::to_string(u->usage.output);
    if (u->usage.cost) line += " cost " + numbers::shortest(*u->usage.cost);
    return line;
  }
  if (auto* c = event.as<BackendEvent::Citations>()) {
    std::string line = "citations";
    for (const auto& citation : c->citations) line += " [" + citation.title + " | " + citation.url + "]";
    return line;
  }
  if (auto* c = event.as<BackendEvent::ToolCallEvent>())
    return "call " + c->call.id() + " " + c->call.name() + " " + c->call.rawArguments() + " -> " +
           c->call.arguments().encodedString();
  if (auto* f = event.as<BackendEvent::Finished>()) return f->responseID ? "finished " + *f->responseID : "finished";
  if (auto* w = event.as<BackendEvent::WebSearch>()) return "search " + w->status;
  return "?";
}

struct Collected {
  std::vector<std::string> events;
  std::exception_ptr error;
};

Collected collect(BackendStream stream) {
  Collected out;
  try {
    while (auto e = stream.next()) out.events.push_back(describe(*e));
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

std::string errorText(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const OpenAIError& e) {
    return std::string("OpenAIError: ") + e.what();
  } catch (const JSONError&) {
    return "JSONError";
  } catch (const HTTPError&) {
    return "HTTPError";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// --- The request body -------------------------------------------------------------

TEST(Body, MembersPerHostAndOption) {
  const JSON schema = JSON::object({{"type", "object"}, {"properties", JSON::emptyObject()}});
  const std::vector<ToolSpec> tools = {{"read_file", "Reads a file.", schema}, {"bash", "Runs a command.", schema}};
  const JSON toolsJSON = JSON::array(
      {JSON::object({{"type", "function"},
                     {"function", JSON::object({{"name", "read_file"}, {"description", "Reads a file."}, {"parameters", schema}})}}),
       JSON::object({{"type", "function"},
                     {"function", JSON::object({{"name", "bash"}, {"description", "Runs a command."}, {"parameters", schema}})}})});
  const JSON messages = JSON::array({JSON::object({{"role", "system"}, {"content", "Be brief."}}),
                                     JSON::object({{"role", "user"}, {"content", "hi"}})});
  auto base = [&] {
    return JSON::object({{"model", "vendor/model-x"},
                         {"messages", messages},
                         {"stream", true},
                         {"stream_options", JSON::object({{"include_usage", true}})}});
  };
  auto with = [&](JSON body, std::initializer_list<JSON::Member> extra) {
    for (const auto& [key, value] : extra) body.set(key, value);
    return body;
  };
  const JSON usage = JSON::object({{"include", true}});
  const JSON web = JSON::array({JSON::object({{"id", "web"}})});

  struct Case {
    std::string name;
    std::string baseURL;
    std::vector<ToolSpec> tools;
    std::optional<std::string> effort;
    bool webSearch;
    JSON expected;
  };
  const Case cases[] = {
      {"OpenRouter, plain turn asks for usage", "https://openrouter.ai/api/v1", {}, std::nullopt, false,
       with(base(), {{"usage", usage}})},
      {"OpenRouter host in capitals", "https://OpenRouter.AI/api/v1/", {}, std::nullopt, false,
       with(base(), {{"usage", usage}})},
      {"local server, plain turn", "http://localhost:11434/v1", {}, std::nullopt, false, base()},
      {"other host, plain turn", "https://api.example.com/v1", {}, std::nullopt, false, base()},
      {"domain only in the path is not the host", "https://proxy.example/openrouter.ai/v1", {}, std::nullopt, false,
       base()},
      {"tools in order", "http://localhost:1234/v1", tools, std::nullopt, false, with(base(), {{"tools", toolsJSON}})},
      {"effort minimal is not sent", "https://openrouter.ai/api/v1", {}, "minimal", false,
       with(base(), {{"usage", usage}})},
      {"effort low is sent", "http://localhost:1234/v1", {}, "low", false,
       with(base(), {{"reasoning", JSON::object({{"effort", "low"}})}})},
      {"web search for a local server too", "http://localhost:1234/v1", {}, std::nullopt, true,
       with(base(), {{"plugins", web}})},
      {"everything at OpenRouter", "https://openrouter.ai/api/v1", tools, "high", true,
       with(base(), {{"usage", usage},
                     {"tools", toolsJSON},
                     {"reasoning", JSON::object({{"effort", "high"}})},
                     {"plugins", web}})},
  };
  for (const auto& c : cases) {
    ChatCompletionsBackend backend("sk-or-test", c.baseURL);
    EXPECT_FALSE(backend.isStateful());
    TurnRequest request = turn({TranscriptItem::user("hi")}, c.tools, c.effort, c.webSearch);
    // A stateful resume point is never used: the whole transcript goes out.
    request.state.responseID = "resp_old";
    request.state.sentCount = 1;
    EXPECT_EQ(backend.body(request), c.expected) << c.name << "\n" << backend.body(request).encodedString();
  }
}

TEST(Body, HeadersAndAddressPerHost) {
  struct Case {
    std::string name;
    std::string key;
    std::string baseURL;
    std::string url;
    bool openRouter;
  };
  const Case cases[] = {
      {"OpenRouter", "sk-or-1", "https://openrouter.ai/api/v1", "https://openrouter.ai/api/v1/chat/completions", true},
      {"OpenRouter, base with slash", "sk-or-1", "https://openrouter.ai/api/v1/",
       "https://openrouter.ai/api/v1/chat/completions", true},
      {"local server without key", "", "http://127.0.0.1:1234/v1", "http://127.0.0.1:1234/v1/chat/completions", false},
      {"other host with key", "k", "https://llm.example.com/v1", "https://llm.example.com/v1/chat/completions", false},
  };
  for (const auto& c : cases) {
    ChatCompletionsBackend backend(c.key, c.baseURL);
    const HTTPRequest http = backend.chatRequest(turn({TranscriptItem::user("hi")}));
    EXPECT_EQ(http.method, "POST") << c.name;
    EXPECT_EQ(http.url, c.url) << c.name;
    EXPECT_EQ(http.timeout, 600s) << c.name;
    EXPECT_EQ(http.header("Authorization"),
              c.key.empty() ? std::nullopt : std::optional<std::string>("Bearer " + c.key))
        << c.name;
    EXPECT_EQ(http.header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(http.header("Accept"), "text/event-stream") << c.name;
    EXPECT_EQ(http.header("X-OpenRouter-Title"),
              c.openRouter ? std::optional<std::string>("Velmo") : std::nullopt)
        << c.name;
    EXPECT_EQ(http.header("HTTP-Referer").has_value(), c.openRouter) << c.name;
    if (c.openRouter) {
      EXPECT_TRUE(http.header("HTTP-Referer")->starts_with("https://")) << c.name;
    }
    EXPECT_EQ(JSON::parse(http.body), backend.body(turn({TranscriptItem::user("hi")}))) << c.name;
  }
}

// --- Chat messages ---------------------------------------------------------------------

JSON system(std::string text) { return JSON::object({{"role", "system"}, {"content", std::move(text)}}); }
JSON userText(std::string text) { return JSON::object({{"role", "user"}, {"content", std::move(text)}}); }
JSON callEntry(std::string id, std::string name, std::string arguments) {
  return JSON::object({{"id", std::move(id)},
                       {"type", "function"},
                       {"function", JSON::object({{"name", std::move(name)}, {"arguments", std::move(arguments)}})}});
}
JSON assistant(JSON content, std::vector<JSON> calls = {}) {
  JSON message = JSON::object({{"role", "assistant"}, {"content", std::move(content)}});
  if (!calls.empty()) message.set("tool_calls", JSON(JSON::Array(calls)));
  return message;
}
JSON toolMessage(std::string id, std::string output) {
  return JSON::object({{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", std::move(output)}});
}

TEST(Messages, TranscriptFolding) {
  using T = TranscriptItem;
  const JSON readCall = callEntry("c1", "read_file", R"({"path":"a.txt"})");
  const JSON listCall = callEntry("c2", "list_directory", "{}");
  const JSON imageUser = JSON::object(
      {{"role", "user"},
       {"content", JSON::array({JSON::object({{"type", "text"}, {"text", "What is this?"}}),
                                JSON::object({{"type", "image_url"},
                                              {"image_url", JSON::object({{"url", "data:image/png;base64,AA=="}})}}),
                                JSON::object({{"type", "image_url"},
                                              {"image_url", JSON::object({{"url", "data:image/jpeg;base64,BB=="}})}})})}});
  struct Case {
    std::string name;
    std::string instructions;
    std::vector<TranscriptItem> transcript;
    std::vector<JSON> expected;
  };
  const Case cases[] = {
      {"empty instructions still give the system message", "", {}, {system("")}},
      {"images, text, two calls and their results",
       "Be brief.",
       {T::user("What is this?", {"data:image/png;base64,AA==", "data:image/jpeg;base64,BB=="}),
        T::assistant("Let me look."), T::toolCall("c1", "read_file", R"({"path":"a.txt"})"),
        T::toolCall("c2", "list_directory", "{}"), T::toolResult("c1", "hello"), T::toolResult("c2", "a.txt"),
        T::assistant("It is a greeting.")},
       {system("Be brief."), imageUser, assistant("Let me look.", {readCall, listCall}), toolMessage("c1", "hello"),
        toolMessage("c2", "a.txt"), assistant("It is a greeting.")}},
      {"calls without text: content null",
       "x",
       {T::user("go"), T::toolCall("c1", "read_file", R"({"path":"a.txt"})"), T::toolResult("c1", "")},
       {system("x"), userText("go"), assistant(JSON(), {readCall}), toolMessage("c1", "")}},
      {"a user message ends a pending answer",
       "x",
       {T::assistant("first"), T::user("second")},
       {system("x"), assistant("first"), userText("second")}},
      {"two answers in a row stay two messages",
       "x",
       {T::assistant("a"), T::assistant("b")},
       {system("x"), assistant("a"), assistant("b")}},
      {"empty answer text is still sent",
       "x",
       {T::assistant(""), T::user("u")},
       {system("x"), assistant(""), userText("u")}},
      {"text after calls starts a new message",
       "x",
       {T::toolCall("c2", "list_directory", "{}"), T::assistant("after")},
       {system("x"), assistant(JSON(), {listCall}), assistant("after")}},
      {"calls at the very end are flushed",
       "x",
       {T::user("go"), T::assistant("Reading."), T::toolCall("c1", "read_file", R"({"path":"a.txt"})")},
       {system("x"), userText("go"), assistant("Reading.", {readCall})}},
  };
  for (const auto& c : cases) {
    const JSON::Array got = ChatCompletionsBackend::messages(c.instructions, c.transcript);
    EXPECT_EQ(JSON(got), JSON(JSON::Array(c.expected))) << c.name << "\n" << JSON(got).encodedString();
  }
}

// --- Gathering tool calls ---------------------------------------------------------------------

TEST(ToolCalls, FragmentsBecomeCalls) {
  struct Case {
    std::string name;
    std::vector<JSON> fragments;
    std::vector<std::string> expected;  // "id name raw -> parsed"
  };
  auto f = [](const char* text) { return JSON::parse(text); };
  const Case cases[] = {
      {"arguments split over two fragments",
       {f(R"({"index":0,"id":"call_a","type":"function","function":{"name":"read_file","arguments":"{\"path\": \"no"}})"),
        f(R"({"index":0,"function":{"arguments":"tes.txt\"}"}})")},
       {R"(call_a read_file {"path": "notes.txt"} -> {"path":"notes.txt"})"}},
      {"index 1 before index 0 comes out in index order",
       {f(R"({"index":1,"id":"b","function":{"name":"second","arguments":"{}"}})"),
        f(R"({"index":0,"id":"a","function":{"name":"first","arguments":"{}"}})")},
       {"a first {} -> {}", "b second {} -> {}"}},
      {"missing id becomes call_ and the index",
       {f(R"({"index":0,"id":"a","function":{"name":"first"}})"), f(R"({"index":1,"function":{"name":"second"}})")},
       {"a first {} -> {}", "call_1 second {} -> {}"}},
      {"empty name is dropped, empty id does not replace",
       {f(R"({"index":0,"id":"a","function":{"name":"","arguments":"{}"}})"),
        f(R"({"index":1,"id":"b","function":{"name":"kept"}})"), f(R"({"index":1,"id":"","function":{"name":""}})")},
       {"b kept {} -> {}"}},
      {"name in pieces is joined, a later id replaces",
       {f(R"({"index":0,"id":"x","function":{"name":"read_"}})"),
        f(R"({"index":0,"id":"y","function":{"name":"file","arguments":""}})")},
       {"y read_file {} -> {}"}},
      {"arguments that are not JSON keep their text",
       {f(R"({"index":0,"id":"a","function":{"name":"bash","arguments":"{\"command\": \"ls"}})")},
       {R"(a bash {"command": "ls -> {})"}},
      {"fragments without index each start an entry",
       {f(R"({"id":"a","function":{"name":"one"}})"), f(R"({"id":"b","function":{"name":"two"}})")},
       {"a one {} -> {}", "b two {} -> {}"}},
      {"fractional index is truncated, negative index sorts first",
       {f(R"({"index":0.9,"function":{"name":"zero"}})"), f(R"({"index":-1,"function":{"name":"minus"}})")},
       {"call_-1 minus {} -> {}", "call_0 zero {} -> {}"}},
      {"index beyond 64 bits counts as missing",
       {f(R"({"index":0,"function":{"name":"zero"}})"), f(R"({"index":1e19,"function":{"name":"huge"}})"),
        f(R"({"index":-1e300,"function":{"name":"tiny"}})")},
       {"call_0 zero {} -> {}", "call_1 huge {} -> {}", "call_2 tiny {} -> {}"}},
      {"index that is not a number counts as missing",
       {f(R"({"index":"0","function":{"name":"text"}})")}, {"call_0 text {} -> {}"}},
      {"fragments that are not objects leave empty entries",
       {f("[1]"), f("null"), f(R"({"index":2,"function":"read_file"})")}, {}},
  };
  for (const auto& c : cases) {
    ToolCallAccumulator accumulator;
    for (const auto& fragment : c.fragments) accumulator.add(fragment);
    std::vector<std::string> got;
    for (const auto& call : accumulator.finished())
      got.push_back(call.id() + " " + call.name() + " " + call.rawArguments() + " -> " +
                    call.arguments().encodedString());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ToolCalls, NonFiniteIndexDoesNotStopTheProgram) {
  for (double index : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    ToolCallAccumulator accumulator;
    JSON fragment = JSON::object({{"id", "a"}, {"function", JSON::object({{"name", "read_file"}})}});
    fragment.set("index", JSON::number(index));
    accumulator.add(fragment);
    const auto calls = accumulator.finished();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id(), "a");
  }
}

// --- Reading chunks --------------------------------------------------------------------------

struct ReadResult {
  std::vector<std::string> events;
  std::string error;
};

ReadResult read(const std::string& body, std::size_t pieceSize = 0) {
  ReadResult out;
  ChatTurnReader reader([&](BackendEvent&& e) { out.events.push_back(describe(e)); });
  try {
    if (pieceSize == 0) {
      reader.feed(body);
    } else {
      for (std::size_t i = 0; i < body.size(); i += pieceSize) reader.feed(std::string_view(body).substr(i, pieceSize));
    }
    reader.finish();
  } catch (...) {
    out.error = errorText(std::current_exception());
  }
  return out;
}

std::string data(const std::string& json) { return "data: " + json + "\n\n"; }
std::string delta(const std::string& deltaJSON) {
  return data(R"({"choices":[{"index":0,"delta":)" + deltaJSON + "}]}");
}

TEST(Chunks, HandlingTable) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string body;
    V events;
    std::string error;
  };
  const std::string done = data("[DONE]");
  const std::string whole =
      R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"whole"},)"
      R"("finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})";
  const Case cases[] = {
      {"text deltas and the end", delta(R"({"role":"assistant","content":"Hel"})") + delta(R"({"content":"lo"})") + done,
       V{"text Hel", "text lo", "finished"}, ""},
      {"empty content gives no text", delta(R"({"content":""})") + delta(R"({"content":null})") + delta("{}") + done,
       V{"finished"}, ""},
      {"usage-only chunk with cost",
       data(R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":3,"cost":0.5}})") + done,
       V{"usage 10/3 cost 0.5", "finished"}, ""},
      {"usage and text in one chunk: usage first",
       data(R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":1,"completion_tokens":2}})") + done,
       V{"usage 1/2", "text x", "finished"}, ""},
      {"[DONE] and then more chunks", delta(R"({"content":"a"})") + done + delta(R"({"content":"b"})"),
       V{"text a", "text b", "finished"}, ""},
      {"a finish reason ends it too", delta(R"({"content":"a"})") + data(R"({"choices":[{"delta":{},"finish_reason":"length"}]})"),
       V{"text a", "finished"}, ""},
      {"no end mark", delta(R"({"content":"a"})"), V{"text a"}, "HTTPError"},
      {"half a chunk and no end mark", delta(R"({"content":"a"})") + R"(data: {"choices":[{"del)", V{"text a"},
       "HTTPError"},
      {"a whole message instead of a delta",
       data(R"({"choices":[{"message":{"role":"assistant","content":"whole"}}]})") + done, V{"text whole", "finished"},
       ""},
      {"only the first choice counts",
       data(R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]})") + done,
       V{"text one", "finished"}, ""},
      {"choices that are no list", data(R"({"choices":{"delta":{"content":"x"}}})") + done, V{"finished"}, ""},
      {"event names play no part", "event: error\n" + delta(R"({"content":"still text"})") + done,
       V{"text still text", "finished"}, ""},
      {"comment lines and CRLF",
       ": keep-alive\r\n\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"crlf\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n",
       V{"text crlf", "finished"}, ""},
      {"last line without line feed", R"(data: {"choices":[{"delta":{"content":"tail"},"finish_reason":"stop"}]})",
       V{"text tail", "finished"}, ""},
      {"invalid UTF-8 is replaced", "data: {\"choices\":[{\"delta\":{\"content\":\"a\xff" "b\"}}]}\n\n" + done,
       V{"text a\xEF\xBF\xBD" "b", "finished"}, ""},
      {"error with message",
       delta(R"({"content":"partial"})") + data(R"({"error":{"message":"Rate limit exceeded","code":429}})"),
       V{"text partial"}, "OpenAIError: Rate limit exceeded"},
      {"error without message", data(R"({"error":"boom"})"), V{}, "OpenAIError: The model server reported an error."},
      {"error member null", data(R"({"error":null,"choices":[]})"), V{},
       "OpenAIError: The model server reported an error."},
      {"error drops pending calls and citations",
       delta(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"bash","arguments":"{}"}}],"annotations":[{"type":"url_citation","url":"https://e.org"}]})") +
           data(R"({"error":{"message":"upstream failed"}})"),
       V{}, "OpenAIError: upstream failed"},
      {"data that is not JSON", delta(R"({"content":"a"})") + data("not json"), V{"text a"}, "JSONError"},
      // A server that ignored "stream" and sent one whole answer.
      {"a whole answer instead of a stream", whole, V{"usage 3/1", "text whole", "finished"}, ""},
      {"a whole answer cut off", whole.substr(0, whole.size() / 2), V{}, "HTTPError"},
      {"a whole answer without its finish reason", R"({"choices":[{"message":{"content":"part"}}]})", V{"text part"},
       "HTTPError"},
      {"an error instead of a stream", "\n" R"({"error":{"message":"No model is loaded."}})" "\n", V{},
       "OpenAIError: No model is loaded."},
      {"a page instead of a stream", "<html><body>Bad gateway</body></html>", V{}, "HTTPError"},
      {"keep-alives and no chunk", ": keep-alive\n\n: keep-alive\n\n", V{}, "HTTPError"},
      {"something that is no stream", "Hello from a server\nthat speaks no events\n", V{},
       "OpenAIError: OpenAI sent a response Velmo couldn't read."},
      {"tool calls come after text, before finished",
       delta(R"({"tool_calls":[{"index":1,"id":"b","function":{"name":"two","arguments":"{}"}}]})") +
           delta(R"({"content":"text"})") +
           delta(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"one","arguments":"{\"n\":1}"}}]})") + done,
       V{"text text", R"(call a one {"n":1} -> {"n":1})", "call b two {} -> {}", "finished"}, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t pieceSize : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
      const ReadResult got = read(c.body, pieceSize);
      EXPECT_EQ(got.events, c.events) << c.name << " (pieces of " << pieceSize << ")";
      EXPECT_EQ(got.error, c.error) << c.name << " (pieces of " << pieceSize << ")";
    }
  }
}

TEST(Chunks, CitationsNestedAndFlat) {
  using V = std::vector<std::string>;
  auto annotations = [](const std::string& list) { return delta(R"({"content":"","annotations":)" + list + "}"); };
  struct Case {
    std::string name;
    std::string body;
    V events;
  };
  const Case cases[] = {
      {"nested with title",
       annotations(R"([{"type":"url_citation","url_citation":{"url":"https://a.org","title":"A","start_index":0}}])"),
       V{"citations [A | https://a.org]", "finished"}},
      {"flat without title uses the URL", annotations(R"([{"type":"url_citation","url":"https://b.org"}])"),
       V{"citations [https://b.org | https://b.org]", "finished"}},
      {"the same citation in two chunks is listed once",
       annotations(R"([{"type":"url_citation","url_citation":{"url":"https://a.org","title":"A"}}])") +
           annotations(R"([{"type":"url_citation","url":"https://b.org"},{"type":"url_citation","url":"https://a.org","title":"A"}])"),
       V{"citations [A | https://a.org] [https://b.org | https://b.org]", "finished"}},
      {"same URL with another title is another citation",
       annotations(R"([{"type":"url_citation","url":"https://a.org","title":"A"},{"type":"url_citation","url":"https://a.org","title":"B"}])"),
       V{"citations [A | https://a.org] [B | https://a.org]", "finished"}},
      {"canonically equal titles are one citation",
       annotations("[{\"type\":\"url_citation\",\"url\":\"https://c.org\",\"title\":\"Caf\xC3\xA9\"},"
                   "{\"type\":\"url_citation\",\"url\":\"https://c.org\",\"title\":\"Cafe\xCC\x81\"}]"),
       V{"citations [Caf\xC3\xA9 | https://c.org]", "finished"}},
      {"skipped: wrong type, nested non-object, URL not a string, not an object",
       annotations(R"([{"type":"file_citation","url":"https://x.org"},{"type":"url_citation","url_citation":"https://x.org","url":"https://x.org"},{"type":"url_citation","url":42},{"type":"url_citation","url_citation":{"title":"no url"}},"url_citation"])"),
       V{"finished"}},
      {"title that is not a string uses the URL",
       annotations(R"([{"type":"url_citation","url_citation":{"url":"https://d.org","title":7}}])"),
       V{"citations [https://d.org | https://d.org]", "finished"}},
  };
  for (const auto& c : cases) {
    const ReadResult got = read(c.body + data("[DONE]"));
    EXPECT_EQ(got.events, c.events) << c.name;
    EXPECT_EQ(got.error, "") << c.name;
  }
}

// --- Over HTTP ------------------------------------------------------------------------------------

TEST(Stream, AnswerWithToolCallsAndUsage) {
  ReplayServer server;
  server.route("POST", "/api/v1/chat/completions", Reply::eventStream(readTestData("chat/tool_answer.sse")));
  ChatCompletionsBackend backend("sk-or-test", server.baseURL() + "/api/v1");
  const std::vector<ToolSpec> tools = {{"read_file", "Reads a file.", JSON::object({{"type", "object"}})}};
  const TurnRequest request = turn({TranscriptItem::user("Read my notes.")}, tools, "low");
  auto got = collect(backend.streamTurn(request));
  EXPECT_EQ(errorText(got.error), "");
  EXPECT_EQ(got.events, (std::vector<std::string>{
                            "text Let me read ",
                            "text the notes — schön 🙂.",
                            "usage 120/34 cost 0.00042",
                            R"(call call_read read_file {"path": "notes.txt"} -> {"path":"notes.txt"})",
                            R"(call call_list list_directory {"path": "."} -> {"path":"."})",
                            "finished",
                        }));
  ASSERT_EQ(server.requestCount(), 1u);
  const auto sent = server.requests().front();
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-or-test");
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_FALSE(sent.header("X-OpenRouter-Title"));
  EXPECT_FALSE(sent.header("Expect").value_or("").starts_with("100"));
  EXPECT_EQ(JSON::parse(sent.body), backend.body(request));
}

TEST(Stream, CitationsComeOnceBeforeTheEnd) {
  ReplayServer server;
  Reply reply = Reply::eventStream(readTestData("chat/cited_answer.sse"));
  reply.pieces.clear();
  reply.pieceSize = 5;  // lines and characters split across reads
  server.route("POST", "/v1/chat/completions", reply);
  ChatCompletionsBackend backend("", server.baseURL() + "/v1/");
  auto got = collect(backend.streamTurn(turn({TranscriptItem::user("When?")}, {}, std::nullopt, true)));
  EXPECT_EQ(errorText(got.error), "");
  EXPECT_EQ(got.events, (std::vector<std::string>{
                            "text The bridge opened in 1937.",
                            "usage 80/9",
                            "citations [Bridge history | https://example.org/bridge] "
                            "[https://example.net/1937 | https://example.net/1937]",
                            "finished",
                        }));
  // A server without a key gets no Authorization header at all.
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_FALSE(server.requests().front().header("Authorization"));
  EXPECT_EQ(JSON::parse(server.requests().front().body)["plugins"], JSON::array({JSON::object({{"id", "web"}})}));
}

TEST(Stream, ErrorStatusesCarryTheServersMessage) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {401, R"({"error":{"message":"No auth credentials found","code":401}})",
       "OpenAIError: OpenAI returned 401: No auth credentials found"},
      {429, R"({"error":{"message":"Rate limit exceeded: free-models-per-day","code":429,"metadata":{}}})",
       "OpenAIError: OpenAI returned 429: Rate limit exceeded: free-models-per-day"},
      {500, "upstream exploded", "OpenAIError: OpenAI returned 500: upstream exploded"},
      {502, "", "OpenAIError: OpenAI returned 502: No details."},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    server.route("POST", "/v1/chat/completions", Reply::json(c.body, c.status));
    ChatCompletionsBackend backend("k", server.baseURL() + "/v1");
    auto got = collect(backend.streamTurn(turn({TranscriptItem::user("hi")})));
    EXPECT_TRUE(got.events.empty()) << c.status;
    EXPECT_EQ(errorText(got.error), c.expected);
    try {
      std::rethrow_exception(got.error);
    } catch (const OpenAIError& e) {
      EXPECT_EQ(e.kind(), OpenAIError::Kind::http);
      EXPECT_EQ(e.status(), c.status);
    } catch (...) {
      ADD_FAILURE() << "not an OpenAIError for " << c.status;
    }
  }
}

TEST(Stream, ACutConnectionIsAnErrorAfterTheEventsNeverAFinishedAnswer) {
  const std::string body = readTestData("chat/tool_answer.sse");
  // Cut after the text, in the middle of the tool-call fragments.
  const std::size_t cutAt = body.find("tes.txt");
  ASSERT_NE(cutAt, std::string::npos);
  ReplayServer server;
  Reply reply = Reply::eventStream(body);
  reply.cutAfter = cutAt;
  server.route("POST", "/v1/chat/completions", reply);
  ChatCompletionsBackend backend("k", server.baseURL() + "/v1");
  auto got = collect(backend.streamTurn(turn({TranscriptItem::user("hi")})));
  EXPECT_EQ(errorText(got.error), "HTTPError");
  EXPECT_EQ(got.events, (std::vector<std::string>{"text Let me read ", "text the notes — schön 🙂."}));
}

// However the body is framed, an answer is finished only by its end mark
// ("[DONE]" or a finish reason); a body that stops before it was cut off.
TEST(Stream, AnAnswerWithoutItsEndMarkIsALostConnectionWhateverItsFraming) {
  using Framing = Reply::Framing;
  const std::string text = delta(R"({"role":"assistant","content":"The first half"})");
  const std::string finishReason = data(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})");
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> events;
    std::string error;
  };
  const Case cases[] = {
      {"ends with [DONE]", text + data("[DONE]"), {"text The first half", "finished"}, ""},
      {"ends with a finish reason", text + finishReason, {"text The first half", "finished"}, ""},
      {"stops after the text", text, {"text The first half"}, "The network connection was lost."},
      {"stops inside a chunk", text + "data: {\"choices\":[{\"delta\":{\"content\":\"the se",
       {"text The first half"}, "The network connection was lost."},
      {"a finish reason of null is no end", text + data(R"({"choices":[{"delta":{},"finish_reason":null}]})"),
       {"text The first half"}, "The network connection was lost."},
      {"an empty body", "", {}, "The network connection was lost."},
  };
  for (const Framing framing : {Framing::close, Framing::contentLength, Framing::chunked}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " (framing " + std::to_string(int(framing)) + ")");
      ReplayServer server;
      Reply reply = Reply::eventStream(c.body);
      reply.framing = framing;
      server.route("POST", "/v1/chat/completions", reply);
      ChatCompletionsBackend backend("", server.baseURL() + "/v1");
      auto got = collect(backend.streamTurn(turn({TranscriptItem::user("hi")})));
      EXPECT_EQ(got.events, c.events);
      std::string error;
      if (got.error) {
        try {
          std::rethrow_exception(got.error);
        } catch (const HTTPError& e) {
          EXPECT_EQ(e.kind(), HTTPError::Kind::transport);
          error = e.what();
        } catch (const std::exception& e) {
          error = std::string("not an HTTPError: ") + e.what();
        }
      }
      EXPECT_EQ(error, c.error);
    }
  }
  // A chunked body cut by the server says the same.
  ReplayServer server;
  Reply reply = Reply::eventStream(text + data("[DONE]"));
  reply.cutAfter = text.size();
  server.route("POST", "/v1/chat/completions", reply);
  ChatCompletionsBackend backend("", server.baseURL() + "/v1");
  auto got = collect(backend.streamTurn(turn({TranscriptItem::user("hi")})));
  try {
    std::rethrow_exception(got.error);
  } catch (const HTTPError& e) {
    EXPECT_STREQ(e.what(), "The network connection was lost.");
  } catch (...) {
    ADD_FAILURE() << "a cut chunked body is no HTTPError";
  }
}

TEST(Stream, BodyThatCannotBeWrittenFailsBeforeSending) {
  ReplayServer server;
  ChatCompletionsBackend backend("k", server.baseURL() + "/v1");
  const std::vector<ToolSpec> tools = {{"t", "d", JSON::object({{"maximum", JSON::number(std::nan(""))}})}};
  auto got = collect(backend.streamTurn(turn({TranscriptItem::user("hi")}, tools)));
  EXPECT_EQ(errorText(got.error), "JSONError");
  EXPECT_TRUE(got.events.empty());
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(Stream, DroppingTheStreamClosesTheConnection) {
  ReplayServer server;
  const std::string body = readTestData("chat/tool_answer.sse");
  Reply reply = Reply::eventStream(body);
  reply.stallAfter = body.find("tool_calls");
  server.route("POST", "/v1/chat/completions", reply);
  ChatCompletionsBackend backend("k", server.baseURL() + "/v1");
  auto stream = backend.streamTurn(turn({TranscriptItem::user("hi")}));
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(describe(*first), "text Let me read ");
  const auto start = std::chrono::steady_clock::now();
  stream.cancel();
  ASSERT_TRUE(server.waitForClientCloses(1, 5s));
  std::cout << "[ measured ] drop to connection closed: "
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() << " ms\n";
}

TEST(Stream, StopTokenOnTheCallingThreadGivesNoFinished) {
  ReplayServer server;
  const std::string body = readTestData("chat/tool_answer.sse");
  Reply reply = Reply::eventStream(body);
  reply.stallAfter = body.find("tool_calls");
  server.route("POST", "/v1/chat/completions", reply);
  ChatCompletionsBackend backend("k", server.baseURL() + "/v1");
  std::stop_source source;
  std::vector<std::string> events;
  EXPECT_THROW(backend.runTurn(
                   turn({TranscriptItem::user("hi")}),
                   [&](BackendEvent&& e) {
                     events.push_back(describe(e));
                     source.request_stop();
                   },
                   source.get_token()),
               CancellationError);
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back(), "finished");
}

// --- Model list and key check -------------------------------------------------------------------

TEST(Models, ListedSortedWithNames) {
  ReplayServer server;
  server.route("GET", "/api/v1/models", Reply::json(readTestData("chat/models.json")));
  ChatCompletionsBackend backend("sk-or-test", server.baseURL() + "/api/v1");
  const auto models = backend.listModels();
  EXPECT_EQ(models, (std::vector<ModelInfo>{{"Zed/upper", "Zed/upper"},
                                            {"alpha/model-a", "Alpha: Model A"},
                                            {"zeta/model-b", "zeta/model-b"}}));
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer sk-or-test");
}

TEST(Models, RepliesWithoutAListAndFailures) {
  struct Case {
    std::string name;
    Reply reply;
    std::size_t count;
    std::string error;
  };
  const Case cases[] = {
      {"b without name, then a with name", Reply::json(R"({"data":[{"id":"b"},{"id":"a","name":"Model A"}]})"), 2, ""},
      {"no data member", Reply::json(R"({"models":[{"id":"a"}]})"), 0, ""},
      {"data that is no list", Reply::json(R"({"data":{"id":"a"}})"), 0, ""},
      {"body that is not JSON", Reply::json("not JSON"), 0, "JSONError"},
      {"rejected key", Reply::json(R"({"error":{"message":"Invalid API key"}})", 401), 0,
       "OpenAIError: OpenAI returned 401: Invalid API key"},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    server.route("GET", "/v1/models", c.reply);
    ChatCompletionsBackend backend("", server.baseURL() + "/v1");
    std::vector<ModelInfo> models;
    std::string error;
    try {
      models = backend.listModels();
    } catch (...) {
      error = errorText(std::current_exception());
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(models.size(), c.count) << c.name;
    if (c.count == 2) {
      EXPECT_EQ(models, (std::vector<ModelInfo>{{"a", "Model A"}, {"b", "b"}})) << c.name;
    }
  }
}

// A web page where an answer or a list was due (a network's sign-in page,
// passed off as the server's answer) is said as such, however it is
// labelled.
TEST(Models, AWebPageInsteadOfAnswerOrListSaysSo) {
  const std::string page = "\r\n<!DOCTYPE html>\n<html><head><title>Hotel Wi-Fi</title></head><body>Sign in</body></html>";
  for (const char* type : {"text/html", "application/json", "text/event-stream"}) {
    SCOPED_TRACE(type);
    ReplayServer server;
    server.route("GET", "/v1/models", Reply::bytes(page, type));
    server.route("POST", "/v1/chat/completions", Reply::bytes(page, type));
    ChatCompletionsBackend backend("", server.baseURL() + "/v1");
    const auto sentenceOf = [](const std::function<void()>& call) -> std::string {
      try {
        call();
      } catch (const HTTPError& e) {
        EXPECT_EQ(e.kind(), HTTPError::Kind::webPage);
        return e.what();
      } catch (const std::exception& e) {
        return std::string("not an HTTPError: ") + e.what();
      }
      return "no error";
    };
    EXPECT_EQ(sentenceOf([&] { backend.listModels(); }), http_sentences::webPage);
    auto got = collect(backend.streamTurn(turn({TranscriptItem::user("hi")})));
    EXPECT_TRUE(got.events.empty());
    EXPECT_EQ(sentenceOf([&] { std::rethrow_exception(got.error); }), http_sentences::webPage);
  }
}

TEST(Models, UnreachableServerIsTheTransportError) {
  ReplayServer server;
  const std::string base = server.baseURL() + "/v1";
  server.stop();
  ChatCompletionsBackend backend("", base);
  EXPECT_THROW(backend.listModels(), HTTPError);
  EXPECT_THROW(backend.checkKey(), HTTPError);
}

TEST(Key, CheckedAtTheKeyEndpoint) {
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {"accepted", Reply::json(readTestData("chat/key.json")), ""},
      {"accepted with a body that is not JSON", Reply::bytes("ok", "text/plain"), ""},
      {"rejected", Reply::json(R"({"error":{"message":"User not found.","code":401}})", 401),
       "OpenAIError: OpenAI returned 401: User not found."},
      {"server error", Reply::bytes("Bad gateway", "text/plain", 502), "OpenAIError: OpenAI returned 502: Bad gateway"},
  };
  for (const auto& c : cases) {
    ReplayServer server;
    server.route("GET", "/api/v1/key", c.reply);
    ChatCompletionsBackend backend("sk-or-key", server.baseURL() + "/api/v1/");
    std::string error;
    try {
      backend.checkKey();
    } catch (...) {
      error = errorText(std::current_exception());
    }
    EXPECT_EQ(error, c.error) << c.name;
    ASSERT_EQ(server.requestCount(), 1u) << c.name;
    EXPECT_EQ(server.requests().front().path, "/api/v1/key") << c.name;
    EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer sk-or-key") << c.name;
  }
}

}  // namespace
}  // namespace velmo
