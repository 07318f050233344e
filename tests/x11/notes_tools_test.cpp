// The notes tools against Gnote in the headless X session: a private bus of
// the test's own that can start only Gnote, over the session's temporary
// home, so the notes are the test's alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/actions/mac_actions.h"
#include "core/text.h"
#include "dbus/private_bus.h"
#include "platform/notes_app.h"
#include "process_probe.h"
#include "x11/x11_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace velmo {
namespace VELMO_UNITY_ID {

std::string run(const AgentTool& tool, const JSON& arguments) {
  return tool.run(arguments, ToolContext{"/"}).text;
}

std::string failure(const AgentTool& tool, const JSON& arguments) {
  try {
    tool.run(arguments, ToolContext{"/"});
  } catch (const ToolFailure& error) {
    return error.what();
  }
  return "(no failure)";
}

class NotesTools : public ::testing::Test {
 protected:
  // Gnote starts once for the suite; the notes are written through its own
  // remote control.
  static void SetUpTestSuite() {
    bus_ = new test::PrivateBus({"org.gnome.Gnote"});
    ASSERT_FALSE(bus_->address().empty());
    notes_app::connectTo(bus_->address());
    ASSERT_TRUE(notes_app::reachable());
    for (int i = 1; i <= 13; ++i) {
      const std::string uri = notes_app::create("Budget " + std::to_string(i));
      ASSERT_FALSE(uri.empty());
      ASSERT_TRUE(notes_app::setContents(uri, "Budget " + std::to_string(i) + "\nThe BUDGET for item " +
                                                  std::to_string(i)));
    }
    const std::string report = notes_app::create("Quarterly report");
    ASSERT_FALSE(report.empty());
    ASSERT_TRUE(notes_app::setContents(report, "Quarterly report\n" + std::string(2000, 'x')));
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override { notes_app::connectTo(bus_->address()); }

  static test::PrivateBus* bus_;
};

test::PrivateBus* NotesTools::bus_ = nullptr;

TEST_F(NotesTools, FindsByTitleOrTextIgnoringCaseTwelveAtMost) {
  const FindNotesTool find;
  const auto entries = text::split(run(find, JSON::object({{"query", "  budget "}})), "\n\n");
  ASSERT_EQ(entries.size(), 12u);
  for (const auto& entry : entries) {
    EXPECT_TRUE(entry.starts_with("## Budget ")) << entry;
    EXPECT_NE(entry.find("\nEdited "), std::string::npos) << entry;
    EXPECT_NE(entry.find("The BUDGET for item"), std::string::npos) << entry;
  }
}

TEST_F(NotesTools, FindsTextInsideAWordAndCutsLongNotes) {
  const FindNotesTool find;
  const std::string result = run(find, JSON::object({{"query", "repo"}}));
  ASSERT_TRUE(result.starts_with("## Quarterly report\nEdited ")) << result;
  EXPECT_EQ(result.find("\n\n"), std::string::npos) << "one note only";
  const std::string text = result.substr(result.find('\n', result.find("\nEdited ") + 1) + 1);
  EXPECT_EQ(text, "Quarterly report\n" + std::string(800 - 17, 'x'));
}

TEST_F(NotesTools, FindAnswersForNothingFound) {
  const FindNotesTool find;
  EXPECT_EQ(run(find, JSON::object({{"query", "zebra crossing"}})), "No notes match “zebra crossing”.");
  EXPECT_EQ(failure(find, JSON::object({{"query", "   "}})), "Needs something to search for.");
}

TEST_F(NotesTools, ASecondNoteOfATitleGetsATitleOfItsOwn) {
  const CreateNoteTool create;
  EXPECT_EQ(run(create, JSON::object({{"title", "Groceries"}, {"body", "Intro\n\n- one\n  - two\n-three"}})),
            "Created the note “Groceries” in Gnote.");
  const std::string uri = notes_app::find("Groceries");
  ASSERT_FALSE(uri.empty());
  EXPECT_EQ(notes_app::contents(uri), "Groceries\nIntro\n\n• one\n• two\n-three");
  // Gnote keeps one note per title, letter case aside.
  EXPECT_EQ(run(create, JSON::object({{"title", "Groceries"}, {"body", "again"}})),
            "Created the note “Groceries (2)” in Gnote: a note called “Groceries” was there already.");
  EXPECT_EQ(run(create, JSON::object({{"title", "groceries"}, {"body", "and again"}})),
            "Created the note “groceries (3)” in Gnote: a note called “groceries” was there already.");
  EXPECT_EQ(notes_app::contents(uri), "Groceries\nIntro\n\n• one\n• two\n-three");
  EXPECT_EQ(notes_app::contents(notes_app::find("Groceries (2)")), "Groceries (2)\nagain");
  EXPECT_EQ(notes_app::contents(notes_app::find("groceries (3)")), "groceries (3)\nand again");
  EXPECT_EQ(failure(create, JSON::object({{"body", "no title"}})), "Needs a title.");
}

TEST_F(NotesTools, NotesAreMadeWithoutGnoteComingToTheFront) {
  const CreateNoteTool create;
  EXPECT_EQ(run(create, JSON::object({{"title", "Quiet note"}, {"body", "made in the background"}})),
            "Created the note “Quiet note” in Gnote.");
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), "notes-window-check");
  ASSERT_NE(bus.interface(), nullptr);
  const pid_t gnote = static_cast<pid_t>(bus.interface()->servicePid(QStringLiteral("org.gnome.Gnote")).value());
  ASSERT_GT(gnote, 0);
  const auto gnoteWindow = [gnote] {
    for (const auto window : test::x11::clientWindows())
      if (test::x11::windowPid(window) == gnote) return true;
    return false;
  };
  // A window would come with the call that started Gnote, long before now;
  // the look lasts a moment more for one still on its way.
  EXPECT_FALSE(test::x11::waitUntil(gnoteWindow, std::chrono::seconds(3))) << "Gnote showed a window";
  QDBusConnection::disconnectFromBus("notes-window-check");
}

