// The canvas under real hands: a revision streams in from the replay server,
// the user types into it, "Undo Revision" (clicked) brings the original back,
// and Ctrl+Z then walks back through the editor's steps: the revision with
// the typing, and before it the original, never a half-streamed text. A
// stopped or failed revision takes its own step back. "Insert in …" held on
// its shortcut inserts once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/canvas/canvas_model.h"
#include "app/canvas/canvas_view.h"
#include "app/foundation/app_settings.h"
#include "app/look/key_button.h"
#include "hand_keys.h"
#include "keyboard_helpers.h"
#include "platform/user_defaults.h"
#include "pointer_helpers.h"
#include "replay_server.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

const std::string kLetter =
    "Dear team,\n\nafter some back and forth with the venue, our weekly meeting will move from Thursday to Friday, "
    "starting next week.\n\nBest,\nSam";
const std::vector<std::string> kShorter = {"Hi team,", " our meeting", " moves", " to Friday", " from next week.",
                                           "\n\nSam"};
const std::string kRevised = "Hi team, our meeting moves to Friday from next week.\n\nSam";

class DesktopCanvas : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string home = std::string(std::getenv("HOME")) + "/canvas-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    settings_ = std::make_unique<AppSettings>(UserDefaults(home + "/defaults.json"), home);
    settings_->setProvider(Provider::openAI);
    settings_->setOpenAIModel("gpt-test");
    CanvasServices s;
    s.settings = settings_.get();
    s.providerSetup = [this](Provider) {
      ProviderSetup setup;
      setup.openAIKey = "sk-test";
      setup.openAIBaseURL = server_.baseURL() + "/v1";
      return setup;
    };
    s.isReady = [](Provider provider, const ProviderSetup& setup) { return ProviderAccess::isReady(provider, setup); };
    s.playCue = [](SoundDesign::Sound) {};
    s.insertText = [this](std::string, CapturedContext, std::function<void(TextInserter::Outcome)> done) {
      ++inserted_;
      done(TextInserter::Outcome::pasted);
    };
    model_ = std::make_unique<CanvasModel>(s);
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QStringLiteral("Canvas Under Test"));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new CanvasView(*model_, *settings_);
    layout->addWidget(view_);
    window_->resize(720, 620);
    model_->load(kLetter, std::nullopt);
    window_->show();
    const auto id = static_cast<Window>(window_->winId());
    ASSERT_TRUE(waitUntil([&] { return findWindow("Canvas Under Test") == id; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return activate(id); }, 30s));
  }
  void TearDown() override {
    window_.reset();
    model_.reset();
  }

  ::testing::AssertionResult click(QWidget* widget) {
    if (auto over = pointAt(widget); !over) return over;
    if (run({"xdotool", "click", "1"}).status != 0) return ::testing::AssertionFailure() << "xdotool failed";
    return ::testing::AssertionSuccess();
  }
  // Asks for a change as the user: a click into the request field, the
  // words, Return; waits until the revision has settled.
  ::testing::AssertionResult revise(const std::string& request) {
    if (auto clicked = click(view_->requestField()); !clicked) return clicked;
    if (!waitUntil([&] { return view_->requestField()->hasFocus(); })) return ::testing::AssertionFailure() << "no focus";
    bool settled = false;
    const auto connection = QObject::connect(model_.get(), &CanvasModel::revisionSettled, [&] { settled = true; });
    run({"xdotool", "type", "--delay", "20", request});
    run({"xdotool", "key", "Return"});
    const bool ok = waitUntil([&] { return settled; }, 20s);
    QObject::disconnect(connection);
    if (!ok) return ::testing::AssertionFailure() << "the revision never settled";
    return keysHandled();
  }
  // Presses Ctrl+Z in the editor; the text it left.
  std::string undo() {
    run({"xdotool", "key", "ctrl+z"});
    EXPECT_TRUE(keysHandled());
    return model_->text();
  }

  test::ReplayServer server_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<CanvasModel> model_;
  std::unique_ptr<QWidget> window_;
  CanvasView* view_ = nullptr;
  int inserted_ = 0;
};

