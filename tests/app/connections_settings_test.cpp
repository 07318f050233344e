#include "app/automation/connections_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "core/http.h"
#include "core/json.h"
#include "core/uuid.h"
#include "node_peers.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Status = MCPHub::Status;
using Env = std::map<std::string, std::string>;
using testing::waitUntil;
constexpr std::chrono::seconds waitLimit{60};

MCPServerConfig local(std::string name, std::string command, std::vector<std::string> arguments = {},
                      bool enabled = true) {
  MCPServerConfig c;
  c.id = uuid::make();
  c.name = std::move(name);
  c.command = std::move(command);
  c.arguments = std::move(arguments);
  c.enabled = enabled;
  return c;
}

MCPServerConfig remote(std::string name, std::string url, bool enabled = true) {
  MCPServerConfig c = local(std::move(name), "", {}, enabled);
  c.url = std::move(url);
  return c;
}

// --- Derived texts ------------------------------------------------------------------

TEST(ConnectionsText, DetailLineFollowsTheStatus) {
  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  const std::vector<std::string> six = {"a", "b", "c", "d", "e", "f"};
  const MCPServerConfig on = local("GitHub", "npx", {"-y", "@modelcontextprotocol/server-github"});
  const MCPServerConfig off = local("GitHub", "npx", {"-y", "pkg"}, false);
  const MCPServerConfig web = remote("Linear", " https://mcp.example.com/mcp ");
  struct Case {
    const char* name;
    MCPServerConfig server;
    std::optional<Status> status;
    std::vector<std::string> tools;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"seven tools", on, Status::ready(7), seven, "7 tools: a, b, c, d, e…"},
      {"six tools", on, Status::ready(6), six, "6 tools: a, b, c, d, e…"},
      {"five tools", on, Status::ready(5), five, "5 tools: a, b, c, d, e"},
      {"resources or prompts only", on, Status::ready(0), {}, "Ready, no tools"},
      {"some left out of questions", on, Status::ready(7, 3), seven,
       "Too many tools in all: 3 of its 7 tools don't go to the AI. Switch off the servers you don't need."},
      {"all left out of questions", on, Status::ready(7, 7), seven,
       "Too many tools in all: none of its 7 tools go to the AI. Switch off the servers you don't need."},
      {"failure", on, Status::failed("That address isn't valid."), {}, "That address isn't valid."},
      {"starting", on, Status::starting(), {}, "Starting…"},
      {"enabled, never started", on, std::nullopt, {},
       "npx -y @modelcontextprotocol/server-github · starts with the next question"},
      {"enabled, off", on, Status::off(), {}, "npx -y @modelcontextprotocol/server-github · starts with the next question"},
      {"disabled", off, Status::off(), {}, "npx -y pkg"},
      {"remote keeps the address as stored", web, std::nullopt, {},
       " https://mcp.example.com/mcp  · starts with the next question"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(connections::detail(c.server, c.status, c.tools), c.expected) << c.name;
}

TEST(ConnectionsText, DotOpacityByStatus) {
  EXPECT_EQ(connections::dotOpacity(std::nullopt), 0.12);
  EXPECT_EQ(connections::dotOpacity(Status::off()), 0.12);
  EXPECT_EQ(connections::dotOpacity(Status::starting()), 0.3);
  EXPECT_EQ(connections::dotOpacity(Status::ready(3)), 0.75);
  EXPECT_EQ(connections::dotOpacity(Status::failed("x")), std::nullopt);  // the signal colour
}

TEST(ConnectionsText, EnvironmentLines) {
  struct Case {
    const char* name;
    QString text;
    Env expected;
  };
  const std::vector<Case> cases = {
      {"sorted pairs", "B=2\nA=1", {{"A", "1"}, {"B", "2"}}},
      {"a later line wins", "TOKEN=old\nTOKEN=new", {{"TOKEN", "new"}}},
      {"a leading = is passed over", "=x", {}},
      {"the first usable = cuts", "=A=b=c", {{"=A", "b=c"}}},
      {"nothing after the =", "EMPTY=", {}},
      {"no =", "JUST_A_NAME", {}},
      {"spaces and tabs around name and value", " \tNAME \t=\t value \u00a0", {{"NAME", "value"}}},
      {"a blank name", "  =value", {}},
      {"an empty value after trimming stays", "NAME=  ", {{"NAME", ""}}},
      {"blank lines and CRLF", "\r\nA=1\r\n\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"header with spaces", "Authorization=Bearer abc def", {{"Authorization", "Bearer abc def"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(connections::parseEnvironment(c.text), c.expected) << c.name;
  EXPECT_EQ(connections::environmentText({{"b", "2"}, {"A", "1"}, {"a", "x"}}), QStringLiteral("A=1\na=x\nb=2"));
  EXPECT_EQ(connections::environmentText({}), QString());
}

TEST(ConnectionsText, SecretLookingValuesAreMasked) {
  struct Case {
    const char* name;
    QString text;
    QString shown;
  };
  const QString m = connections::kMask;
  const std::vector<Case> cases = {
      {"a token", "GITHUB_PERSONAL_ACCESS_TOKEN=ghp_abc", "GITHUB_PERSONAL_ACCESS_TOKEN=" + m},
      {"keys, passwords and secrets, any case", "OPENAI_API_KEY=sk-1\ndb_password=hunter2\nClient_Secret=x",
       "OPENAI_API_KEY=" + m + "\ndb_password=" + m + "\nClient_Secret=" + m},
      {"an authorization header", "Authorization=Bearer abc def", "Authorization=" + m},
      {"other values show", "REGION=eu-west-1\nDEBUG=1", "REGION=eu-west-1\nDEBUG=1"},
      {"an empty value has nothing to hide", "API_KEY=", "API_KEY="},
      {"a value with = in it is masked whole", "SESSION_COOKIE=a=b=c", "SESSION_COOKIE=" + m},
      {"a line without a name is left", "=TOKEN\nno-equals", "=TOKEN\nno-equals"},
  };
  for (const Case& c : cases) EXPECT_EQ(connections::maskedEnvironmentText(c.text), c.shown) << c.name;
}

TEST(ConnectionsText, SaveRules) {
  struct Case {
    const char* name;
    MCPServerConfig server;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"local with a command", local("GitHub", "npx"), true},
      {"no name", local("", "npx"), false},
      {"a name of spaces counts", local("   ", "npx"), true},
      {"local without a command", local("GitHub", ""), false},
      {"a command of spaces counts", local("GitHub", " "), true},
      {"remote with a host", remote("Linear", "https://mcp.linear.app/mcp"), true},
      {"remote, only the scheme", remote("Linear", "https://"), false},
      {"remote without a scheme or host", remote("Linear", "mcp"), false},
      {"remote with a space inside", remote("Linear", "https://exa mple.com/mcp"), false},
      {"remote on loopback", remote("Local", "http://127.0.0.1:8080/mcp"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(connections::canSave(c.server), c.expected) << c.name;
}

TEST(ConnectionsText, SnippetWritesThePathAsAJSONString) {
  const QString plain = connections::serverSnippet("/opt/velmo/velmo");
  EXPECT_EQ(plain, QStringLiteral("{\n  \"mcpServers\": {\n    \"velmo\": { \"command\": \"/opt/velmo/velmo\", "
                                  "\"args\": [\"--mcp\"] }\n  }\n}"));
  // A quote and a backslash in the path would break the other app's file.
  const std::string odd = "/home/a\"b\\c/velmo";
  const QString snippet = connections::serverSnippet(odd);
  const JSON parsed = JSON::parse(snippet.toStdString());
  EXPECT_EQ(parsed["mcpServers"]["velmo"].stringOr("command"), odd);
  EXPECT_EQ(parsed["mcpServers"]["velmo"]["args"].encodedString(), "[\"--mcp\"]");
  EXPECT_FALSE(snippet.endsWith('\n'));
}

TEST(ConnectionsText, TheSnippetNamesTheCommandBesideTheApp) {
  const std::string path = connections::commandPath();
  EXPECT_EQ(fs::path(path).filename(), "velmo");
  EXPECT_EQ(fs::path(path).parent_path().string(), QCoreApplication::applicationDirPath().toStdString());
}

TEST(ConnectionsText, ImportNotes) {
  EXPECT_EQ(connections::importNote("Cursor", 2), QStringLiteral("Added 2 from Cursor."));
  EXPECT_EQ(connections::importNote("Claude Desktop", 0), QStringLiteral("Nothing new in Claude Desktop."));
}

// --- The page -----------------------------------------------------------------------

// A memory keyring whose reads wait until released, and whose writes may be refused.
class GatedStore : public SecretStore {
 public:
  std::shared_ptr<SecretStore> inner = makeMemorySecretStore();
  std::mutex mutex;
  std::condition_variable changed;
  bool holdReads = false;
  std::optional<std::string> refuseWith;
  // Reads that cannot tell a value fail with this sentence (a locked keyring).
  std::optional<std::string> unreadable;

  void release() {
    std::lock_guard lock(mutex);
    holdReads = false;
    changed.notify_all();
  }
  std::optional<std::string> read(std::string_view s, std::string_view a) override {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !holdReads; });
    return inner->read(s, a);
  }
  std::optional<std::string> readChecked(std::string_view s, std::string_view a) override {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !holdReads; });
    if (unreadable) throw KeychainError(*unreadable);
    return inner->read(s, a);
  }
  bool contains(std::string_view s, std::string_view a) override { return inner->contains(s, a); }
  KeychainResult write(std::string_view s, std::string_view a, std::string_view b) override {
    {
      std::lock_guard lock(mutex);
      if (refuseWith) return KeychainResult::failure(*refuseWith);
    }
    return inner->write(s, a, b);
  }
  KeychainResult remove(std::string_view s, std::string_view a) override {
    {
      std::lock_guard lock(mutex);
      if (refuseWith) return KeychainResult::failure(*refuseWith);
    }
    return inner->remove(s, a);
  }
};

class ConnectionsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<GatedStore>();
    previous_ = Keychain::useStore(store_);
    keychain_ = std::make_unique<KeychainCache>();
    AppSettings::shared().setMcpServers({});
    MCPHub::Services services = MCPHub::appServices();
    services.environment = [](const std::string& id) { return Keychain::mcpEnvironment(id); };
    hub_ = std::make_unique<MCPHub>(services);
  }
  void TearDown() override {
    page_.reset();
    hub_.reset();
    keychain_.reset();
    AppSettings::shared().setMcpServers({});
    Keychain::useStore(previous_);
  }
  ConnectionsSettings& page(std::vector<MCPHub::Source> sources = {}) {
    ConnectionsSettings::Sources s;
    s.hub = hub_.get();
    s.keychain = keychain_.get();
    s.command = "/opt/velmo/velmo";
    s.available = [sources] { return sources; };
    page_ = std::make_unique<ConnectionsSettings>(s);
    page_->resize(640, 700);
    page_->show();
    return *page_;
  }
  void setEnvironment(const std::string& id, const Env& env) {
    ASSERT_TRUE(Keychain::setMCPEnvironment(env, id));
  }
  static void press(QWidget* w, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  }

  std::shared_ptr<GatedStore> store_;
  std::shared_ptr<SecretStore> previous_;
  std::unique_ptr<KeychainCache> keychain_;
  std::unique_ptr<MCPHub> hub_;
  std::unique_ptr<ConnectionsSettings> page_;
};

