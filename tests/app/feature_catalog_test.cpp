#include "app/guides/feature_catalog.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "app/foundation/app_settings.h"
#include "app/look/symbol_icon.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Section = Feature::Section;
using Demo = Feature::Demo;
using Pane = Permissions::Pane;
using Kind = Shortcut::Action::Kind;

// The settings of one test, on a file of its own, and services whose facts
// the test sets and whose actions it records.
class GuideFixture : public ::testing::Test {
 public:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file =
        testing::testHome() + "/guide-" + info->test_suite_name() + "-" + info->name() + "-" +
        std::to_string(++round) + ".json";
    fs::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setProvider(Provider::openAI);
    services = makeServices();
  }

  GuideServices makeServices() {
    GuideServices s;
    s.settings = settings.get();
    s.providerReady = [this](Provider) { return providerReady; };
    s.granted = [this](Pane pane) {
      switch (pane) {
        case Pane::accessibility: return trusted;
        case Pane::microphone: return microphone;
        case Pane::screenRecording: return screen;
      }
      return false;
    };
    s.hasOpenAIKey = [this] { return openAIKey; };
    s.openSettings = [this](const QString& page) { calls.push_back("settings:" + page.toStdString()); };
    s.openPermission = [this](Pane pane) {
      calls.push_back(pane == Pane::accessibility ? "permission:accessibility"
                      : pane == Pane::microphone  ? "permission:microphone"
                                                  : "permission:screen");
    };
    s.requestCalendar = [this](std::function<void(std::optional<std::string>)> answer) {
      calls.push_back("calendar");
      QTimer::singleShot(0, [this, answer] { answer(calendarAnswer); });
    };
    s.showSearch = [this] { calls.push_back("search"); };
    s.showPalette = [this] { calls.push_back("palette"); };
    s.showClipboard = [this] { calls.push_back("clipboard"); };
    s.showStickyNotes = [this] { calls.push_back("notes"); };
    s.showMeetings = [this] { calls.push_back("meetings"); };
    s.pickScreenRegion = [this](ScreenRegion::Purpose purpose) {
      calls.push_back(purpose == ScreenRegion::Purpose::grabText ? "region:grab"
                      : purpose == ScreenRegion::Purpose::ask    ? "region:ask"
                                                                 : "region:translate");
    };
    s.speak = [this](const std::string& text, const std::string& id) {
      calls.push_back("speak:" + text);
      spokenIDs.push_back(id);
    };
    s.capture = [this](std::function<void(CapturedContext)> done) {
      calls.push_back("capture");
      QTimer::singleShot(0, [done] { done(CapturedContext{}); });
    };
    s.avatarFrame = [this] { return avatar; };
    s.showOrb = [this](CapturedContext, std::optional<QRectF> anchor) {
      calls.push_back("orb");
      anchors.push_back(anchor);
    };
    s.playInsertSound = [this] { calls.push_back("insert"); };
    return s;
  }

  Feature feature(const std::string& id) {
    for (const Feature& f : FeatureCatalog::all(*settings)) {
      if (f.id == id) return f;
    }
    ADD_FAILURE() << "no feature " << id;
    return {};
  }

  // Each SetUp works on a file of its own: a store keeps its file's values.
  int round = 0;
  std::unique_ptr<AppSettings> settings;
  GuideServices services;
  bool providerReady = true;
  bool trusted = true;
  bool microphone = true;
  bool screen = true;
  bool openAIKey = true;
  // Nothing: connected; else why not.
  std::optional<std::string> calendarAnswer = std::string();
  std::optional<QRectF> avatar;
  std::vector<std::string> calls;
  std::vector<std::string> spokenIDs;
  std::vector<std::optional<QRectF>> anchors;
};

// -- The catalogue -----------------------------------------------------------------

struct Row {
  const char* id;
  Section section;
  const char* symbol;
  Demo demo;
  std::optional<std::string> settingsTab;
  std::optional<std::string> tryLabel;
  bool practice;
  const char* title;
};

