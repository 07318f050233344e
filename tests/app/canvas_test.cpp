// The canvas: its text rules, revisions against the replay server, undo,
// stop, insert and save, and the window rendered offscreen.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "app/canvas/canvas_controller.h"
#include "app/canvas/canvas_model.h"
#include "app/canvas/canvas_view.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "core/file_io.h"
#include "core/json.h"
#include "ordinary_user.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using test::Reply;
using test::ReplayServer;
using Sound = SoundDesign::Sound;

// A Responses event stream that writes the pieces one event each.
std::string answerStream(const std::vector<std::string>& pieces) { return Reply::responsesAnswer(pieces).body; }

// The same, the last pieces held back until `hold` has passed.
Reply slowStream(const std::vector<std::string>& pieces, std::size_t heldFrom, std::chrono::milliseconds hold) {
  Reply reply = Reply::eventStream(answerStream(pieces));
  reply.delayBefore[heldFrom + 1] = hold;  // +1: the created event comes first
  return reply;
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

const std::string kLetter =
    "Dear team,\n\nI wanted to let you all know that, after some back and forth with the venue, our weekly meeting "
    "will move from Thursday to Friday, starting next week.\n\nBest,\nSam";

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = testing::testHome() + "/canvas-" + info->name() + ".json";
    fs::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setProvider(Provider::openAI);
    settings->setOpenAIModel("gpt-test");
    settings->setWorkingDirectory("~/Documents");
  }

  CanvasServices services() {
    CanvasServices s;
    s.settings = settings.get();
    s.providerSetup = [this](Provider) {
      ProviderSetup setup;
      if (hasKey) setup.openAIKey = "sk-test";
      setup.openAIKeyLocked = keyringLocked;
      setup.openAIBaseURL = server.baseURL() + "/v1";
      return setup;
    };
    s.isReady = [](Provider provider, const ProviderSetup& setup) { return ProviderAccess::isReady(provider, setup); };
    s.backend = [this](Provider provider, const ProviderSetup& setup, std::stop_token stop) {
      {
        std::unique_lock lock(gateMutex);
        gate.wait(lock, stop, [this] { return !gateClosed; });
      }
      ++backendsMade;
      return ProviderAccess::backend(provider, setup, stop);
    };
    s.playCue = [this](Sound sound) { cues.push_back(sound); };
    s.copyToClipboard = [this](const std::string& text) { clipboard = text; };
    s.insertText = [this](std::string text, CapturedContext context, std::function<void(TextInserter::Outcome)> done) {
      inserted.push_back({text, context.appName.value_or("")});
      done(insertWorks ? TextInserter::Outcome::pasted : TextInserter::Outcome::notFront);
    };
    s.showToast = [this](const std::string& text, const std::string&, double) { toasts.push_back(text); };
    s.chooseSaveFile = [this](const std::string& proposed, std::function<void(std::optional<std::string>)> done) {
      proposedNames.push_back(proposed);
      done(saveAnswer);
    };
    return s;
  }

  // Starts a revision and waits until it has settled.
  static bool reviseAndSettle(CanvasModel& model, const std::string& request) {
    bool settled = false;
    auto connection = QObject::connect(&model, &CanvasModel::revisionSettled, [&] { settled = true; });
    model.setRequest(request);
    model.revise();
    const bool ok = QTest::qWaitFor([&] { return settled; }, 20000);
    QObject::disconnect(connection);
    return ok;
  }

  void closeGate() {
    std::lock_guard lock(gateMutex);
    gateClosed = true;
  }
  void openGate() {
    {
      std::lock_guard lock(gateMutex);
      gateClosed = false;
    }
    gate.notify_all();
  }

  ReplayServer server;
  std::unique_ptr<AppSettings> settings;
  bool hasKey = true;
  bool keyringLocked = false;
  std::vector<Sound> cues;
  std::optional<std::string> clipboard;
  struct Inserted {
    std::string text;
    std::string app;
  };
  std::vector<Inserted> inserted;
  bool insertWorks = true;
  std::vector<std::string> toasts;
  std::vector<std::string> proposedNames;
  std::optional<std::string> saveAnswer;
  std::mutex gateMutex;
  std::condition_variable_any gate;
  bool gateClosed = false;
  std::atomic<int> backendsMade{0};
};