TEST_F(ConnectionsPageTest, EmptyPageShowsTheHintAboveAddAndImport) {
  ConnectionsSettings& p = page();
  EXPECT_TRUE(p.emptyNote()->isVisible());
  EXPECT_TRUE(p.serverRows().empty());
  EXPECT_EQ(p.serversSection()->header()->text(), QStringLiteral("Tool servers (MCP)"));
  EXPECT_TRUE(p.serversSection()->footer()->text().endsWith(QStringLiteral("Settings like tokens are kept in the keyring.")));
  EXPECT_EQ(p.snippetLabel()->text(), connections::serverSnippet("/opt/velmo/velmo"));
  // No other app's file: the menu holds only the note.
  emit p.importMenu()->pressed();
  EXPECT_EQ(p.importMenu()->titles(), QStringList{QStringLiteral("No other apps' servers found")});
  p.importFrom(0);  // a text, not a command
  EXPECT_FALSE(p.importNoteLabel()->isVisible());
}

TEST_F(ConnectionsPageTest, AddCancelAddsNothingAndSaveAppendsEnabled) {
  ConnectionsSettings& p = page();
  p.addServer();
  ASSERT_NE(p.editor(), nullptr);
  ServerEditor* sheet = p.editor();
  EXPECT_EQ(sheet->size(), QSize(520, 500));
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("New Tool Server"));
  // A new server has nothing in the keyring: the field is usable at once.
  EXPECT_TRUE(sheet->environmentEditor()->isEnabled());
  EXPECT_TRUE(sheet->deleteButton()->isVisible());
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  press(sheet, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return p.editor() == nullptr; }));
  EXPECT_TRUE(AppSettings::shared().mcpServers().empty());

  p.addServer();
  sheet = p.editor();
  QTest::keyClicks(sheet->nameField(), QStringLiteral("Broken"));
  QTest::keyClicks(sheet->commandField(), QStringLiteral("/nonexistent/velmo-test-server"));
  QTest::keyClicks(sheet->argumentsField(), QStringLiteral("--flag \"two words\""));
  sheet->environmentEditor()->setPlainText(QStringLiteral("TOKEN=abc"));
  ASSERT_TRUE(sheet->saveButton()->isEnabled());
  press(sheet, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return p.editor() == nullptr; }));
  ASSERT_EQ(AppSettings::shared().mcpServers().size(), 1u);
  const MCPServerConfig saved = AppSettings::shared().mcpServers()[0];
  EXPECT_EQ(saved.name, "Broken");
  EXPECT_TRUE(saved.enabled);
  EXPECT_EQ(saved.arguments, (std::vector<std::string>{"--flag", "two words"}));
  EXPECT_EQ(Keychain::mcpEnvironment(saved.id), (Env{{"TOKEN", "abc"}}));
  // Saved and started at once: the row follows the hub to the failure.
  ASSERT_EQ(p.serverRows().size(), 1u);
  EXPECT_TRUE(waitUntil([&] {
    auto s = hub_->status(saved.id);
    return s && s->kind == Status::Kind::failed;
  }, waitLimit));
  EXPECT_EQ(p.serverRows()[0].detail->text(), QString::fromStdString(hub_->status(saved.id)->message));
  EXPECT_FALSE(p.emptyNote()->isVisible());
}

