#include "core/agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/cancellation.h"
#include "core/openai_client.h"
#include "core/responses_backend.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using test::readTestData;
using test::Reply;
using test::ReplayServer;

// A backend that plays one script per turn and records the requests.
class ScriptedBackend : public ModelBackend {
 public:
  struct Turn {
    Turn() = default;
    Turn(std::vector<BackendEvent> events, std::exception_ptr error = nullptr, bool waitForStop = false)
        : events(std::move(events)), error(std::move(error)), waitForStop(waitForStop) {}
    std::vector<BackendEvent> events;
    std::exception_ptr error;    // ends the stream after the events
    bool waitForStop = false;    // after the events, wait until cancelled
  };

  ScriptedBackend(bool stateful, std::vector<Turn> turns) : stateful_(stateful), turns_(std::move(turns)) {}

  bool isStateful() const override { return stateful_; }

  BackendStream streamTurn(TurnRequest request) override {
    Turn turn;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (next_ >= turns_.size()) throw std::logic_error("no scripted turn left");
      turn = turns_[next_++];
    }
    return BackendStream::make([turn](BackendStream::Sink& sink) {
      for (const auto& e : turn.events) sink.yield(e);
      if (turn.waitForStop) {
        while (!sink.stopRequested()) std::this_thread::sleep_for(1ms);
        throw CancellationError();
      }
      if (turn.error) std::rethrow_exception(turn.error);
    });
  }

  std::vector<TurnRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  bool stateful_;
  std::vector<Turn> turns_;
  mutable std::mutex mutex_;
  std::vector<TurnRequest> requests_;
  std::size_t next_ = 0;
};

class FakeTool : public AgentTool {
 public:
  using Body = std::function<ToolResult(const JSON&, const ToolContext&)>;
  FakeTool(std::string name, bool approval, Body body)
      : name_(std::move(name)), approval_(approval), body_(std::move(body)) {}

  std::string name() const override { return name_; }
  std::string description() const override { return "The " + name_ + " tool."; }
  JSON parameters() const override { return JSON::object({{"type", "object"}}); }
  bool requiresApproval() const override { return approval_; }
  ToolResult run(const JSON& arguments, const ToolContext& context) const override {
    ++runs;
    return body_(arguments, context);
  }

  mutable std::atomic<int> runs{0};

 private:
  std::string name_;
  bool approval_;
  Body body_;
};

BackendEvent call(const std::string& id, const std::string& name, const std::string& raw = "{}") {
  return BackendEvent::toolCall(ToolCall(id, name, JSON::parse(raw), raw));
}

std::shared_ptr<FakeTool> echoTool(bool approval = false) {
  return std::make_shared<FakeTool>("echo", approval, [](const JSON& args, const ToolContext&) {
    return ToolResult::ok("echo:" + args.stringOr("text"));
  });
}

Agent makeAgent(std::shared_ptr<ModelBackend> backend, std::vector<std::shared_ptr<const AgentTool>> tools,
                std::int64_t maxTurns = 16) {
  return Agent(std::move(backend), "gpt-x", "Be brief.", std::move(tools), false, std::nullopt, "/tmp", maxTurns);
}

// Events as short strings, for comparing order.
struct Recorder {
  std::vector<std::string> log;
  Agent::OnEvent onEvent() {
    return [this](const AgentEvent& e) {
      if (auto* d = e.as<AgentEvent::TextDelta>()) log.push_back("text:" + d->text);
      if (auto* s = e.as<AgentEvent::ToolStarted>()) log.push_back("started:" + s->call.id());
      if (auto* f = e.as<AgentEvent::ToolFinished>())
        log.push_back("finished:" + f->call.id() + (f->isError ? "!" : "") + ":" + f->output);
      if (auto* w = e.as<AgentEvent::WebSearch>()) log.push_back("search:" + w->status);
      if (auto* c = e.as<AgentEvent::Citations>()) log.push_back("citations:" + std::to_string(c->citations.size()));
      if (auto* u = e.as<AgentEvent::Usage>()) log.push_back("usage:" + std::to_string(u->usage.input));
    };
  }
};