const std::optional<std::string> none;

const std::vector<Row>& catalogue() {
  static const std::vector<Row> rows = {
      {"ask", Section::ask, "sparkle", Demo::ask, "General", "Open Velmo", false, "Ask anything"},
      {"selection", Section::ask, "text.cursor", Demo::selection, "Actions", "Open Velmo", false,
       "Work with selected text"},
      {"writesin", Section::write, "text.insert", Demo::selection, "General", "Open Velmo", false,
       "Writes into your app"},
      {"finder", Section::ask, "folder.badge.gearshape", Demo::macActions, "Agent", "Open Velmo", false,
       "Files on your computer"},
      {"search", Section::ask, "magnifyingglass", Demo::search, "General", "Search Now", false, "Search everything"},
      {"page", Section::ask, "safari", Demo::page, none, "Open Velmo", false, "Reads the page you're on"},
      {"macactions", Section::ask, "app.connected.to.app.below.fill", Demo::macActions, "Agent", "Open Velmo", false,
       "Desktop actions"},
      {"commands", Section::ask, "slash.circle", Demo::selection, "Actions", "Open Velmo", false, "Slash commands"},
      {"pictures", Section::ask, "chart.bar.xaxis", Demo::ask, "Agent", "Open Velmo", false,
       "Pictures, charts and calculations"},
      {"compare", Section::ask, "square.split.2x1", Demo::providers, "General", "Choose Models", false,
       "Compare models"},
      {"canvas", Section::ask, "doc.richtext", Demo::ask, none, "Open Velmo", false, "Canvas"},
      {"palette", Section::ask, "command", Demo::search, "General", "Open the Palette", false, "Command palette"},
      {"assistants", Section::automate, "person.2.crop.square.stack", Demo::avatar, "Assistants", "Open Assistants",
       false, "Assistants"},
      {"projects", Section::automate, "folder", Demo::memory, "Projects", "Open Projects", false, "Projects"},
      {"routines", Section::automate, "sunrise", Demo::reminders, "Routines", "Open Routines", false, "Routines"},
      {"connections", Section::automate, "point.3.connected.trianglepath.dotted", Demo::agent, "Connections",
       "Open Connections", false, "Connect your tools"},
      {"shortcutsapp", Section::automate, "square.stack.3d.up", Demo::agent, none, none, false,
       "Links and the velmo command"},
      {"macfiles", Section::ask, "tray.full", Demo::macActions, "Agent", "Open Velmo", false,
       "Notes, Mail and files"},
      {"memory", Section::yours, "brain", Demo::memory, "Agent", "Open Memory Settings", false, "Memory"},
      {"agent", Section::ask, "hammer", Demo::agent, "Agent", "Open Velmo", false,
       "Get things done on your computer"},
      {"dictate", Section::write, "waveform", Demo::dictate, "Voice", none, true, "Dictate anywhere"},
      {"snippets", Section::write, "text.badge.plus", Demo::snippets, "Snippets", none, true, "Snippets"},
      {"dictionary", Section::write, "character.book.closed", Demo::dictionary, "Voice", "Open Voice Settings", false,
       "Your words, your style"},
      {"voice", Section::write, "speaker.wave.2", Demo::readAloud, "Voice", "Hear a Sample", false,
       "Talk and listen"},
      {"talk", Section::write, "bubble.left.and.bubble.right", Demo::readAloud, "Voice", "Open Velmo", false,
       "Voice conversation"},
      {"notes", Section::write, "note.text", Demo::dictate, "General", "Open Sticky Notes", false, "Sticky notes"},
      {"clipboard", Section::write, "doc.on.clipboard", Demo::snippets, "General", "Open Clipboard History", false,
       "Clipboard history"},
      {"meetings", Section::meetings, "person.2.wave.2", Demo::meeting, "Meetings", "Open Meeting Notes", false,
       "Meeting notes"},
      {"reminders", Section::meetings, "checklist", Demo::reminders, "Meetings", "Open Meeting Settings", false,
       "Calendar & Reminders"},
      {"grab", Section::screen, "text.viewfinder", Demo::grabText, "General", "Grab Text Now", false,
       "Grab text from the screen"},
      {"askscreen", Section::screen, "viewfinder", Demo::askScreen, "General", "Pick an Area Now", false,
       "Ask about the screen"},
      {"translate", Section::screen, "character.bubble", Demo::grabText, "Voice", "Translate Part of the Screen",
       false, "Translate"},
      {"local", Section::yours, "desktopcomputer", Demo::providers, "General", "Open AI Settings", false,
       "Local models"},
      {"providers", Section::yours, "cpu", Demo::providers, "General", "Open AI Settings", false, "Choose your AI"},
      {"avatar", Section::yours, "face.smiling", Demo::avatar, "Appearance", "Open Appearance", false,
       "Your companion"},
      {"privacy", Section::yours, "hand.raised", Demo::providers, "Privacy & Legal", "Open Privacy & Legal", false,
       "Your privacy"},
  };
  return rows;
}