// --- Text rules -------------------------------------------------------------------------

TEST(CanvasText, UnfencedDropsTheFencesOfAWholeFencedAnswerOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"```swift\nlet a = 1\nprint(a)\n```", "let a = 1\nprint(a)"},
      {"  \n```\n  indented\n```\n\n", "  indented"},
      {"```python\n\n\nx = 1\n\n```", "x = 1"},
      // Not one fenced block: as it is, untrimmed.
      {"Text before\n```\ncode\n```", "Text before\n```\ncode\n```"},
      {"```a\n1\n```\nand\n```b\n2\n```", "```a\n1\n```\nand\n```b\n2\n```"},
      {"```no newline```", "```no newline```"},
      {"  plain prose  ", "  plain prose  "},
      {"```", "```"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CanvasModel::unfenced(c.input), c.expected) << c.input;
}

TEST(CanvasText, CodeIsMoreThanHalfOfTheFirstFortyLinesLookingLikeCode) {
  struct Case {
    std::string text;
    bool code;
  };
  std::string longProse;
  for (int i = 0; i < 40; ++i) longProse += "A sentence of prose.\n";
  const std::vector<Case> cases = {
      {"func a() {\n    return 1\n}\n", true},
      {"import os\ndef main():\n    print(os.getcwd())\n", true},
      {"let a = 1;\nlet b = 2;\nprint(a + b)", true},
      {"\tindented\n\tindented\nplain\n", true},
      // Exactly half is not code.
      {"x = 1;\ny = 2;\nplain\nplain\n", false},
      {"One line;\nTwo lines;", false},
      {"Dear team,\n\nThe meeting moves.\n\nBest,\nSam", false},
      // Blank lines don't count at all.
      {"a;\n\n\n\nb;\n\nplain", true},
      // Only the first forty lines are read.
      {longProse + "x;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;"
                   "\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\nx;\n",
       false},
      {"a;\r\nb;\r\nc\r\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CanvasModel::looksLikeCode(c.text), c.code) << c.text;
}

TEST(CanvasText, WordsAreRunsBetweenAnyWhiteSpace) {
  struct Case {
    std::string text;
    int words;
  };
  const std::vector<Case> cases = {
      {"", 0},           {"   \n\t ", 0},        {"one", 1},          {"one two", 2},
      {"one\ntwo\r\nthree", 3}, {"  leading and trailing  ", 3}, {"über schön — ja", 4}, {"a\u00a0b", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CanvasModel::countWords(c.text), c.words) << c.text;
}

// --- Revisions ----------------------------------------------------------------------------

TEST_F(CanvasTest, ARevisionStreamsFromTheModelAndUndoWalksBack) {
  server.route("POST", "/v1/responses",
               std::vector<Reply>{Reply::eventStream(answerStream({"Hi team, our meeting ", "moves to Friday.\n\nSam"})),
                                  Reply::eventStream(answerStream({"```markdown\n", "Meeting: Friday.\n", "```"}))});
  CanvasModel model(services());
  model.load(kLetter, std::nullopt);
  std::vector<std::string> seen;
  QObject::connect(&model, &CanvasModel::textChanged, [&] { seen.push_back(model.text()); });

  ASSERT_TRUE(reviseAndSettle(model, "  shorter, friendlier \n"));
  EXPECT_EQ(model.text(), "Hi team, our meeting moves to Friday.\n\nSam");
  EXPECT_EQ(model.versions(), std::vector<std::string>{kLetter});
  EXPECT_EQ(model.request(), "");
  EXPECT_FALSE(model.isRevising());
  EXPECT_FALSE(model.error());
  EXPECT_EQ(cues, std::vector<Sound>{Sound::done});
  // The document was replaced as the answer streamed in.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Hi team, our meeting ");

  ASSERT_EQ(server.requestCount(), 1u);
  const JSON body = JSON::parse(server.requests()[0].body);
  EXPECT_EQ(body["model"], JSON("gpt-test"));
  EXPECT_EQ(body["instructions"], JSON(std::string(CanvasModel::instructions)));
  EXPECT_TRUE(body["tools"].isNull()) << body.encodedOrThrow();
  EXPECT_TRUE(body["reasoning"].isNull());
  const std::string input = body["input"].encodedOrThrow();
  const std::string expected =
      JSON("<document>\n" + kLetter + "\n</document>\n\nRequest: shorter, friendlier").encodedOrThrow();
  EXPECT_NE(input.find(expected), std::string::npos) << input;

  // A second revision; its fenced answer loses its fences at the end.
  ASSERT_TRUE(reviseAndSettle(model, "as a note"));
  EXPECT_EQ(model.text(), "Meeting: Friday.");
  EXPECT_EQ(model.versions().size(), 2u);
  EXPECT_TRUE(JSON::parse(server.requests()[1].body)["input"].encodedOrThrow().find("our meeting moves") !=
              std::string::npos);

  model.undoRevision();
  EXPECT_EQ(model.text(), "Hi team, our meeting moves to Friday.\n\nSam");
  model.undoRevision();
  EXPECT_EQ(model.text(), kLetter);
  EXPECT_TRUE(model.versions().empty());
  model.undoRevision();  // nothing left: nothing happens
  EXPECT_EQ(model.text(), kLetter);
}

TEST_F(CanvasTest, AnAnswerOfBlanksChangesNothingAndSaysSo) {
  server.route("POST", "/v1/responses", Reply::eventStream(answerStream({"  \n", "\t "})));
  CanvasModel model(services());
  model.load(kLetter, std::nullopt);
  ASSERT_TRUE(reviseAndSettle(model, "shorter"));
  EXPECT_EQ(model.text(), kLetter);
  EXPECT_TRUE(model.versions().empty());
  EXPECT_EQ(model.error(), std::optional<std::string>(std::string(CanvasModel::emptyAnswerError)));
  EXPECT_EQ(model.request(), "shorter");
  EXPECT_FALSE(model.isRevising());
  EXPECT_TRUE(cues.empty());

  // No text at all is the same.
  server.route("POST", "/v1/responses", Reply::eventStream(answerStream({})));
  ASSERT_TRUE(reviseAndSettle(model, "shorter"));
  EXPECT_EQ(model.text(), kLetter);
  EXPECT_TRUE(model.error());
}

TEST_F(CanvasTest, AFailureMidwayRestoresTheDocumentAndKeepsTheRequest) {
  Reply cut = Reply::eventStream(answerStream({"Half of a new ", "version that never ends"}));
  cut.cutAfter = cut.body.find("version that never") - 60;
  server.route("POST", "/v1/responses", cut);
  CanvasModel model(services());
  model.load(kLetter, std::nullopt);
  bool replaced = false;
  QObject::connect(&model, &CanvasModel::textChanged, [&] { replaced = replaced || model.text() != kLetter; });
  ASSERT_TRUE(reviseAndSettle(model, "rewrite it"));
  EXPECT_TRUE(replaced) << "part of the new version was shown";
  EXPECT_EQ(model.text(), kLetter);
  EXPECT_TRUE(model.versions().empty());
  ASSERT_TRUE(model.error());
  EXPECT_FALSE(model.error()->empty());
  EXPECT_EQ(model.request(), "rewrite it");

  // The model service's own error is shown as it says it.
  server.route("POST", "/v1/responses", Reply::json(R"({"error":{"message":"The model is overloaded."}})", 503));
  ASSERT_TRUE(reviseAndSettle(model, "rewrite it"));
  ASSERT_TRUE(model.error());
  EXPECT_NE(model.error()->find("The model is overloaded."), std::string::npos) << *model.error();
  EXPECT_EQ(model.text(), kLetter);
}

TEST_F(CanvasTest, WithoutAReadyProviderNothingIsSent) {
  hasKey = false;
  unsetenv("OPENAI_API_KEY");
  CanvasModel model(services());
  model.load(kLetter, std::nullopt);
  model.setRequest("shorter");
  model.revise();
  EXPECT_FALSE(model.isRevising());
  EXPECT_EQ(model.error(), std::optional<std::string>(ProviderAccess::Failure::missingKey(Provider::openAI).what()));
  EXPECT_EQ(model.request(), "shorter");
  // A key kept in a locked keyring is no missing key.
  keyringLocked = true;
  model.revise();
  EXPECT_EQ(model.error(),
            "Your OpenAI API key is in the keyring, which is locked. Unlock it, then try again.");
  QTest::qWait(50);
  EXPECT_EQ(server.requestCount(), 0u);

  // A request of blanks starts nothing either.
  hasKey = true;
  model.setRequest("   \n");
  model.revise();
  EXPECT_FALSE(model.isRevising());
}

TEST_F(CanvasTest, StopBeforeAnyTextLeavesTheDocumentAndStopAfterSomeRestoresIt) {
  server.route("POST", "/v1/responses", slowStream({"New ", "text"}, 0, std::chrono::milliseconds(3000)));
  CanvasModel model(services());
  model.load(kLetter, std::nullopt);
  model.setRequest("shorter");
  model.revise();
  ASSERT_TRUE(model.isRevising());
  model.stop();
  EXPECT_FALSE(model.isRevising());
  EXPECT_EQ(model.text(), kLetter);
  EXPECT_TRUE(model.versions().empty());
  EXPECT_FALSE(model.error());

  server.route("POST", "/v1/responses", slowStream({"New ", "text"}, 1, std::chrono::milliseconds(3000)));
  model.revise();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.text() == "New "; }, 10000));
  EXPECT_EQ(model.versions().size(), 1u);
  model.stop();
  EXPECT_EQ(model.text(), kLetter);
  EXPECT_TRUE(model.versions().empty());
  EXPECT_EQ(model.request(), "shorter");
  // Whatever the stopped revisions still send is dropped.
  QTest::qWait(200);
  EXPECT_EQ(model.text(), kLetter);
  EXPECT_FALSE(model.error());
}