// The notes in Gnote's files: each note's title and text, as its XML holds
// them (markup inside the text left out, entities read).
std::map<std::string, std::string> notesOnDisk() {
  const auto between = [](const std::string& xml, const std::string& open, const std::string& close) {
    auto start = xml.find(open);
    if (start == std::string::npos) return std::string();
    start = xml.find('>', start) + 1;
    const auto end = xml.find(close, start);
    return end == std::string::npos ? std::string() : xml.substr(start, end - start);
  };
  const auto plain = [](const std::string& xml) {
    std::string out;
    for (std::size_t i = 0; i < xml.size(); ++i) {
      if (xml[i] == '<') {
        i = xml.find('>', i);
        if (i == std::string::npos) break;
      } else if (xml[i] == '&') {
        const auto end = xml.find(';', i);
        const std::string entity = xml.substr(i + 1, end - i - 1);
        static const std::map<std::string, char> named = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        if (const auto found = named.find(entity); found != named.end())
          out += found->second;
        else if (entity.starts_with("#x"))
          text::appendUTF8(out, static_cast<char32_t>(std::stoul(entity.substr(2), nullptr, 16)));
        else if (entity.starts_with("#"))
          text::appendUTF8(out, static_cast<char32_t>(std::stoul(entity.substr(1))));
        i = end;
      } else {
        out += xml[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(getenv("XDG_DATA_HOME")) + "/gnote", error)) {
    if (entry.path().extension() != ".note") continue;
    std::ifstream in(entry.path());
    const std::string xml(std::istreambuf_iterator<char>(in), {});
    out[plain(between(xml, "<title", "</title>"))] = plain(between(xml, "<note-content", "</note-content>"));
  }
  return out;
}

// Gnote writes a note to its files a few seconds after the last change and
// loses what it has not written when it ends: every note made has to reach
// them, whatever its title holds, and be there when Gnote starts again.
TEST(NotesOnDisk, EveryNoteMadeOutlivesGnote) {
  struct Case {
    std::string title, body;
    std::string made, text;  // the note's title and text in Gnote
  };
  const std::vector<Case> cases = {
      {"Trip\nPlan", "passport\nticket", "Trip Plan", "Trip Plan\npassport\nticket"},
      {"Pack\r\n\r\nlist", "", "Pack list", "Pack list\n"},
      {"One\rtwo\u2028three\u2029four\vfive\fsix\u0085seven", "x", "One two three four five six seven",
       "One two three four five six seven\nx"},
      {"\n\nDentist\n", "call\n\nback", "Dentist", "Dentist\ncall\n\nback"},
      // Gnote's files can't hold most control characters: a note with one
      // would come back empty.
      {"Tab\tand \x01 bell", "escape \x1b and \x7f\r\nnext\u0085line\vpage\ffeed \uFFFF", "Tab\tand  bell",
       "Tab\tand  bell\nescape  and \x7f\r\nnext\u0085line\npage\nfeed"},
  };
  const CreateNoteTool create;
  auto bus = std::make_unique<test::PrivateBus>(std::vector<std::string>{"org.gnome.Gnote"});
  ASSERT_FALSE(bus->address().empty());
  notes_app::connectTo(bus->address());
  for (const auto& c : cases)
    EXPECT_EQ(run(create, JSON::object({{"title", c.title}, {"body", c.body}})),
              "Created the note “" + c.made + "” in Gnote.");
  for (const char* title : {"\n", "\r\n\u2028 \n", "\x01\x1b"})
    EXPECT_EQ(failure(create, JSON::object({{"title", title}, {"body", "lost"}})), "Needs a title.");
  const auto allOnDisk = [&] {
    const auto notes = notesOnDisk();
    for (const auto& c : cases) {
      const auto note = notes.find(c.made);
      if (note == notes.end() || note->second != c.text) return false;
    }
    return true;
  };
  EXPECT_TRUE(test::x11::waitUntil(allOnDisk, std::chrono::seconds(60)));

  QDBusConnection check = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "notes-disk-check");
  ASSERT_NE(check.interface(), nullptr);
  const pid_t gnote = static_cast<pid_t>(check.interface()->servicePid(QStringLiteral("org.gnome.Gnote")).value());
  QDBusConnection::disconnectFromBus("notes-disk-check");
  ASSERT_GT(gnote, 0);
  bus.reset();  // Gnote ends with its bus
  ASSERT_TRUE(test::x11::waitUntil([&] { return !test::isRunning(gnote); }, std::chrono::seconds(30)));
  const auto notes = notesOnDisk();
  for (const auto& c : cases) {
    const auto note = notes.find(c.made);
    ASSERT_NE(note, notes.end()) << c.made;
    EXPECT_EQ(note->second, c.text) << c.made;
  }

  // And Gnote reads them again.
  test::PrivateBus again({"org.gnome.Gnote"});
  ASSERT_FALSE(again.address().empty());
  notes_app::connectTo(again.address());
  for (const auto& c : cases) {
    const std::string uri = notes_app::find(c.made);
    ASSERT_FALSE(uri.empty()) << c.made;
    EXPECT_EQ(notes_app::contents(uri), c.text) << c.made;
  }
}

TEST(NotesWithoutGnote, AreNotReachableAndFailAsNotAnswered) {
  test::PrivateBus empty;
  ASSERT_FALSE(empty.address().empty());
  notes_app::connectTo(empty.address());
  EXPECT_FALSE(notes_app::reachable());
  EXPECT_EQ(failure(FindNotesTool(), JSON::object({{"query", "budget"}})), "The app didn't respond.");
  EXPECT_EQ(failure(CreateNoteTool(), JSON::object({{"title", "T"}, {"body", ""}})), "The app didn't respond.");
}

}  // namespace
}  // namespace velmo
