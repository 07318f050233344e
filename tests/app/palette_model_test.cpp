#include "app/quick/palette_model.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/timer_center.h"
#include "core/quick_answers.h"
#include "core/uuid.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Item = PaletteModel::Item;
using Color = StickyNote::Color;

using testing::waitUntil;

desktop_entries::Application app(const std::string& name) {
  return {name + ".desktop", "/usr/share/applications/" + name + ".desktop", name};
}

struct Row {
  std::string id;
  std::string title;
  std::string detail;
  friend bool operator==(const Row&, const Row&) = default;
};

void PrintTo(const Row& row, std::ostream* out) { *out << "{" << row.id << " | " << row.title << " | " << row.detail << "}"; }

// Everything the palette reads and opens, on stores of this test's own.
class PaletteModelTest : public ::testing::Test {
 protected:
  PaletteModelTest()
      : root_(prepared()),
        settings_(UserDefaults(root_ + "/defaults.json"), root_),
        clipboard_(root_ + "/Clipboard.json", board_),
        notes_(root_ + "/StickyNotes.json"),
        timers_(timerServices()),
        model_(services()) {}

  static std::string prepared() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string root = testing::testHome() + "/palette-" + info->name();
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
  }

  TimerCenter::Services timerServices() {
    TimerCenter::Services s;
    s.clock = &clock_;
    s.status = &status_;
    s.playCue = [](SoundDesign::Sound) {};
    s.showToast = [](const QString&, const QString&, double) {};
    s.now = [] { return dates::now(); };
    s.locale = "en_US";
    return s;
  }

  PaletteModel::Services services() {
    PaletteModel::Services s;
    s.settings = &settings_;
    s.clipboard = &clipboard_;
    s.stickyNotes = &notes_;
    s.timers = &timers_;
    s.pasteboard = &board_;
    s.playCue = [this](SoundDesign::Sound sound) { calls_.push_back(sound == SoundDesign::Sound::copy ? "cue copy" : "cue"); };
    s.showToast = [this](const QString& text, const QString& symbol, double seconds) {
      calls_.push_back("toast " + text.toStdString() + " | " + symbol.toStdString() + " | " +
                       std::to_string(static_cast<int>(seconds)));
    };
    s.listApps = [this] { return apps_; };
    s.launchApp = [this](const std::string& file, std::function<void(bool, std::string)> done) {
      calls_.push_back("launch " + file);
      if (launchRefusal_) {
        done(false, *launchRefusal_);
      } else {
        done(true, {});
      }
    };
    s.insertText = [this](const std::string& text, const CapturedContext& context) {
      calls_.push_back("insert " + text + " into " + context.appName.value_or("?"));
    };
    s.hidePalette = [this] { calls_.push_back("hide"); };
    s.openOrb = [this](const CapturedContext& context, const std::optional<std::string>& prompt) {
      calls_.push_back("orb " + context.appName.value_or("?") + (prompt ? " asking " + *prompt : ""));
    };
    auto hook = [this](std::string name) { return [this, name] { calls_.push_back(name); }; };
    s.showSearch = hook("search");
    s.showClipboardHistory = hook("clipboard panel");
    s.showStickyNotes = hook("notes panel");
    s.showMeetingNotes = hook("meetings window");
    s.startMeetingNotes = hook("take meeting notes");
    s.grabText = hook("grab text");
    s.translateScreen = hook("translate screen");
    s.showSettings = hook("settings");
    s.showGuide = hook("guide");
    s.saveNoteQuietly = [this](std::string_view text, Color color) {
      calls_.push_back("stick " + std::string(text) + " in " + sticky_color::rawValue(color));
    };
    s.locale = "en_US";
    return s;
  }

  std::vector<Row> rows(const std::string& query) {
    if (!model_.appsLoaded()) {
      model_.setQuery("x");
      model_.items();  // the first line typed asks for the apps
      EXPECT_TRUE(waitUntil([&] { return model_.appsLoaded(); }));
    }
    model_.setQuery(query);
    std::vector<Row> out;
    for (const Item& item : model_.items()) out.push_back({item.id, item.title, item.detail});
    return out;
  }
  Item item(const std::string& query, const std::string& id) {
    rows(query);
    for (const Item& i : model_.items())
      if (i.id == id) return i;
    ADD_FAILURE() << "no row " << id << " for " << query;
    return {};
  }

  std::string root_;
  Pasteboard board_;
  ManualBootClock clock_;
  AssistantStatus status_;
  std::vector<desktop_entries::Application> apps_ = {app("Terminal Emulator"), app("Settings Manager"),
                                                     app("Termite"), app("TermB"), app("Term"), app("TermA"),
                                                     app("Calculator")};
  std::vector<std::string> calls_;
  std::optional<std::string> launchRefusal_;
  AppSettings settings_;
  ClipboardStore clipboard_;
  StickyNoteStore notes_;
  TimerCenter timers_;
  PaletteModel model_;
};

