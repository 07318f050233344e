#include "core/mcp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// An in-process transport that answers from a script, for the client's own
// rules (paging, content mapping). The real servers are in the transport tests.
class ScriptedTransport : public MCPTransport {
 public:
  struct Sent {
    std::string kind;  // "request" or "notify"
    std::string method;
    JSON params;
  };
  std::function<JSON(const std::string& method, const JSON& params)> answer;
  std::vector<Sent> sent;
  bool closed = false;

  JSON request(std::string_view method, const JSON& params, std::stop_token) override {
    sent.push_back({"request", std::string(method), params});
    return answer(std::string(method), params);
  }
  void notify(std::string_view method, const JSON& params, std::stop_token) override {
    sent.push_back({"notify", std::string(method), params});
  }
  void close() noexcept override { closed = true; }
};

struct Fixture {
  ScriptedTransport* transport;
  std::shared_ptr<MCPClient> client;
};

Fixture makeClient(std::function<JSON(const std::string&, const JSON&)> answer) {
  auto transport = std::make_unique<ScriptedTransport>();
  transport->answer = std::move(answer);
  ScriptedTransport* raw = transport.get();
  return {raw, std::make_shared<MCPClient>("Srv", std::move(transport))};
}

JSON toolsPage(int first, int count, const JSON& nextCursor = JSON()) {
  JSON::Array tools;
  for (int i = first; i < first + count; ++i) tools.push_back(JSON::object({{"name", std::string(1, 't').append(std::to_string(i))}}));
  JSON page = JSON::object({{"tools", JSON(std::move(tools))}});
  if (!nextCursor.isNull()) page.set("nextCursor", nextCursor);
  return page;
}

TEST(MCPError, Messages) {
  EXPECT_STREQ(MCPError::server("Bad things.").what(), "Bad things.");
  EXPECT_STREQ(MCPError::closed("").what(), "The tool server stopped.");
  EXPECT_STREQ(MCPError::closed("boom").what(), "The tool server stopped: boom");
  EXPECT_STREQ(MCPError::timedOut("tools/call").what(), "The tool server didn't answer (tools/call).");
  EXPECT_EQ(MCPError::timedOut("initialize").kind(), MCPError::Kind::timedOut);
  EXPECT_EQ(MCPError::closed(" tail ").detail(), " tail ");
}