AgentState question(const std::string& text) { return AgentState{{TranscriptItem::user(text)}, std::nullopt, 0}; }

std::string failureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const OpenAIError& e) {
    return std::string("OpenAIError:") + e.what();
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const std::exception& e) {
    return std::string("other:") + e.what();
  }
  return "(no failure)";
}

// --- The loop -----------------------------------------------------------------------

TEST(Run, TextOnlyAnswer) {
  auto backend = std::make_shared<ScriptedBackend>(
      true, std::vector<ScriptedBackend::Turn>{{{BackendEvent::textDelta("Hel"), BackendEvent::webSearch("searching"),
                                                  BackendEvent::textDelta("lo"),
                                                  BackendEvent::citations({{"T", "https://t"}}),
                                                  BackendEvent::usage({7, 2, std::nullopt}),
                                                  BackendEvent::finished("resp_1")}}});
  Recorder rec;
  AgentState state = makeAgent(backend, {}).run(question("Hi"), {}, rec.onEvent());
  EXPECT_EQ(state.transcript, (std::vector<TranscriptItem>{TranscriptItem::user("Hi"), TranscriptItem::assistant("Hello")}));
  EXPECT_EQ(state.sentCount, 2);
  EXPECT_EQ(state.responseID, "resp_1");
  EXPECT_EQ(rec.log, (std::vector<std::string>{"text:Hel", "search:searching", "text:lo", "citations:1", "usage:7"}));
  auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].model, "gpt-x");
  EXPECT_EQ(requests[0].instructions, "Be brief.");
}

TEST(Run, TextThenTwoCallsThenAnswer) {
  auto backend = std::make_shared<ScriptedBackend>(
      true, std::vector<ScriptedBackend::Turn>{
                {{BackendEvent::textDelta("Checking."), call("c1", "echo", R"({"text": "a"})"),
                  call("c2", "echo", R"({"text":"b"})"), BackendEvent::finished("resp_1")}},
                {{BackendEvent::textDelta("Done."), BackendEvent::finished("resp_2")}}});
  auto tool = echoTool();
  Recorder rec;
  AgentState state = makeAgent(backend, {tool}).run(question("Go"), {}, rec.onEvent());

  EXPECT_EQ(state.transcript, (std::vector<TranscriptItem>{
                                  TranscriptItem::user("Go"), TranscriptItem::assistant("Checking."),
                                  TranscriptItem::toolCall("c1", "echo", R"({"text": "a"})"),
                                  TranscriptItem::toolCall("c2", "echo", R"({"text":"b"})"),
                                  TranscriptItem::toolResult("c1", "echo:a"), TranscriptItem::toolResult("c2", "echo:b"),
                                  TranscriptItem::assistant("Done.")}));
  EXPECT_EQ(state.sentCount, 7);
  EXPECT_EQ(state.responseID, "resp_2");
  EXPECT_EQ(rec.log, (std::vector<std::string>{"text:Checking.", "started:c1", "finished:c1:echo:a", "started:c2",
                                               "finished:c2:echo:b", "text:Done."}));
  auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].state.sentCount, 4);  // up to and including the calls
  EXPECT_EQ(requests[1].state.responseID, "resp_1");
  ASSERT_EQ(requests[1].tools.size(), 1u);
  EXPECT_EQ(requests[1].tools[0].name, "echo");
  EXPECT_EQ(requests[1].tools[0].description, "The echo tool.");
}

