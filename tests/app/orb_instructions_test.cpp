// The tools and instructions an orb turn sends, checked against golden texts
// in tests/data/orb with the clock, locale and time zone fixed. Run with
// VELMO_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
#include "app/orb/orb_instructions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/automation/connections_settings.h"
#include "app/automation/mcp_hub.h"
#include "app/orb/orb_session.h"
#include "core/http.h"
#include "core/text.h"
#include "node_peers.h"
#include "orb_kit.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {

namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::ScriptedBackend;
using test::waitUntil;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/instructions-" + std::to_string(++counter);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

class OrbInstructionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_ = std::make_unique<OrbKit>(uniqueRoot());
    backend_ = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{ScriptedBackend::answer({"ok"})});
    kit_->backend = backend_;
  }

  // Sends one question and gives the request the model got.
  TurnRequest firstRequest(CapturedContext context = {},
                           std::function<void(OrbSession&)> prepare = {}) {
    OrbSession session(std::move(context), kit_->services());
    if (prepare) prepare(session);
    bool settled = false;
    QObject::connect(&session, &OrbSession::runSettled, [&] { settled = true; });
    session.send("Hello", "Hello");
    EXPECT_TRUE(waitUntil([&] { return settled; }));
    EXPECT_FALSE(session.turns().at(0).error) << session.turns().at(0).error.value_or("");
    const auto requests = backend_->requests();
    return requests.empty() ? TurnRequest{} : requests.back();
  }

  // The instructions with the kit's folder written as {{WORKDIR}}, compared
  // with the golden file.
  void expectGolden(const std::string& instructions, const std::string& name) {
    const std::string actual = replaceAll(instructions, kit_->root(), "{{WORKDIR}}");
    const std::string path = std::string(VELMO_TEST_DATA_DIR) + "/orb/" + name;
    if (getenv("VELMO_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(path, std::ios::binary) << actual;
      return;
    }
    EXPECT_EQ(actual, test::readTestData("orb/" + name));
  }

  static std::vector<std::string> toolNames(const TurnRequest& request) {
    std::vector<std::string> names;
    for (const auto& tool : request.tools) names.push_back(tool.name);
    return names;
  }

  std::unique_ptr<OrbKit> kit_;
  std::shared_ptr<ScriptedBackend> backend_;
};

TEST_F(OrbInstructionsTest, DefaultSettings) {
  const TurnRequest request = firstRequest();
  expectGolden(request.instructions, "instructions_defaults.txt");
  EXPECT_TRUE(request.webSearch);
  EXPECT_EQ(toolNames(request),
            (std::vector<std::string>{"search_my_stuff", "read_link", "find_files", "read_document", "remember",
                                      "forget", "draft_email", "add_calendar_event", "list_calendar_events",
                                      "edit_calendar_event", "delete_calendar_event", "find_free_time",
                                      "add_reminder", "open", "find_notes",
                                      "create_note", "create_folder", "move_files", "rename_files", "tag_files",
                                      "trash_files", "run_python", "show_chart", "create_image"}));
}

TEST_F(OrbInstructionsTest, OnDeviceAppleModel) {
  kit_->settings.setProvider(Provider::appleIntelligence);
  kit_->settings.setAppleModel("on-device");
  kit_->settings.setToolsEnabled(true);
  kit_->settings.setMcpServers({MCPServerConfig{"C0000000-0000-4000-8000-000000000009", "files", "node", {}, "", true}});
  kit_->readiness[Provider::appleIntelligence] = true;
  kit_->memory.add("Prefers metric units");
  Project project;
  project.id = "B0000000-0000-4000-8000-000000000009";
  project.name = "Garden";
  project.instructions = "Raised beds, zone 6.";
  kit_->settings.setProjects({project});
  kit_->settings.setActiveProjectID(project.id);
  Assistant gardener;
  gardener.id = "A0000000-0000-4000-8000-000000000009";
  gardener.name = "Gardener";
  gardener.instructions = "You know plants.";
  CapturedContext context;
  RunningApplication app;
  app.processIdentifier = 31;
  app.localizedName = "Mousepad";
  context.app = app;
  context.appName = "Mousepad";
  context.selectedText = "tomatos and basil";
  context.isEditable = true;

  const TurnRequest request = firstRequest(context, [&](OrbSession& session) { session.setAssistant(gardener); });
  expectGolden(request.instructions, "instructions_apple_on_device.txt");
  EXPECT_TRUE(request.tools.empty());
  EXPECT_FALSE(request.webSearch);
  EXPECT_EQ(kit_->serverToolRequests, 0);
}

