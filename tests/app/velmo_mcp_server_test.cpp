// "velmo --mcp" tested as clients use it: the real executable on a fixture
// data folder of its own, driven over raw pipes (for what an SDK never
// sends) and by the official MCP TypeScript SDK (tests/peers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/search/velmo_mcp_server.h"
#include "core/file_io.h"
#include "core/history.h"
#include "core/json.h"
#include "core/memory.h"
#include "core/process.h"
#include "core/text.h"
#include "core/uuid.h"
#include "document_fixtures.h"
#include "installed.h"
#include "node_peers.h"
#include "process_probe.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
using Seconds = process::Seconds;

// A home, data and settings folder of its own, with the user's material in it.
struct Fixture {
  std::string root, home, data, config, watched;

  Fixture() {
    std::string pattern = testing::testHome() + "/mcp-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    home = root + "/home";
    data = root + "/data";
    config = root + "/config";
    watched = root + "/watched";
    for (const auto& dir : {home, data + "/Velmo/Meetings", data + "/Velmo/History", config + "/Velmo", watched,
                            root + "/tmp", root + "/cache"})
      fs::create_directories(dir);
    settings(JSON::object({{"migratedFromZolt", true}, {"watchedFolders", JSON::array({watched})}}));
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + home,
            "XDG_DATA_HOME=" + data,
            "XDG_CONFIG_HOME=" + config,
            "XDG_CACHE_HOME=" + root + "/cache",
            "TMPDIR=" + root + "/tmp",
            "LC_ALL=en_US.UTF-8",
            "TZ=UTC",
            // No session bus: the keyring is never reached from here.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root + "/no-bus"};
  }

  void settings(const JSON& values) const {
    file_io::writeFileAtomically(config + "/Velmo/defaults.json", values.prettyString(), 0600);
  }

  struct Line {
    bool you;
    std::string text;
  };
  std::string meeting(std::string title, std::string_view startedAt, const std::vector<Line>& lines,
                      std::optional<std::string> summary = std::nullopt, std::string id = uuid::make()) const {
    JSON segments = JSON::emptyArray();
    double start = 0;
    for (const Line& line : lines)
      segments.append(JSON::object({{"id", uuid::make()},
                                    {"speaker", line.you ? "you" : "others"},
                                    {"start", JSON::number(start += 2.5)},
                                    {"text", line.text}}));
    JSON record = JSON::object(
        {{"id", id}, {"title", std::move(title)}, {"startedAt", startedAt}, {"segments", std::move(segments)}});
    if (summary) record.set("summary", *summary);
    file_io::writeFileAtomically(data + "/Velmo/Meetings/" + id + ".json", record.prettyString(), 0600);
    return id;
  }

  void facts(const std::vector<std::string>& texts, const std::string& file = {}) const {
    std::vector<MemoryItem> items;
    for (const std::string& t : texts) items.push_back({uuid::make(), t, *dates::parseISO8601("2026-01-02T03:04:05Z")});
    file_io::writeFileAtomically(file.empty() ? data + "/Velmo/Memory.json" : file, memory::encode(items), 0600);
  }

  void chat(const std::string& prompt, const std::string& response) const {
    ConversationRecord record;
    record.id = uuid::make();
    record.created = record.updated = *dates::parseISO8601("2026-01-10T08:00:00Z");
    record.turns.push_back({prompt, response});
    HistoryStore(data + "/Velmo/History").save(record);
  }

  // Meetings about nothing in particular, so that the words of a test are
  // rare enough for the ranking to keep them.
  void fillers(int count) const {
    for (int i = 0; i < count; ++i)
      meeting("Lunch order " + std::to_string(i), "2024-03-0" + std::to_string(1 + i % 9) + "T12:00:00Z",
              {{true, "Sandwiches for " + std::to_string(i) + " people."}, {false, "And soup."}});
  }

  void file(const std::string& path, const std::string& body) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << body;
  }
};

// One running "velmo --mcp" on raw pipes.
class Server {
 public:
  explicit Server(const Fixture& fixture, std::vector<std::string> extraEnvironment = {},
                  std::vector<std::string> arguments = {"--mcp"}, std::string executable = VELMO_EXECUTABLE) {
    process::Options options;
    options.executable = std::move(executable);
    options.arguments = std::move(arguments);
    options.workingDirectory = fixture.root;
    options.environment = fixture.environment();
    options.environment->insert(options.environment->end(), extraEnvironment.begin(), extraEnvironment.end());
    child_ = process::Child::start(options, {[this](std::string_view line) {
                                               std::lock_guard lock(mutex_);
                                               errors_.emplace_back(line);
                                             },
                                             {}});
  }
  ~Server() { child_->terminate(Seconds(2)); }

  void sendLine(std::string_view line) { ASSERT_TRUE(child_->write(std::string(line) + "\n")); }
  // Bytes as they are; whether they were all taken.
  bool write(const std::string& bytes) { return child_->write(bytes); }
  void send(const JSON& message) { sendLine(message.encodedString()); }

  // The next line of standard output as it came.
  std::optional<std::string> nextLine(Seconds timeout = Seconds(60)) { return child_->readLine({}, timeout); }
  // The next line of standard output, which must be one JSON-RPC message.
  std::optional<JSON> next(Seconds timeout = Seconds(60)) {
    std::optional<std::string> line = child_->readLine({}, timeout);
    if (!line) return std::nullopt;
    try {
      JSON message = JSON::parse(*line);
      EXPECT_TRUE(message.isObject() && message["jsonrpc"] == JSON("2.0")) << *line;
      return message;
    } catch (const JSONError&) {
      ADD_FAILURE() << "standard output carried a line that is no JSON: " << *line;
      return JSON();
    }
  }