TEST_F(GuideFixture, CatalogueHasEveryFeatureInOrderWithItsFields) {
  const std::vector<Feature> all = FeatureCatalog::all(*settings);
  ASSERT_EQ(all.size(), catalogue().size());
  std::set<Demo> demos;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Row& row = catalogue()[i];
    const Feature& f = all[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(f.id, row.id);
    EXPECT_EQ(f.section, row.section);
    EXPECT_EQ(f.symbol, row.symbol);
    EXPECT_EQ(f.demo, row.demo);
    EXPECT_EQ(f.settingsTab, row.settingsTab);
    EXPECT_EQ(f.tryLabel, row.tryLabel);
    EXPECT_EQ(f.practice, row.practice);
    EXPECT_EQ(f.title, row.title);
    EXPECT_EQ(f.steps.size(), 3u);
    EXPECT_FALSE(f.tagline.empty());
    for (const std::string& step : f.steps) EXPECT_FALSE(step.empty());
    demos.insert(f.demo);
  }
  EXPECT_EQ(demos.size(), feature_demo::count) << "every demo scene is used";
}

// A name missing from the symbol table would draw the placeholder square.
TEST_F(GuideFixture, EverySymbolTheGuideNamesIsDrawn) {
  for (const Feature& f : FeatureCatalog::all(*settings)) EXPECT_TRUE(SymbolIcon::resolves(f.symbol)) << f.symbol;
  for (const char* name : {"circle", "chevron.left", "arrow.left", "arrow.right", "play.fill", "checkmark.circle.fill",
                           "exclamationmark.circle"})
    EXPECT_TRUE(SymbolIcon::resolves(name)) << name;
}

// Texts that would name the other platform's keys or places have Linux wording.
TEST_F(GuideFixture, TextsNameThisDesktopsKeysAndPlaces) {
  for (const Feature& f : FeatureCatalog::all(*settings)) {
    std::vector<std::string> texts = f.steps;
    texts.push_back(f.title);
    texts.push_back(f.tagline);
    for (const std::string& text : texts) {
      SCOPED_TRACE(f.id + ": " + text);
      for (const char* foreign : {"\u2318", "\u2325", "Mac", "Finder", "Spotlight", "Safari", "menu bar", "Siri",
                                  "FaceTime", "Return"})
        EXPECT_EQ(text.find(foreign), std::string::npos) << foreign;
    }
  }
  EXPECT_EQ(feature("ask").steps[2], "Copy the answer, or Insert it right where you were typing (Ctrl+Enter).");
  EXPECT_EQ(feature("clipboard").steps[2], "Enter pastes; Ctrl+2\u2013Ctrl+4 fix, translate or summarise it first.");
}

