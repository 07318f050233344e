// Snippet expansion with the app's own settings, toast, clipboard and
// completion; the desktop (frontmost app, keys) is kept in memory and the
// model is the replay server as a local server.
#include "app/quick/snippet_expander.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include "app/foundation/app_settings.h"
#include "app/foundation/text_inserter.h"
#include "app/foundation/toast.h"
#include "app/voice/voice_tasks.h"
#include "core/json.h"
#include "platform/key_sender.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::Reply;
using test::ReplayServer;
using Press = RecordingKeySender::Press;

const Press ctrlV{KeySender::keyV, KeySender::maskCommand};

Snippet snippet(std::string id, std::string trigger, std::string text, bool usesAI = false) {
  return Snippet{std::move(id), std::move(trigger), std::move(text), usesAI};
}

// A chat-completions answer streamed as a local server sends it.
std::string answerStream(const std::string& text) {
  const std::string chunk = R"({"id":"gen-1","object":"chat.completion.chunk","created":1760000001,"model":"llama3",)"
                            R"("choices":[{"index":0,"delta":{"role":"assistant","content":)" +
                            JSON(text).encodedOrThrow() + R"(},"finish_reason":"stop"}]})";
  return "data: " + chunk + "\n\ndata: [DONE]\n\n";
}

// What the clipboard held when a key went out.
struct Sent {
  Press press;
  std::optional<std::string> clipboard;
  bool transient;
};

class SnippetExpanderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = std::make_shared<InMemoryWorkspace>();
    keys_ = std::make_shared<RecordingKeySender>();
    previousWorkspace_ = Workspace::use(workspace_);
    previousKeys_ = KeySender::use(keys_);
    keys_->onSend = [this](const Press& press) {
      Pasteboard& board = Pasteboard::general();
      sent_.push_back({press, board.string(), board.isTransient()});
      // The app takes the text on its paste key, as another client would.
      if (appTakesPastes_) QGuiApplication::clipboard()->mimeData()->text();
    };
    savedFetchLimit_ = SnippetExpander::fetchLimit();
    editor_.processIdentifier = 4242;
    editor_.localizedName = "Editor";
    editor_.window = 77;
    workspace_->frontmost = editor_;
    Pasteboard::general().writeString("USER CLIPBOARD");
    Toast::shared().hide();

    AppSettings& settings = AppSettings::shared();
    settings.setSnippets({
        snippet("00000000-0000-0000-0000-000000000001", ";hi", "Hello there"),
        snippet("00000000-0000-0000-0000-000000000002", ";ask", "Answer this: {{clipboard}}", true),
        snippet("00000000-0000-0000-0000-000000000003", ";hi", "the second ;hi"),
    });
    settings.setProvider(Provider::local);
    settings.setLocalServerURL(server_.baseURL() + "/v1");
    settings.setLocalModel("llama3");
  }
  void TearDown() override {
    // Nothing of this test may still be running into the next one.
    EXPECT_TRUE(QTest::qWaitFor([] { return VoiceTasks::running() == 0 && !ClipboardQueue::shared().busy(); },
                                15000));
    Workspace::use(previousWorkspace_);
    KeySender::use(previousKeys_);
    SnippetExpander::fetchLimit() = savedFetchLimit_;
  }

  // Waits until Ctrl+V went out and the clipboard job is over.
  bool pasted() {
    return QTest::qWaitFor([&] { return !sent_.empty() && !ClipboardQueue::shared().busy(); }, 15000);
  }
  // Waits until the completion has answered (or failed) and its answer was
  // handled.
  void settle() {
    ASSERT_TRUE(QTest::qWaitFor([] { return VoiceTasks::running() == 0; }, 15000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([] { return !ClipboardQueue::shared().busy(); }, 15000));
  }

  ReplayServer server_;
  RunningApplication editor_;
  std::shared_ptr<InMemoryWorkspace> workspace_;
  std::shared_ptr<RecordingKeySender> keys_;
  std::shared_ptr<Workspace> previousWorkspace_;
  std::shared_ptr<KeySender> previousKeys_;
  std::vector<Sent> sent_;
  bool appTakesPastes_ = true;
  std::chrono::milliseconds savedFetchLimit_{};
};

TEST(SnippetLookup, TheFirstExactTriggerWins) {
  const std::vector<Snippet> list = {
      snippet("A", ";sig", "first"),
      snippet("B", ";Sig", "upper"),
      snippet("C", ";sig", "second"),
      snippet("D", ";signature", "long"),
  };
  struct Case {
    std::string trigger;
    std::optional<std::string> id;
  };
  for (const Case& c : std::vector<Case>{
           {";sig", "A"},         // the first of two with that trigger
           {";Sig", "B"},         // case counts
           {";signature", "D"},   // a longer trigger is its own
           {";si", std::nullopt}, // a prefix is none
           {"sig", std::nullopt},
           {";sig ", std::nullopt},
           {"", std::nullopt},
       }) {
    const auto found = SnippetExpander::snippetFor(c.trigger, list);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.id) << "\"" << c.trigger << "\"";
  }
  EXPECT_FALSE(SnippetExpander::snippetFor(";sig", {}));
}