  // Sends a request and waits for the reply with its id; replies to other
  // ids that come first are kept for later.
  JSON request(const JSON& id, std::string_view method, std::optional<JSON> params = std::nullopt) {
    JSON message = JSON::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}});
    if (params) message.set("params", *params);
    send(message);
    return replyTo(id);
  }
  JSON replyTo(const JSON& id) {
    for (auto it = early_.begin(); it != early_.end(); ++it) {
      if ((*it)["id"] == id) {
        JSON found = *it;
        early_.erase(it);
        return found;
      }
    }
    while (std::optional<JSON> reply = next()) {
      if ((*reply)["id"] == id) return *reply;
      early_.push_back(*reply);
    }
    ADD_FAILURE() << "no reply to " << id.encodedString();
    return JSON();
  }

  // A tool's text, and whether it was marked as an error.
  std::pair<std::string, bool> tool(std::string_view name, const JSON& arguments = JSON::emptyObject()) {
    const JSON reply =
        request(JSON(static_cast<int>(++nextID_)), "tools/call", JSON::object({{"name", name}, {"arguments", arguments}}));
    const JSON& result = reply["result"];
    const JSON& content = result["content"];
    EXPECT_TRUE(content.array() && content.array()->size() == 1) << reply.encodedString();
    if (!content.array() || content.array()->empty()) return {"", true};
    EXPECT_EQ(content.array()->front()["type"], JSON("text"));
    return {content.array()->front().stringOr("text"), result["isError"] == JSON(true)};
  }
  std::string text(std::string_view name, const JSON& arguments = JSON::emptyObject()) {
    auto [text, isError] = tool(name, arguments);
    EXPECT_FALSE(isError) << text;
    return text;
  }

  // Closes standard input and waits for the end; the exit status, or -1
  // when it did not end in time.
  int close(Seconds limit = Seconds(30)) {
    child_->closeInput();
    return wait(limit);
  }
  // Waits for the end; the exit status, or -1 when it did not end in time.
  int wait(Seconds limit = Seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!child_->exitStatus() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return child_->exitStatus().value_or(-1);
  }
  void terminate() { child_->terminate(Seconds(5)); }
  pid_t pid() const { return child_->pid(); }
  // Everything still on standard output (after close()).
  std::vector<JSON> rest() {
    std::vector<JSON> out = early_;
    early_.clear();
    while (std::optional<JSON> message = next(Seconds(5))) out.push_back(*message);
    return out;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::unique_ptr<process::Child> child_;
  std::vector<JSON> early_;
  std::size_t nextID_ = 100;
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

std::vector<std::string> lines(const std::string& text) { return text::split(text, "\n"); }

// --- Framing and dispatch over raw pipes -----------------------------------------

TEST(Protocol, AnswersRequestsAndRefusesWhatIsNoRequest) {
  Fixture fixture;
  Server server(fixture);
  // None of these is answered: blank lines, notifications (also of a method
  // nobody knows), a reply of the client's own.
  for (const char* line : {"", "   ", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}",
                           "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}",
                           "{\"jsonrpc\":\"2.0\",\"method\":\"no/such\"}", "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}",
                           "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":1,\"message\":\"x\"}}"})
    server.sendLine(line);
  server.sendLine(R"({"jsonrpc": "2.0", "method": "ping", "id": 7})");
  std::optional<JSON> first = server.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, JSON::parse(R"({"jsonrpc": "2.0", "id": 7, "result": {}})"));

  // What cannot be read gets the parse error, what is no request the invalid
  // request error; both name the request when it has a usable id, else null.
  struct Refused {
    std::string_view line;
    const char* reply;
  };
  const char* parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  const char* invalid = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";
  const Refused refused[] = {
      {"this is not json", parseError},
      {"{\"id\":4,\"method\":", parseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":1e400,\"method\":\"ping\"}", parseError},  // beyond a double
      {"{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\"}\0{\"x\":1}"sv, parseError},
      {"[1,2,3]", invalid},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])", invalid},
      {"[]", invalid},
      {"42", invalid},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", invalid},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", invalid},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", invalid},
      {R"({"jsonrpc":"2.0","method":5})", invalid},
      {R"({"jsonrpc":"2.0","id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":"two","method":5})",
       R"({"jsonrpc":"2.0","id":"two","error":{"code":-32600,"message":"Invalid Request"}})"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.line)));
    server.sendLine(c.line);
    std::optional<JSON> reply = server.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, JSON::parse(c.reply));
  }

  // Ids travel back as they came: texts, numbers with a fraction.
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":"abc","method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":"abc","error":{"code":-32601,"message":"Unknown method resources/list."}})"},
      {R"({"jsonrpc":"2.0","id":2.5,"method":"prompts/get","params":{"name":"x"}})",
       R"({"jsonrpc":"2.0","id":2.5,"error":{"code":-32601,"message":"Unknown method prompts/get."}})"},
      // A line ending in CR LF, and text that is not UTF-8 (read with a
      // replacement character).
      {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}\r", R"({"jsonrpc":"2.0","id":8,"result":{}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"a\xFF\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":9,\"error\":{\"code\":-32601,\"message\":\"Unknown method a\xEF\xBF\xBD.\"}}"},
  };
  for (const Case& c : cases) {
    server.sendLine(c.line);
    std::optional<JSON> reply = server.next();
    ASSERT_TRUE(reply) << c.line;
    EXPECT_EQ(*reply, JSON::parse(c.reply)) << c.line;
  }
  // A line of several megabytes, which arrives in many pieces, is one message.
  server.sendLine(R"({"jsonrpc":"2.0","id":10,"method":"ping","params":{"pad":")" + std::string(3'000'000, 'x') +
                  R"("}})");
  std::optional<JSON> long_ = server.next();
  ASSERT_TRUE(long_);
  EXPECT_EQ(*long_, JSON::parse(R"({"jsonrpc":"2.0","id":10,"result":{}})"));
  EXPECT_EQ(server.close(), 0);
  EXPECT_TRUE(server.rest().empty());
}