TEST_F(CanvasTest, StoppingARevisionWhoseBackendIsNotReadyKeepsTheLastRevision) {
  server.route("POST", "/v1/responses", Reply::eventStream(answerStream({"Version one"})));
  CanvasModel model(services());
  model.load(kLetter, std::nullopt);
  ASSERT_TRUE(reviseAndSettle(model, "first"));
  ASSERT_EQ(model.text(), "Version one");
  // The next backend takes its time; the user stops before it is there.
  closeGate();
  model.setRequest("second");
  model.revise();
  model.stop();
  EXPECT_EQ(model.text(), "Version one");
  EXPECT_EQ(model.versions(), std::vector<std::string>{kLetter});
  openGate();
  QTest::qWait(100);
  EXPECT_EQ(model.text(), "Version one");
  EXPECT_EQ(model.versions(), std::vector<std::string>{kLetter});
}

TEST_F(CanvasTest, LoadingDuringARevisionDropsWhatTheOldRevisionStillSends) {
  server.route("POST", "/v1/responses", slowStream({"Old ", "revision"}, 1, std::chrono::milliseconds(1500)));
  CanvasModel model(services());
  model.load(kLetter, std::nullopt);
  bool settled = false;
  QObject::connect(&model, &CanvasModel::revisionSettled, [&] { settled = true; });
  model.setRequest("shorter");
  model.revise();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.text() == "Old "; }, 10000));
  model.load("```\nA new answer\n```", std::nullopt);
  EXPECT_EQ(model.text(), "A new answer");
  EXPECT_FALSE(model.isRevising());
  EXPECT_TRUE(model.versions().empty());
  EXPECT_EQ(model.request(), "shorter") << "the request field keeps what it held";
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
  EXPECT_EQ(model.text(), "A new answer");
  EXPECT_TRUE(cues.empty());
}

