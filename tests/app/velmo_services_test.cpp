// Selected text sent to Velmo: the service command among a process's
// arguments, and what each entry does with the app (through the shell kit's
// recording services and a real orb session on a scripted model).
#include "app/shell/velmo_services.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/foundation/app_settings.h"
#include "app/shell/app_delegate.h"
#include "core/text.h"
#include "qt/test_home.h"
#include "shell_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::ShellKit;
using test::waitUntil;
using Entry = VelmoServices::Entry;
using Request = VelmoServices::Request;

std::string folder(const std::string& name) {
  return velmo::testing::testHome() + "/services-" + name + "-" + std::to_string(std::rand());
}

// The kit's model, answering "Done." and keeping what it was sent.
std::shared_ptr<test::ScriptedBackend> scriptedModel(ShellKit& kit) {
  auto backend = std::make_shared<test::ScriptedBackend>(
      std::vector<test::ScriptedBackend::Script>{test::ScriptedBackend::answer({"Done."})});
  kit.orb.backend = backend;
  return backend;
}

TEST(VelmoServices, TheServiceCommandAmongTheArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    Args arguments;
    Args others;
    std::optional<Request> request;
  };
  const Case cases[] = {
      {{"--service", "ask"}, {}, Request{Entry::ask, ""}},
      {{"--service", "note"}, {}, Request{Entry::note, ""}},
      {{"--service", "action", "Fix spelling"}, {}, Request{Entry::action, "Fix spelling"}},
      {{"--service", "action"}, {}, Request{Entry::action, ""}},  // no title: the empty one
      {{"--service", "action", ""}, {}, Request{Entry::action, ""}},
      {{"velmo://ask?q=x", "--service", "ask"}, {"velmo://ask?q=x"}, Request{Entry::ask, ""}},
      {{"--service", "ask", "velmo://note"}, {"velmo://note"}, Request{Entry::ask, ""}},  // only actions take a title
      {{"--service", "action", "--service"}, {}, Request{Entry::action, "--service"}},   // a title is any word
      {{"velmo://ask", "-platform", "xcb"}, {"velmo://ask", "-platform", "xcb"}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::join(c.arguments, " "));
    const auto taken = VelmoServices::take(c.arguments);
    EXPECT_EQ(taken.others, c.others);
    EXPECT_EQ(taken.request, c.request);
    // What the running app is handed reads back the same.
    if (c.request) {
      EXPECT_EQ(VelmoServices::take(VelmoServices::arguments(*c.request)).request, c.request);
    }
  }

  const Args refused[] = {{"--service"}, {"--service", "Ask"}, {"--service", "explain"}, {"--service", ""},
                          {"--service", "ask", "--service", "note"}};
  for (const Args& arguments : refused) {
    SCOPED_TRACE(text::join(arguments, " "));
    EXPECT_THROW(VelmoServices::take(arguments), VelmoServices::Failure);
  }
  try {
    VelmoServices::take({"--service", "explain"});
  } catch (const VelmoServices::Failure& failure) {
    EXPECT_STREQ(failure.what(),
                 "Unknown service \"explain\": use --service ask, --service note or --service action TITLE.");
  }
}

TEST(VelmoServices, AskOpensTheOrbWithTheTextAsSelection) {
  ShellKit kit(folder("ask"));
  const auto model = scriptedModel(kit);
  ShellServices services = kit.services();
  kit.context.appName = "Browser";
  kit.context.windowTitle = "A page";
  kit.context.selectedText = "what the accessibility layer saw";
  VelmoServices::perform(Request{Entry::ask, "ignored"}, "the selected words", services);
  ASSERT_TRUE(waitUntil([&] { return kit.shownContext.has_value(); }));
  EXPECT_EQ(kit.captureFallbacks, std::vector<bool>{false}) << "no simulated copy";
  EXPECT_EQ(kit.shownContext->selectedText, "the selected words");
  EXPECT_EQ(kit.shownContext->appName, "Browser");
  EXPECT_EQ(kit.shownContext->windowTitle, "A page");
  EXPECT_FALSE(kit.shownAnchor);
  EXPECT_FALSE(kit.shownFromAvatar);
  ASSERT_NE(kit.session, nullptr);
  EXPECT_TRUE(kit.session->context().hasSelection());
  EXPECT_TRUE(kit.session->turns().empty()) << "nothing is sent";
  EXPECT_EQ(model->requestCount(), 0u);
}