TEST(Run, ToolOutcomesThatDoNotEndTheRun) {
  auto failing = std::make_shared<FakeTool>("fails", false, [](const JSON&, const ToolContext&) -> ToolResult {
    throw ToolFailure("Missing \"path\".");
  });
  auto throwing = std::make_shared<FakeTool>("throws", false, [](const JSON&, const ToolContext&) -> ToolResult {
    throw std::runtime_error("disk on fire");
  });
  auto guarded = echoTool(true);
  struct Case {
    std::string name;
    BackendEvent call;
    bool approveAnswer;
    std::string expectedLog;
    int approvals;
  };
  const Case cases[] = {
      {"unknown tool", call("c1", "nope"), true, "finished:c1!:Unknown tool nope.", 0},
      {"name differs in letter case", call("c1", "Echo"), true, "finished:c1!:Unknown tool Echo.", 0},
      {"declined", call("c1", "echo", R"({"text":"x"})"), false,
       "finished:c1!:The user declined this action. Don't retry it; ask or continue without it.", 1},
      {"approved", call("c1", "echo", R"({"text":"x"})"), true, "finished:c1:echo:x", 1},
      {"tool failure", call("c1", "fails"), true, "finished:c1!:Missing \"path\".", 0},
      {"other error", call("c1", "throws"), true, "finished:c1!:disk on fire", 0},
  };
  for (const auto& c : cases) {
    auto backend = std::make_shared<ScriptedBackend>(
        false, std::vector<ScriptedBackend::Turn>{{{c.call, BackendEvent::finished()}},
                                                  {{BackendEvent::textDelta("ok"), BackendEvent::finished()}}});
    Recorder rec;
    int approvals = 0;
    const int runsBefore = guarded->runs;
    AgentState state = makeAgent(backend, {guarded, failing, throwing})
                           .run(question("q"),
                                [&](const ToolCall& asked) {
                                  ++approvals;
                                  EXPECT_EQ(asked.id(), "c1");
                                  return c.approveAnswer;
                                },
                                rec.onEvent());
    ASSERT_EQ(rec.log.size(), 3u) << c.name;
    EXPECT_EQ(rec.log[0], "started:c1") << c.name;
    EXPECT_EQ(rec.log[1], c.expectedLog) << c.name;
    EXPECT_EQ(approvals, c.approvals) << c.name;
    if (c.name == "declined") {
      EXPECT_EQ(guarded->runs, runsBefore) << "a declined tool must not run";
    }
    // The result goes to the model; its error flag does not.
    ASSERT_EQ(state.transcript.size(), 4u) << c.name;
    EXPECT_TRUE(state.transcript[2].as<TranscriptItem::ToolResult>()) << c.name;
  }
}

TEST(Run, ImagesOfATurnFollowAllResultsInOneUserItem) {
  auto imageTool = [](std::string name, std::vector<ToolImage> images) {
    return std::make_shared<FakeTool>(std::move(name), false, [images](const JSON&, const ToolContext&) {
      return ToolResult{"shown", images, false};
    });
  };
  auto a = imageTool("view_image", {{"\x89PNG", "image/png"}});
  auto b = imageTool("screenshot", {{"\xFF\xD8", "image/jpeg"}, {"GIF8", "image/gif"}});
  auto backend = std::make_shared<ScriptedBackend>(
      false, std::vector<ScriptedBackend::Turn>{{{call("c1", "view_image"), call("c2", "screenshot"), BackendEvent::finished()}},
                                                {{BackendEvent::finished()}}});
  AgentState state = makeAgent(backend, {a, b}).run(question("q"), {}, {});
  ASSERT_EQ(state.transcript.size(), 6u);
  EXPECT_TRUE(state.transcript[3].as<TranscriptItem::ToolResult>());
  EXPECT_TRUE(state.transcript[4].as<TranscriptItem::ToolResult>());
  EXPECT_EQ(state.transcript[5],
            TranscriptItem::user("Images returned by view_image:",
                                 {"data:image/png;base64,iVBORw==", "data:image/jpeg;base64,/9g=",
                                  "data:image/gif;base64,R0lGOA=="}));
  // The last turn brought nothing: no item, sentCount the whole length.
  EXPECT_EQ(state.sentCount, 6);
  EXPECT_EQ(backend->requests()[1].state.sentCount, 3);
}