TEST_F(ConnectionsPageTest, RunsSwitchFillsAndClearsTheAddress) {
  ConnectionsSettings& p = page();
  p.addServer();
  ServerEditor* sheet = p.editor();
  QTest::keyClicks(sheet->nameField(), QStringLiteral("Web"));
  QTest::keyClicks(sheet->commandField(), QStringLiteral("npx"));
  QTest::keyClicks(sheet->argumentsField(), QStringLiteral("-y pkg"));
  EXPECT_EQ(sheet->environmentLabel()->text(), QStringLiteral("Environment (one per line, NAME=value)"));
  emit sheet->runsPicker()->activated(1);
  EXPECT_EQ(sheet->server().url, "https://");
  EXPECT_TRUE(sheet->addressField()->isVisibleTo(sheet));
  EXPECT_FALSE(sheet->commandField()->isVisibleTo(sheet));
  EXPECT_EQ(sheet->environmentLabel()->text(), QStringLiteral("Headers (one per line, Name=value)"));
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  QTest::keyClicks(sheet->addressField(), QStringLiteral("127.0.0.1:9/mcp"));
  EXPECT_TRUE(sheet->saveButton()->isEnabled());
  emit sheet->runsPicker()->activated(0);
  EXPECT_EQ(sheet->server().url, "");
  EXPECT_EQ(sheet->server().command, "npx");
  EXPECT_EQ(sheet->argumentsField()->text(), QStringLiteral("-y pkg"));
}