Row command(const std::string& title) { return {title, title, "Velmo"}; }
Row ask(const std::string& q) { return {"ask", "Ask Velmo: " + q, "Ctrl+Return"}; }

TEST_F(PaletteModelTest, RowsForTypedLines) {
  const std::vector<Row> opening = {command("Open Velmo"), command("Search Everything"), command("Clipboard History"),
                                    command("Sticky Notes"), command("Meeting Notes")};
  const std::string apps = "/usr/share/applications/";
  const std::vector<std::pair<std::string, std::vector<Row>>> cases = {
      {"", opening},
      {" \t ", opening},
      {"sett",
       {command("Settings"), {apps + "Settings Manager.desktop", "Settings Manager", "Open the app"}, ask("sett")}},
      {"memo", {command("Sticky Notes"), ask("memo")}},
      {"12*3", {{"calc", "36", "Copy the result"}, ask("12*3")}},
      {"  12*3 ", {{"calc", "36", "Copy the result"}, ask("12*3")}},
      {"note pink buy milk",
       {{"note", "Stick a note: buy milk", "Pink note"}, ask("note pink buy milk")}},
      {"note buy milk", {{"note", "Stick a note: buy milk", "Yellow note"}, ask("note buy milk")}},
      {"note",
       {command("Sticky Notes"), command("Meeting Notes"), command("Take Meeting Notes"), ask("note")}},
      {"note   ",
       {command("Sticky Notes"), command("Meeting Notes"), command("Take Meeting Notes"), ask("note")}},
      {"timer 5 min tea", {{"timer", "Start a 5 minutes timer", "tea"}, ask("timer 5 min tea")}},
      {"timer 90 seconds",
       {{"timer", "Start a 1 minute, 30 seconds timer", "Velmo tells you when it's done"}, ask("timer 90 seconds")}},
      {"term",
       {{apps + "Term.desktop", "Term", "Open the app"},
        {apps + "TermB.desktop", "TermB", "Open the app"},
        {apps + "TermA.desktop", "TermA", "Open the app"},
        {apps + "Termite.desktop", "Termite", "Open the app"},
        ask("term")}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(rows(query), expected) << "query: \"" << query << "\"";
}

TEST_F(PaletteModelTest, AConversionIsRoundedToFourDecimalsBeforeItIsWritten) {
  const auto conversion = QuickAnswers::convert("5 km to miles");
  ASSERT_TRUE(conversion);
  const std::vector<Row> got = rows("5 km to miles");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Row{"convert", "3.1069 miles", "Copy the result"}));
  EXPECT_EQ(got[1], ask("5 km to miles"));
}