// --- Copy, insert and save ------------------------------------------------------------------

TEST_F(CanvasTest, InsertTypesIntoTheAppAndSaysSoWhenItCannot) {
  CanvasModel model(services());
  model.load("The document", std::nullopt);
  model.insert();  // no app: a copy
  EXPECT_EQ(clipboard, std::optional<std::string>("The document"));
  EXPECT_EQ(cues, std::vector<Sound>{Sound::copy});
  EXPECT_TRUE(inserted.empty());

  CapturedContext context;
  context.appName = "Notes";
  context.selectedText = "selected words";
  model.load("The document", context);
  model.insert();
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].text, "The document");
  EXPECT_EQ(inserted[0].app, "Notes");
  EXPECT_TRUE(toasts.empty());

  insertWorks = false;
  model.insert();
  EXPECT_EQ(toasts, std::vector<std::string>{"Couldn't go back to Notes. The answer is on the clipboard."});
}

TEST_F(CanvasTest, SaveProposesANameByKindAndWritesWhereTheUserChose) {
  CanvasModel model(services());
  const std::string folder = testing::testHome() + "/canvas-saves";
  fs::remove_all(folder);
  fs::create_directories(folder);

  model.load("Plain words here.", std::nullopt);
  saveAnswer = folder + "/notes.md";
  model.save();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(folder + "/notes.md"); }, 10000));
  EXPECT_EQ(file_io::readFile(folder + "/notes.md"), "Plain words here.");

  model.load("```\nint main() {\n  return 0;\n}\n```", std::nullopt);
  saveAnswer.reset();  // cancelled
  model.save();
  EXPECT_EQ(proposedNames, (std::vector<std::string>{"Untitled.md", "Untitled.txt"}));
  EXPECT_FALSE(model.error());

  saveAnswer = folder + "/missing folder/code.txt";
  model.save();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.error().has_value(); }, 10000));
  EXPECT_FALSE(fs::exists(folder + "/missing folder"));
}