TEST_F(ConnectionsPageTest, TheKeyringFieldWaitsForItsReadAndSaveLeavesItAlone) {
  MCPServerConfig server = local("GitHub", "/nonexistent/velmo-test-server", {}, false);
  setEnvironment(server.id, {{"ZED", "1"}, {"GITHUB_TOKEN", "secret"}});
  AppSettings::shared().setMcpServers({server});
  ConnectionsSettings& p = page();
  {
    std::lock_guard lock(store_->mutex);
    store_->holdReads = true;
  }
  p.serverRows()[0].edit->click();
  ServerEditor* sheet = p.editor();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->environmentEditor()->isEnabled());
  EXPECT_EQ(sheet->environmentEditor()->placeholderText(), QStringLiteral("Reading the keyring…"));
  // Save before the read: the name changes, the keyring keeps both values.
  QTest::keyClicks(sheet->nameField(), QStringLiteral(" 2"));
  sheet->saveButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.editor() == nullptr; }));
  EXPECT_EQ(AppSettings::shared().mcpServers()[0].name, "GitHub 2");
  store_->release();
  EXPECT_EQ(Keychain::mcpEnvironment(server.id), (Env{{"GITHUB_TOKEN", "secret"}, {"ZED", "1"}}));

  // The editor of the first server once its values are read, and its Save.
  const auto opened = [&] {
    p.serverRows()[0].edit->click();
    ServerEditor* editor = p.editor();
    EXPECT_TRUE(waitUntil([&] { return editor->environmentLoaded(); }));
    return editor;
  };
  const auto saved = [&](ServerEditor* editor) {
    editor->saveButton()->click();
    EXPECT_TRUE(waitUntil([&] { return p.editor() == nullptr; }));
    return Keychain::mcpEnvironment(server.id);
  };

  // Once read, the editor shows the values sorted by name, the token masked
  // and the field read-only until the values are shown.
  sheet = opened();
  EXPECT_EQ(sheet->environmentEditor()->toPlainText(), QStringLiteral("GITHUB_TOKEN=••••••••\nZED=1"));
  EXPECT_TRUE(sheet->environmentEditor()->isEnabled());
  EXPECT_TRUE(sheet->environmentEditor()->isReadOnly());
  ASSERT_TRUE(sheet->revealButton()->isVisibleTo(sheet));
  EXPECT_EQ(sheet->revealButton()->text(), QStringLiteral("Show Values"));
  // Saving while masked stores the values as they were, never the mask.
  QTest::keyClicks(sheet->nameField(), QStringLiteral(" 3"));
  EXPECT_EQ(saved(sheet), (Env{{"GITHUB_TOKEN", "secret"}, {"ZED", "1"}}));

  sheet = opened();
  sheet->revealButton()->click();
  EXPECT_EQ(sheet->environmentEditor()->toPlainText(), QStringLiteral("GITHUB_TOKEN=secret\nZED=1"));
  EXPECT_FALSE(sheet->environmentEditor()->isReadOnly());
  EXPECT_EQ(sheet->revealButton()->text(), QStringLiteral("Hide Values"));
  // An edit, hidden again, is what Save stores.
  sheet->environmentEditor()->setPlainText(QStringLiteral("GITHUB_TOKEN=newer\nZED=2"));
  sheet->revealButton()->click();
  EXPECT_EQ(sheet->environmentEditor()->toPlainText(), QStringLiteral("GITHUB_TOKEN=••••••••\nZED=2"));
  EXPECT_EQ(saved(sheet), (Env{{"GITHUB_TOKEN", "newer"}, {"ZED", "2"}}));

  sheet = opened();
  sheet->revealButton()->click();
  sheet->environmentEditor()->setPlainText(QStringLiteral("=nothing\nno-equals"));
  // Nothing secret left: nothing to hide.
  EXPECT_FALSE(sheet->revealButton()->isVisibleTo(sheet));
  // No usable line: the item is gone.
  EXPECT_EQ(saved(sheet), Env{});
}