TEST(Protocol, InitializeAnswersWithAVersionTheServerSpeaks) {
  Fixture fixture;
  Server server(fixture);
  const JSON expected = JSON::parse(R"({
      "capabilities": {"tools": {}},
      "serverInfo": {"name": "velmo", "version": "0.1"},
      "instructions": "Velmo is the user's desktop assistant. Search it for what was said in meetings, earlier chats, and facts the user saved."})");
  struct Case {
    std::optional<JSON> params;
    std::string version;
  };
  const Case cases[] = {
      {JSON::object({{"protocolVersion", "2024-11-05"}}), "2024-11-05"},
      {JSON::object({{"protocolVersion", "2025-03-26"}}), "2025-03-26"},
      {std::nullopt, "2025-06-18"},
      {JSON::object({{"protocolVersion", 20250618}}), "2025-06-18"},
      {JSON::array({"2024-11-05"}), "2025-06-18"},
      // Answered again, any number of times; a version the server does not
      // speak gets its newest, never the client's text back.
      {JSON::object({{"protocolVersion", "2099-01-01"}, {"capabilities", JSON::emptyObject()}}), "2025-06-18"},
      {JSON::object({{"protocolVersion", "2024-11-05 "}}), "2025-06-18"},
      {JSON::object({{"protocolVersion", ""}}), "2025-06-18"},
  };
  int id = 0;
  for (const Case& c : cases) {
    JSON result = expected;
    result.set("protocolVersion", c.version);
    ++id;
    EXPECT_EQ(server.request(id, "initialize", c.params), JSON::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}))
        << (c.params ? c.params->encodedString() : "no params");
  }
  EXPECT_EQ(server.close(), 0);
}

// Ids come back exactly as they were sent: a number beyond 2^53 would come
// back changed as a double, and the client could not match it.
TEST(Protocol, IdsComeBackExactly) {
  Fixture fixture;
  Server server(fixture);
  for (const char* id : {"9007199254740993", "-9007199254740993", "18446744073709551615", "12345678901234567890123"}) {
    SCOPED_TRACE(id);
    server.sendLine(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}");
    const std::optional<std::string> line = server.nextLine();
    ASSERT_TRUE(line);
    // Past the 64-bit range the number is a double, and comes back as one.
    const std::string written = std::string_view(id) == "12345678901234567890123" ? "1.2345678901234568e+22" : id;
    EXPECT_EQ(*line, R"({"id":)" + written + R"(,"jsonrpc":"2.0","result":{}})");
  }
  server.sendLine(R"({"jsonrpc":"2.0","method":"tools/call","id":9007199254740993,"params":{"name":"list_memory"}})");
  const std::optional<std::string> call = server.nextLine();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->rfind(R"({"id":9007199254740993,)", 0), 0u) << *call;
  EXPECT_EQ(server.close(), 0);
}

// Text cut inside an emoji by a JavaScript client (a lone surrogate escape)
// is read with U+FFFD in its place, not refused as a whole.
TEST(Protocol, HalfAnEmojiIsReadAsTheReplacementCharacter) {
  Fixture fixture;
  Server server(fixture);
  const JSON reply = server.request(
      3, "tools/call",
      JSON::parse(R"({"name":"search_velmo","arguments":{"query":"Party \ud83c"}})"));
  EXPECT_EQ(reply["result"]["content"].array()->front()["text"], JSON("Nothing found for \u201CParty \uFFFD\u201D."));
  EXPECT_EQ(server.close(), 0);
}

// 2025-03-26 is the one version with JSON-RPC batches: a client that agreed
// on it gets the answers to a batch together in one array (a batch of
// notifications gets none); other versions refuse batches as before.
TEST(Protocol, BatchesForTheVersionThatHasThem) {
  Fixture fixture;
  fixture.facts({"Likes tea"});
  Server server(fixture);
  const char* batch =
      R"([{"jsonrpc":"2.0","id":"a","method":"ping"},)"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_memory"}},)"
      R"({"jsonrpc":"2.0","id":3,"method":"no/such"},)"
      R"(7])";
  const char* invalid = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";

  // Before any initialize, and after one that agreed on another version.
  server.sendLine(batch);
  EXPECT_EQ(server.next(), JSON::parse(invalid));
  server.request(1, "initialize", JSON::object({{"protocolVersion", "2025-06-18"}}));
  server.sendLine(batch);
  EXPECT_EQ(server.next(), JSON::parse(invalid));

  server.request(1, "initialize", JSON::object({{"protocolVersion", "2025-03-26"}}));
  server.sendLine(batch);
  const std::optional<std::string> line = server.nextLine();
  ASSERT_TRUE(line);
  const JSON answers = JSON::parse(*line);
  ASSERT_TRUE(answers.isArray()) << *line;
  std::map<std::string, JSON> byID;
  for (const JSON& answer : *answers.array()) byID[answer["id"].encodedString()] = answer;
  EXPECT_EQ(byID.size(), 4u) << *line;
  EXPECT_EQ(byID["\"a\""], JSON::parse(R"({"jsonrpc":"2.0","id":"a","result":{}})"));
  EXPECT_EQ(byID["2"]["result"]["content"].array()->front()["text"], JSON("- Likes tea"));
  EXPECT_EQ(byID["3"]["error"]["code"], JSON(-32601));
  EXPECT_EQ(byID["null"], JSON::parse(invalid));

  // Notifications alone: no answer at all, so the next one is the ping's.
  server.sendLine(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");
  server.sendLine(R"([])");
  EXPECT_EQ(server.next(), JSON::parse(invalid));  // an empty batch is no request
  EXPECT_EQ(server.request(9, "ping"), JSON::parse(R"({"jsonrpc":"2.0","id":9,"result":{}})"));
  EXPECT_EQ(server.close(), 0);
  EXPECT_TRUE(server.rest().empty());
}

// A call the client cancels is never answered; the others are.
TEST(Protocol, ACancelledCallIsNeverAnswered) {
  Fixture fixture;
  fixture.facts({"Likes tea"});
  Server server(fixture);
  // One write: the cancellation is read before the call can be answered.
  server.write(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_memory"}})"
               "\n"
               R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"gone"}})"
               "\n");
  EXPECT_EQ(server.request(6, "tools/call", JSON::object({{"name", "list_memory"}}))["result"]["content"]
                .array()
                ->front()["text"],
            JSON("- Likes tea"));
  // Cancelling what is answered already, or was never asked, changes nothing.
  server.sendLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":6}})");
  server.sendLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"x"}})");
  EXPECT_EQ(server.request(7, "ping"), JSON::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})"));
  EXPECT_EQ(server.close(), 0);
  EXPECT_TRUE(server.rest().empty()) << "the cancelled call was answered";
}