TEST_F(GuideFixture, TextsFillInTheUsersShortcutsTriggerAndKey) {
  Shortcut open = Shortcut::make(49, Shortcut::option, Shortcut::Action::open());
  Shortcut grabFirst = Shortcut::make(18, Shortcut::command | Shortcut::shift, Shortcut::Action::of(Kind::grabText));
  Shortcut grabSecond = Shortcut::make(20, Shortcut::command | Shortcut::shift, Shortcut::Action::of(Kind::grabText));
  Shortcut ask = Shortcut::make(19, Shortcut::command | Shortcut::shift, Shortcut::Action::of(Kind::askScreen));
  Shortcut notes = Shortcut::make(45, Shortcut::control | Shortcut::option, Shortcut::Action::of(Kind::stickyNotes));
  settings->setShortcuts({grabFirst, open, grabSecond, ask, notes});
  settings->setTriggers({"", ";;"});
  settings->setDictationKey(DictationKey::rightCommand);

  const std::string o = open.label();
  EXPECT_EQ(feature("ask").tagline, "Open Velmo over any app with " + o + " or by typing ;;.");
  EXPECT_EQ(feature("ask").steps[0], "Press " + o + " wherever you are, or type ;; in any text field.");
  EXPECT_EQ(feature("voice").steps[0], "Click the microphone in Velmo (Ctrl+D), or hold " + o + " and speak.");
  // The earlier of two grab shortcuts names the key.
  EXPECT_EQ(feature("grab").tagline,
            "Copy text from images, videos, PDFs or screenshares with " + grabFirst.label() + ".");
  EXPECT_EQ(feature("grab").steps[0], "Press " + grabFirst.label() + ".");
  EXPECT_EQ(feature("askscreen").steps[0], "Press " + ask.label() + ".");
  EXPECT_EQ(feature("notes").steps[1],
            "In a hurry? Hold " + notes.label() + ", say the note, and let go. It's saved without opening anything.");
  EXPECT_EQ(feature("dictate").tagline, "Hold right Super, speak, let go. Your words appear where you type.");
}

TEST_F(GuideFixture, TextsFallBackWithoutShortcuts) {
  // A saved-text-action shortcut is none of the three screen and notes actions.
  settings->setShortcuts({Shortcut::make(18, Shortcut::command, Shortcut::Action::quickAction(
                                                                    "00000000-0000-0000-0000-000000000001"))});
  settings->setTriggers({});
  EXPECT_EQ(feature("ask").tagline, "Open Velmo over any app with your shortcut or by typing **.");
  EXPECT_EQ(feature("ask").steps[0], "Press your shortcut wherever you are, or type ** in any text field.");
  EXPECT_EQ(feature("voice").steps[0], "Click the microphone in Velmo (Ctrl+D), or hold your shortcut and speak.");
  EXPECT_EQ(feature("grab").tagline, "Copy text from images, videos, PDFs or screenshares with a shortcut.");
  EXPECT_EQ(feature("grab").steps[0], "Press a shortcut.");
  EXPECT_EQ(feature("askscreen").tagline,
            "Drag over a chart, an error or a design and ask about it with a shortcut.");
  EXPECT_EQ(feature("askscreen").steps[0], "Press a shortcut.");
  EXPECT_EQ(feature("notes").steps[0],
            "Press your notes shortcut to open your notes, then type or click the mic and talk. Ctrl+Enter sticks it.");
  EXPECT_EQ(feature("notes").steps[1],
            "In a hurry? Hold your notes shortcut, say the note, and let go. It's saved without opening anything.");
}

TEST_F(GuideFixture, KeyNamesOfTheDictationKey) {
  const std::vector<std::pair<DictationKey, std::string>> cases = {
      {DictationKey::rightOption, "right Alt"}, {DictationKey::rightCommand, "right Super"}, {DictationKey::fn, "fn"}};
  for (const auto& [key, name] : cases) {
    settings->setDictationKey(key);
    EXPECT_EQ(FeatureCatalog::keyName(key), name);
    EXPECT_EQ(feature("dictate").tagline, "Hold " + name + ", speak, let go. Your words appear where you type.");
    EXPECT_EQ(feature("dictate").steps[1], "Hold " + name + " and speak. Press it twice to keep listening hands-free.");
  }
}