// A keyring that cannot be read is not an empty one: the field stays shut
// with the reason, and Save stores the server but leaves its values alone.
TEST_F(ConnectionsPageTest, AnUnreadableKeyringIsShownAndSaveKeepsTheStoredValues) {
  MCPServerConfig server = local("GitHub", "/nonexistent/velmo-test-server", {}, false);
  setEnvironment(server.id, {{"GITHUB_TOKEN", "secret"}});
  AppSettings::shared().setMcpServers({server});
  ConnectionsSettings& p = page();
  {
    std::lock_guard lock(store_->mutex);
    store_->unreadable = "The keyring can't be read right now. Unlock it and try again.";
  }
  p.serverRows()[0].edit->click();
  ServerEditor* sheet = p.editor();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(waitUntil([&] { return sheet->environmentEditor()->placeholderText() != QStringLiteral("Reading the keyring…"); }));
  EXPECT_EQ(sheet->environmentEditor()->placeholderText(),
            QStringLiteral("The keyring can't be read right now. Unlock it and try again. Saving keeps the values "
                           "stored there."));
  EXPECT_FALSE(sheet->environmentEditor()->isEnabled());
  EXPECT_TRUE(sheet->environmentEditor()->toPlainText().isEmpty());
  EXPECT_FALSE(sheet->environmentLoaded());
  QTest::keyClicks(sheet->nameField(), QStringLiteral(" 2"));
  sheet->saveButton()->click();
  ASSERT_TRUE(waitUntil([&] { return p.editor() == nullptr; }));
  EXPECT_EQ(AppSettings::shared().mcpServers()[0].name, "GitHub 2");
  {
    std::lock_guard lock(store_->mutex);
    store_->unreadable.reset();
  }
  EXPECT_EQ(Keychain::mcpEnvironment(server.id), (Env{{"GITHUB_TOKEN", "secret"}}));
}