// What one write holds is handled in its order before any answer can
// come between: a cancellation after many calls still stops them.
TEST(Protocol, WritesOfManyLinesAreAnsweredInOrderAndCancelledCallsNever) {
  const auto call = [](int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"list_memory"}})";
  };
  const auto cancel = [](int id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) + "}}";
  };
  const auto ping = [](int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; };
  struct Case {
    std::string name;
    std::vector<std::string> writes;  // each one write
    std::vector<int> answered;        // ids, in the order they must come
    // Another order that may come instead (none: only `answered`).
    std::optional<std::vector<int>> orAnswered = std::nullopt;
  };
  std::vector<Case> cases;
  {
    Case pings{"pings", {""}, {}};
    for (int id = 1; id <= 500; ++id) {
      pings.writes[0] += ping(id) + "\n";
      pings.answered.push_back(id);
    }
    cases.push_back(std::move(pings));
  }
  {
    // Every even call cancelled at the write's end. The write stays within
    // 4 KiB, which a pipe hands over whole in one read however small the
    // system has made it.
    Case calls{"calls, then cancellations of half of them", {""}, {}};
    for (int id = 1; id <= 24; ++id) calls.writes[0] += call(id) + "\n";
    for (int id = 2; id <= 24; id += 2) calls.writes[0] += cancel(id) + "\n";
    for (int id = 1; id <= 24; id += 2) calls.answered.push_back(id);
    EXPECT_LE(calls.writes[0].size(), 4096u);
    cases.push_back(std::move(calls));
  }
  const std::string cut = call(7);
  cases.push_back({"a call cut in two, its cancellation with its end",
                   {ping(1) + "\n" + cut.substr(0, 20), cut.substr(20) + "\n" + cancel(7) + "\n" + ping(8) + "\n"},
                   {1, 8}});
  cases.push_back({"carriage returns and blank lines",
                   {ping(1) + "\r\n\r\n\n \t\n" + call(2) + "\r\n" + cancel(2) + "\r\n" + ping(3) + "\r\n"},
                   {1, 3}});
  cases.push_back({"a last line without a line feed", {ping(1) + "\n" + call(2)}, {1, 2}});
  // The cancellation is a whole line only once the input ends, which the
  // server learns by a read after the one that brought the call: the call
  // may be answered by then. Either way the last line is read, not refused.
  cases.push_back({"a cancellation without a line feed", {call(1) + "\n" + cancel(1)}, {}, std::vector<int>{1}});

  Fixture fixture;
  fixture.facts({"Likes tea"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(fixture);
    for (const std::string& bytes : c.writes) ASSERT_TRUE(server.write(bytes));
    EXPECT_EQ(server.close(), 0);
    std::vector<int> answered;
    for (const JSON& reply : server.rest()) {
      EXPECT_TRUE(reply.find("error") == nullptr) << reply.encodedString();
      answered.push_back(static_cast<int>(reply["id"].intValue().value_or(-1)));
    }
    if (c.orAnswered && answered == *c.orAnswered) continue;
    EXPECT_EQ(answered, c.answered);
  }
}