TEST(MCPMessages, ReplyResult) {
  EXPECT_EQ(mcp_messages::resultOf(JSON::object({{"id", 1}, {"result", JSON::object({{"a", 1}})}})),
            JSON::object({{"a", 1}}));
  EXPECT_EQ(mcp_messages::resultOf(JSON::object({{"id", 1}})), JSON::emptyObject());
  EXPECT_EQ(mcp_messages::resultOf(JSON::array({1})), JSON::emptyObject());
  EXPECT_EQ(mcp_messages::resultOf(JSON::object({{"result", nullptr}})), JSON());

  struct Case {
    JSON error;
    const char* message;
  };
  const std::vector<Case> cases = {
      {JSON::object({{"code", -32602}, {"message", "Unknown tool: x"}}), "Unknown tool: x"},
      {JSON(nullptr), "The tool server reported an error."},
      {JSON::object({{"code", 1}}), "The tool server reported an error."},
      {JSON::object({{"message", 5}}), "The tool server reported an error."},
      {JSON("text"), "The tool server reported an error."},
  };
  for (const Case& c : cases) {
    try {
      mcp_messages::resultOf(JSON::object({{"id", 1}, {"error", c.error}, {"result", JSON::emptyObject()}}));
      ADD_FAILURE() << c.message;
    } catch (const MCPError& e) {
      EXPECT_EQ(e.kind(), MCPError::Kind::server);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(mcp_messages::request(7, "tools/list", JSON::emptyObject()).encodedString(),
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{}}");
  EXPECT_EQ(mcp_messages::notification("notifications/initialized", JSON::emptyObject()).encodedString(),
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}");
}

TEST(MCPToolInfo, FromListElement) {
  const JSON objectSchema = JSON::object({{"type", "object"}, {"properties", JSON::emptyObject()}});
  struct Case {
    const char* label;
    JSON element;
    std::optional<MCPToolInfo> info;
  };
  const std::vector<Case> cases = {
      {"not an object", JSON("echo"), std::nullopt},
      {"empty object", JSON::emptyObject(), std::nullopt},
      {"name not a string", JSON::object({{"name", 3}}), std::nullopt},
      {"name only", JSON::object({{"name", "echo"}}), MCPToolInfo{"echo", "echo", objectSchema, false}},
      {"title when no description",
       JSON::object({{"name", "echo"}, {"title", "Echo"}, {"description", 4}}),
       MCPToolInfo{"echo", "Echo", objectSchema, false}},
      {"description first",
       JSON::object({{"name", "echo"}, {"title", "Echo"}, {"description", "Says it back"}}),
       MCPToolInfo{"echo", "Says it back", objectSchema, false}},
      {"schema without type",
       JSON::object({{"name", "e"}, {"inputSchema", JSON::object({{"properties", JSON::object({{"x", 1}})}})}}),
       MCPToolInfo{"e", "e", JSON::object({{"type", "object"}, {"properties", JSON::object({{"x", 1}})}}), false}},
      {"schema with another type",
       JSON::object({{"name", "e"}, {"inputSchema", JSON::object({{"type", "array"}})}}),
       MCPToolInfo{"e", "e", JSON::object({{"type", "array"}}), false}},
      {"schema not an object", JSON::object({{"name", "e"}, {"inputSchema", true}}),
       MCPToolInfo{"e", "e", JSON(true), false}},
  };
  for (const Case& c : cases) EXPECT_EQ(MCPToolInfo::from(c.element), c.info) << c.label;
}

TEST(MCPToolInfo, ReadOnlyNeedsBothHints) {
  struct Case {
    JSON annotations;
    bool readOnly;
  };
  const std::vector<Case> cases = {
      {JSON::object({{"readOnlyHint", true}, {"openWorldHint", false}}), true},
      {JSON::object({{"readOnlyHint", true}}), false},
      {JSON::object({{"readOnlyHint", false}, {"openWorldHint", false}}), false},
      {JSON::object({{"readOnlyHint", true}, {"openWorldHint", true}}), false},
      {JSON::object({{"readOnlyHint", "true"}, {"openWorldHint", false}}), false},
      {JSON::object({{"readOnlyHint", 1}, {"openWorldHint", 0}}), false},
      {JSON("readOnly"), false},
  };
  for (const Case& c : cases) {
    auto info = MCPToolInfo::from(JSON::object({{"name", "t"}, {"annotations", c.annotations}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->readOnly, c.readOnly) << c.annotations.encodedString();
  }
}

TEST(MCPClient, StartInitializesAndListsTools) {
  auto [transport, client] = makeClient([](const std::string& method, const JSON&) {
    if (method == "initialize") return JSON::object({{"protocolVersion", "1999-01-01"}});
    return JSON::object({{"tools", JSON::array({JSON::object({{"name", "echo"}}), JSON(3),
                                                JSON::object({{"name", "add"}})})}});
  });
  std::vector<MCPToolInfo> tools = client->start();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[1].name, "add");
  EXPECT_EQ(client->tools(), tools);

  ASSERT_EQ(transport->sent.size(), 3u);
  EXPECT_EQ(transport->sent[0].method, "initialize");
  EXPECT_EQ(transport->sent[0].params.encodedString(),
            "{\"capabilities\":{},\"clientInfo\":{\"name\":\"Velmo\",\"version\":\"0.1\"},"
            "\"protocolVersion\":\"2025-06-18\"}");
  EXPECT_EQ(transport->sent[1].kind, "notify");
  EXPECT_EQ(transport->sent[1].method, "notifications/initialized");
  EXPECT_EQ(transport->sent[1].params, JSON::emptyObject());
  EXPECT_EQ(transport->sent[2].method, "tools/list");
  EXPECT_EQ(transport->sent[2].params, JSON::emptyObject());

  client->stop();
  EXPECT_TRUE(transport->closed);
  EXPECT_EQ(client->tools().size(), 2u);
}

TEST(MCPClient, ListingFollowsCursorsUpToTheLimit) {
  struct Case {
    const char* label;
    std::function<JSON(int page)> page;
    std::size_t tools;
    std::size_t listRequests;
  };
  const std::vector<Case> cases = {
      {"no cursor: one page", [](int) { return toolsPage(0, 3); }, 3, 1},
      {"cursor on every page: stops after the page that reaches 500",
       [](int p) { return toolsPage(p * 300, 300, JSON("more")); }, 600, 2},
      {"exactly 500", [](int p) { return toolsPage(p * 250, 250, JSON("more")); }, 500, 2},
      {"empty cursor is a cursor",
       [](int p) { return p < 2 ? toolsPage(p * 10, 10, JSON(p == 0 ? "" : "b")) : toolsPage(p * 10, 10); }, 30, 3},
      {"cursor not a string ends", [](int) { return toolsPage(0, 10, JSON(2)); }, 10, 1},
      {"a cursor given again ends", [](int p) { return p == 0 ? toolsPage(0, 5, JSON("x")) : toolsPage(0, 0, JSON("x")); },
       5, 2},
      {"an empty page before tools is followed",
       [](int p) { return p == 0 ? toolsPage(0, 0, JSON("a")) : toolsPage(0, 4); }, 4, 2},
      {"new cursors on empty pages forever stop at the page limit",
       [](int p) { return toolsPage(0, 0, JSON("c" + std::to_string(p))); }, 0,
       static_cast<std::size_t>(velmo::MCPClient::maxListPages)},
      {"tools not a list", [](int) { return JSON::object({{"tools", "x"}}); }, 0, 1},
  };
  for (const Case& c : cases) {
    int pages = 0;
    std::vector<JSON> cursors;
    auto [transport, client] = makeClient([&](const std::string& method, const JSON& params) {
      if (method != "tools/list") return JSON::emptyObject();
      cursors.push_back(params);
      return c.page(pages++);
    });
    EXPECT_EQ(client->start().size(), c.tools) << c.label;
    EXPECT_EQ(static_cast<std::size_t>(pages), c.listRequests) << c.label;
    EXPECT_EQ(cursors.front(), JSON::emptyObject());
    for (std::size_t i = 1; i < cursors.size(); ++i) EXPECT_TRUE(cursors[i]["cursor"].isString()) << c.label;
  }
}

TEST(MCPClient, FailedStartKeepsTheEarlierTools) {
  bool fail = false;
  auto [transport, client] = makeClient([&](const std::string& method, const JSON&) {
    if (method == "tools/list" && fail) throw MCPError::timedOut("tools/list");
    return toolsPage(0, 2);
  });
  client->start();
  fail = true;
  EXPECT_THROW(client->start(), MCPError);
  EXPECT_EQ(client->tools().size(), 2u);
}

TEST(MCPClient, CallMapsTheContent) {
  const std::string png = "\x89PNG\r\n";
  struct Case {
    const char* label;
    JSON result;
    std::string text;
    std::vector<ToolImage> images;
    bool isError;
  };
  const std::vector<Case> cases = {
      {"two texts", JSON::object({{"content", JSON::array({JSON::object({{"type", "text"}, {"text", "a"}}),
                                                           JSON::object({{"type", "text"}, {"text", "b"}})})}}),
       "a\n\nb", {}, false},
      {"image only",
       JSON::object({{"content", JSON::array({JSON::object(
                                     {{"type", "image"}, {"data", base64::encode(png)}, {"mimeType", "image/gif"}})})}}),
       "(no output)", {ToolImage{png, "image/gif"}}, false},
      {"image without type, image with bad data",
       JSON::object({{"content", JSON::array({JSON::object({{"type", "image"}, {"data", base64::encode(png)}}),
                                              JSON::object({{"type", "image"}, {"data", "iVBO\nRw=="}}),
                                              JSON::object({{"type", "image"}})})}}),
       "(no output)", {ToolImage{png, "image/png"}}, false},
      {"links and resources",
       JSON::object({{"content",
                      JSON::array({JSON::object({{"type", "resource_link"}, {"uri", "file:///a"}}),
                                   JSON::object({{"type", "resource_link"}, {"name", "Doc"}}),
                                   JSON::object({{"type", "resource"},
                                                 {"resource", JSON::object({{"uri", "u"}, {"text", "body"}})}}),
                                   JSON::object({{"type", "resource"}, {"resource", JSON::object({{"uri", "u"}})}}),
                                   JSON::object({{"type", "resource"}, {"resource", JSON::object({{"x", 1}})}}),
                                   JSON::object({{"type", "audio"}, {"data", "AAAA"}}),
                                   JSON::object({{"type", 3}}), JSON::emptyObject(), JSON("text")})}}),
       "Link: file:///a\n\nDoc: \n\nbody\n\nu\n\n", {}, false},
      {"structured content when no parts",
       JSON::object({{"content", JSON::emptyArray()}, {"structuredContent", JSON::object({{"b", 1}, {"a", "/"}})}}),
       "{\"a\":\"/\",\"b\":1}", {}, false},
      {"structured content null", JSON::object({{"structuredContent", nullptr}}), "null", {}, false},
      {"empty text part blocks structured content",
       JSON::object({{"content", JSON::array({JSON::object({{"type", "text"}})})}, {"structuredContent", 1}}),
       "(no output)", {}, false},
      {"isError true", JSON::object({{"content", JSON::array({JSON::object({{"type", "text"}, {"text", "bad"}})})},
                                     {"isError", true}}),
       "bad", {}, true},
      {"isError as text", JSON::object({{"isError", "true"}}), "(no output)", {}, false},
      {"result not an object", JSON("x"), "(no output)", {}, false},
  };
  for (const Case& c : cases) {
    auto [transport, client] = makeClient([&](const std::string&, const JSON&) { return c.result; });
    ToolResult r = client->call("echo", JSON::object({{"message", "hi"}}));
    EXPECT_EQ(r.text, c.text) << c.label;
    EXPECT_EQ(r.images, c.images) << c.label;
    EXPECT_EQ(r.isError, c.isError) << c.label;
    EXPECT_EQ(transport->sent[0].method, "tools/call");
    EXPECT_EQ(transport->sent[0].params, JSON::object({{"name", "echo"}, {"arguments", JSON::object({{"message", "hi"}})}}));
  }

  // Long output is cut around a note.
  auto [transport, client] = makeClient([](const std::string&, const JSON&) {
    return JSON::object({{"content", JSON::array({JSON::object({{"type", "text"}, {"text", std::string(50000, 'x')}})})}});
  });
  ToolResult r = client->call("big", JSON::emptyObject());
  EXPECT_NE(r.text.find("[10000 characters omitted]"), std::string::npos);
}

TEST(MCPTool, QualifiedNames) {
  struct Case {
    std::string server;
    std::string tool;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"My Server", "read.file", "My_Server__read_file"},
      {"Zürich", "get-env", "Z_rich__get-env"},
      {"e\u0301t\u00E9", "a/b", "_t___a_b"},
      {"👩‍💻 dev", "x\r\ny", "__dev__x_y"},
      {"_A_", "__", "_A_____"},
      {std::string(70, 's'), "echo", std::string(64, 's')},
      {std::string(63, 's'), "echo", std::string(63, 's') + "_"},
      {"srv", std::string(80, 't'), "srv__" + std::string(59, 't')},
  };
  for (const Case& c : cases) EXPECT_EQ(MCPTool::qualifiedName(c.server, c.tool), c.name) << c.server;
}

TEST(MCPTool, WrapsAServerTool) {
  auto [transport, client] = makeClient([](const std::string&, const JSON& params) {
    if (params["name"] == JSON("fail")) throw MCPError::server("Nope.");
    return JSON::object({{"content", JSON::array({JSON::object({{"type", "text"}, {"text", "ok"}})})}});
  });
  MCPToolInfo info{"read.file", "Reads a file", JSON::object({{"type", "object"}}), true};
  MCPTool tool("My Server", info, client);
  EXPECT_EQ(tool.name(), "My_Server__read_file");
  EXPECT_EQ(tool.description(), "From My Server: Reads a file");
  EXPECT_EQ(tool.parameters(), JSON::object({{"type", "object"}}));
  EXPECT_FALSE(tool.requiresApproval());
  EXPECT_EQ(tool.toolName(), "read.file");
  EXPECT_EQ(tool.run(JSON::object({{"path", "/a"}}), ToolContext{}).text, "ok");
  EXPECT_EQ(transport->sent.back().params["name"], JSON("read.file"));

  info.readOnly = false;
  info.name = "fail";
  MCPTool failing("My Server", info, client);
  EXPECT_TRUE(failing.requiresApproval());
  EXPECT_THROW(failing.run(JSON::emptyObject(), ToolContext{}), MCPError);
}

TEST(MCPTool, LaterDuplicateNamesGetANumber) {
  auto client = makeClient([](const std::string&, const JSON& params) {
                  return JSON::object({{"content", JSON::array({JSON::object({{"type", "text"}, {"text", params["name"]}})})}});
                }).client;
  const JSON schema = JSON::emptyObject();
  std::set<std::string> taken;
  auto first = MCPTool::tools("My Server", {{"read.file", "", schema, false}, {"read_file", "", schema, false},
                                            {"read file", "", schema, false}},
                              client, taken);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].name(), "My_Server__read_file");
  EXPECT_EQ(first[1].name(), "My_Server__read_file_2");
  EXPECT_EQ(first[2].name(), "My_Server__read_file_3");
  EXPECT_EQ(first[2].run(JSON::emptyObject(), ToolContext{}).text, "read file");

  // Another server whose name cleans to the same text, with names at the limit.
  const std::string longServer(70, 's');
  auto second = MCPTool::tools("My_Server", {{"read.file", "", schema, false}}, client, taken);
  EXPECT_EQ(second[0].name(), "My_Server__read_file_4");
  auto third = MCPTool::tools(longServer, {{"a", "", schema, false}, {"b", "", schema, false}}, client, taken);
  EXPECT_EQ(third[0].name(), std::string(64, 's'));
  EXPECT_EQ(third[1].name(), std::string(62, 's') + "_2");
  EXPECT_EQ(third[1].toolName(), "b");
  EXPECT_EQ(taken.size(), 6u);
}

}  // namespace
}  // namespace velmo