TEST(VelmoServices, NoteMakesAYellowNote) {
  ShellKit kit(folder("note"));
  ShellServices services = kit.services();
  VelmoServices::perform(Request{Entry::note, ""}, "Buy milk", services);
  ASSERT_EQ(kit.notes.size(), 1u);
  EXPECT_EQ(kit.notes[0].text, "Buy milk");
  EXPECT_EQ(kit.notes[0].color, StickyNote::Color::yellow);
  EXPECT_EQ(kit.count("showOrb"), 0);
  EXPECT_EQ(kit.count("captureContext"), 0);
}

TEST(VelmoServices, NoTextDoesNothingAtAll) {
  for (const Entry entry : {Entry::ask, Entry::note, Entry::action}) {
    ShellKit kit(folder("empty"));
    ShellServices services = kit.services();
    VelmoServices::perform(Request{entry, "Explain"}, "", services);
    QCoreApplication::processEvents();
    EXPECT_TRUE(kit.calls.empty());
    EXPECT_TRUE(kit.notes.empty());
  }
}

TEST(VelmoServices, ActionRunsTheNamedAction) {
  SelectionAction shout{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "Make It Loud", "speaker.wave.3",
                        "Make this loud:\n\n{{selection}}", SelectionAction::Output::show};
  struct Case {
    const char* name;
    std::string title;
    std::vector<SelectionAction> userActions;
    std::optional<std::string> runs;  // the label of the turn, nothing when none runs
  };
  const std::vector<SelectionAction> builtIns = SelectionAction::defaults();
  const std::vector<Case> cases = {
      {"a user's action in other capitals", "make it LOUD", {shout}, "Make It Loud"},
      {"a built-in action the user removed: exact title", "Explain", {shout}, "Explain"},
      {"a built-in action in other capitals is not found", "explain", {shout}, std::nullopt},
      {"the user's own action comes first", "Explain",
       {SelectionAction{"1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "EXPLAIN", "lightbulb", "Mine:\n\n{{selection}}",
                        SelectionAction::Output::show}},
       "EXPLAIN"},
      {"no action of that title: the orb waits", "Nothing Like This", {shout}, std::nullopt},
      {"the empty title", "", {shout}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellKit kit(folder("action"));
    const auto model = scriptedModel(kit);
    kit.settings().setActions(c.userActions);
    ShellServices services = kit.services();
    VelmoServices::perform(Request{Entry::action, c.title}, "some text", services);
    ASSERT_TRUE(waitUntil([&] { return kit.shownContext.has_value(); }));
    ASSERT_NE(kit.session, nullptr);
    EXPECT_EQ(kit.session->context().selectedText, "some text");
    if (!c.runs) {
      EXPECT_TRUE(kit.session->turns().empty());
      EXPECT_EQ(model->requestCount(), 0u);
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return !kit.session->turns().empty() && !kit.session->isRunning(); }));
    EXPECT_EQ(kit.session->turns().front().prompt, *c.runs);
    ASSERT_EQ(model->requestCount(), 1u);
    const auto requests = model->requests();
    const auto& first = requests.front().state.transcript.front();
    ASSERT_TRUE(std::holds_alternative<TranscriptItem::User>(first.value));
    const std::string sent = std::get<TranscriptItem::User>(first.value).text;
    EXPECT_NE(sent.find("some text"), std::string::npos) << "the text went into the action's prompt";
  }
  // The built-in list itself is untouched by the lookups.
  EXPECT_EQ(SelectionAction::defaults(), builtIns);
}