TEST(SnippetLookup, ToastTextsQuoteTheTrigger) {
  EXPECT_EQ(SnippetExpander::writingText(";reply"), "Writing \u201C;reply\u201D\u2026");
  EXPECT_EQ(SnippetExpander::notReadyText(";tldr"), "Connect an AI provider to use \u201C;tldr\u201D");
}

TEST_F(SnippetExpanderTest, APlainSnippetIsPastedAndTheClipboardComesBack) {
  SnippetExpander::expand(";hi");
  ASSERT_TRUE(pasted());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].press, ctrlV);
  EXPECT_EQ(sent_[0].clipboard, "Hello there") << "the first snippet with that trigger";
  EXPECT_TRUE(sent_[0].transient);
  EXPECT_EQ(Pasteboard::general().string(), "USER CLIPBOARD");
  EXPECT_FALSE(Toast::shared().isShowing()) << "a plain snippet shows nothing";
}

// The trigger monitor hears how it went: pasted once the app fetched the
// text; not taken when it did not, with the text left on the clipboard and
// a word saying so.
TEST_F(SnippetExpanderTest, TheMonitorHearsWhetherTheAppTookTheText) {
  SnippetExpander::fetchLimit() = std::chrono::milliseconds(150);
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "the app takes it" : "the app binds no such key");
    appTakesPastes_ = takes;
    Pasteboard::general().writeString("USER CLIPBOARD");
    Toast::shared().hide();
    std::vector<SnippetExpansion> heard;
    SnippetExpander::expand(";hi", [&](SnippetExpansion how) { heard.push_back(how); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty() && !ClipboardQueue::shared().busy(); }, 15000));
    EXPECT_EQ(heard, std::vector<SnippetExpansion>{takes ? SnippetExpansion::pasted : SnippetExpansion::notTaken});
    EXPECT_EQ(Pasteboard::general().string(), takes ? "USER CLIPBOARD" : "Hello there");
    EXPECT_EQ(Toast::shared().isShowing(), !takes);
    if (!takes) {
      EXPECT_EQ(Toast::shared().model().text.toStdString(),
                "Couldn't paste into Editor. The text of \u201C;hi\u201D is on the clipboard.");
      EXPECT_EQ(Toast::shared().model().symbol, QStringLiteral("doc.on.clipboard"));
    }
  }
  // Nothing to paste now: the monitor hears so at once.
  std::vector<SnippetExpansion> heard;
  SnippetExpander::expand(";nope", [&](SnippetExpansion how) { heard.push_back(how); });
  SnippetExpander::expand(";ask", [&](SnippetExpansion how) { heard.push_back(how); });
  EXPECT_EQ(heard, (std::vector<SnippetExpansion>{SnippetExpansion::nothing, SnippetExpansion::nothing}));
  settle();
}

TEST_F(SnippetExpanderTest, APlainSnippetIsPastedWithNoAppInFront) {
  workspace_->frontmost.reset();
  SnippetExpander::expand(";hi");
  ASSERT_TRUE(pasted());
  EXPECT_EQ(sent_.at(0).clipboard, "Hello there");
}

TEST_F(SnippetExpanderTest, AnUnknownTriggerDoesNothing) {
  const int generation = Toast::shared().generation();
  SnippetExpander::expand(";nope");
  EXPECT_FALSE(ClipboardQueue::shared().busy());
  EXPECT_EQ(Toast::shared().generation(), generation);
  EXPECT_EQ(VoiceTasks::running(), 0);
  EXPECT_TRUE(keys_->presses.empty());
}

TEST_F(SnippetExpanderTest, AnAISnippetWithoutAReadyProviderSaysSoAndSendsNothing) {
  AppSettings::shared().setLocalModel("");
  SnippetExpander::expand(";ask");
  const Toast& toast = Toast::shared();
  EXPECT_TRUE(toast.isShowing());
  EXPECT_EQ(toast.model().text.toStdString(), "Connect an AI provider to use \u201C;ask\u201D");
  EXPECT_EQ(toast.model().symbol, QStringLiteral("exclamationmark.circle"));
  EXPECT_FALSE(toast.model().busy);
  EXPECT_EQ(toast.pendingHideMilliseconds(), 3000);
  EXPECT_EQ(VoiceTasks::running(), 0);
  EXPECT_FALSE(ClipboardQueue::shared().busy());
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(keys_->presses.empty());
}

