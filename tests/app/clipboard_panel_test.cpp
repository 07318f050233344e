#include "app/quick/clipboard_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/look/key_button.h"
#include "app/look/menu_style.h"
#include "app/quick/clipboard_view.h"
#include "core/json.h"
#include "core/uuid.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Change = ClipboardPanelModel::Change;
using Answer = ClipboardPanelModel::Answer;

ClipboardStore::Item entry(const std::string& text, std::optional<std::string> app = std::nullopt) {
  return {uuid::make(), text, dates::now(), std::move(app)};
}

std::string prepared(const std::string& name) {
  const std::string root = testing::testHome() + "/clipboard-panel-" + name;
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

CapturedContext contextOf(const std::string& app) {
  CapturedContext context;
  context.appName = app;
  return context;
}

// The model with every outside effect recorded; AI answers are handed out by
// the test.
class ClipboardModelTest : public ::testing::Test {
 protected:
  ClipboardModelTest() : root_(prepared(testName())), store_(root_ + "/Clipboard.json", board_), model_(services()) {}

  ClipboardPanelModel::Services services() {
    ClipboardPanelModel::Services s;
    s.notReady = [this]() -> std::optional<std::string> { return notReady_; };
    s.complete = [this](std::string instructions, std::string prompt, std::function<void(Answer)> done) {
      calls_.push_back("complete [" + instructions + "] " + prompt);
      pending_.push_back(std::move(done));
    };
    s.insert = [this](std::string text, CapturedContext context) {
      calls_.push_back("insert " + text + " into " + context.appName.value_or("?"));
    };
    s.putOnClipboard = [this](std::string text) { calls_.push_back("clipboard " + text); };
    s.hidePanel = [this] { calls_.push_back("hide"); };
    return s;
  }

  std::string root_;
  Pasteboard board_;
  ClipboardStore store_;
  std::optional<std::string> notReady_;
  std::vector<std::string> calls_;
  std::vector<std::function<void(Answer)>> pending_;
  ClipboardPanelModel model_;
};

TEST_F(ClipboardModelTest, ChangesHaveTheirValuesKeysAndTitles) {
  struct Case {
    Change change;
    std::string raw;
    int key;
    QString title;
  };
  const Case cases[] = {{Change::plain, "plain", 1, "Paste"},
                        {Change::fix, "fix", 2, "Fix and Paste"},
                        {Change::translate, "translate", 3, "Translate and Paste"},
                        {Change::summarize, "summarize", 4, "Summarize and Paste"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ClipboardPanelModel::rawValue(c.change), c.raw);
    EXPECT_EQ(ClipboardPanelModel::key(c.change), c.key);
    EXPECT_EQ(ClipboardPanelModel::title(c.change), c.title);
  }
}

TEST_F(ClipboardModelTest, APlainPasteGoesIntoTheCapturedAppAtOnce) {
  model_.beginOpening(contextOf("Notes"));
  model_.paste(entry("\n\nhello"), Change::plain);
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "insert \n\nhello into Notes"}));
}

TEST_F(ClipboardModelTest, WithoutAContextThePasteIsLeftOnTheClipboard) {
  model_.beginOpening(std::nullopt);
  model_.paste(entry("hello"), Change::plain);
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "clipboard hello"}));
}

TEST_F(ClipboardModelTest, AnAIChangeWithTheProviderNotReadyNeverCallsTheModel) {
  notReady_ = "Add your OpenAI API key in Settings → General.";
  model_.beginOpening(contextOf("Notes"));
  model_.paste(entry("teh cat"), Change::fix);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(model_.status(), notReady_);
}

TEST_F(ClipboardModelTest, AnAIChangeAsksOnceAndPastesTheAnswer) {
  model_.beginOpening(contextOf("Notes"));
  model_.paste(entry("  teh cat\n"), Change::fix);
  EXPECT_EQ(model_.status(), "Working…");
  ASSERT_EQ(calls_, (std::vector<std::string>{
                        "complete [You transform text the user is about to paste. Fix spelling, grammar and "
                        "punctuation only. Reply with only the corrected text.]   teh cat\n"}));
  pending_.at(0)(Answer{"the cat", std::nullopt});
  EXPECT_EQ(model_.status(), std::nullopt);
  EXPECT_EQ(calls_.back(), "insert the cat into Notes");
}

TEST_F(ClipboardModelTest, AnswersThatCannotBePastedShowInTheStatusLine) {
  struct Case {
    Answer answer;
    std::string status;
  };
  const Case cases[] = {{{std::nullopt, "The server said no."}, "The server said no."},
                        {{"", std::nullopt}, "The model sent back nothing to paste."}};
  for (const Case& c : cases) {
    calls_.clear();
    pending_.clear();
    model_.beginOpening(contextOf("Notes"));
    model_.paste(entry("text"), Change::summarize);
    pending_.at(0)(c.answer);
    EXPECT_EQ(model_.status(), c.status);
    EXPECT_EQ(calls_.size(), 1u) << "nothing pasted, the panel stays";
  }
  // A later plain paste still works and keeps the error.
  model_.paste(entry("other"), Change::plain);
  EXPECT_EQ(calls_.back(), "insert other into Notes");
  EXPECT_EQ(model_.status(), "The model sent back nothing to paste.");
}