TEST(Run, RoundLimit) {
  {  // 0: fails before calling the backend
    auto backend = std::make_shared<ScriptedBackend>(true, std::vector<ScriptedBackend::Turn>{});
    EXPECT_EQ(failureText([&] { makeAgent(backend, {}, 0).run(question("q"), {}, {}); }),
              "OpenAIError:Stopped after 0 tool rounds without a final answer.");
    EXPECT_TRUE(backend->requests().empty());
  }
  for (bool approve : {true, false}) {  // 1: the tool still runs (or is declined) first
    auto backend = std::make_shared<ScriptedBackend>(
        true, std::vector<ScriptedBackend::Turn>{{{call("c1", "echo"), BackendEvent::finished("r")}}});
    auto tool = echoTool(true);
    Recorder rec;
    EXPECT_EQ(failureText([&] {
                makeAgent(backend, {tool}, 1).run(question("q"), [&](const ToolCall&) { return approve; }, rec.onEvent());
              }),
              "OpenAIError:Stopped after 1 tool rounds without a final answer.");
    EXPECT_EQ(tool->runs, approve ? 1 : 0);
    EXPECT_EQ(rec.log.size(), 2u);
    EXPECT_EQ(backend->requests().size(), 1u);
  }
  {  // a negative limit is no turn at all, not a crash
    auto backend = std::make_shared<ScriptedBackend>(true, std::vector<ScriptedBackend::Turn>{});
    EXPECT_EQ(failureText([&] { makeAgent(backend, {}, -3).run(question("q"), {}, {}); }),
              "OpenAIError:Stopped after 0 tool rounds without a final answer.");
  }
}

TEST(Run, FinishedEventAndTheResponseID) {
  struct Case {
    std::string name;
    bool stateful;
    std::optional<std::string> eventID;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"stateless keeps the old id", false, "new", "old"},
      {"stateful takes the new id", true, "new", "new"},
      {"stateful clears it with none", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto backend = std::make_shared<ScriptedBackend>(
        c.stateful, std::vector<ScriptedBackend::Turn>{{{BackendEvent::finished(c.eventID)}}});
    AgentState start = question("q");
    start.responseID = "old";
    AgentState state = makeAgent(backend, {}).run(start, {}, {});
    EXPECT_EQ(state.responseID, c.expected) << c.name;
    EXPECT_EQ(state.transcript.size(), 1u) << c.name;  // no text, no call: nothing appended
    EXPECT_EQ(state.sentCount, 1) << c.name;
  }
}

TEST(Run, StreamFailureEndsTheRun) {
  auto backend = std::make_shared<ScriptedBackend>(
      true, std::vector<ScriptedBackend::Turn>{
                {{BackendEvent::textDelta("part")}, std::make_exception_ptr(OpenAIError::http(500, "No details."))}});
  Recorder rec;
  EXPECT_EQ(failureText([&] { makeAgent(backend, {}).run(question("q"), {}, rec.onEvent()); }),
            "OpenAIError:OpenAI returned 500: No details.");
  EXPECT_EQ(rec.log, std::vector<std::string>{"text:part"});
}

TEST(Run, Cancellation) {
  {  // before the first turn
    auto backend = std::make_shared<ScriptedBackend>(true, std::vector<ScriptedBackend::Turn>{});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(failureText([&] { makeAgent(backend, {}).run(question("q"), {}, {}, stop.get_token()); }), "cancelled");
    EXPECT_TRUE(backend->requests().empty());
  }
  {  // during the first call: the second call does not start, the tool saw the stop
    std::stop_source stop;
    bool toolSawStop = false;
    auto stopper = std::make_shared<FakeTool>("stopper", false, [&](const JSON&, const ToolContext& context) {
      stop.request_stop();
      toolSawStop = context.stop.stop_requested();
      return ToolResult::ok("stopped");
    });
    auto echo = echoTool();
    auto backend = std::make_shared<ScriptedBackend>(
        true, std::vector<ScriptedBackend::Turn>{{{call("c1", "stopper"), call("c2", "echo"), BackendEvent::finished()}}});
    Recorder rec;
    EXPECT_EQ(failureText([&] {
                makeAgent(backend, {stopper, echo}).run(question("q"), {}, rec.onEvent(), stop.get_token());
              }),
              "cancelled");
    EXPECT_TRUE(toolSawStop);
    EXPECT_EQ(echo->runs, 0);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"started:c1", "finished:c1:stopped"}));
  }
  {  // while waiting for the model
    auto backend = std::make_shared<ScriptedBackend>(
        true, std::vector<ScriptedBackend::Turn>{{{BackendEvent::textDelta("thinking")}, nullptr, true}});
    std::stop_source stop;
    Recorder rec;
    auto onEvent = [&](const AgentEvent& e) {
      rec.onEvent()(e);
      stop.request_stop();
    };
    EXPECT_EQ(failureText([&] { makeAgent(backend, {}).run(question("q"), {}, onEvent, stop.get_token()); }),
              "cancelled");
  }
}