TEST_F(ConnectionsPageTest, ARefusedSaveKeepsTheSheetOpenWithItsSentence) {
  MCPServerConfig server = local("GitHub", "/nonexistent/velmo-test-server", {}, false);
  AppSettings::shared().setMcpServers({server});
  ConnectionsSettings& p = page();
  p.serverRows()[0].edit->click();
  ServerEditor* sheet = p.editor();
  ASSERT_TRUE(waitUntil([&] { return sheet->environmentLoaded(); }));
  {
    std::lock_guard lock(store_->mutex);
    store_->refuseWith = std::string(noKeyringMessage);
  }
  sheet->environmentEditor()->setPlainText(QStringLiteral("TOKEN=abc"));
  QTest::keyClicks(sheet->nameField(), QStringLiteral("!"));
  sheet->saveButton()->click();
  ASSERT_TRUE(waitUntil([&] { return sheet->errorLabel()->isVisibleTo(sheet); }));
  EXPECT_EQ(sheet->errorLabel()->text(), QString::fromStdString(std::string(noKeyringMessage)));
  EXPECT_EQ(p.editor(), sheet);
  EXPECT_EQ(sheet->environmentEditor()->toPlainText(), QStringLiteral("TOKEN=abc"));
  EXPECT_EQ(AppSettings::shared().mcpServers()[0].name, "GitHub");  // nothing stored
  EXPECT_TRUE(sheet->saveButton()->isEnabled());
}

TEST_F(ConnectionsPageTest, DeleteRemovesTheServerAndItsKeyringItem) {
  MCPServerConfig a = local("A", "/nonexistent/a", {}, false);
  MCPServerConfig b = local("B", "/nonexistent/b", {}, false);
  setEnvironment(a.id, {{"TOKEN", "x"}});
  AppSettings::shared().setMcpServers({a, b});
  ConnectionsSettings& p = page();
  p.serverRows()[0].edit->click();
  p.editor()->deleteButton()->click();
  ASSERT_TRUE(waitUntil([&] { return AppSettings::shared().mcpServers().size() == 1u; }));
  EXPECT_EQ(AppSettings::shared().mcpServers()[0].id, b.id);
  EXPECT_TRUE(waitUntil([&] { return Keychain::mcpEnvironment(a.id).empty(); }));
  EXPECT_EQ(p.editor(), nullptr);
  // Delete on a never-saved server only closes the sheet.
  p.addServer();
  p.editor()->deleteButton()->click();
  EXPECT_EQ(p.editor(), nullptr);
  EXPECT_EQ(AppSettings::shared().mcpServers().size(), 1u);
}

TEST_F(ConnectionsPageTest, RealServersOverStdioAndHTTP) {
  const std::string missing = test::missingPeers();
  ASSERT_TRUE(missing.empty()) << missing;
  test::NodeHTTPPeer peer(test::peerFile("kit-server.mjs"), {"http"});
  MCPServerConfig kit = local("Kit", test::nodePath(), {test::peerFile("kit-server.mjs"), "stdio"}, false);
  MCPServerConfig web = remote("Kit over HTTP", peer.url("/mcp"), false);
  MCPServerConfig bad = remote("Bad", "http://127.0.0.1:1/mcp", false);
  MCPServerConfig off = local("Off", test::nodePath(), {test::peerFile("kit-server.mjs"), "stdio"}, false);
  // A network's sign-in page where the tool server should answer.
  test::ReplayServer signIn;
  signIn.route("POST", "/mcp", test::Reply::bytes("<!DOCTYPE html><html><body>Sign in</body></html>", "text/html"));
  MCPServerConfig portal = remote("Behind a sign-in page", signIn.baseURL() + "/mcp", false);
  AppSettings::shared().setMcpServers({kit, web, bad, off, portal});
  ConnectionsSettings& p = page();
  ASSERT_EQ(p.serverRows().size(), 5u);
  EXPECT_EQ(p.serverRows()[3].detail->text(),
            QString::fromStdString(test::nodePath() + " " + test::peerFile("kit-server.mjs") + " stdio"));
  for (int i : {0, 1, 2, 4}) p.serverRows()[std::size_t(i)].enabled->click();
  for (const auto& s : {kit, web})
    ASSERT_TRUE(waitUntil([&] {
      auto st = hub_->status(s.id);
      return st && st->kind == Status::Kind::ready;
    }, waitLimit)) << s.name;
  for (const auto& s : {bad, portal})
    ASSERT_TRUE(waitUntil([&] {
      auto st = hub_->status(s.id);
      return st && st->kind == Status::Kind::failed;
    }, waitLimit)) << s.name;
  // Its two lines cut the sentence at the page's width; the row still holds
  // it whole, for the pointer and for the keyboard.
  const ConnectionsSettings::ServerRow& signInRow = p.serverRows()[4];
  EXPECT_EQ(signInRow.detail->text().toStdString(), http_sentences::webPage);
  EXPECT_EQ(signInRow.detail->toolTip().toStdString(), http_sentences::webPage);
  EXPECT_EQ(signInRow.enabled->accessibleDescription().toStdString(), http_sentences::webPage);
  EXPECT_TRUE(p.serverRows()[0].detail->text().startsWith(QStringLiteral("10 tools: echo, slow_echo, hang, ping_client, ask_roots…")))
      << p.serverRows()[0].detail->text().toStdString();
  EXPECT_TRUE(p.serverRows()[1].detail->text().startsWith(QStringLiteral("10 tools: ")));
  EXPECT_FALSE(p.serverRows()[2].detail->text().isEmpty());
  // A question had no room for the remote server's tools: its row says so,
  // whole, within its two lines, and the next question with room clears it.
  std::optional<MCPHub::Tools> tools;
  hub_->agentTools([&](MCPHub::Tools got) { tools = std::move(got); });
  ASSERT_TRUE(waitUntil([&] { return tools.has_value(); }, waitLimit));
  ASSERT_EQ(tools->size(), 20u);
  hub_->noteLeftOut(MCPHub::Tools(tools->begin() + 10, tools->end()));
  const QString leftOut = QStringLiteral(
      "Too many tools in all: none of its 10 tools go to the AI. Switch off the servers you don't need.");
  EXPECT_EQ(p.serverRows()[1].detail->text(), leftOut);
  EXPECT_TRUE(p.serverRows()[0].detail->text().startsWith(QStringLiteral("10 tools: ")));
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    testing::shoot(p, QSize(620, 760), appearance,
                   QStringLiteral("connections-left-out-%1.png").arg(appearance == Appearance::dark ? "dark" : "light"));
  }
  hub_->noteLeftOut({});
  EXPECT_TRUE(p.serverRows()[1].detail->text().startsWith(QStringLiteral("10 tools: ")));
  // Switching one off stops it; the row falls back to its command line.
  p.serverRows()[0].enabled->click();
  ASSERT_TRUE(waitUntil([&] { return hub_->status(kit.id)->kind == Status::Kind::off; }));
  EXPECT_FALSE(AppSettings::shared().mcpServers()[0].enabled);
  EXPECT_FALSE(p.serverRows()[0].detail->text().contains(QStringLiteral("starts with")));
  hub_->stopAll();
}