TEST(Feature, EqualAndHashedByIdAlone) {
  Feature a;
  a.id = "ask";
  a.title = "One";
  Feature b = a;
  b.title = "Two";
  b.section = Section::yours;
  Feature c = a;
  c.id = "page";
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(std::hash<Feature>{}(a), std::hash<Feature>{}(b));
  std::unordered_set<Feature> set{a, b, c};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Feature, SectionsFromTheirHeadingsOnly) {
  const std::vector<std::pair<std::string, Section>> headings = {
      {"Ask", Section::ask},           {"Assistants & automation", Section::automate},
      {"Write & speak", Section::write}, {"Meetings", Section::meetings},
      {"Your screen", Section::screen},  {"Make it yours", Section::yours}};
  for (const auto& [heading, section] : headings) {
    EXPECT_EQ(feature_section::fromRawValue(heading), section) << heading;
    EXPECT_EQ(feature_section::rawValue(section), heading);
  }
  for (const char* other : {"ask", "ASK", "Ask ", "", "Make It Yours"})
    EXPECT_EQ(feature_section::fromRawValue(other), std::nullopt) << other;
}

// -- Readiness ----------------------------------------------------------------------

struct Expect {
  bool ready;
  std::optional<std::string> note;
  std::optional<std::string> fix;
};

const Expect readyPlain{true, std::nullopt, std::nullopt};
const Expect provider{false, "Connect an AI provider first.", "Open AI Settings"};
const Expect accessibility{false, "Needs the accessibility bus, so Velmo can see and type into other apps.",
                           "Allow Accessibility\u2026"};
const Expect microphoneNeeded{false, "Needs the microphone.", "Open Sound Settings\u2026"};
const Expect screenNeeded{false, "Needs an X11 session: on Wayland, Velmo can't read other apps' windows.",
                          std::nullopt};

void expectReadiness(const Readiness& r, const Expect& e, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(r.ready, e.ready);
  EXPECT_EQ(r.note, e.note);
  EXPECT_EQ(r.fix ? std::optional(r.fix->title) : std::nullopt, e.fix);
  if (r.fix) {
    EXPECT_TRUE(bool(r.fix->run));
  }
}

TEST_F(GuideFixture, EverythingGrantedEveryFeatureIsReadyWithoutANote) {
  settings->setClipboardHistory(true);
  settings->setUseCalendar(true);
  settings->setCompareModels({ModelChoice{}, ModelChoice{}});
  for (const Feature& f : FeatureCatalog::all(*settings))
    expectReadiness(FeatureCatalog::status(f, services), readyPlain, f.id);
}

TEST_F(GuideFixture, WithoutAProviderItsFeaturesAskForOneFirst) {
  providerReady = false;
  trusted = false;
  settings->setAutoPlaceAnswers(false);
  for (const char* id : {"ask", "selection", "agent", "providers", "page", "macactions", "commands", "canvas",
                         "assistants", "projects", "routines", "talk", "macfiles", "writesin", "finder", "pictures",
                         "compare"})
    expectReadiness(FeatureCatalog::status(feature(id), services), provider, id);
  // Features that need no model stay ready.
  settings->setClipboardHistory(true);
  for (const char* id : {"search", "palette", "connections", "shortcutsapp", "dictionary", "local", "avatar",
                         "privacy", "clipboard", "memory"})
    expectReadiness(FeatureCatalog::status(feature(id), services), readyPlain, id);
}