TEST_F(ClipboardModelTest, ALateAnswerAfterAReopeningGoesOnTheClipboardOnly) {
  model_.beginOpening(contextOf("Mail"));
  model_.paste(entry("hola"), Change::translate);
  model_.beginOpening(contextOf("Terminal"));
  calls_.clear();
  pending_.at(0)(Answer{"hello", std::nullopt});
  EXPECT_EQ(calls_, (std::vector<std::string>{"clipboard hello"}));
}

TEST_F(ClipboardModelTest, AnAnswerGoesToTheContextOfItsOwnOpening) {
  model_.beginOpening(contextOf("Mail"));
  model_.paste(entry("hola"), Change::translate);
  EXPECT_NE(calls_.at(0).find("into English, or into the language of my computer"), std::string::npos);
  pending_.at(0)(Answer{"hello", std::nullopt});
  EXPECT_EQ(calls_.back(), "insert hello into Mail");
}

TEST_F(ClipboardModelTest, FiltersIgnoreCaseAndAccentsAndSpacesAroundTheQuery) {
  store_.setItems({entry("Le CAFÉ est fermé"), entry("tea time"), entry("un café noir"), entry("line\nbreak")});
  struct Case {
    std::string query;
    std::vector<std::size_t> found;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3}},   {"   ", {0, 1, 2, 3}}, {"\t", {0, 1, 2, 3}}, {"cafe", {0, 2}},
      {" CAFÉ ", {0, 2}},   {"fermé", {0}},        {"xyz", {}},          {"e\nb", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ClipboardPanelModel::filtered(store_, c.query), c.found);
  }
}

// The view on a store of its own, shown offscreen.
class ClipboardViewTest : public ClipboardModelTest {
 protected:
  ClipboardViewTest() : view_(model_, store_) {
    view_.show();
    // The Ctrl digits are the panel's shortcuts: they need its window active.
    view_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&view_));
    model_.beginOpening(contextOf("Notes"));
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view_.field(), key, modifiers);
  }
  void type(const std::string& text) {
    view_.field()->setFocus();
    QTest::keyClicks(view_.field(), QString::fromStdString(text));
  }

  ClipboardView view_;
};

TEST_F(ClipboardViewTest, EmptyHistoryAndNoMatch) {
  EXPECT_EQ(view_.emptyText(), "Nothing copied yet.");
  for (Change change : ClipboardPanelModel::allChanges) EXPECT_FALSE(view_.button(change)->isEnabled());
  store_.setItems({entry("something")});
  EXPECT_EQ(view_.emptyText(), "");
  EXPECT_TRUE(view_.button(Change::fix)->isEnabled());
  type("nothing like it");
  EXPECT_EQ(view_.emptyText(), "Nothing matches.");
  EXPECT_FALSE(view_.button(Change::plain)->isEnabled());
  press(Qt::Key_Return);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ClipboardViewTest, OnlyAHundredRowsAreDrawnButTheSelectionMovesOverAllMatches) {
  std::vector<ClipboardStore::Item> items;
  for (int i = 0; i < 150; ++i) items.push_back(entry("entry " + std::to_string(i), "Editor"));
  store_.setItems(items);
  EXPECT_EQ(view_.shownEntries().size(), 150u);
  EXPECT_EQ(view_.drawnRows(), 100);
  for (int i = 0; i < 160; ++i) press(Qt::Key_Down);
  EXPECT_EQ(model_.selection(), 149);
  press(Qt::Key_Return);
  EXPECT_EQ(calls_.back(), "insert entry 149 into Notes");
  press(Qt::Key_Up);
  press(Qt::Key_3, Qt::ControlModifier);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_.back().substr(calls_.back().size() - 10), " entry 148");
}

TEST_F(ClipboardViewTest, UpAtTheFirstRowStaysAndTypingSelectsTheFirstMatch) {
  store_.setItems({entry("alpha"), entry("beta"), entry("alphabet")});
  press(Qt::Key_Up);
  EXPECT_EQ(model_.selection(), 0);
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  type("alp");
  EXPECT_EQ(model_.selection(), 0);
  EXPECT_EQ(view_.shownEntries(), (std::vector<std::size_t>{0, 2}));
}

TEST_F(ClipboardViewTest, TheSelectedRowStaysInViewAndRowsShowTheirFirstText) {
  std::vector<ClipboardStore::Item> items;
  for (int i = 0; i < 40; ++i) items.push_back(entry("\n\n  entry " + std::to_string(i)));
  store_.setItems(items);
  for (int i = 0; i < 30; ++i) press(Qt::Key_Down);
  QWidget* row = view_.row(30);
  ASSERT_NE(row, nullptr);
  const QPoint top = row->mapTo(view_.list()->viewport(), QPoint(0, 0));
  EXPECT_GE(top.y(), 0);
  EXPECT_LE(top.y() + row->height(), view_.list()->viewport()->height());
  EXPECT_EQ(row->accessibleName().toStdString(), "entry 30");
}