TEST_F(ConnectionsPageTest, ImportFromAFixtureFile) {
  const std::string dir = testing::testHome() + "/connections-import";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = dir + "/claude_desktop_config.json";
  std::ofstream(file) << R"({"mcpServers": {"memory": {"command": "npx", "args": ["-y", "m"], "env": {"K": "v"}}}})";
  ConnectionsSettings& p = page({{"Claude Desktop", file}});
  emit p.importMenu()->pressed();
  EXPECT_EQ(p.importMenu()->titles(), QStringList{QStringLiteral("From Claude Desktop")});
  p.importFrom(0);
  ASSERT_TRUE(waitUntil([&] { return p.importNoteLabel()->isVisible(); }, waitLimit));
  EXPECT_EQ(p.importNoteLabel()->text(), QStringLiteral("Added 1 from Claude Desktop."));
  ASSERT_EQ(AppSettings::shared().mcpServers().size(), 1u);
  EXPECT_EQ(hub_->status(AppSettings::shared().mcpServers()[0].id), std::nullopt);  // not started
  p.importNoteLabel()->hide();
  p.importFrom(0);
  ASSERT_TRUE(waitUntil([&] { return p.importNoteLabel()->isVisible(); }, waitLimit));
  EXPECT_EQ(p.importNoteLabel()->text(), QStringLiteral("Nothing new in Claude Desktop."));
}