TEST_F(PaletteModelTest, ClipboardEntriesOnlyWhileTheHistoryIsOn) {
  ClipboardStore::Item menu{uuid::make(), "  Caf\xC3\xA9\nmenu  ", dates::now(), std::nullopt};
  ClipboardStore::Item other{uuid::make(), "nothing here", dates::now(), std::nullopt};
  std::vector<ClipboardStore::Item> entries = {other, menu};
  for (int i = 0; i < 4; ++i) entries.push_back({uuid::make(), "cafe " + std::to_string(i), dates::now(), std::nullopt});
  ASSERT_TRUE(waitUntil([&] { return clipboard_.isLoaded(); }));
  clipboard_.setItems(entries);

  settings_.setClipboardHistory(false);
  EXPECT_EQ(rows("cafe"), std::vector<Row>{ask("cafe")});

  settings_.setClipboardHistory(true);
  const std::string detail = "Paste from the clipboard history";
  EXPECT_EQ(rows("cafe"), (std::vector<Row>{{"clip-" + menu.id, "Caf\xC3\xA9 menu", detail},
                                            {"clip-" + entries[2].id, "cafe 0", detail},
                                            {"clip-" + entries[3].id, "cafe 1", detail},
                                            ask("cafe")}));
  // Choosing it puts the entry back unchanged; without a context, on the clipboard.
  model_.perform(item("cafe", "clip-" + menu.id));
  EXPECT_EQ(board_.string(), menu.text);
  EXPECT_EQ(calls_, std::vector<std::string>{"hide"});
}

TEST_F(PaletteModelTest, StickyNotesMatchInTheirDisplayOrderAndCopyInFull) {
  const std::string longText = "pink " + std::string(90, 'x') + "\nsecond line";
  notes_.add("buy milk", Color::pink);
  notes_.add(longText, Color::blue);
  const StickyNote pinned = *notes_.add("pinned pink thing", Color::yellow);
  notes_.update(pinned.id, [](StickyNote& n) { n.pinned = true; });
  notes_.add("not this one", Color::green);
  const std::vector<Row> got = rows("pink");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].title, "pinned pink thing");
  EXPECT_EQ(got[1].title, "pink " + std::string(75, 'x'));  // 80 characters
  EXPECT_EQ(got[2].title, "buy milk");
  EXPECT_EQ(got[0].detail, "Copy this note");
  EXPECT_EQ(got[0].id, "note-" + pinned.id);
  EXPECT_EQ(got[3], ask("pink"));

  model_.perform(item("pink", got[1].id));
  EXPECT_EQ(board_.string(), longText);
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "cue copy", "toast Copied " + longText + " | doc.on.doc | 2"}));
}

TEST_F(PaletteModelTest, PerformingEachKindOfRow) {
  model_.perform(item("12*3", "calc"));
  EXPECT_EQ(board_.string(), "36");
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "cue copy", "toast Copied 36 | doc.on.doc | 2"}));

  calls_.clear();
  model_.perform(item("timer 5 min tea", "timer"));
  ASSERT_EQ(timers_.timers().size(), 1u);
  EXPECT_EQ(timers_.remaining(timers_.timers()[0]), 300);
  EXPECT_EQ(timers_.timers()[0].label, "tea");

  calls_.clear();
  model_.perform(item("term", "/usr/share/applications/Term.desktop"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "launch /usr/share/applications/Term.desktop"}));

  // An app that does not start says so.
  calls_.clear();
  launchRefusal_ = "Couldn't open the app: its desktop entry is missing or damaged.";
  model_.perform(item("term", "/usr/share/applications/Term.desktop"));
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        "hide", "launch /usr/share/applications/Term.desktop", "cue",
                        "toast Couldn't open the app: its desktop entry is missing or damaged. | "
                        "exclamationmark.circle | 5"}));
  launchRefusal_.reset();

  calls_.clear();
  model_.perform(item("note pink buy milk", "note"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "stick buy milk in pink"}));

  // Every command reaches its entry point.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"Search Everything", "search"},       {"Clipboard History", "clipboard panel"},
      {"Sticky Notes", "notes panel"},       {"Meeting Notes", "meetings window"},
      {"Take Meeting Notes", "take meeting notes"}, {"Grab Text from the Screen", "grab text"},
      {"Translate Part of the Screen", "translate screen"}, {"Settings", "settings"},
      {"What Velmo Can Do", "guide"}};
  for (const auto& [title, call] : commands) {
    calls_.clear();
    for (const PaletteModel::Command& c : model_.commands())
      if (c.title == title) model_.perform({title, c.symbol, title, "Velmo", Item::Run{c.run}});
    EXPECT_EQ(calls_, (std::vector<std::string>{"hide", call})) << title;
  }
}