// Save onto a file marked read-only, after the dialog's "replace?": kept as
// it was (also through a link), and the canvas says why, as the file tools
// do; a file its owner may write is replaced and keeps its mode.
TEST_F(CanvasTest, SaveKeepsAReadOnlyFileAndSaysSo) {
  const test::OrdinaryUserFiles ordinaryUser;
  CanvasModel model(services());
  const std::string folder = testing::testHome() + "/canvas-read-only";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto mode = [&](const std::string& name) { return fs::status(folder + "/" + name).permissions(); };
  struct Case {
    std::string name;  // as the dialog gives it
    std::string file;  // what it leads to
    fs::perms perms;
  };
  const std::vector<Case> cases = {{"notes.md", "notes.md", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
                                   {"mine.md", "mine.md", fs::perms::owner_read},
                                   {"link.md", "notes.md", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read}};
  for (const Case& c : cases) {
    if (!fs::exists(folder + "/" + c.file)) {
      std::ofstream(folder + "/" + c.file) << "kept words";
      fs::permissions(folder + "/" + c.file, c.perms);
    }
  }
  fs::create_symlink("notes.md", folder + "/link.md");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model.load("New words.", std::nullopt);  // and no error
    saveAnswer = folder + "/" + c.name;
    model.save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.error().has_value(); }, 10000));
    EXPECT_EQ(*model.error(), folder + "/" + c.name + " is read-only; Velmo won't change it.");
    EXPECT_EQ(file_io::readFile(folder + "/" + c.file), "kept words");
    EXPECT_EQ(mode(c.file), c.perms);
  }
  EXPECT_TRUE(fs::is_symlink(folder + "/link.md"));

  std::ofstream(folder + "/open.md") << "old words";
  fs::permissions(folder + "/open.md", fs::perms::owner_read | fs::perms::owner_write);
  model.load("New words.", std::nullopt);
  saveAnswer = folder + "/open.md";
  model.save();
  ASSERT_TRUE(QTest::qWaitFor([&] { return file_io::readFile(folder + "/open.md") == "New words."; }, 10000));
  EXPECT_FALSE(model.error());
  EXPECT_EQ(mode("open.md"), fs::perms::owner_read | fs::perms::owner_write);
}

// --- The window ---------------------------------------------------------------------------------