// A file the import cannot read says why, where "Nothing new" would read as
// "imported before"; VS Code's comments and trailing commas are read.
TEST_F(ConnectionsPageTest, AnImportThatCannotReadItsFileSaysWhy) {
  const std::string dir = testing::testHome() + "/connections-import-problem";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = dir + "/mcp.json";
  std::ofstream(file) << R"({"servers": {"memory": {"command": "npx"}}} /* never closed)";
  ConnectionsSettings& p = page({{"VS Code", file}});
  auto importNow = [&] {
    p.importNoteLabel()->hide();
    p.importFrom(0);
    EXPECT_TRUE(waitUntil([&] { return p.importNoteLabel()->isVisible(); }, waitLimit));
    QCoreApplication::processEvents();
    return p.importNoteLabel()->text();
  };
  EXPECT_EQ(importNow(), QString::fromStdString("The file \u201C" + file + "\u201D isn't valid JSON."));
  EXPECT_TRUE(AppSettings::shared().mcpServers().empty());
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    testing::shoot(p, QSize(620, 760), appearance,
                   QStringLiteral("connections-import-problem-%1.png")
                       .arg(appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light")));
    EXPECT_EQ(testing::cutOff(p), QStringList());
  }

  std::ofstream(file) << "{\n  // mine\n  \"servers\": {\"memory\": {\"command\": \"npx\",},},\n}\n";
  EXPECT_EQ(importNow(), QStringLiteral("Added 1 from VS Code."));
  ASSERT_EQ(AppSettings::shared().mcpServers().size(), 1u);
  EXPECT_EQ(AppSettings::shared().mcpServers()[0].name, "memory");
}

// The hub names the server whose status changed: its row shows it, also
// after the list was written in another order, and the other rows keep
// what they showed.
TEST_F(ConnectionsPageTest, AStatusShowsOnItsOwnServersRow) {
  const MCPServerConfig a = local("A", "/nonexistent/velmo-a", {}, false);
  const MCPServerConfig b = local("B", "/nonexistent/velmo-b", {}, false);
  const MCPServerConfig c = local("C", "/nonexistent/velmo-c", {}, false);
  AppSettings::shared().setMcpServers({a, b, c});
  ConnectionsSettings& p = page();
  AppSettings::shared().setMcpServers({c, a, b});
  const auto detailOf = [&p](const MCPServerConfig& server) {
    for (const auto& r : p.serverRows())
      if (r.id == server.id) return r.detail->text();
    return QStringLiteral("(no row)");
  };
  const QString idleC = detailOf(c);
  const QString idleA = detailOf(a);
  EXPECT_EQ(idleA, QStringLiteral("/nonexistent/velmo-a"));

  hub_->start(b);
  ASSERT_TRUE(waitUntil([&] {
    auto s = hub_->status(b.id);
    return s && s->kind == Status::Kind::failed;
  }, waitLimit));
  EXPECT_EQ(detailOf(b), QString::fromStdString(hub_->status(b.id)->message));
  EXPECT_EQ(detailOf(a), idleA);
  EXPECT_EQ(detailOf(c), idleC);

  hub_->stop(b.id);
  EXPECT_EQ(detailOf(b), QStringLiteral("/nonexistent/velmo-b"));
  EXPECT_EQ(detailOf(a), idleA);
}

TEST_F(ConnectionsPageTest, Pictures) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    AppSettings::shared().setMcpServers({});
    {
      ConnectionsSettings& p = page();
      testing::shoot(p, QSize(620, 760), appearance, QStringLiteral("connections-empty-%1.png").arg(suffix));
    }
    MCPServerConfig failing = remote("Linear", "https://mcp.linear.app/mcp");
    AppSettings::shared().setMcpServers({local("GitHub", "npx", {"-y", "@modelcontextprotocol/server-github"}),
                                         failing, local("Postgres", "uvx", {"mcp-server-postgres"}, false)});
    ConnectionsSettings& p = page();
    testing::shoot(p, QSize(620, 760), appearance, QStringLiteral("connections-full-%1.png").arg(suffix));
    setEnvironment(AppSettings::shared().mcpServers()[0].id, {{"GITHUB_PERSONAL_ACCESS_TOKEN", "ghp_example"}});
    p.edit(AppSettings::shared().mcpServers()[0]);
    ASSERT_TRUE(waitUntil([&] { return p.editor()->environmentLoaded(); }));
    Theme::setAppearance(p.editor(), appearance);
    QCoreApplication::processEvents();
    const QImage editor = p.editor()->grab().toImage();
    EXPECT_TRUE(editor.save(testing::picturePath(QStringLiteral("server-editor-%1.png").arg(suffix))));
    // The token shows masked, with the way to show it.
    EXPECT_EQ(p.editor()->environmentEditor()->toPlainText(),
              QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN=") + connections::kMask);
    EXPECT_TRUE(p.editor()->revealButton()->isVisibleTo(p.editor()));
    // "Delete" is drawn as destructive: its label in the signal colour.
    KeyButton* remove = p.editor()->deleteButton();
    EXPECT_TRUE(remove->isDestructive());
    const QRect face = remove->faceRect().toRect().translated(remove->mapTo(p.editor(), QPoint(0, 0)));
    EXPECT_TRUE(testing::holdsColour(editor, face, Theme::signal.resolved(appearance)))
        << "the Delete label is not in the signal colour";
    p.editor()->cancelButton()->click();
  }
}

}  // namespace
}  // namespace velmo