TEST_F(DesktopCanvas, UndoRevisionAndEachRevisionAreStepsCtrlZTakesBack) {
  Reply streamed = Reply::responsesAnswer(kShorter);
  streamed.pieceDelay = 60ms;  // the pieces come over several of the editor's updates
  server_.route("POST", "/v1/responses", streamed);
  ASSERT_TRUE(revise("shorter"));
  ASSERT_EQ(model_->text(), kRevised);

  // A sentence typed into the revision, then "Undo Revision".
  ASSERT_TRUE(click(view_->editor()));
  run({"xdotool", "key", "ctrl+End"});
  run({"xdotool", "type", "--delay", "20", " See you!"});
  ASSERT_TRUE(keysHandled());
  ASSERT_EQ(model_->text(), kRevised + " See you!");
  ASSERT_TRUE(click(view_->undoKey()));
  ASSERT_TRUE(waitUntil([&] { return model_->text() == kLetter; }));
  EXPECT_TRUE(model_->versions().empty());

  // Ctrl+Z: the revision with the sentence is back; further back, the
  // revision came as one step: no half-streamed text, then the original.
  ASSERT_TRUE(click(view_->editor()));
  EXPECT_EQ(undo(), kRevised + " See you!");
  std::string text;
  for (int press = 0; press < 30 && text != kLetter; ++press) {
    text = undo();
    EXPECT_TRUE(text == kLetter || text.starts_with(kRevised)) << text;
  }
  EXPECT_EQ(text, kLetter);
}

TEST_F(DesktopCanvas, AStoppedOrFailedRevisionLeavesNoStep) {
  // Stopped once some text has come.
  Reply stalled = Reply::responsesAnswer(kShorter);
  stalled.stallAfter = stalled.pieces[0].size() + stalled.pieces[1].size() + stalled.pieces[2].size();
  // Failed after some text: the stream is cut.
  Reply cut = Reply::responsesAnswer(kShorter);
  cut.cutAfter = cut.pieces[0].size() + cut.pieces[1].size() + cut.pieces[2].size();
  server_.route("POST", "/v1/responses", std::vector<Reply>{stalled, cut});

  ASSERT_TRUE(click(view_->requestField()));
  run({"xdotool", "type", "--delay", "20", "shorter"});
  run({"xdotool", "key", "Return"});
  ASSERT_TRUE(waitUntil([&] { return model_->text() != kLetter; }, 20s));
  ASSERT_TRUE(click(view_->stopKey()));
  ASSERT_TRUE(waitUntil([&] { return !model_->isRevising() && model_->text() == kLetter; }));

  ASSERT_TRUE(revise("shorter"));
  ASSERT_TRUE(model_->error().has_value());
  ASSERT_EQ(model_->text(), kLetter);

  // Typed, then undone: the typing goes, and nothing of the revisions comes.
  ASSERT_TRUE(click(view_->editor()));
  run({"xdotool", "key", "ctrl+End"});
  run({"xdotool", "type", "--delay", "20", " Thanks."});
  ASSERT_TRUE(keysHandled());
  std::string text;
  for (int press = 0; press < 10; ++press) {
    text = undo();
    EXPECT_TRUE(text.starts_with(kLetter)) << text;
  }
  EXPECT_EQ(text, kLetter);
}

// Tab types a tab into the document, as code needs; Ctrl+Tab and
// Ctrl+Shift+Tab take the keyboard out of it, on to the request field and
// back to the header's keys, pressed at once or as hands press them.
TEST_F(DesktopCanvas, CtrlTabLeavesTheDocumentWhereTabTypes) {
  ASSERT_TRUE(click(view_->editor()));
  ASSERT_TRUE(waitUntil([&] { return view_->editor()->hasFocus(); }));
  run({"xdotool", "key", "ctrl+Home", "Tab"});
  ASSERT_TRUE(waitUntil([&] { return model_->text() == "\t" + kLetter; })) << model_->text();
  struct Row {
    const char* keys;
    bool hands;
    std::function<QWidget*()> lands;
  };
  const Row rows[] = {
      {"ctrl+Tab", false, [&] { return static_cast<QWidget*>(view_->requestField()); }},
      {"ctrl+shift+Tab", true, [&] { return static_cast<QWidget*>(view_->copyKey()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    view_->editor()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return view_->editor()->hasFocus(); }));
    if (row.hands) {
      ASSERT_EQ(pressLikeHands({row.keys}), 0);
    } else {
      ASSERT_EQ(run({"xdotool", "key", row.keys}).status, 0);
    }
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == row.lands(); }))
        << "the keyboard is on " << named(QApplication::focusWidget());
    EXPECT_EQ(model_->text(), "\t" + kLetter);
  }
}

// "Insert in …" held on its shortcut types the document into the app once.
TEST_F(DesktopCanvas, AHeldInsertShortcutInsertsOnce) {
  CapturedContext context;
  context.appName = "Text Editor";
  model_->load(kLetter, context);
  ASSERT_TRUE(waitUntil([&] { return view_->insertKey()->isVisible(); }));
  ASSERT_TRUE(click(view_->editor()));
  KeyPresses presses(Qt::Key_Return);
  ASSERT_EQ(holdKey("Return", "1.5", "ctrl"), 0);
  ASSERT_TRUE(keysHandled());
  EXPECT_GE(presses.count, 10) << "the server did not repeat the key";
  EXPECT_EQ(inserted_, 1);
  EXPECT_EQ(model_->text(), kLetter);
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
