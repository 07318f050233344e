// velmo:// links: how a link is read, and what each command does with the
// app (through the shell kit's recording services).
#include "app/shell/velmo_links.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "qt/test_home.h"
#include "shell_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::ShellKit;
using test::waitUntil;

std::string folder(const std::string& name) {
  return velmo::testing::testHome() + "/links-" + name + "-" + std::to_string(std::rand());
}

TEST(VelmoLinks, ReadingLinks) {
  using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    const char* url;
    std::optional<std::string> command;  // nothing: not a velmo link
    Items items;
  };
  const Case cases[] = {
      {"velmo://ask?q=hi", "ask", {{"q", "hi"}}},
      {"velmo:ask", "ask", {}},                        // a path alone, no "//"
      {"velmo:/ask/", "ask", {}},
      {"velmo://ASK/", "ask", {}},                      // capitals and a trailing "/"
      {"velmo://open/more/path", "open", {}},           // the host wins over the path
      {"velmo://", "", {}},                            // only the scheme: the empty command
      {"velmo:", "", {}},
      {"velmo:///settings", "settings", {}},            // an empty host: the path
      {"velmo://user@note:80?text=a", "note", {{"text", "a"}}},
      {"velmo://as%6B", "as%6b", {}},                   // the host as written
      {"velmo://ask?", "ask", {}},
      {"velmo://ask?q&q=later", "ask", {{"q", std::nullopt}, {"q", "later"}}},
      {"velmo://ask?q=&text=x", "ask", {{"q", ""}, {"text", "x"}}},
      {"velmo://ask?q=a%20b+c%2", "ask", {{"q", "a b+c%2"}}},  // "+" stays; a broken escape stays
      {"velmo://ask?q=a=b#fragment", "ask", {{"q", "a=b"}}},
      {"velmo://ask?q=%C3%A9t%C3%A9", "ask", {{"q", "été"}}},
      {"VELMO://ask", std::nullopt, {}},                // the scheme must be exactly "velmo"
      {"Velmo://ask", std::nullopt, {}},
      {"https://example.com", std::nullopt, {}},
      {"velmox://ask", std::nullopt, {}},
      {"ask", std::nullopt, {}},
      {"://ask", std::nullopt, {}},
      {"1velmo://ask", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto link = VelmoLinks::parse(c.url);
    ASSERT_EQ(link.has_value(), c.command.has_value());
    if (!link) continue;
    EXPECT_EQ(link->command, *c.command);
    EXPECT_EQ(link->items, c.items);
  }
}

TEST(VelmoLinks, Parameters) {
  struct Case {
    const char* url;
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"velmo://ask?q=hi", "q", "hi"},
      {"velmo://ask?Q=hi", "q", std::nullopt},                 // names are case-sensitive
      {"velmo://ask?q=first&q=second", "q", "first"},          // the first item wins
      {"velmo://ask?q&q=second", "q", std::nullopt},           // ... even without a value
      {"velmo://ask?q=", "q", ""},                             // an empty value is present
      {"velmo://ask?q=%20%0Atwo%20words%09", "q", "two words"},  // trimmed
      {"velmo://ask?text=x", "q", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(VelmoLinks::parse(c.url)->parameter(c.name), c.value);
  }
}