TEST_F(CanvasTest, TheViewFollowsTheModel) {
  CanvasModel model(services());
  CanvasView view(model, *settings);
  view.resize(720, 620);
  view.show();
  EXPECT_EQ(view.wordCountLabel()->text(), QStringLiteral("0 words"));
  EXPECT_TRUE(view.undoKey()->isHidden());
  EXPECT_TRUE(view.insertKey()->isHidden());
  EXPECT_FALSE(view.sendKey()->isEnabled());

  CapturedContext context;
  context.appName = "Text Editor";
  model.load("one two\nthree", context);
  EXPECT_EQ(view.editor()->toPlainText(), QStringLiteral("one two\nthree"));
  EXPECT_EQ(view.wordCountLabel()->text(), QStringLiteral("3 words"));
  EXPECT_FALSE(view.insertKey()->isHidden());
  EXPECT_EQ(view.insertKey()->text(), QStringLiteral("Insert in Text Editor"));
  EXPECT_TRUE(view.insertKey()->isProminent());
  EXPECT_EQ(view.insertKey()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
  EXPECT_EQ(view.editor()->font().pixelSize(), 15);

  // Typing in the editor is the document.
  view.editor()->setPlainText(QStringLiteral("func a() {\n    b();\n}"));
  EXPECT_EQ(model.text(), "func a() {\n    b();\n}");
  EXPECT_TRUE(model.isCode());
  EXPECT_EQ(view.editor()->font().pixelSize(), 13);
  EXPECT_EQ(view.editor()->font().family(), Fonts::monospacedFamily());

  // Blanks make the send key active, though revising them does nothing.
  QTest::keyClicks(view.requestField(), QStringLiteral("   "));
  EXPECT_EQ(model.request(), "   ");
  EXPECT_TRUE(view.sendKey()->isEnabled());
  QTest::keyClick(view.requestField(), Qt::Key_Return);
  EXPECT_FALSE(model.isRevising());
}

// A key in a long document costs nothing of its length: the model reads the
// text from the editor only when the text itself is needed, and takes the
// editor's word count and reading as code meanwhile.
TEST_F(CanvasTest, TypedTextIsReadOnlyWhenTheTextIsNeeded) {
  CanvasModel model(services());
  CapturedContext context;
  context.appName = "Text Editor";
  model.load("", context);
  int reads = 0;
  std::string typed = "func a() {\n    b();\n}";
  const auto read = [&] {
    ++reads;
    return typed;
  };
  int changes = 0;
  QObject::connect(&model, &CanvasModel::textChanged, [&] { ++changes; });
  for (int key = 0; key < 50; ++key) model.setTypedText(read, 4, true);
  EXPECT_EQ(changes, 50);
  EXPECT_EQ(model.wordCount(), 4);
  EXPECT_TRUE(model.isCode());
  model.setRequest("shorter");
  EXPECT_EQ(reads, 0);

  // Each use of the text reads it once, and what was read is kept.
  struct Use {
    const char* name;
    std::function<std::string()> use;
  };
  const std::vector<Use> uses = {
      {"text", [&] { return model.text(); }},
      {"copy",
       [&] {
         model.copy();
         return clipboard.value_or("");
       }},
      {"insert",
       [&] {
         model.insert();
         return inserted.empty() ? std::string() : inserted.back().text;
       }},
  };
  for (const Use& use : uses) {
    SCOPED_TRACE(use.name);
    typed += " x";
    model.setTypedText(read, 5, true);
    reads = 0;
    EXPECT_EQ(use.use(), typed);
    EXPECT_EQ(model.text(), typed);
    EXPECT_EQ(reads, 1);
  }

  // Text the model is given again is its own, counted from the text.
  model.load("one two three", std::nullopt);
  EXPECT_EQ(model.wordCount(), 3);
  EXPECT_FALSE(model.isCode());
  EXPECT_EQ(model.text(), "one two three");
}

// What the header and the font say of the text stays right through every
// kind of edit in the editor, though only what an edit changed is read
// again: the word count and whether the text reads as code (decided by its
// first forty lines alone) match those of the whole text after each edit.
TEST_F(CanvasTest, WordsAndCodeFollowEveryKindOfEdit) {
  std::string prose40;
  for (int i = 0; i < 40; ++i) prose40 += "A sentence of prose.\n";
  std::string code45;
  for (int i = 0; i < 45; ++i) code45 += "call(" + std::to_string(i) + ");\n";
  const auto at = [](QPlainTextEdit* e, int from, int to = -1) {
    QTextCursor c = e->textCursor();
    c.setPosition(from);
    if (to >= 0) c.setPosition(to, QTextCursor::KeepAnchor);
    e->setTextCursor(c);
  };
  struct Case {
    const char* name;
    std::string start;
    std::function<void(QPlainTextEdit*)> edit;
  };
  const std::vector<Case> cases = {
      {"words typed at the end", "one two", [](QPlainTextEdit* e) { QTest::keyClicks(e, QStringLiteral(" three  four")); }},
      {"a new line splitting a word", "one twothree",
       [&](QPlainTextEdit* e) {
         at(e, 7);
         QTest::keyClick(e, Qt::Key_Return);
       }},
      {"a backspace joining two lines into one word", "one two\nthree",
       [&](QPlainTextEdit* e) {
         at(e, 8);
         QTest::keyClick(e, Qt::Key_Backspace);
       }},
      {"a selection across lines taken out", "one two\nthree four\nfive six\nseven",
       [&](QPlainTextEdit* e) {
         at(e, 5, 23);
         QTest::keyClick(e, Qt::Key_Delete);
       }},
      {"lines pasted in a word", "one two",
       [&](QPlainTextEdit* e) {
         at(e, 2);
         e->insertPlainText(QStringLiteral("a b\nc d\n\ne "));
       }},
      {"an edit undone and redone", "one two",
       [&](QPlainTextEdit* e) {
         at(e, 3, 4);
         QTest::keyClicks(e, QStringLiteral("x"));
         e->undo();
         e->redo();
         e->undo();
       }},
      {"no-break spaces, emoji and a line separator", "one",
       [](QPlainTextEdit* e) { e->insertPlainText(QString::fromUtf8("\u00a0two \U0001F600three\u2028four")); }},
      {"everything replaced", "one two\nthree",
       [](QPlainTextEdit* e) { e->setPlainText(QStringLiteral("a\nb c\n\nd")); }},
      {"everything taken out", "one two\nthree",
       [](QPlainTextEdit* e) {
         e->selectAll();
         QTest::keyClick(e, Qt::Key_Delete);
       }},
      {"code typed over prose", "plain\nplain\nplain",
       [&](QPlainTextEdit* e) {
         at(e, 0, 17);
         e->insertPlainText(QStringLiteral("a();\nb();\nc();"));
       }},
      {"a fence typed at the start", "plain words",
       [&](QPlainTextEdit* e) {
         at(e, 0);
         QTest::keyClicks(e, QStringLiteral("```"));
       }},
      {"code beyond the first forty lines brought into them", prose40 + code45,
       [&](QPlainTextEdit* e) {
         at(e, 0, 30 * 21);
         QTest::keyClick(e, Qt::Key_Delete);
       }},
      {"code pushed out of the first forty lines", code45,
       [&](QPlainTextEdit* e) {
         at(e, 0);
         e->insertPlainText(QString::fromStdString(prose40));
       }},
      {"a blank line among the first forty taken out, code below", prose40 + "\n" + code45,
       [&](QPlainTextEdit* e) {
         at(e, 39 * 21, 40 * 21 + 1);
         QTest::keyClick(e, Qt::Key_Delete);
         at(e, 0, 21);
         QTest::keyClick(e, Qt::Key_Delete);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CanvasModel model(services());
    CanvasView view(model, *settings);
    view.resize(720, 620);
    view.show();
    model.load(c.start, std::nullopt);
    view.editor()->setFocus();
    c.edit(view.editor());
    const std::string text = view.editor()->toPlainText().toStdString();
    const int words = CanvasModel::countWords(text);
    EXPECT_EQ(view.wordCountLabel()->text(), QString::number(words) + QStringLiteral(" words"));
    EXPECT_EQ(model.wordCount(), words);
    const bool code = CanvasModel::readsAsCode(text);
    EXPECT_EQ(model.isCode(), code);
    EXPECT_EQ(view.editor()->font().pixelSize(), code ? 13 : 15);
    EXPECT_EQ(model.text(), text);
  }
}

// Each new text the model puts in the editor shows whole, whatever it shares
// with the text before it (an emoji differing only in its second half, a
// changed accent, one text inside the other), and undoing it brings back the
// text before it.
TEST_F(CanvasTest, TheEditorShowsEachNewTextWholeAndUndoBringsBackTheOld) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"emoji sharing a first half", "Mood: \U0001F600 today", "Mood: \U0001F601 today"},
      {"emoji to text", "\U0001F600\U0001F600", "\U0001F600:)\U0001F600"},
      {"a changed accent", "cafe\u0301 noir", "cafe\u0300 noir"},
      {"grown at both ends", "middle", "a middle b"},
      {"shrunk to its middle", "a middle b", "middle"},
      {"a repeated letter taken out", "aaaa", "aaa"},
      {"emptied", "something", ""},
      {"all new, several lines", "one\ntwo", "three\n\nfour\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CanvasModel model(services());
    CanvasView view(model, *settings);
    model.load("first", std::nullopt);
    model.load(c.before, std::nullopt);
    model.load(c.after, std::nullopt);
    EXPECT_EQ(view.editor()->toPlainText().toStdString(), c.after);
    EXPECT_EQ(model.text(), c.after);
    view.editor()->undo();
    EXPECT_EQ(view.editor()->toPlainText().toStdString(), c.before);
    EXPECT_EQ(model.text(), c.before);
    view.editor()->redo();
    EXPECT_EQ(model.text(), c.after);
  }
}

TEST_F(CanvasTest, RendersTheWindowLightAndDark) {
  server.route("POST", "/v1/responses", Reply::eventStream(answerStream({"Hi team,\n\nOur weekly meeting moves to "
                                                                          "Friday, starting next week.\n\nSam"})));
  for (const bool dark : {false, true}) {
    CanvasModel model(services());
    CapturedContext context;
    context.appName = "Mail";
    model.load(kLetter, context);
    ASSERT_TRUE(reviseAndSettle(model, "shorter"));
    model.setRequest("friendlier, and add a greeting");
    QWidget window;
    Theme::setAppearance(&window, dark ? Appearance::dark : Appearance::light);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new CanvasView(model, *settings, &window);
    layout->addWidget(view);
    window.resize(720, 620);
    window.show();
    QCoreApplication::processEvents();
    QImage image = window.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(dark ? "canvas-dark.png" : "canvas-light.png")));
    EXPECT_FALSE(view->undoKey()->isHidden());
    EXPECT_EQ(image.pixel(5, 300), Theme::paper.resolved(dark ? Appearance::dark : Appearance::light).rgb());

    // With code, an error, and no app to insert into.
    model.load("```cpp\n#include <cstdio>\n\nint main() {\n    std::puts(\"hi\");\n    return 0;\n}\n```", std::nullopt);
    hasKey = false;
    model.setRequest("add tests");
    model.revise();
    hasKey = true;
    ASSERT_TRUE(model.error());
    QCoreApplication::processEvents();
    EXPECT_EQ(view->errorText(), QString::fromStdString(*model.error()));
    image = window.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(dark ? "canvas-code-dark.png" : "canvas-code-light.png")));
  }
}