// Each row: the facts, then the expected readiness, checked in the Part's order.
TEST_F(GuideFixture, ReadinessRowsInTheirOrder) {
  struct Case {
    std::string name;
    std::string id;
    std::function<void(GuideFixture&)> setUp;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"page needs the bus", "page", [](GuideFixture& f) { f.trusted = false; }, accessibility},
      {"selection needs no bus", "selection", [](GuideFixture& f) { f.trusted = false; }, readyPlain},
      {"writesin needs the bus before placement", "writesin",
       [](GuideFixture& f) {
         f.trusted = false;
         f.settings->setAutoPlaceAnswers(false);
       },
       accessibility},
      {"writesin placement off", "writesin", [](GuideFixture& f) { f.settings->setAutoPlaceAnswers(false); },
       {false, "It's off: answers wait for Insert or Replace.", "Turn It On"}},
      {"finder on Apple Intelligence", "finder",
       [](GuideFixture& f) { f.settings->setProvider(Provider::appleIntelligence); },
       {false, "Needs ChatGPT, OpenAI or OpenRouter; Apple Intelligence can't use tools.", "Open AI Settings"}},
      {"macactions on Apple Intelligence", "macactions",
       [](GuideFixture& f) { f.settings->setProvider(Provider::appleIntelligence); },
       {false, "Needs ChatGPT, OpenAI or OpenRouter; Apple Intelligence can't use actions.", "Open AI Settings"}},
      {"agent on Apple Intelligence", "agent",
       [](GuideFixture& f) { f.settings->setProvider(Provider::appleIntelligence); }, readyPlain},
      {"ask on Apple Intelligence", "ask", [](GuideFixture& f) { f.settings->setProvider(Provider::appleIntelligence); },
       readyPlain},
      {"memory off", "memory", [](GuideFixture& f) { f.settings->setMemoryEnabled(false); },
       {false, "Memory is off.", "Turn It On"}},
      {"dictate off comes first", "dictate",
       [](GuideFixture& f) {
         f.settings->setDictateAnywhere(false);
         f.settings->setDictationKey(DictationKey::fn);
         f.trusted = false;
         f.microphone = false;
       },
       {false, "Dictate anywhere is off.", "Turn It On"}},
      {"dictate with fn", "dictate",
       [](GuideFixture& f) {
         f.settings->setDictationKey(DictationKey::fn);
         f.trusted = false;
       },
       {false, "The fn key never reaches Linux; choose right Alt or right Super.", "Open Voice Settings"}},
      {"dictate needs the bus before the microphone", "dictate",
       [](GuideFixture& f) {
         f.trusted = false;
         f.microphone = false;
       },
       accessibility},
      {"dictate needs the microphone", "dictate", [](GuideFixture& f) { f.microphone = false; }, microphoneNeeded},
      {"voice needs the microphone", "voice", [](GuideFixture& f) { f.microphone = false; }, microphoneNeeded},
      {"snippets off comes first", "snippets",
       [](GuideFixture& f) {
         f.settings->setSnippetsEnabled(false);
         f.trusted = false;
       },
       {false, "Snippets are off.", "Turn Them On"}},
      {"snippets need the bus", "snippets", [](GuideFixture& f) { f.trusted = false; }, accessibility},
      {"meetings need the microphone first", "meetings",
       [](GuideFixture& f) {
         f.microphone = false;
         f.settings->setMeetingDetection(false);
       },
       microphoneNeeded},
      {"meetings without detection", "meetings", [](GuideFixture& f) { f.settings->setMeetingDetection(false); },
       {true, "Velmo won't offer notes by itself; start them from the tray menu.", std::nullopt}},
      {"reminders without the calendar", "reminders", [](GuideFixture&) {},
       {false, "Calendar isn't connected yet.", "Connect Calendar"}},
      {"grab on Wayland", "grab", [](GuideFixture& f) { f.screen = false; }, screenNeeded},
      {"askscreen on Wayland", "askscreen", [](GuideFixture& f) { f.screen = false; }, screenNeeded},
      {"translate on Wayland", "translate", [](GuideFixture& f) { f.screen = false; }, screenNeeded},
      {"notes without a microphone", "notes", [](GuideFixture& f) { f.microphone = false; },
       {true, "Typing works now; allow the microphone to dictate notes.", std::nullopt}},
      {"clipboard history off", "clipboard", [](GuideFixture&) {}, {false, "Clipboard history is off.", "Turn It On"}},
      {"pictures without an OpenAI key", "pictures", [](GuideFixture& f) { f.openAIKey = false; },
       {true, "Charts and calculations work now; pictures need an OpenAI API key.", std::nullopt}},
      {"compare with one model", "compare",
       [](GuideFixture& f) { f.settings->setCompareModels({ModelChoice{}}); },
       {false, "Pick two or more models first.", "Choose Models"}},
      {"compare with two models", "compare",
       [](GuideFixture& f) { f.settings->setCompareModels({ModelChoice{}, ModelChoice{}}); }, readyPlain},
      {"an unknown id", "nothing", [](GuideFixture&) {}, readyPlain},
  };
  for (const Case& c : cases) {
    SetUp();
    calls.clear();
    providerReady = trusted = microphone = screen = openAIKey = true;
    c.setUp(*this);
    Feature f;
    if (c.id == "nothing") {
      f.id = "nothing";
    } else {
      f = feature(c.id);
    }
    expectReadiness(FeatureCatalog::status(f, services), c.expect, c.name);
    EXPECT_TRUE(calls.empty()) << c.name << ": readiness only reads";
  }
}