// A run that fails after its tools ran still tells what they did: the
// conversation as far as they got, every call answered, ready to go on.
TEST(Run, AFailureAfterToolsKeepsWhatRan) {
  const auto request = TranscriptItem::user("q");
  const auto c1 = TranscriptItem::toolCall("c1", "echo", R"({"text":"a"})");
  const auto c2 = TranscriptItem::toolCall("c2", "echo", R"({"text":"b"})");
  const auto notRun = [](const std::string& id) { return TranscriptItem::toolResult(id, std::string(Agent::notRunText)); };
  struct Case {
    const char* name;
    bool stopInFirstCall;  // else the request after the round fails
    std::vector<TranscriptItem> kept;
  };
  const Case cases[] = {
      {"the next request fails", false,
       {request, TranscriptItem::assistant("On it."), c1, c2, TranscriptItem::toolResult("c1", "echo:a"),
        TranscriptItem::toolResult("c2", "echo:b")}},
      {"stopped during the first call", true,
       {request, TranscriptItem::assistant("On it."), c1, c2, TranscriptItem::toolResult("c1", "echo:a"), notRun("c2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    auto echo = std::make_shared<FakeTool>("echo", false, [&](const JSON& args, const ToolContext&) {
      if (c.stopInFirstCall) stop.request_stop();
      return ToolResult::ok("echo:" + args.stringOr("text"));
    });
    auto backend = std::make_shared<ScriptedBackend>(
        true, std::vector<ScriptedBackend::Turn>{
                  {{BackendEvent::textDelta("On it."), call("c1", "echo", R"({"text":"a"})"),
                    call("c2", "echo", R"({"text":"b"})"), BackendEvent::finished("resp_1")}},
                  {{}, std::make_exception_ptr(OpenAIError::http(500, "No details."))}});
    AgentState progress;
    const std::string failure = failureText([&] {
      makeAgent(backend, {echo}).run(question("q"), {}, {}, stop.get_token(),
                                     [&](const AgentState& state) { progress = state; });
    });
    EXPECT_NE(failure, "(no failure)");
    EXPECT_EQ(progress.transcript, c.kept);
    // The server has the request and the calls; the results are new.
    EXPECT_EQ(progress.sentCount, 4);
    EXPECT_EQ(progress.responseID, "resp_1");
  }

  // A run that fails before any tool finished tells nothing.
  auto backend = std::make_shared<ScriptedBackend>(
      true, std::vector<ScriptedBackend::Turn>{{{}, std::make_exception_ptr(OpenAIError::http(500, "No details."))}});
  int told = 0;
  failureText([&] { makeAgent(backend, {echoTool()}).run(question("q"), {}, {}, {}, [&](const AgentState&) { ++told; }); });
  EXPECT_EQ(told, 0);
}

TEST(Answer, TrimmedTextOfAllTurnsAndSilentDecline) {
  auto guarded = echoTool(true);
  auto backend = std::make_shared<ScriptedBackend>(
      false, std::vector<ScriptedBackend::Turn>{
                 {{BackendEvent::textDelta("\n  First, "), call("c1", "echo"), BackendEvent::finished()}},
                 {{BackendEvent::textDelta("then second.\n\n"), BackendEvent::finished()}}});
  EXPECT_EQ(makeAgent(backend, {guarded}).answer("Say it"), "First, then second.");
  EXPECT_EQ(guarded->runs, 0);
  auto requests = backend->requests();
  EXPECT_EQ(requests[0].state, question("Say it"));
  auto* result = requests[1].state.transcript[3].as<TranscriptItem::ToolResult>();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "The user declined this action. Don't retry it; ask or continue without it.");
}