TEST_F(CanvasTest, TheControllerMakesOneWindowAndRemembersItsSize) {
  CanvasController controller(services(), *settings);
  EXPECT_EQ(controller.window(), nullptr);
  EXPECT_EQ(controller.initialSize(), QSize(720, 620));
  controller.open("First", std::nullopt);
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Canvas"));
  EXPECT_EQ(window->size(), QSize(720, 620));
  EXPECT_EQ(window->minimumSize(), QSize(480, 360));
  EXPECT_TRUE(window->isVisible());
  window->resize(800, 500);
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(controller.model().text(), "First") << "closing only hides";

  controller.open("Second", std::nullopt);
  EXPECT_EQ(controller.window(), window);
  EXPECT_EQ(controller.model().text(), "Second");
  ASSERT_TRUE(QTest::qWaitFor([&] { return settings->defaults().array(CanvasController::sizeKey).has_value(); }, 5000));
  // A new run's canvas takes the remembered size.
  CanvasController next(services(), *settings);
  EXPECT_EQ(next.initialSize(), QSize(800, 500));
  settings->defaults().set(CanvasController::sizeKey, DefaultsValue::Array{DefaultsValue(100), DefaultsValue(50)});
  EXPECT_EQ(next.initialSize(), QSize(480, 360));
}

}  // namespace
}  // namespace velmo