TEST(VelmoLinks, AskAndOpenFillTheDraftWithoutSending) {
  ShellKit kit(folder("ask"));
  ShellServices services = kit.services();
  Assistant writer;
  writer.id = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  writer.name = "Café Writer";
  kit.settings().setAssistants({writer});

  struct Case {
    const char* url;
    std::optional<std::string> draft;  // nothing: as the new session made it
    bool assistant;
  };
  const Case cases[] = {
      {"velmo://ask?q=two%20words&prompt=other", "two words", false},
      {"velmo://open?prompt=p&text=t", "p", false},
      {"velmo://?text=t", "t", false},
      {"velmo://ask?q=&text=t", "", false},
      {"velmo://ask?Q=upper", std::nullopt, false},
      {"velmo://", std::nullopt, false},
      {"velmo://ASK/?q=%20%20spaced%20%20", "spaced", false},
      {"velmo://ask?assistant=cafe%20WRITER&q=hello", "hello", true},
      {"velmo://ask?assistant=nobody&q=hello", "hello", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    kit.calls.clear();
    kit.session.reset();
    VelmoLinks::handle(c.url, services);
    ASSERT_TRUE(waitUntil([&] { return kit.session != nullptr; }));
    EXPECT_EQ(kit.captureFallbacks.back(), false);
    EXPECT_EQ(kit.shownAnchor, std::nullopt);
    EXPECT_FALSE(kit.shownFromAvatar);
    EXPECT_EQ(kit.session->draft(), c.draft.value_or(""));
    EXPECT_EQ(kit.session->assistant().has_value(), c.assistant);
    if (c.assistant) {
      EXPECT_EQ(kit.session->assistant()->name, "Café Writer");
    }
    EXPECT_TRUE(kit.session->turns().empty());
    EXPECT_FALSE(kit.session->isRunning());
  }
}

TEST(VelmoLinks, PanelsAndNotes) {
  ShellKit kit(folder("panels"));
  ShellServices services = kit.services();
  for (const char* url : {"velmo://palette", "velmo://search", "velmo://clipboard", "velmo://notes"})
    VelmoLinks::handle(url, services);
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"showPalette", "showSearch", "showClipboard", "showStickyNotes"}));

  using Show = std::tuple<std::optional<std::string>, std::optional<StickyNote::Color>, bool>;
  struct Case {
    const char* url;
    Show show;
  };
  const Case cases[] = {
      {"velmo://note?text=Milk&color=Blue", {"Milk", StickyNote::Color::blue, false}},
      {"velmo://note?q=Eggs&color=teal", {"Eggs", std::nullopt, false}},
      {"velmo://note?text=&q=Eggs", {"", std::nullopt, false}},
      {"velmo://note?color=PURPLE", {std::nullopt, StickyNote::Color::purple, false}},
  };
  for (const Case& c : cases) {
    kit.stickyShows.clear();
    VelmoLinks::handle(c.url, services);
    ASSERT_EQ(kit.stickyShows.size(), 1u) << c.url;
    EXPECT_EQ(kit.stickyShows[0], c.show) << c.url;
  }
}

TEST(VelmoLinks, SettingsPages) {
  ShellKit kit(folder("settings"));
  ShellServices services = kit.services();
  struct Case {
    const char* url;
    std::optional<std::string> page;
  };
  const Case cases[] = {
      {"velmo://settings?page=voice", "Voice"},
      {"velmo://settings?page=PRIVACY%20%26%20LEGAL", "Privacy & Legal"},
      {"velmo://settings?page=nothing", std::nullopt},
      {"velmo://settings", std::nullopt},
  };
  for (const Case& c : cases) {
    kit.calls.clear();
    kit.selectedPage.reset();
    VelmoLinks::handle(c.url, services);
    EXPECT_EQ(kit.selectedPage, c.page) << c.url;
    EXPECT_EQ(kit.calls.back(), "showSettings") << c.url;
  }
}

TEST(VelmoLinks, DictateWaitsForTheListenClick) {
  ShellKit kit(folder("dictate"));
  ShellServices services = kit.services();
  VelmoLinks::handle("velmo://dictate", services);
  ASSERT_EQ(kit.toasts.size(), 1u);
  const auto& toast = kit.toasts[0];
  EXPECT_EQ(toast.text, "A link wants Velmo to listen.");
  EXPECT_EQ(toast.symbol, "mic");
  EXPECT_EQ(toast.seconds, 8.0);
  EXPECT_FALSE(toast.busy);
  ASSERT_TRUE(toast.action.has_value());
  EXPECT_EQ(toast.action->title, "Listen");
  // Nothing listens before the click.
  QCoreApplication::processEvents();
  EXPECT_EQ(kit.count("captureContext"), 0);
  EXPECT_EQ(kit.session, nullptr);

  toast.action->run();
  ASSERT_TRUE(waitUntil([&] { return kit.session != nullptr; }));
  EXPECT_EQ(kit.captureFallbacks, (std::vector<bool>{false}));
  // The recording starts a quarter of a second after the orb shows.
  EXPECT_FALSE(kit.session->isListening());
  EXPECT_TRUE(waitUntil([&] { return kit.session->isListening() || kit.session->voiceError().has_value(); }));
}