TEST_F(OrbInstructionsTest, EveryFamilyWithOneToolServerThatOffersNoTools) {
  kit_->settings.setToolsEnabled(true);
  kit_->settings.setMailEnabled(true);
  kit_->settings.setMcpServers({MCPServerConfig{"C0000000-0000-4000-8000-000000000001", "kit", "node", {}, "", true},
                                MCPServerConfig{"C0000000-0000-4000-8000-000000000002", "off", "node", {}, "", false}});
  kit_->skills = {Skill{"Summarise", "Short summaries of long text.", "/skills/summarise/SKILL.md", Skill::Source::velmo}};
  const TurnRequest request = firstRequest();
  expectGolden(request.instructions, "instructions_every_family.txt");
  EXPECT_EQ(kit_->serverToolRequests, 1);
  const auto names = toolNames(request);
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"read_file", "list_directory", "view_image", "write_file", "edit_file", "bash"}));
  for (const std::string name : {"list_unread_mail", "read_mail", "draft_reply", "create_image"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(OrbInstructionsTest, FamiliesFollowTheirGates) {
  using OrbInstructions::ToolGates;
  const auto offered = [](const ToolGates& gates) {
    auto offer = OrbInstructions::offerTools(gates, {}, {});
    std::vector<std::string> names;
    for (const auto& tool : offer.tools) names.push_back(tool->name());
    return std::pair{names, offer.paragraphs};
  };
  const auto has = [](const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  {
    // Notes only count while the actions are on.
    ToolGates gates;
    gates.notesEnabled = true;
    gates.mailEnabled = true;
    gates.fileActionsEnabled = true;
    const auto [names, paragraphs] = offered(gates);
    EXPECT_FALSE(has(names, "find_notes"));
    EXPECT_FALSE(has(names, "draft_reply"));
    EXPECT_FALSE(has(names, "trash_files"));
    EXPECT_EQ(paragraphs, std::vector<std::string>{std::string(OrbInstructions::searchParagraph)});
  }
  {
    // Notes need the notes app besides their switch.
    ToolGates gates;
    gates.macActionsEnabled = true;
    gates.notesEnabled = true;
    auto [names, paragraphs] = offered(gates);
    EXPECT_FALSE(has(names, "find_notes"));
    EXPECT_FALSE(has(names, "create_note"));
    EXPECT_FALSE(has(paragraphs, std::string(OrbInstructions::notesParagraph)));
    gates.notesAppAvailable = true;
    std::tie(names, paragraphs) = offered(gates);
    EXPECT_TRUE(has(names, "find_notes"));
    EXPECT_TRUE(has(names, "create_note"));
    EXPECT_TRUE(has(paragraphs, std::string(OrbInstructions::notesParagraph)));
  }
  {
    // Pictures need a key.
    ToolGates gates;
    gates.imagesEnabled = true;
    EXPECT_FALSE(has(offered(gates).first, "create_image"));
    gates.openAIKey = "sk";
    EXPECT_TRUE(has(offered(gates).first, "create_image"));
    EXPECT_TRUE(has(offered(gates).second, std::string(OrbInstructions::picturesParagraph)));
  }
  {
    // The on-device model gets no tools at all.
    ToolGates gates;
    gates.provider = Provider::appleIntelligence;
    gates.toolsEnabled = true;
    gates.calculationsEnabled = true;
    const auto [names, paragraphs] = offered(gates);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(paragraphs.empty());
  }
}

// Servers with more tools than a provider takes (the reference server and
// three of 60 tools each): the app's own tools all go, the servers' follow in
// their order up to the limit, and the orb and the Connections page say
// whose were left out and what to do.
TEST_F(OrbInstructionsTest, AQuestionNeverCarriesMoreToolsThanTheProviderTakes) {
  ASSERT_TRUE(test::missingPeers().empty()) << test::missingPeers();
  auto config = [](std::string id, std::string name, std::vector<std::string> arguments) {
    return MCPServerConfig{std::move(id), std::move(name), test::nodePath(), std::move(arguments), "", true};
  };
  const std::string kit = test::peerFile("kit-server.mjs");
  const std::vector<MCPServerConfig> servers = {
      config("C0000000-0000-4000-8000-000000000010", "everything", {test::everythingServer(), "stdio"}),
      config("C0000000-0000-4000-8000-000000000011", "alpha", {kit, "stdio", "--tools", "60", "--end"}),
      config("C0000000-0000-4000-8000-000000000012", "beta", {kit, "stdio", "--tools", "60", "--end"}),
      config("C0000000-0000-4000-8000-000000000013", "gamma", {kit, "stdio", "--tools", "60", "--end"}),
  };
  MCPHub::Services services;
  services.servers = [&] { return servers; };
  services.environment = [](const std::string&) { return MCPHub::Environment{}; };
  services.now = [] { return MCPHub::Clock::now(); };
  services.startLimit = std::chrono::minutes(2);
  services.session = HTTPSession::shared();
  MCPHub hub(services);
  std::optional<MCPHub::Tools> serverTools;
  hub.agentTools([&](MCPHub::Tools tools) { serverTools = std::move(tools); });
  ASSERT_TRUE(waitUntil([&] { return serverTools.has_value(); }, std::chrono::seconds(150)));
  const std::size_t everythingTools = hub.toolNames(servers[0].id).size();
  ASSERT_EQ(serverTools->size(), everythingTools + 180);

  kit_->settings.setToolsEnabled(true);
  kit_->settings.setMailEnabled(true);
  kit_->settings.setMcpServers(servers);
  kit_->serverTools = *serverTools;
  OrbSession session({}, kit_->services());
  bool settled = false;
  QObject::connect(&session, &OrbSession::runSettled, [&] { settled = true; });
  session.send("Hello", "Hello");
  ASSERT_TRUE(waitUntil([&] { return settled; }));
  ASSERT_FALSE(session.turns().at(0).error) << session.turns().at(0).error.value_or("");
  const TurnRequest request = backend_->requests().back();

  // 128 in all, web search among them; the app's own tools first, all of them.
  ASSERT_TRUE(request.webSearch);
  EXPECT_EQ(request.tools.size() + 1, 128u);
  EXPECT_EQ(OrbInstructions::toolLimit(Provider::openAI), 128u);
  std::vector<std::string> own;
  for (const std::string& name : toolNames(request))
    if (name.find("__") == std::string::npos) own.push_back(name);
  OrbInstructions::ToolGates gates;
  gates.toolsEnabled = true;
  gates.memoryEnabled = gates.macActionsEnabled = gates.notesEnabled = gates.notesAppAvailable = true;
  gates.mailEnabled = gates.fileActionsEnabled = gates.calculationsEnabled = gates.imagesEnabled = true;
  gates.openAIKey = "sk-test";
  std::vector<std::string> allOwn;
  OrbInstructions::ToolServices toolServices;
  toolServices.memory = &kit_->memory;
  for (const auto& tool : OrbInstructions::offerTools(gates, {}, toolServices).tools) allOwn.push_back(tool->name());
  std::sort(own.begin(), own.end());
  std::sort(allOwn.begin(), allOwn.end());
  EXPECT_EQ(own, allOwn);

  // The servers' tools in their order, up to the room left.
  const std::size_t room = 127 - allOwn.size();
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < room; ++i) expected.push_back(serverTools->at(i)->name());
  std::vector<std::string> sent;
  for (const std::string& name : toolNames(request))
    if (name.find("__") != std::string::npos) sent.push_back(name);
  EXPECT_EQ(sent, expected);

  // Told: the orb, and through the hub the Connections page.
  ASSERT_EQ(kit_->leftOutTools.size(), 1u);
  const MCPHub::Tools& leftOut = kit_->leftOutTools.front();
  EXPECT_EQ(leftOut.size(), serverTools->size() - room);
  const std::size_t betaSent = room - everythingTools - 60;  // everything and alpha fit whole
  ASSERT_LT(betaSent, 60u);
  const std::string notice = "A question takes at most 128 tools, so " + std::to_string(60 - betaSent) +
                             " of the 60 tools of beta and the tools of gamma were left out. Switch off the servers "
                             "you don't need in Settings \u2192 Connections.";
  EXPECT_EQ(session.voiceError(), notice);
  hub.noteLeftOut(leftOut);
  EXPECT_EQ(hub.status(servers[1].id), MCPHub::Status::ready(60));
  EXPECT_EQ(hub.status(servers[2].id), MCPHub::Status::ready(60, static_cast<int>(60 - betaSent)));
  EXPECT_EQ(hub.status(servers[3].id), MCPHub::Status::ready(60, 60));
  EXPECT_EQ(connections::detail(servers[3], hub.status(servers[3].id), hub.toolNames(servers[3].id)),
            QStringLiteral("Too many tools in all: none of its 60 tools go to the AI. Switch off the servers you "
                           "don't need."));
  // With a server switched off there is room again, and nothing to say.
  hub.noteLeftOut({});
  EXPECT_EQ(hub.status(servers[3].id), MCPHub::Status::ready(60));
}

TEST_F(OrbInstructionsTest, TheNowLineFollowsLocaleAndZone) {
  const dates::TimePoint when = dates::fromUnixSeconds(1741957500);  // 2025-03-14 13:05 UTC
  EXPECT_EQ(OrbInstructions::nowLine(when, "en_US", "America/New_York"),
            "Now: Friday, March 14, 2025 at 9:05\u202FAM (America/New_York).");
  EXPECT_EQ(OrbInstructions::nowLine(when, "sv_SE", "Europe/Stockholm"),
            "Now: fredag 14 mars 2025 kl. 14:05 (Europe/Stockholm).");
}

}  // namespace

}  // namespace velmo