TEST_F(GuideFixture, FixesRepairWhatTheyName) {
  struct Case {
    std::string id;
    std::function<void(GuideFixture&)> setUp;
    std::vector<std::string> calls;  // what the fix asked for
    std::function<bool(GuideFixture&)> repaired;
  };
  const std::vector<Case> cases = {
      {"ask", [](GuideFixture& f) { f.providerReady = false; }, {"settings:General"}, nullptr},
      {"page", [](GuideFixture& f) { f.trusted = false; }, {"permission:accessibility"}, nullptr},
      {"voice", [](GuideFixture& f) { f.microphone = false; }, {"permission:microphone"}, nullptr},
      {"dictate", [](GuideFixture& f) { f.settings->setDictationKey(DictationKey::fn); }, {"settings:Voice"}, nullptr},
      {"compare", [](GuideFixture&) {}, {"settings:General"}, nullptr},
      {"writesin", [](GuideFixture& f) { f.settings->setAutoPlaceAnswers(false); }, {},
       [](GuideFixture& f) { return f.settings->autoPlaceAnswers(); }},
      {"memory", [](GuideFixture& f) { f.settings->setMemoryEnabled(false); }, {},
       [](GuideFixture& f) { return f.settings->memoryEnabled(); }},
      {"dictate", [](GuideFixture& f) { f.settings->setDictateAnywhere(false); }, {},
       [](GuideFixture& f) { return f.settings->dictateAnywhere(); }},
      {"snippets", [](GuideFixture& f) { f.settings->setSnippetsEnabled(false); }, {},
       [](GuideFixture& f) { return f.settings->snippetsEnabled(); }},
      {"clipboard", [](GuideFixture&) {}, {}, [](GuideFixture& f) { return f.settings->clipboardHistory(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SetUp();
    calls.clear();
    providerReady = trusted = microphone = screen = openAIKey = true;
    c.setUp(*this);
    const Readiness before = FeatureCatalog::status(feature(c.id), services);
    ASSERT_TRUE(before.fix);
    before.fix->run();
    EXPECT_EQ(calls, c.calls);
    if (c.repaired) {
      EXPECT_TRUE(c.repaired(*this));
      EXPECT_TRUE(FeatureCatalog::status(feature(c.id), services).ready) << "the next check is ready";
    }
  }
}

TEST_F(GuideFixture, ConnectCalendarTurnsItOnOnlyWhenConnected) {
  struct Case {
    std::optional<std::string> answer;
    std::optional<std::string> noteAfter;  // nothing: ready
  };
  const Case cases[] = {
      {std::string(), "Calendar isn't connected yet."},
      {std::string("Velmo finds no calendar on this computer. Add one."),
       "Velmo finds no calendar on this computer. Add one."},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SetUp();
    calendarAnswer = c.answer;
    calls.clear();
    const Readiness r = FeatureCatalog::status(feature("reminders"), services);
    ASSERT_TRUE(r.fix);
    r.fix->run();
    EXPECT_FALSE(settings->useCalendar()) << "the answer comes later";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, std::vector<std::string>{"calendar"});
    EXPECT_EQ(settings->useCalendar(), !c.answer);
    const Readiness after = FeatureCatalog::status(feature("reminders"), services);
    EXPECT_EQ(after.ready, !c.answer);
    EXPECT_EQ(after.note, c.noteAfter);
    if (c.answer) {
      // Tried again once a calendar is there: connected, and the sentence goes.
      ASSERT_TRUE(after.fix);
      calendarAnswer = std::nullopt;
      after.fix->run();
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      EXPECT_TRUE(settings->useCalendar());
      EXPECT_EQ(*services.calendarProblem, "");
    }
  }
}

// -- Trying -----------------------------------------------------------------------------

TEST_F(GuideFixture, TryItDispatchesById) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"search", {"search"}},
      {"palette", {"palette"}},
      {"clipboard", {"clipboard"}},
      {"notes", {"notes"}},
      {"meetings", {"meetings"}},
      {"grab", {"region:grab"}},
      {"askscreen", {"region:ask"}},
      {"translate", {"region:translate"}},
      {"voice", {std::string("speak:") + FeatureCatalog::sampleText}},
      {"assistants", {"settings:Assistants"}},
      {"projects", {"settings:Projects"}},
      {"routines", {"settings:Routines"}},
      {"connections", {"settings:Connections"}},
      {"memory", {"settings:Agent"}},
      {"dictate", {"settings:Voice"}},
      {"snippets", {"settings:Snippets"}},
      {"dictionary", {"settings:Voice"}},
      {"reminders", {"settings:Meetings"}},
      {"compare", {"settings:General"}},
      {"local", {"settings:General"}},
      {"providers", {"settings:General"}},
      {"avatar", {"settings:Appearance"}},
      {"privacy", {"settings:Privacy & Legal"}},
      {"shortcutsapp", {}},
  };
  for (const auto& [id, expected] : cases) {
    calls.clear();
    FeatureCatalog::tryIt(feature(id), services);
    EXPECT_EQ(calls, expected) << id;
  }
  for (const char* id : {"ask", "selection", "agent", "page", "macactions", "commands", "pictures", "canvas", "talk",
                         "macfiles", "writesin", "finder"}) {
    calls.clear();
    FeatureCatalog::tryIt(feature(id), services);
    ASSERT_TRUE(testing::waitUntil([&] { return calls.size() == 2; })) << id;
    EXPECT_EQ(calls, (std::vector<std::string>{"capture", "orb"})) << id;
  }
}

TEST_F(GuideFixture, SampleReadsWithANewIdEachTime) {
  FeatureCatalog::tryIt(feature("voice"), services);
  FeatureCatalog::tryIt(feature("voice"), services);
  ASSERT_EQ(spokenIDs.size(), 2u);
  EXPECT_EQ(spokenIDs[0].size(), 36u);
  EXPECT_NE(spokenIDs[0], spokenIDs[1]);
}

TEST_F(GuideFixture, OrbOpensOnTheAvatarOrUnanchored) {
  anchors.clear();
  avatar.reset();
  FeatureCatalog::tryIt(feature("ask"), services);
  ASSERT_TRUE(testing::waitUntil([&] { return anchors.size() == 1; }));
  EXPECT_EQ(anchors[0], std::nullopt);

  avatar = QRectF(100, 200, 96, 120);
  FeatureCatalog::tryIt(feature("ask"), services);
  ASSERT_TRUE(testing::waitUntil([&] { return anchors.size() == 2; }));
  EXPECT_EQ(anchors[1], QRectF(148 - 32, 260 - 32, 64, 64));
}

}  // namespace
}  // namespace velmo