TEST(VelmoServices, TheRunningAppTakesTheCommandWithItsLinks) {
  ShellKit kit(folder("delegate"));
  AppDelegate delegate(kit.services());
  // Without a selection (the offscreen platform has none) the clipboard's
  // text is sent.
  QGuiApplication::clipboard()->setText(QStringLiteral("From the clipboard"));
  delegate.application({QStringLiteral("--service"), QStringLiteral("note")});
  ASSERT_EQ(kit.notes.size(), 1u);
  EXPECT_EQ(kit.notes[0].text, "From the clipboard");

  delegate.application({QStringLiteral("velmo://note?text=Draft"), QStringLiteral("--service"), QStringLiteral("ask")});
  EXPECT_EQ(kit.count("showStickyNotes"), 1) << "the link";
  ASSERT_TRUE(waitUntil([&] { return kit.shownContext.has_value(); }));
  EXPECT_EQ(kit.shownContext->selectedText, "From the clipboard");

  // A malformed command is logged; the links still go.
  delegate.application({QStringLiteral("--service"), QStringLiteral("bogus"), QStringLiteral("velmo://search")});
  EXPECT_EQ(kit.count("showSearch"), 1);

  QGuiApplication::clipboard()->clear();
  const std::size_t notes = kit.notes.size();
  delegate.application({QStringLiteral("--service"), QStringLiteral("note")});
  EXPECT_EQ(kit.notes.size(), notes) << "nothing to send, nothing happens";
}

// The desktop entry: its actions are service commands, and it opens links.
TEST(VelmoServices, APasswordOnTheClipboardIsNeverTaken) {
  // What password managers (and this app's own pastes) put beside a secret.
  for (const char* mark : {"x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType",
                           "org.nspasteboard.TransientType"}) {
    SCOPED_TRACE(mark);
    for (const Entry entry : {Entry::note, Entry::ask, Entry::action}) {
      ShellKit kit(folder("secret"));
      auto model = scriptedModel(kit);
      ShellServices services = kit.services();
      auto* data = new QMimeData;
      data->setText(QStringLiteral("hunter2-correct-horse"));
      data->setData(QString::fromLatin1(mark), QByteArrayLiteral("secret"));
      QGuiApplication::clipboard()->setMimeData(data);
      EXPECT_EQ(VelmoServices::selectedText(), std::nullopt);
      VelmoServices::perform(Request{entry, "Fix Grammar"}, services);
      QCoreApplication::processEvents();
      EXPECT_TRUE(kit.notes.empty());
      EXPECT_TRUE(kit.calls.empty());
      EXPECT_EQ(model->requestCount(), 0u);
    }
  }
  // The same text without a mark is taken.
  QGuiApplication::clipboard()->setText(QStringLiteral("hunter2-correct-horse"));
  EXPECT_EQ(VelmoServices::selectedText(), std::optional<std::string>("hunter2-correct-horse"));
  QGuiApplication::clipboard()->clear();
}

TEST(VelmoServices, DesktopEntry) {
  std::ifstream file(std::string(VELMO_TEST_DATA_DIR) + "/../../data/velmo.desktop");
  ASSERT_TRUE(file) << "data/velmo.desktop";
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::string group, line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    const auto equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    groups[group][line.substr(0, equals)] = line.substr(equals + 1);
  }
  auto& entry = groups["Desktop Entry"];
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Exec"], "velmo %u");
  EXPECT_EQ(entry["MimeType"], "x-scheme-handler/velmo;");
  EXPECT_EQ(entry["Actions"], "ask;note;");
  const std::map<std::string, Entry> expected = {{"ask", Entry::ask}, {"note", Entry::note}};
  for (const auto& [id, kind] : expected) {
    SCOPED_TRACE(id);
    auto& action = groups["Desktop Action " + id];
    EXPECT_FALSE(action["Name"].empty());
    const auto words = text::split(action["Exec"], " ");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), "velmo");
    const auto taken = VelmoServices::take(std::vector<std::string>(words.begin() + 1, words.end()));
    EXPECT_TRUE(taken.others.empty());
    ASSERT_TRUE(taken.request);
    EXPECT_EQ(taken.request->entry, kind);
  }
}

}  // namespace
}  // namespace velmo
