// Selected text sent to Velmo in the headless X session: the text comes from
// a real selection (the PRIMARY selection of the Qt fixture), else the
// clipboard; and `velmo --service …` hands its command to the running app.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/orb/context_capture.h"
#include "app/shell/single_instance.h"
#include "app/shell/velmo_services.h"
#include "desktop_helpers.h"
#include "platform/accessibility_reader.h"
#include "shell_kit.h"
#include "typed_keys_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Entry = VelmoServices::Entry;
using Request = VelmoServices::Request;

class DesktopServices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); })); }
};

std::string kitFolder(const std::string& name) {
  const std::string folder = std::string(std::getenv("VELMO_X11_SESSION_DIR")) + "/kit-" + name;
  std::filesystem::create_directories(folder);
  return folder;
}

TEST_F(DesktopServices, TheSelectionElseTheClipboardGoesToTheOrb) {
  QtFixture::Options options;
  options.title = "Selected Text";
  options.text = "";
  options.focus = "line";
  QtFixture fixture(options);
  test::ShellKit kit(kitFolder("selection"));
  ShellServices services = kit.services();
  // The real capture of the app in front.
  services.captureContext = [&kit](bool copyFallback, std::function<void(CapturedContext)> done) {
    kit.captureFallbacks.push_back(copyFallback);
    ContextCapture::capture(copyFallback, std::move(done));
  };

  // A password another app put on the clipboard with the password manager's
  // mark is neither noted nor shown.
  offerClipboard(fixture, {{"text/plain", "hunter2-correct-horse"}, {"x-kde-passwordManagerHint", "secret"}});
  EXPECT_EQ(VelmoServices::selectedText(), std::nullopt);
  VelmoServices::perform(Request{Entry::note, ""}, services);
  VelmoServices::perform(Request{Entry::ask, ""}, services);
  EXPECT_TRUE(kit.notes.empty());
  EXPECT_TRUE(kit.captureFallbacks.empty()) << "no orb was opened";

  // Nothing selected anywhere yet: the clipboard's text.
  offerClipboard(fixture, {{"text/plain", "From the clipboard"}});
  VelmoServices::perform(Request{Entry::note, ""}, services);
  ASSERT_EQ(kit.notes.size(), 1u);
  EXPECT_EQ(kit.notes[0].text, "From the clipboard");
  EXPECT_EQ(kit.notes[0].color, StickyNote::Color::yellow);

  // The user selects a word with the keyboard: that is the text.
  fixture.command("set line hello world");
  fixture.command("focus line");
  xdotool({"key", "End", "ctrl+shift+Left"});
  ASSERT_TRUE(waitUntil([] { return VelmoServices::selectedText() == std::optional<std::string>("world"); }));
  VelmoServices::perform(Request{Entry::ask, ""}, services);
  ASSERT_TRUE(waitUntil([&] { return kit.shownContext.has_value(); }));
  EXPECT_EQ(kit.captureFallbacks, std::vector<bool>{false});
  EXPECT_EQ(kit.shownContext->selectedText, "world");
  ASSERT_TRUE(kit.shownContext->app);
  EXPECT_EQ(kit.shownContext->app->processIdentifier, fixture.pid()) << "the orb is for the app in front";
  ASSERT_NE(kit.session, nullptr);
  EXPECT_TRUE(kit.session->turns().empty());

  // An action of no such title: the orb waits with the selection.
  kit.shownContext.reset();
  VelmoServices::perform(Request{Entry::action, "No Such Action"}, services);
  ASSERT_TRUE(waitUntil([&] { return kit.shownContext.has_value(); }));
  EXPECT_EQ(kit.session->context().selectedText, "world");
  EXPECT_TRUE(kit.session->turns().empty());
  EXPECT_FALSE(kit.session->isRunning());
}

// The app's windows that show, by their title.
std::vector<std::string> shownWindows(pid_t pid) {
  const auto result = runServing({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  std::vector<std::string> titles;
  for (const std::string& id : text::split(result.output.bytes(), "\n"))
    if (!id.empty()) titles.push_back(windowTitle(std::stoul(id)));
  return titles;
}

std::string notesFile() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return std::string(data != nullptr ? data : "") + "/Velmo/StickyNotes.json";
}

std::string contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(DesktopServices, TheCommandGoesToTheRunningApp) {
  process::Options start;
  start.executable = VELMO_EXECUTABLE;
  auto app = process::Child::start(start);
  SingleInstance probe;
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(probe.socketPath()); }, 60s)) << "the app listens";

  // The test owns the PRIMARY selection, as an app with selected text does.
  QGuiApplication::clipboard()->setText(QStringLiteral("Buy oat milk"), QClipboard::Selection);
  const auto noted = runServing({VELMO_EXECUTABLE, "--service", "note"});
  EXPECT_EQ(noted.status, 0) << noted.errors.bytes();
  EXPECT_TRUE(waitUntil([] { return contents(notesFile()).find("\"Buy oat milk\"") != std::string::npos; }, 20s));
  const std::string notes = contents(notesFile());
  EXPECT_NE(notes.find("\"color\":\"yellow\""), std::string::npos) << notes;

  const auto refused = runServing({VELMO_EXECUTABLE, "--service", "explain"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.bytes().find("Velmo: Unknown service \"explain\""), std::string::npos);

  const std::size_t before = shownWindows(app->pid()).size();
  QGuiApplication::clipboard()->setText(QStringLiteral("What is this?"), QClipboard::Selection);
  const auto asked = runServing({VELMO_EXECUTABLE, "--service", "ask"});
  EXPECT_EQ(asked.status, 0) << asked.errors.bytes();
  EXPECT_TRUE(waitUntil([&] { return shownWindows(app->pid()).size() > before; }, 20s)) << "the orb opens";
  app->terminate(process::Seconds(5.0));
}

}  // namespace
}  // namespace velmo::test::x11