TEST(VelmoLinks, RoutinesRunOnlyAfterTheRunClick) {
  ShellKit kit(folder("routine"));
  ShellServices services = kit.services();
  Routine morning;
  morning.id = "11111111-2222-3333-4444-555555555555";
  morning.name = "Morning  Brief";
  morning.prompt = "What is on today?";
  kit.settings().setRoutines({morning});

  for (const char* url : {"velmo://routine", "velmo://routine?name=Evening", "velmo://routine?name="}) {
    kit.toasts.clear();
    VelmoLinks::handle(url, services);
    ASSERT_EQ(kit.toasts.size(), 1u) << url;
    EXPECT_EQ(kit.toasts[0].text, "No routine by that name.");
    EXPECT_EQ(kit.toasts[0].symbol, "exclamationmark.circle");
    EXPECT_EQ(kit.toasts[0].seconds, 3.0);
    EXPECT_FALSE(kit.toasts[0].action.has_value());
  }

  kit.toasts.clear();
  VelmoLinks::handle("velmo://routine?name=morning%20brief", services);
  ASSERT_EQ(kit.toasts.size(), 1u);
  EXPECT_EQ(kit.toasts[0].text, "A link wants to run \u201CMorning  Brief\u201D.");
  EXPECT_EQ(kit.toasts[0].symbol, "sunrise");
  EXPECT_EQ(kit.toasts[0].seconds, 8.0);
  ASSERT_TRUE(kit.toasts[0].action.has_value());
  EXPECT_EQ(kit.toasts[0].action->title, "Run");
  EXPECT_TRUE(kit.routinesRun.empty());

  // The routine runs as it was when the link came.
  kit.settings().setRoutines({});
  kit.toasts[0].action->run();
  ASSERT_EQ(kit.routinesRun.size(), 1u);
  EXPECT_EQ(kit.routinesRun[0].prompt, "What is on today?");
}

// A link of a megabyte without a space held the app for a minute while the
// prompt laid it out: what a link puts into a field is cut, with a toast.
TEST(VelmoLinks, ALongLinkTextIsCutAndTheToastSaysSo) {
  ShellKit kit(folder("long"));
  ShellServices services = kit.services();
  const std::size_t limit = VelmoLinks::maxFieldCharacters;
  const auto repeated = [](const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string command;  // "ask?q=" or "note?text="
    std::string text;     // percent-encoded into the link
    std::string expected;
    bool cut;
  };
  const Case cases[] = {
      {"a megabyte in one word", "ask?q=", repeated("a", 1 << 20), repeated("a", limit), true},
      {"exactly the limit", "ask?prompt=", repeated("b", limit), repeated("b", limit), false},
      // Characters, not bytes: two-byte letters and a flag of two scalars.
      {"letters of two bytes", "ask?text=", repeated("é", limit + 1), repeated("é", limit), true},
      {"flags", "ask?q=", repeated("\U0001F1F8\U0001F1EA", limit + 5), repeated("\U0001F1F8\U0001F1EA", limit), true},
      {"a short question", "ask?q=", "What is this?", "What is this?", false},
      // One letter under a heap of combining marks is one character, but
      // no lighter to lay out: the bytes are bounded too, between code points.
      {"one heaped character", "ask?q=", "a" + repeated("\u0301", 200000), "a" + repeated("\u0301", 16 * limit / 2 - 1),
       true},
      {"a long note draft", "note?text=", repeated("n", limit * 3), repeated("n", limit), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit.toasts.clear();
    kit.stickyShows.clear();
    kit.session.reset();
    VelmoLinks::handle("velmo://" + c.command + QUrl::toPercentEncoding(QString::fromStdString(c.text)).toStdString(),
                       services);
    if (c.command.rfind("note", 0) == 0) {
      ASSERT_EQ(kit.stickyShows.size(), 1u);
      EXPECT_TRUE(std::get<0>(kit.stickyShows[0]) == c.expected);
    } else {
      ASSERT_TRUE(waitUntil([&] { return kit.session != nullptr; }));
      EXPECT_TRUE(kit.session->draft() == c.expected) << kit.session->draft().size() << " bytes";
      EXPECT_TRUE(kit.session->turns().empty());
    }
    if (c.cut) {
      ASSERT_EQ(kit.toasts.size(), 1u);
      EXPECT_EQ(kit.toasts[0].text, "That link's text was too long, so Velmo kept its first 10,000 characters.");
      EXPECT_EQ(kit.toasts[0].symbol, "exclamationmark.circle");
    } else {
      EXPECT_TRUE(kit.toasts.empty());
    }
  }
}

TEST(VelmoLinks, UnknownCommandsAndOtherSchemes) {
  ShellKit kit(folder("unknown"));
  ShellServices services = kit.services();
  VelmoLinks::handle("velmo://nonsense?x=1", services);
  ASSERT_EQ(kit.toasts.size(), 1u);
  EXPECT_EQ(kit.toasts[0].text, "Velmo doesn't know the link velmo://nonsense?x=1.");
  EXPECT_EQ(kit.toasts[0].symbol, "questionmark.circle");
  EXPECT_EQ(kit.toasts[0].seconds, 3.0);

  kit.calls.clear();
  for (const char* url : {"https://example.com/ask", "VELMO://ask", "not a link", ""})
    VelmoLinks::handle(url, services);
  QCoreApplication::processEvents();
  EXPECT_TRUE(kit.calls.empty());
}

}  // namespace
}  // namespace velmo