// --- End to end over HTTP -------------------------------------------------------------

TEST(EndToEnd, StatefulToolRoundSendsOnlyTheNewItems) {
  ReplayServer server;
  server.route("POST", "/v1/responses",
               std::vector<Reply>{Reply::eventStream(readTestData("responses/tool_round_1.sse")),
                                  Reply::eventStream(readTestData("responses/tool_round_2.sse"))});
  auto client = std::make_shared<const OpenAIClient>("sk-test", server.baseURL() + "/v1");
  auto backend = std::make_shared<ResponsesBackend>(client, true);
  std::string pathSeen;
  auto notes = std::make_shared<FakeTool>("read_notes", false, [&](const JSON& args, const ToolContext&) {
    pathSeen = args.stringOr("path");
    return ToolResult::ok("buy milk");
  });
  Recorder rec;
  AgentState state = makeAgent(backend, {notes}).run(question("What do my notes say?"), {}, rec.onEvent());

  EXPECT_EQ(pathSeen, "notes.txt");
  EXPECT_EQ(state.responseID, "resp_round_2");
  EXPECT_EQ(state.transcript,
            (std::vector<TranscriptItem>{TranscriptItem::user("What do my notes say?"),
                                         TranscriptItem::assistant("Let me look."),
                                         TranscriptItem::toolCall("call_1", "read_notes", R"({"path": "notes.txt"})"),
                                         TranscriptItem::toolResult("call_1", "buy milk"),
                                         TranscriptItem::assistant("The notes say: buy milk.")}));
  EXPECT_EQ(state.sentCount, 5);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"text:Let me look.", "usage:50", "started:call_1",
                                               "finished:call_1:buy milk", "text:The notes say: ", "text:buy milk.",
                                               "usage:80"}));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const JSON first = JSON::parse(requests[0].body);
  EXPECT_FALSE(first.contains("previous_response_id"));
  EXPECT_FALSE(first.contains("store"));
  EXPECT_EQ(first["input"].array()->size(), 1u);
  EXPECT_EQ(first["tools"], JSON::array({JSON::object({{"type", "function"},
                                                       {"name", "read_notes"},
                                                       {"description", "The read_notes tool."},
                                                       {"parameters", JSON::object({{"type", "object"}})}})}));
  const JSON second = JSON::parse(requests[1].body);
  EXPECT_EQ(second["previous_response_id"], JSON("resp_round_1"));
  EXPECT_EQ(second["input"], JSON::array({JSON::object(
                                 {{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "buy milk"}})}));
  EXPECT_EQ(second["instructions"], JSON("Be brief."));
}

TEST(EndToEnd, CancelInTheMiddleOfAStream) {
  ReplayServer server;
  const std::string body = readTestData("responses/text_answer.sse");
  Reply reply = Reply::eventStream(body);
  reply.stallAfter = body.find("opened in 1937");
  server.route("POST", "/v1/responses", reply);
  auto client = std::make_shared<const OpenAIClient>("sk-test", server.baseURL() + "/v1");
  auto backend = std::make_shared<ResponsesBackend>(client, true);

  std::stop_source stop;
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller;
  auto onEvent = [&](const AgentEvent& e) {
    if (e.as<AgentEvent::TextDelta>() && !canceller.joinable())
      canceller = std::thread([&] {
        std::this_thread::sleep_for(30ms);
        cancelledAt = std::chrono::steady_clock::now();
        stop.request_stop();
      });
  };
  const std::string outcome =
      failureText([&] { makeAgent(backend, {}).run(question("q"), {}, onEvent, stop.get_token()); });
  const auto returned = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(outcome, "cancelled");
  const double ms = std::chrono::duration<double, std::milli>(returned - cancelledAt).count();
  std::cout << "[ measured ] cancel to return from run: " << ms << " ms\n";
  EXPECT_LT(ms, 1000.0);
  EXPECT_TRUE(server.waitForClientCloses(1, 5s));
}

}  // namespace
}  // namespace velmo