TEST_F(SnippetExpanderTest, AnAISnippetAsksTheModelWithTheClipboardOfTheMomentAndPastesTheAnswer) {
  Reply reply = Reply::eventStream(answerStream("Sure, see you at noon."));
  // The user copies something else while the model works.
  reply.headDelay = std::chrono::milliseconds(300);
  server_.route("POST", "/v1/chat/completions", reply);
  Pasteboard::general().writeString("Lunch tomorrow?");

  SnippetExpander::expand(";ask");
  const Toast& toast = Toast::shared();
  EXPECT_EQ(toast.model().text.toStdString(), "Writing \u201C;ask\u201D\u2026");
  EXPECT_EQ(toast.model().symbol, QStringLiteral("asterisk"));
  EXPECT_TRUE(toast.model().busy);
  EXPECT_FALSE(toast.hasPendingHide());
  Pasteboard::general().writeString("something newer");

  ASSERT_TRUE(pasted());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].press, ctrlV);
  EXPECT_EQ(sent_[0].clipboard, "Sure, see you at noon.");
  EXPECT_EQ(Pasteboard::general().string(), "something newer");
  EXPECT_TRUE(!toast.isShowing() || toast.isFading()) << "the progress toast is gone";
  EXPECT_EQ(workspace_->activations, 0) << "the app never left the front";

  ASSERT_EQ(server_.requestCount(), 1u);
  const JSON body = JSON::parse(server_.requests()[0].body);
  EXPECT_EQ(body.stringOr("model"), "llama3");
  const JSON* messages = body.find("messages");
  ASSERT_TRUE(messages && messages->array() && messages->array()->size() == 2) << body.encodedOrThrow();
  EXPECT_EQ((*messages->array())[0].stringOr("role"), "system");
  EXPECT_EQ((*messages->array())[0].stringOr("content"), std::string(SnippetExpander::instructions));
  EXPECT_EQ((*messages->array())[1].stringOr("content"), "Answer this: Lunch tomorrow?");
}

TEST_F(SnippetExpanderTest, TheAnswerGoesBackToTheAppTheTriggerWasTypedIn) {
  Reply reply = Reply::eventStream(answerStream("Back where it belongs."));
  reply.headDelay = std::chrono::milliseconds(200);
  server_.route("POST", "/v1/chat/completions", reply);
  SnippetExpander::expand(";ask");
  RunningApplication other;
  other.processIdentifier = 5151;
  other.localizedName = "Browser";
  workspace_->frontmost = other;

  ASSERT_TRUE(pasted());
  EXPECT_EQ(workspace_->activations, 1);
  ASSERT_TRUE(workspace_->frontmost);
  EXPECT_EQ(workspace_->frontmost->processIdentifier, editor_.processIdentifier);
  EXPECT_EQ(sent_.at(0).clipboard, "Back where it belongs.");
}

TEST_F(SnippetExpanderTest, AnAppThatWillNotComeBackGetsTheAnswerOnTheClipboardOnly) {
  server_.route("POST", "/v1/chat/completions", Reply::eventStream(answerStream("Kept for you.")));
  RunningApplication other;
  other.processIdentifier = 5151;
  SnippetExpander::expand(";ask");
  workspace_->frontmost = other;
  workspace_->activationWorks = false;
  settle();
  EXPECT_EQ(workspace_->activations, TextInserter::activationAttempts);
  EXPECT_TRUE(keys_->presses.empty());
  EXPECT_EQ(Pasteboard::general().string(), "Kept for you.");
  EXPECT_FALSE(Pasteboard::general().isTransient()) << "an ordinary copy the user can paste later";
}

TEST_F(SnippetExpanderTest, AFailedCompletionIsShownAndNothingIsPasted) {
  server_.route("POST", "/v1/chat/completions", Reply::json(R"({"error":{"message":"The model is overloaded."}})", 503));
  SnippetExpander::expand(";ask");
  ASSERT_TRUE(QTest::qWaitFor([] { return !Toast::shared().model().busy; }, 15000));
  settle();
  const Toast& toast = Toast::shared();
  EXPECT_NE(toast.model().text.toStdString().find("The model is overloaded."), std::string::npos)
      << toast.model().text.toStdString();
  EXPECT_EQ(toast.model().symbol, QStringLiteral("exclamationmark.circle"));
  EXPECT_EQ(toast.pendingHideMilliseconds(), 3500);
  EXPECT_TRUE(keys_->presses.empty());
  EXPECT_EQ(Pasteboard::general().string(), "USER CLIPBOARD");
}

TEST_F(SnippetExpanderTest, AnEmptyAnswerIsPastedAsEmptyText) {
  server_.route("POST", "/v1/chat/completions", Reply::eventStream(answerStream("  \n")));
  SnippetExpander::expand(";ask");
  ASSERT_TRUE(pasted());
  EXPECT_EQ(sent_.at(0).clipboard.value_or("<none>"), "");
  EXPECT_EQ(Pasteboard::general().string(), "USER CLIPBOARD");
}

}  // namespace
}  // namespace velmo