TEST(Protocol, InputIsReadLineByLineUpToTheLimit) {
  struct Case {
    std::string_view input;
    bool whole;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", true, {}},
      {"a\nbb\n", true, {"a", "bb"}},
      {"a\n\nlast", true, {"a", "", "last"}},
      {"12345678\n", true, {"12345678"}},
      {"12345678", true, {"12345678"}},
      // Lines before the long one still go; nothing of it or after it does.
      {"ok\n123456789\nafter\n", false, {"ok"}},
      {"ok\n123456789", false, {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Written in pieces of one byte, so lines and the limit cross reads.
    std::thread writer([&] {
      for (const char byte : c.input) ASSERT_EQ(::write(ends[1], &byte, 1), 1);
      ::close(ends[1]);
    });
    std::vector<std::string> lines;
    EXPECT_EQ(VelmoMCPServer::readLines(ends[0], 8, [&](std::string line) { lines.push_back(std::move(line)); }),
              c.whole);
    // The writer ends whether or not the reader took everything.
    char drain[64];
    while (::read(ends[0], drain, sizeof drain) > 0) {
    }
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(Process, ALineOverTheLimitEndsTheSessionWithAMessage) {
  Fixture fixture;
  Server server(fixture);
  EXPECT_EQ(server.request(1, "ping"), JSON::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  // The server stops reading once the line is too long: the rest of the
  // write may find no reader.
  server.write(std::string(VelmoMCPServer::lineLimit + 1, 'x'));
  EXPECT_EQ(server.wait(), 1);
  EXPECT_TRUE(server.rest().empty()) << "no reply to the cut line";
  // Standard error is read on a thread of its own: its line may come after the end.
  const std::string message = "Velmo: A message on standard input is larger than 64 MB; the MCP session ends.";
  const auto said = [&] {
    const std::vector<std::string> errors = server.errors();
    return std::find(errors.begin(), errors.end(), message) != errors.end();
  };
  for (const auto deadline = std::chrono::steady_clock::now() + 30s; !said() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(said()) << ::testing::PrintToString(server.errors());
}

TEST(Protocol, ListsTheFourToolsInOrder) {
  Fixture fixture;
  Server server(fixture);
  // Nothing needs "initialize" first.
  const JSON reply = server.request("t", "tools/list");
  EXPECT_EQ(reply["result"], JSON::parse(R"({"tools": [
      {"name": "search_velmo",
       "description": "Search the user's Velmo meeting notes and transcripts, past chats, saved memory and watched folders by keywords and meaning.",
       "inputSchema": {"type": "object", "properties": {"query": {"type": "string"}}, "required": ["query"]},
       "annotations": {"readOnlyHint": true}},
      {"name": "list_meetings",
       "description": "The user's recent meetings recorded by Velmo: id, title, date and whether there's a summary.",
       "inputSchema": {"type": "object", "properties": {"limit": {"type": "integer", "description": "Default 20."}}},
       "annotations": {"readOnlyHint": true}},
      {"name": "get_meeting",
       "description": "One meeting's summary (decisions, action items) and transcript, by id from list_meetings.",
       "inputSchema": {"type": "object", "properties": {"id": {"type": "string"}}, "required": ["id"]},
       "annotations": {"readOnlyHint": true}},
      {"name": "list_memory",
       "description": "Facts the user asked Velmo to remember about them.",
       "inputSchema": {"type": "object", "properties": {}},
       "annotations": {"readOnlyHint": true}}]})"));
  EXPECT_EQ(server.close(), 0);
}

TEST(Protocol, ToolFailuresAreResultsMarkedAsErrors) {
  Fixture fixture;
  Server server(fixture);
  struct Case {
    JSON params;
    std::string text;
  };
  const Case cases[] = {
      {JSON::object({{"name", "delete_files"}}), "Unknown tool delete_files."},
      {JSON::object({{"name", 5}}), "Unknown tool ."},
      {JSON::object({{"name", "search_velmo"}}), "Needs a query."},
      {JSON::object({{"name", "search_velmo"}, {"arguments", JSON::object({{"query", 42}})}}), "Needs a query."},
      {JSON::object({{"name", "search_velmo"}, {"arguments", "budget"}}), "Needs a query."},
      {JSON::object({{"name", "get_meeting"}, {"arguments", JSON::object({{"id", "nope"}})}}),
       "No meeting with that id. Use list_meetings."},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    const JSON reply = server.request(id, "tools/call", c.params);
    EXPECT_EQ(reply, JSON::object({{"jsonrpc", "2.0"},
                                   {"id", id},
                                   {"result", JSON::object({{"content", JSON::array({JSON::object(
                                                                            {{"type", "text"}, {"text", c.text}})})},
                                                            {"isError", true}})}}))
        << c.params.encodedString();
  }
  // Without params: a tool with an empty name.
  EXPECT_EQ(server.request(99, "tools/call")["result"]["content"].array()->front()["text"], JSON("Unknown tool ."));
  EXPECT_EQ(server.close(), 0);
}

// --- The tools on a fixture data folder -------------------------------------------

TEST(Tools, ListMeetingsNewestFirstWithinItsLimits) {
  Fixture fixture;
  EXPECT_EQ(Server(fixture).text("list_meetings"), "No meetings yet.");

  // 105 meetings: more than the largest limit.
  const std::string newest = fixture.meeting("Quarterly review", "2026-01-31T09:15:00Z", {{true, "Hi"}}, "Ship in March.");
  const std::string second = fixture.meeting("Design sync", "2026-01-30T16:00:00Z", {{false, "Hello"}});
  for (int i = 0; i < 103; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2025-%02d-%02dT10:00:00Z", 1 + i / 28, 1 + i % 28);
    fixture.meeting("Standup " + std::to_string(i), date, {{true, "status"}});
  }
  Server server(fixture);
  const auto listed = lines(server.text("list_meetings"));
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_TRUE(listed[0].starts_with("[id: " + newest + "] Quarterly review, Jan 31, 2026")) << listed[0];
  EXPECT_TRUE(listed[0].find("9:15") != std::string::npos) << listed[0];
  EXPECT_TRUE(listed[0].ends_with(" \u00B7 summary")) << listed[0];
  EXPECT_TRUE(listed[1].starts_with("[id: " + second + "] Design sync, Jan 30, 2026")) << listed[1];
  EXPECT_EQ(listed[1].find("summary"), std::string::npos) << listed[1];
  EXPECT_TRUE(listed[2].starts_with("[id: ")) << listed[2];
  EXPECT_NE(listed[2].find("] Standup 102, Apr 19, 2025"), std::string::npos) << listed[2];

  struct Case {
    JSON limit;
    std::size_t count;
  };
  const Case cases[] = {
      {JSON(0), 1},          {JSON(-5), 1},         {JSON(1), 1},         {JSON::number(1.9), 1},
      {JSON::number(2.9), 2}, {JSON(37), 37},        {JSON(100), 100},     {JSON(250), 100},
      {JSON::number(1e300), 100}, {JSON::number(-1e300), 1}, {JSON("7"), 20}, {JSON(true), 20},
      {JSON(nullptr), 20},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lines(server.text("list_meetings", JSON::object({{"limit", c.limit}}))).size(), c.count)
        << c.limit.encodedString();
  // Arguments of another type keep the default too.
  EXPECT_EQ(lines(server.text("list_meetings", JSON::array({5}))).size(), 20u);
  EXPECT_EQ(server.close(), 0);
}

TEST(Tools, GetMeetingGivesSummaryAndTranscriptCutAtFortyThousandCharacters) {
  Fixture fixture;
  const std::string id = fixture.meeting("Quarterly review", "2026-01-31T09:15:00Z",
                                         {{true, "Shall we ship?"}, {false, "Yes, in March."}},
                                         "Decisions:\n- Ship in March.");
  // Each line is 20 characters but many more bytes: "é" written as e and a
  // combining accent, and a flag of two scalars.
  std::string line;
  for (int i = 0; i < 19; ++i) line += "e\u0301";
  line += "\U0001F1F8\U0001F1EA";
  std::vector<Fixture::Line> long_;
  std::string transcript;
  for (int i = 0; i < 2000; ++i) {
    long_.push_back({i % 2 == 0, line});
    transcript += std::string(i ? "\n" : "") + (i % 2 == 0 ? "You: " : "Others: ") + line;
  }
  const std::string longID = fixture.meeting("Long interview", "2026-01-20T14:00:00Z", long_);

  Server server(fixture);
  const std::string text = server.text("get_meeting", JSON::object({{"id", id}}));
  const auto parts = lines(text);
  ASSERT_GE(parts.size(), 3u) << text;
  EXPECT_EQ(parts[0], "# Quarterly review");
  EXPECT_TRUE(parts[1].starts_with("Saturday, January 31, 2026")) << parts[1];
  EXPECT_NE(parts[1].find("9:15"), std::string::npos) << parts[1];
  EXPECT_TRUE(text.ends_with("\n\n## Summary\nDecisions:\n- Ship in March.\n\n## Transcript\nYou: Shall we ship?\nOthers: "
                             "Yes, in March."))
      << text;

  // Found by its id in lower case; cut mid-line without a marker.
  const std::string cut = server.text("get_meeting", JSON::object({{"id", text::lowercased(longID)}}));
  EXPECT_EQ(text::graphemeCount(cut), 40'000u);
  const std::string head = "# Long interview\n";
  ASSERT_TRUE(cut.starts_with(head));
  const std::size_t start = cut.find("\n\n## Summary\n(none)\n\n## Transcript\n");
  ASSERT_NE(start, std::string::npos);
  const std::string shown = cut.substr(start + 35);
  EXPECT_TRUE(transcript.starts_with(shown));
  EXPECT_LT(shown.size(), transcript.size());

  for (const JSON& wrong : {JSON(uuid::make()), JSON(""), JSON(5), JSON(nullptr)}) {
    const auto [message, isError] = server.tool("get_meeting", JSON::object({{"id", wrong}}));
    EXPECT_TRUE(isError) << wrong.encodedString();
    EXPECT_EQ(message, "No meeting with that id. Use list_meetings.");
  }
  EXPECT_EQ(server.close(), 0);
}

TEST(Tools, ListMemoryInStoredOrder) {
  Fixture fixture;
  {
    Server server(fixture);
    EXPECT_EQ(server.text("list_memory"), "Nothing saved.");
    EXPECT_EQ(server.close(), 0);
  }
  fixture.facts({"My sister is called Ilvane.", "I prefer tea.", "Works at the harbour office."});
  Server server(fixture);
  EXPECT_EQ(server.text("list_memory"),
            "- My sister is called Ilvane.\n- I prefer tea.\n- Works at the harbour office.");
  // Arguments are not looked at.
  EXPECT_EQ(server.text("list_memory", JSON("anything")).substr(0, 2), "- ");
  EXPECT_EQ(server.close(), 0);
}

TEST(Tools, SearchCoversMeetingsChatsMemoryAndWatchedFoldersButNoOtherFiles) {
  Fixture fixture;
  fixture.meeting("Harbour roadmap", "2026-01-31T09:15:00Z",
                  {{true, "The ferry timetable changes in spring."}, {false, "Then the quayside budget moves too."}},
                  "Decisions: new ferry timetable.");
  for (int i = 0; i < 14; ++i)
    fixture.meeting("Standup " + std::to_string(i), "2025-06-0" + std::to_string(1 + i % 9) + "T10:00:00Z",
                    {{true, "Daily roadmap check, item " + std::to_string(i) + "."}, {false, "Nothing new."}});
  fixture.chat("What is the capital of Lorvania?", "Lorvania's capital is Quessat.");
  fixture.facts({"My sister is called Ilvane."});
  fixture.file(fixture.watched + "/notes/zephyrine.md", "The zephyrine protocol covers the harbour inspection.\n");
  // A file outside the watched folders is no hit, whatever it holds.
  fixture.file(fixture.home + "/Documents/quixotal.txt", "quixotal quixotal quixotal\n");
  fixture.fillers(80);

  Server server(fixture);
  // The watched folder is read in the background: the first searches may
  // not see it yet.
  std::string found;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    found = server.text("search_velmo", JSON::object({{"query", "zephyrine"}}));
    if (found.starts_with("[Files]")) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(found.starts_with("[Files] zephyrine.md \u2014 " + fixture.watched + "/notes")) << found;
  EXPECT_NE(found.find("\nThe zephyrine protocol covers the harbour inspection."), std::string::npos) << found;

  const std::string meeting = server.text("search_velmo", JSON::object({{"query", "ferry timetable"}}));
  EXPECT_TRUE(meeting.starts_with("[Meetings] Harbour roadmap \u2014 ")) << meeting;
  EXPECT_EQ(meeting.find("\n\n"), std::string::npos) << "one result: " << meeting;
  EXPECT_TRUE(server.text("search_velmo", JSON::object({{"query", "Lorvania capital"}})).starts_with("[Chats] "));
  EXPECT_TRUE(server.text("search_velmo", JSON::object({{"query", "sister Ilvane"}})).starts_with("[Memory] "));

  // At most ten results, a blank line between them.
  const auto many = text::split(server.text("search_velmo", JSON::object({{"query", "roadmap"}})), "\n\n");
  EXPECT_EQ(many.size(), 10u);
  for (const std::string& block : many) {
    EXPECT_TRUE(block.starts_with("[Meetings] ")) << block;
    EXPECT_EQ(lines(block).size(), 2u) << block;
  }

  struct Case {
    std::string query;
    std::string text;
  };
  const Case cases[] = {
      {"quixotal", "Nothing found for \u201Cquixotal\u201D."},
      {"", "Nothing found for \u201C\u201D."},
      {"  x ", "Nothing found for \u201C  x \u201D."},
  };
  for (const Case& c : cases) EXPECT_EQ(server.text("search_velmo", JSON::object({{"query", c.query}})), c.text);
  EXPECT_EQ(server.close(), 0);
}

// The server mode opens what reads a .docx package only when it meets one,
// from its own folder: the package is still found.
TEST(Tools, SearchFindsAWordPackageInAWatchedFolder) {
  Fixture fixture;
  fixture.file(fixture.watched + "/plans/quayside.docx",
               test::docxPackage(test::documentXML({"The quayside lanterns are relit at dusk."})));
  Server server(fixture);
  // The watched folder is read in the background.
  std::string found;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    found = server.text("search_velmo", JSON::object({{"query", "lanterns"}}));
    if (found.starts_with("[Files]")) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(found.starts_with("[Files] quayside.docx \u2014 " + fixture.watched + "/plans")) << found;
  EXPECT_NE(found.find("The quayside lanterns are relit at dusk."), std::string::npos) << found;
  EXPECT_TRUE(test::hasMapped(server.pid(), "libvelmo_zip.so"));
  EXPECT_EQ(server.close(), 0);
}

TEST(Tools, ReadTheFilesAgainWhenTheAppChangesThem) {
  Fixture fixture;
  fixture.facts({"First fact."});
  fixture.fillers(30);
  Server server(fixture);
  EXPECT_EQ(server.text("list_memory"), "- First fact.");
  EXPECT_TRUE(server.text("list_meetings").starts_with("[id: "));
  EXPECT_EQ(server.text("search_velmo", JSON::object({{"query", "marmalade"}})), "Nothing found for \u201Cmarmalade\u201D.");

  // The app forgets a fact, remembers another and saves a meeting meanwhile.
  fixture.facts({"Second fact about marmalade."});
  const std::string id = fixture.meeting("Kitchen planning", "2026-02-01T10:00:00Z", {{true, "More marmalade."}});
  EXPECT_EQ(server.text("list_memory"), "- Second fact about marmalade.");
  EXPECT_TRUE(server.text("list_meetings").starts_with("[id: " + id + "] Kitchen planning, "));
  const std::string found = server.text("search_velmo", JSON::object({{"query", "marmalade"}}));
  EXPECT_NE(found.find("[Meetings] Kitchen planning"), std::string::npos) << found;
  EXPECT_NE(found.find("[Memory] "), std::string::npos) << found;
  EXPECT_EQ(server.close(), 0);
}

// --- The process ------------------------------------------------------------------------

// Every file of a folder with its size and time.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    out[entry.path().string()] = std::to_string(info.st_size) + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
                                 std::to_string(info.st_mtim.tv_nsec) + " mode " + std::to_string(info.st_mode);
  }
  return out;
}

std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

TEST(Process, StandardOutputIsSetAsideForTheProtocol) {
  // What a library prints on standard output lands on standard error; the
  // protocol has the real standard output to itself.
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
  ::dup2(out[1], STDOUT_FILENO);
  ::dup2(err[1], STDERR_FILENO);
  ::close(out[1]);
  ::close(err[1]);

  const int protocol = VelmoMCPServer::takeStandardOutput();
  std::printf("stray printf\n");
  std::fflush(stdout);
  const bool strayWritten = ::write(STDOUT_FILENO, "stray write\n", 12) == 12;
  const bool protocolWritten = protocol >= 0 && ::write(protocol, "{}\n", 3) == 3;
  const int flags = protocol >= 0 ? ::fcntl(protocol, F_GETFD) : 0;
  if (protocol >= 0) ::close(protocol);

  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  EXPECT_TRUE(strayWritten);
  EXPECT_TRUE(protocolWritten);
  EXPECT_TRUE(flags & FD_CLOEXEC) << "a child process must not inherit the protocol output";
  EXPECT_EQ(drain(out[0]), "{}\n");
  EXPECT_EQ(drain(err[0]), "stray printf\nstray write\n");
}

TEST(Process, WritesNothingButProtocolLinesAndChangesNoData) {
  Fixture fixture;
  fixture.meeting("Harbour roadmap", "2026-01-31T09:15:00Z", {{true, "The ferry timetable changes."}});
  fixture.chat("Lorvania?", "Quessat.");
  // An unreadable memory file is left where it is.
  file_io::writeFileAtomically(fixture.data + "/Velmo/Memory.json", "{ not a list", 0600);
  fixture.file(fixture.watched + "/a.md", "zephyrine\n");
  const auto before = tree(fixture.data);
  const auto settingsBefore = tree(fixture.config);
  {
    // Qt's own debug output on: none of it may reach standard output.
    Server server(fixture, {"QT_LOGGING_RULES=*.debug=true", "QT_DEBUG_PLUGINS=1"});
    EXPECT_EQ(server.text("list_memory"), "Nothing saved.");
    server.text("search_velmo", JSON::object({{"query", "ferry"}}));
    server.text("list_meetings");
    EXPECT_EQ(server.close(), 0);
    for (const JSON& message : server.rest()) ADD_FAILURE() << "unexpected " << message.encodedString();
  }
  EXPECT_EQ(tree(fixture.data), before);
  EXPECT_EQ(tree(fixture.config), settingsBefore);
}

TEST(Process, AnswersCallsSentJustBeforeTheEndOfInputThenExitsZero) {
  Fixture fixture;
  fixture.meeting("Harbour roadmap", "2026-01-31T09:15:00Z", {{true, "The ferry timetable changes."}});
  fixture.fillers(20);
  Server server(fixture);
  server.sendLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_velmo","arguments":{"query":"ferry"}}})");
  server.sendLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings"}})");
  server.sendLine(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(server.close(), 0);
  std::map<std::string, JSON> replies;
  for (const JSON& reply : server.rest()) replies[reply["id"].encodedString()] = reply;
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_TRUE(replies["1"]["result"]["content"].array()->front().stringOr("text").starts_with("[Meetings] "));
  EXPECT_TRUE(replies["2"]["result"]["content"].array()->front().stringOr("text").starts_with("[id: "));
  EXPECT_EQ(replies["3"]["result"], JSON::emptyObject());
}

TEST(Process, RunsThePredecessorTakeoverBeforeReadingTheData) {
  Fixture fixture;
  fs::remove_all(fixture.data + "/Velmo");
  fs::create_directories(fixture.data + "/Zolt");
  fixture.facts({"Kept from before."}, fixture.data + "/Zolt/Memory.json");
  fixture.settings(JSON::emptyObject());
  Server server(fixture);
  EXPECT_EQ(server.text("list_memory"), "- Kept from before.");
  EXPECT_EQ(server.close(), 0);
  EXPECT_TRUE(fs::exists(fixture.data + "/Velmo/Memory.json"));
  EXPECT_FALSE(fs::exists(fixture.data + "/Zolt"));
  EXPECT_NE(file_io::readFile(fixture.config + "/Velmo/defaults.json").find("\"migratedFromZolt\" : true"),
            std::string::npos);
}

// The server mode is a small library of its own: started as `velmo --mcp`
// (which runs it in its own process), as `velmo --mcp` where the library is
// not beside it (which starts velmo-mcp), or, as older set-ups do,
// `velmo-app --mcp`, it answers, and once it has,
// the process holds no library of the desktop's heavy layers (window
// system, sound, speech, documents, text recognition, spelling, mail,
// calendars, network), nor the app's own desktop libraries, nor what only a
// search or a sign-in uses.
TEST(Process, TheServerModeLoadsNoDesktopLibrary) {
  Fixture fixture;
  const fs::path programs = fs::path(VELMO_EXECUTABLE).parent_path();
  const std::string appProgram = (programs / "velmo-app").string();
  // The command in a folder with velmo-mcp and without the library.
  const fs::path alone = fs::path(::testing::TempDir()) / ("velmo-without-library-" + std::to_string(::getpid()));
  fs::remove_all(alone);
  fs::create_directories(alone);
  fs::copy_file(VELMO_EXECUTABLE, alone / "velmo");
  fs::create_symlink(programs / "velmo-mcp", alone / "velmo-mcp");
  for (const std::string& program : {std::string(VELMO_EXECUTABLE), (alone / "velmo").string(), appProgram}) {
    SCOPED_TRACE(program);
    Server server(fixture, {}, {"--mcp"}, program);
    const JSON reply =
        server.request(JSON(1), "initialize", JSON::object({{"protocolVersion", "2025-06-18"}}));
    ASSERT_TRUE(reply["result"]["serverInfo"].isObject()) << reply.encodedString();
    const std::string maps = test::mappedFiles(server.pid());
    ASSERT_NE(maps.find("libQt6Core"), std::string::npos);
    for (const char* library :
         {"libQt6Gui", "libQt6Widgets", "libQt6Multimedia", "libX11.", "libxcb.", "libpulse", "libavcodec",
          "libavformat", "libswresample", "libpocketsphinx", "libespeak-ng", "libpoppler", "libtesseract",
          "libhunspell", "libgmime", "libecal", "libcurl", "libvelmo_start", "libvelmo_app", "libvelmo_platform",
          "libvelmo_media",
          // The keyring comes with its first use, which a server with its
          // settings in place does not make at start; so do the language
          // guess, archives and the sign-in's hashing, which a start never
          // makes.
          "libsecret-1", "libgio-2.0", "libvelmo_keyring", "libcld2", "libvelmo_language", "libzip", "libcrypto",
          "libvelmo_zip", "libvelmo_crypto"})
      EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
    EXPECT_EQ(server.close(), 0);
  }
  fs::remove_all(alone);
}

TEST(Process, WithoutTheServerArgumentTheDesktopAppRuns) {
  Fixture fixture;
  Server app(fixture, {"QT_QPA_PLATFORM=offscreen"}, {});
  // The end of standard input ends no desktop app: it keeps running and
  // takes the links of a later start.
  EXPECT_EQ(app.close(Seconds(1)), -1);
  process::Options later;
  later.executable = VELMO_EXECUTABLE;
  later.arguments = {"velmo://palette"};
  later.environment = fixture.environment();
  process::RunLimits limits;
  limits.timeout = Seconds(30);
  const process::RunResult handedOver = process::run(later, limits);
  EXPECT_EQ(handedOver.status, 0) << handedOver.output.bytes();
  app.terminate();
  // Nothing went to standard output.
  EXPECT_TRUE(app.rest().empty());
}

// --- The official SDK as the client ----------------------------------------------------

TEST(SDKClient, SeesTheServerAsSpecified) {
  VELMO_NEEDS(test::missingPeers());
  Fixture fixture;
  const std::string newest = fixture.meeting("Quarterly review", "2026-01-31T09:15:00Z",
                                             {{true, "Shall we ship the harbour roadmap?"}, {false, "Yes, in March."}},
                                             "Decisions: ship in March.");
  std::string line;
  for (int i = 0; i < 19; ++i) line += "e\u0301";
  line += "\U0001F1F8\U0001F1EA";
  std::vector<Fixture::Line> long_;
  std::string transcript;
  for (int i = 0; i < 2000; ++i) {
    long_.push_back({i % 2 == 0, line});
    transcript += std::string(i ? "\n" : "") + (i % 2 == 0 ? "You: " : "Others: ") + line;
  }
  const std::string longID = fixture.meeting("Long interview", "2026-01-20T14:00:00Z", long_);
  for (int i = 0; i < 30; ++i)
    fixture.meeting("Standup " + std::to_string(i), "2025-05-" + std::to_string(10 + i % 19) + "T10:00:00Z",
                    {{true, "Roadmap check " + std::to_string(i) + "."}});
  fixture.fillers(73);  // 105 meetings in all
  fixture.chat("What is the capital of Lorvania?", "Lorvania's capital is Quessat.");
  const std::vector<std::string> facts = {"My sister is called Ilvane.", "I prefer tea over coffee."};
  fixture.facts(facts);
  fixture.file(fixture.watched + "/zephyrine.md", "The zephyrine protocol covers the harbour inspection.\n");
  fixture.file(fixture.home + "/Documents/quixotal.txt", "quixotal\n");

  JSON environment = JSON::emptyObject();
  for (const std::string& entry : fixture.environment()) {
    const std::size_t eq = entry.find('=');
    environment.set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  const JSON description = JSON::object({
      {"command", VELMO_EXECUTABLE},
      {"cwd", fixture.root},
      {"env", environment},
      {"newest", JSON::object({{"id", newest}, {"title", "Quarterly review"},
                               {"tail", "\n\n## Summary\nDecisions: ship in March.\n\n## Transcript\nYou: Shall we ship "
                                        "the harbour roadmap?\nOthers: Yes, in March."}})},
      {"long", JSON::object({{"id", longID}, {"title", "Long interview"}, {"transcriptStart", transcript}})},
      {"facts", JSON::array({facts[0], facts[1]})},
      {"folderWord", "zephyrine"},
      {"folderFile", "zephyrine.md"},
      {"meetingWord", "roadmap"},
      {"chatWord", "Lorvania"},
      {"memoryWord", "Ilvane"},
      {"homeWord", "quixotal"},
  });
  const std::string descriptionFile = fixture.root + "/client.json";
  file_io::writeFileAtomically(descriptionFile, description.encodedString());

  process::Options options;
  options.executable = test::nodePath();
  options.arguments = {test::peerFile("velmo-mcp-client.mjs"), descriptionFile};
  options.workingDirectory = VELMO_PEERS_DIR;
  process::RunLimits limits;
  limits.timeout = Seconds(180);
  const process::RunResult run = process::run(options, limits);
  const std::string output = run.output.bytes();
  for (const std::string& reported : lines(output)) {
    if (reported.starts_with("not ok ")) ADD_FAILURE() << reported;
  }
  EXPECT_EQ(run.status, 0) << output;
  EXPECT_NE(output.find("ok long meeting cut to 40000 characters"), std::string::npos) << output;
  EXPECT_NE(output.find("ok exit status on close"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmo
