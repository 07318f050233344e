// The orb's typed draft: questions, "/" commands and "@" assistants, and the
// notices of commands that are incomplete or match nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/orb/orb_session.h"
#include "orb_kit.h"
#include "qt/test_home.h"

namespace velmo {

namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::ScriptedBackend;
using test::waitUntil;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/commands-" + std::to_string(++counter);
}

class OrbCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_ = std::make_unique<OrbKit>(uniqueRoot());
    backend_ = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{ScriptedBackend::answer({"An answer"})});
    kit_->backend = backend_;
    writer_.id = "A0000000-0000-4000-8000-00000000000A";
    writer_.name = "Café Writer";
    writer_.instructions = "You write.\nSecond line.";
    garden_.id = "B0000000-0000-4000-8000-00000000000A";
    garden_.name = "Garden Plans";
    garden_.assistantID = writer_.id;
    home_.id = "B0000000-0000-4000-8000-00000000000B";
    home_.name = "Home";
    kit_->settings.setAssistants({writer_});
    kit_->settings.setProjects({home_, garden_});
  }

  std::unique_ptr<OrbSession> makeSession(CapturedContext context = {}) {
    auto session = std::make_unique<OrbSession>(std::move(context), kit_->services());
    session->onFinish = [this] { ++finished_; };
    return session;
  }

  // Submits the draft and waits for a run it started to settle.
  void submit(OrbSession& session, const std::string& draft) {
    session.setDraft(draft);
    session.submitDraft();
    waitUntil([&] { return !session.isRunning(); });
  }

  static void answerOnce(OrbSession& session) { session.present("Earlier", "The earlier answer"); }

  std::unique_ptr<OrbKit> kit_;
  std::shared_ptr<ScriptedBackend> backend_;
  Assistant writer_;
  Project garden_, home_;
  int finished_ = 0;
};

TEST_F(OrbCommandsTest, DraftsAndWhatTheyDo) {
  struct Case {
    std::string name;
    std::function<void(OrbSession&)> before;
    std::string draft;
    std::function<void(OrbSession&)> check;
  };
  const std::vector<Case> cases = {
      {"new chat", answerOnce, "/new",
       [&](OrbSession& s) {
         EXPECT_TRUE(s.turns().empty());
         EXPECT_EQ(backend_->requestCount(), 0u);
       }},
      {"a unique prefix", {}, "/rem I like tea",
       [&](OrbSession& s) {
         ASSERT_EQ(s.turns().size(), 1u);
         EXPECT_EQ(s.turns()[0].prompt, "/remember I like tea");
         EXPECT_EQ(s.turns()[0].response, "Got it. I'll remember that.");
         ASSERT_EQ(kit_->memory.items().size(), 1u);
         EXPECT_EQ(kit_->memory.items()[0].text, "I like tea");
         EXPECT_EQ(kit_->status.phase(), AssistantStatus::Phase::ready);
       }},
      {"a coloured note", {}, "/note pink buy milk",
       [&](OrbSession& s) {
         ASSERT_EQ(kit_->stickyNotes.notes().size(), 1u);
         EXPECT_EQ(kit_->stickyNotes.notes()[0].text, "buy milk");
         EXPECT_EQ(kit_->stickyNotes.notes()[0].color, StickyNote::Color::pink);
         EXPECT_EQ(s.turns().at(0).prompt, "/note pink buy milk");
         EXPECT_EQ(s.turns().at(0).response, "Stuck it on a pink note.");
         EXPECT_EQ(finished_, 0);
       }},
      {"the last answer as a note", answerOnce, "/note",
       [&](OrbSession& s) {
         ASSERT_EQ(kit_->stickyNotes.notes().size(), 1u);
         EXPECT_EQ(kit_->stickyNotes.notes()[0].text, "The earlier answer");
         EXPECT_EQ(kit_->stickyNotes.notes()[0].color, StickyNote::Color::yellow);
         EXPECT_EQ(s.turns().back().prompt, "/note");
         EXPECT_EQ(s.turns().back().response, "Stuck the last answer on a note.");
       }},
      {"a colour word alone is the note", {}, "/note pink",
       [&](OrbSession& s) {
         ASSERT_EQ(kit_->stickyNotes.notes().size(), 1u);
         EXPECT_EQ(kit_->stickyNotes.notes()[0].text, "pink");
         EXPECT_EQ(s.turns().at(0).response, "Stuck it on a yellow note.");
       }},
      {"nothing to stick opens the panel", {}, "/note",
       [&](OrbSession& s) {
         EXPECT_TRUE(s.turns().empty());
         EXPECT_EQ(finished_, 1);
         EXPECT_EQ(kit_->stickyPanelShown, 1);
       }},
      {"no project", [&](OrbSession& s) { s.setProject(garden_); }, "/project none",
       [&](OrbSession& s) {
         EXPECT_FALSE(s.project());
         EXPECT_EQ(kit_->settings.activeProjectID(), "");
         EXPECT_FALSE(s.voiceError());
       }},
      {"project list", [&](OrbSession& s) { s.setProject(garden_); }, "/project",
       [&](OrbSession& s) {
         EXPECT_FALSE(s.project());
         EXPECT_EQ(s.voiceError(), "Projects: Home, Garden Plans. Type /project and a name.");
       }},
      {"project by the start of its name", {}, "/project gar",
       [&](OrbSession& s) {
         EXPECT_EQ(s.project(), garden_);
         EXPECT_EQ(kit_->settings.activeProjectID(), garden_.id);
         EXPECT_EQ(s.assistant(), writer_);
       }},
      {"unknown project", {}, "/project Moon base",
       [&](OrbSession& s) {
         EXPECT_FALSE(s.project());
         EXPECT_EQ(s.voiceError(), "No project called \u201CMoon base\u201D. Make one in Settings → Projects.");
       }},
      {"assistant with text", {}, "@cafe-writer Draft a toast",
       [&](OrbSession& s) {
         EXPECT_EQ(s.assistant(), writer_);
         ASSERT_EQ(s.turns().size(), 1u);
         EXPECT_EQ(s.turns()[0].prompt, "Draft a toast");
         EXPECT_EQ(s.turns()[0].assistant, "Café Writer");
         EXPECT_EQ(backend_->requestCount(), 1u);
       }},
      {"assistant alone", {}, "@cafe",
       [&](OrbSession& s) {
         EXPECT_EQ(s.assistant(), writer_);
         EXPECT_TRUE(s.turns().empty());
       }},
      {"back to Velmo", [&](OrbSession& s) { s.setAssistant(writer_); }, "@velmo",
       [&](OrbSession& s) { EXPECT_FALSE(s.assistant()); }},
      {"an unknown command is a question", {}, "/xyz what is this?",
       [&](OrbSession& s) {
         ASSERT_EQ(s.turns().size(), 1u);
         EXPECT_EQ(s.turns()[0].prompt, "/xyz what is this?");
         EXPECT_EQ(s.turns()[0].response, "An answer");
       }},
      {"remember without text", {}, "/remember",
       [&](OrbSession& s) {
         EXPECT_EQ(s.voiceError(), "Type what to remember after /remember.");
         EXPECT_TRUE(s.turns().empty());
       }},
      {"compare without a question", {}, "/compare",
       [&](OrbSession& s) { EXPECT_EQ(s.voiceError(), "Type a question after /compare."); }},
      {"canvas before an answer", {}, "/canvas",
       [&](OrbSession& s) { EXPECT_EQ(s.voiceError(), "There's no answer to open yet."); }},
      {"canvas with an answer", answerOnce, "/canvas",
       [&](OrbSession&) { EXPECT_EQ(kit_->canvasTexts, std::vector<std::string>{"The earlier answer"}); }},
      {"text action without text or selection", {}, "/improve",
       [&](OrbSession& s) { EXPECT_EQ(s.voiceError(), "Type the text after /improve, or select some first."); }},
      {"text action on typed text", {}, "/improve this sentense",
       [&](OrbSession& s) {
         ASSERT_EQ(s.turns().size(), 1u);
         EXPECT_EQ(s.turns()[0].prompt, "Improve");
       }},
      {"history", {}, "/history", [&](OrbSession& s) { EXPECT_TRUE(s.showingHistory()); }},
      {"search", {}, "/search", [&](OrbSession&) { EXPECT_EQ(kit_->searchPanelShown, 1); }},
      {"talk fails honestly without a recorder", {}, "/talk",
       [&](OrbSession& s) {
         EXPECT_TRUE(waitUntil([&] { return s.voiceError().has_value(); }));
         EXPECT_EQ(s.voiceError(), "Couldn't start recording.");
         EXPECT_FALSE(s.isConversing()) << "a conversation that cannot listen ends";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    finished_ = 0;
    auto session = makeSession();
    if (c.before) c.before(*session);
    submit(*session, c.draft);
    EXPECT_TRUE(session->draft().empty());
    c.check(*session);
  }
}

TEST_F(OrbCommandsTest, BlankDraftsAndDraftsDuringARunStay) {
  ScriptedBackend::Script held = ScriptedBackend::answer({"slow"});
  held.holdBefore = 0;
  auto backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{held});
  kit_->backend = backend;
  auto session = makeSession();
  session->setDraft("  \n ");
  session->submitDraft();
  EXPECT_EQ(session->draft(), "  \n ");
  EXPECT_TRUE(session->turns().empty());

  session->setDraft("First");
  session->submitDraft();
  ASSERT_TRUE(session->isRunning());
  session->setDraft("Second");
  session->submitDraft();
  EXPECT_EQ(session->draft(), "Second");
  EXPECT_EQ(session->turns().size(), 1u);
  session->stop();
  backend->release();
}

TEST_F(OrbCommandsTest, TheSlashListIsBuiltOnceWithBuiltInsFirst) {
  kit_->settings.setMemoryEnabled(false);
  kit_->settings.setToolsEnabled(true);
  SelectionAction note{"E0000000-0000-4000-8000-000000000001", "Note", "n", "{{selection}}",
                       SelectionAction::Output::show};
  SelectionAction shorten{"E0000000-0000-4000-8000-000000000002", "Shorten!", "s", "{{selection}}",
                          SelectionAction::Output::show};
  SelectionAction shortenAgain{"E0000000-0000-4000-8000-000000000003", "Shorten", "s", "{{selection}}",
                               SelectionAction::Output::show};
  kit_->settings.setActions({note, shorten, shortenAgain});
  kit_->skills = {Skill{"Shorten", "Skill of the same name.", "/s/shorten/SKILL.md", Skill::Source::velmo},
                  Skill{"Trip Planner", "Plans trips.", "/s/trip/SKILL.md", Skill::Source::agents}};
  auto session = makeSession();
  std::vector<std::string> names;
  for (const auto& command : session->slashCommands()) names.push_back(command.name);
  EXPECT_EQ(names, (std::vector<std::string>{"new", "history", "search", "compare", "project", "canvas", "talk",
                                             "note", "shorten", "trip-planner"}));
  EXPECT_EQ(session->slashCommands()[8].kind, SlashCommand::Kind::action(shorten.id));

  // Settings changed while the orb is open do not reach the list.
  kit_->settings.setMemoryEnabled(true);
  EXPECT_EQ(session->slashCommands().size(), names.size());

  // A skill command asks the model to read and follow the skill.
  submit(*session, "/trip Lisbon in May");
  ASSERT_EQ(session->turns().size(), 1u);
  EXPECT_EQ(session->turns()[0].prompt, "/trip-planner Lisbon in May");
  const auto requests = backend_->requests();
  const auto* user = requests.at(0).state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->text,
            "Use the skill \u201CTrip Planner\u201D for this: read /s/trip/SKILL.md first, then follow it.\n\nLisbon in "
            "May");

  // The "@" list follows the settings.
  const auto assistants = session->assistantCommands();
  ASSERT_EQ(assistants.size(), 2u);
  EXPECT_EQ(assistants[0].name, "cafe-writer");
  EXPECT_EQ(assistants[0].detail, "You write.");
  EXPECT_EQ(assistants[1].name, "velmo");

  // Without tools, or with the on-device model, no skills are listed.
  kit_->settings.setProvider(Provider::appleIntelligence);
  auto apple = makeSession();
  for (const auto& command : apple->slashCommands()) EXPECT_NE(command.kind.kase, SlashCommand::Kind::Case::skill);
}

}  // namespace

}  // namespace velmo