// A row's context menu: the four pastes, then "Delete", drawn destructive.
TEST_F(ClipboardViewTest, ARowsMenuEndsWithADestructiveDelete) {
  store_.setItems({entry("alpha")});
  QWidget* row = view_.row(0);
  ASSERT_NE(row, nullptr);
  QStringList titles;
  bool destructive = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
      if (action->text() == QStringLiteral("Delete")) destructive = MenuStyle::isDestructive(action);
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(row, &event);
  EXPECT_EQ(titles, (QStringList{"Paste", "Fix and Paste", "Translate and Paste", "Summarize and Paste", "-", "Delete"}));
  EXPECT_TRUE(destructive);
  EXPECT_EQ(store_.items().size(), 1u);
}

TEST_F(ClipboardViewTest, TheStatusLineShowsTheHintWorkAndErrors) {
  store_.setItems({entry("x")});
  EXPECT_EQ(view_.statusText().toStdString(), "Return paste · Ctrl+1–4 paste changed");
  press(Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(view_.statusText().toStdString(), "Working…");
  pending_.at(0)(Answer{std::nullopt, "No network."});
  EXPECT_EQ(view_.statusText().toStdString(), "No network.");
}

// The paste variants ask the model for no reasoning effort, whatever effort
// the user set for the orb.
TEST(ClipboardPanelAIChange, AsksForNoReasoningEffort) {
  test::ReplayServer server;
  const std::string chunk =
      R"({"id":"gen-1","object":"chat.completion.chunk","created":1760000001,"model":"llama3",)"
      R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Fixed."},"finish_reason":"stop"}]})";
  server.route("POST", "/v1/chat/completions", test::Reply::eventStream("data: " + chunk + "\n\ndata: [DONE]\n\n"));
  AppSettings& settings = AppSettings::shared();
  settings.setProvider(Provider::local);
  settings.setLocalServerURL(server.baseURL() + "/v1");
  settings.setLocalModel("llama3");
  settings.setReasoningEffort("high");
  std::optional<Answer> answer;
  ClipboardPanelModel::Services::standard().complete("Fix it.", "teh text",
                                                     [&](Answer a) { answer = std::move(a); });
  ASSERT_TRUE(testing::waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->text.value_or("<none>"), "Fixed.");
  ASSERT_EQ(server.requestCount(), 1u);
  const JSON body = JSON::parse(server.requests()[0].body);
  EXPECT_TRUE(body["reasoning"].isNull()) << server.requests()[0].body;
  EXPECT_TRUE(body["reasoning_effort"].isNull()) << server.requests()[0].body;
  settings.setReasoningEffort("auto");
}

TEST(ClipboardPanelShow, WithTheHistoryOffAToastSaysSoAndNothingOpens) {
  const std::string root = prepared("off");
  AppSettings settings(UserDefaults(root + "/defaults.json"), root);
  settings.setClipboardHistory(false);
  Pasteboard board;
  ClipboardStore store(root + "/Clipboard.json", board);
  std::vector<std::string> calls;
  std::function<void()> action;
  ClipboardPanel::Services s;
  s.settings = &settings;
  s.store = &store;
  s.capture = [&](std::function<void(CapturedContext)> done) {
    calls.push_back("capture");
    done(contextOf("Notes"));
  };
  s.toast = [&](const QString& text, const QString& symbol, double seconds, const QString& title,
                std::function<void()> act) {
    calls.push_back("toast " + text.toStdString() + " | " + symbol.toStdString() + " | " +
                    std::to_string(int(seconds)) + " | " + title.toStdString());
    action = std::move(act);
  };
  s.openSettings = [&](const std::string& page) { calls.push_back("settings " + page); };
  ClipboardPanel panel(s, {});
  panel.show();
  EXPECT_EQ(panel.panel(), nullptr);
  ASSERT_EQ(calls, (std::vector<std::string>{"toast Turn on clipboard history in Settings → General first. | "
                                             "doc.on.clipboard | 3 | Open Settings"}));
  action();
  EXPECT_EQ(calls.back(), "settings General");

  // On: one window, made once; each opening clears the search.
  settings.setClipboardHistory(true);
  panel.show();
  ASSERT_NE(panel.panel(), nullptr);
  QuickPanel* first = panel.panel();
  panel.model().setQuery("abc");
  panel.show();
  EXPECT_EQ(panel.panel(), first);
  EXPECT_EQ(panel.model().query(), "");
  EXPECT_EQ(panel.model().context()->appName, "Notes");
  panel.hide();
}

}  // namespace
}  // namespace velmo