void writeEntry(const std::string& path, const std::string& name) {
  // As installers do: a new file put in place whole.
  const std::string part = path + ".part";
  std::ofstream(part) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n";
  fs::rename(part, path);
}

// Apps installed, renamed and removed while the palette lives, also in an
// applications folder made only later: the next reading of the folders,
// which their changes bring, shows them as they are.
TEST_F(PaletteModelTest, FollowsTheApplicationFolders) {
  // A folder of its own beside the stores', which may be writing still.
  const std::string root = root_ + "/apps";
  const std::string system = root + "/share/applications";
  const std::string own = root + "/home/local/share/applications";  // not there yet
  fs::create_directories(system);
  fs::create_directories(root + "/home");
  writeEntry(system + "/org.example.Zebra.desktop", "Zebra Paint");
  PaletteModel::Services s = services();
  const std::vector<std::string> folders = {own, system};
  s.listApps = [folders] {
    desktop_entries::Options options;
    options.executableExists = [](const std::string&) { return true; };
    return desktop_entries::scan(folders, options);
  };
  s.appFolders = [folders] { return folders; };
  PaletteModel model(s);
  auto apps = [&](const std::string& query) {
    model.setQuery(query);
    std::vector<std::string> names;
    for (const Item& item : model.items())
      if (std::holds_alternative<Item::Open>(item.action)) names.push_back(item.title);
    return names;
  };
  auto shows = [&](const std::string& query, std::vector<std::string> names) {
    return waitUntil([&] { return apps(query) == names; }, 20s);
  };
  EXPECT_TRUE(shows("z", {"Zebra Paint"}));
  EXPECT_FALSE(model.watchedFolders().empty());

  writeEntry(system + "/org.example.Zinc.desktop", "Zinc Editor");
  EXPECT_TRUE(shows("z", {"Zebra Paint", "Zinc Editor"})) << "installed";
  writeEntry(system + "/org.example.Zinc.desktop", "Zirconium Editor");
  EXPECT_TRUE(shows("z", {"Zebra Paint", "Zirconium Editor"})) << "renamed";
  fs::remove(system + "/org.example.Zebra.desktop");
  EXPECT_TRUE(shows("z", {"Zirconium Editor"})) << "removed";
  fs::create_directories(own + "/games");
  writeEntry(own + "/games/org.example.Zap.desktop", "Zap");
  EXPECT_TRUE(shows("z", {"Zap", "Zirconium Editor"})) << "in a folder made later, in a subfolder";
  // The user's own entry of an id hides the system's.
  std::ofstream(own + "/org.example.Zinc.desktop.part") << "[Desktop Entry]\nType=Application\nName=Zinc\nHidden=true\n";
  fs::rename(own + "/org.example.Zinc.desktop.part", own + "/org.example.Zinc.desktop");
  EXPECT_TRUE(shows("z", {"Zap"})) << "hidden by the user";
}

TEST_F(PaletteModelTest, TheOrbAndPastesNeedTheContextThePaletteOpenedIn) {
  // Without a context: asking and opening only hide the palette.
  model_.perform(item("what is love", "ask"));
  model_.perform(item("", "Open Velmo"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "hide", "hide", "hide"}));

  CapturedContext context;
  context.appName = "Text Editor";
  model_.setContext(context);
  calls_.clear();
  model_.perform(item("what is love", "ask"));
  model_.perform(item("", "Open Velmo"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "hide", "orb Text Editor asking what is love", "hide", "hide",
                                              "orb Text Editor"}));

  calls_.clear();
  model_.perform({"clip-1", "doc.on.clipboard", "x", "y", Item::Paste{"  pasted\ntext "}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "insert   pasted\ntext  into Text Editor"}));
}

TEST_F(PaletteModelTest, TheQuestionIsAlwaysTheLastRowOfALine) {
  for (const char* query : {"a", "sett", "12*3", "note pink x", "timer 3 min", "zzz"}) {
    const auto got = rows(query);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().id, "ask") << query;
  }
}

}  // namespace
}  // namespace velmo
