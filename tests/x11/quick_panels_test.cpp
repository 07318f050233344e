// The quick panels over real apps in the X session: the clipboard panel
// pastes into the fixture (as copied, and fixed by the model on the replay
// server) and gives the user's clipboard back; search results open a chat in
// the orb and the memory in the settings; the palette copies a calculation
// and pastes a clipboard entry into zenity.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <functional>
#include <memory>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_view.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/command_palette.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/search/local_search.h"
#include "app/search/search_panel.h"
#include "app/settings/settings_window.h"
#include "app/shell/shell_services.h"
#include "core/history.h"
#include "core/json.h"
#include "core/uuid.h"
#include "desktop_helpers.h"
#include "hand_keys.h"
#include "platform/accessibility_reader.h"
#include "platform/keychain_cache.h"
#include "replay_server.h"
#include "typed_keys_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

std::string answerStream(const std::string& text) {
  const std::string chunk = R"({"id":"gen-1","object":"chat.completion.chunk","created":1760000001,"model":"llama3",)"
                            R"("choices":[{"index":0,"delta":{"role":"assistant","content":)" +
                            JSON(text).encodedOrThrow() + R"(},"finish_reason":"stop"}]})";
  return "data: " + chunk + "\n\ndata: [DONE]\n\n";
}

ClipboardStore::Item entry(const std::string& text) { return {uuid::make(), text, dates::now(), std::nullopt}; }

bool historyHas(const std::string& text) {
  for (const auto& item : ClipboardStore::shared().items())
    if (item.text == text) return true;
  return false;
}

// A paste has come and gone: the clipboard changed since `before` and the
// job (Ctrl+V, then the restore) is over.
bool pasteDone(std::int64_t before) {
  return waitUntil(
      [&] { return Pasteboard::general().changeCount() > before && !ClipboardQueue::shared().busy(); }, 20s);
}

// The panel's window is the active one. The panel is made once the
// context capture is done, so it is asked for while waiting.
bool panelActive(const std::function<QWidget*()>& panel) {
  return waitUntil(
      [&] {
        QWidget* window = panel();
        return window != nullptr && window->isVisible() && activeWindow() == window->winId();
      },
      20s);
}

// The panel is hidden and the window manager has moved the keyboard on: a
// panel shown again before that may read as active from its last showing.
bool panelLeft(const std::function<QWidget*()>& panel) {
  return waitUntil([&] {
    QWidget* window = panel();
    return window == nullptr || (!window->isVisible() && activeWindow() != window->winId());
  });
}

class QuickPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); }));
    ASSERT_TRUE(waitUntil([] { return KeychainCache::shared().isLoaded(); }, 30s));
    AppSettings& settings = AppSettings::shared();
    settings.setProvider(Provider::local);
    settings.setLocalServerURL(server.baseURL() + "/v1");
    settings.setLocalModel("llama3");
    ASSERT_TRUE(waitUntil([] { return ClipboardStore::shared().isLoaded(); }));
  }
  void TearDown() override {
    ClipboardPanel::shared().hide();
    CommandPalette::shared().hide();
    EXPECT_TRUE(waitUntil([] { return !ClipboardQueue::shared().busy(); }, 20s));
    Toast::shared().hide();
  }

  // Clipboard history on with one entry, and a fixture app in front with
  // its line field focused, as the user has it before asking for a panel.
  std::unique_ptr<QtFixture> targetInFront(const std::string& title) {
    AppSettings::shared().setClipboardHistory(true);
    ClipboardStore::shared().setItems({entry("PASTED")});
    QtFixture::Options options;
    options.title = title;
    options.focus = "line";
    auto fixture = std::make_unique<QtFixture>(options);
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == fixture->window(); }, 30s));
    return fixture;
  }

  test::ReplayServer server;
};

TEST_F(QuickPanels, ClipboardPanelPastesAsCopiedAndFixedAndGivesTheClipboardBack) {
  AppSettings& settings = AppSettings::shared();
  ClipboardPanel& clipboard = ClipboardPanel::shared();

  // History off: the toast, and no window.
  settings.setClipboardHistory(false);
  clipboard.show();
  EXPECT_TRUE(Toast::shared().isShowing());
  EXPECT_EQ(Toast::shared().model().text.toStdString(), "Turn on clipboard history in Settings → General first.");
  EXPECT_EQ(clipboard.panel(), nullptr);
  Toast::shared().hide();

  // What the user had copied, taken as seen when the history starts.
  Pasteboard::general().writeString("USER CLIPBOARD");
  settings.setClipboardHistory(true);
  ClipboardStore::shared().update(true);
  ClipboardStore::shared().setItems({entry("PASTED"), entry("teh fox are quick")});

  QtFixture::Options options;
  options.title = "Clipboard Target";
  options.text = "";
  options.focus = "line";
  QtFixture fixture(options);
  // The user is in the app: the window manager has given it the keyboard.
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == fixture.window(); }, 30s));
  ASSERT_TRUE(waitUntil([] { return captureNow(false).focusedElement != nullptr; }, 30s));

  // Return pastes the first entry at the caret.
  clipboard.show();
  ASSERT_TRUE(panelActive([&] { return clipboard.panel(); }));
  auto before = Pasteboard::general().changeCount();
  xdotool({"key", "Return"});
  ASSERT_TRUE(pasteDone(before));
  EXPECT_FALSE(clipboard.isVisible());
  EXPECT_TRUE(waitUntil([&] { return fixture.state().stringOr("line") == "PASTED"; }, 15s))
      << fixture.state().stringOr("line");

  // With "quick brown" selected, Ctrl+2 asks the model and pastes its answer
  // after the selection, a blank line between.
  server.route("POST", "/v1/chat/completions", test::Reply::eventStream(answerStream("the fox is quick")));
  fixture.command("focus text");
  fixture.command("set text The quick brown fox");
  fixture.command("select text 4 11");
  ASSERT_TRUE(waitUntil([] { return captureNow(false).hasSelection(); }, 30s));
  clipboard.show();
  ASSERT_TRUE(panelActive([&] { return clipboard.panel(); }));
  xdotool({"key", "Down"});
  before = Pasteboard::general().changeCount();
  xdotool({"key", "ctrl+2"});
  ASSERT_TRUE(pasteDone(before)) << "requests " << server.requestCount() << ", shown " << clipboard.isVisible()
                                 << ", active " << activeWindow() << " (fixture " << fixture.window() << ")";
  EXPECT_TRUE(waitUntil(
      [&] { return fixture.state().stringOr("text") == "The quick brown\n\nthe fox is quick fox"; }, 15s))
      << fixture.state().stringOr("text");
  ASSERT_EQ(server.requestCount(), 1u);
  const JSON request = JSON::parse(server.requests().front().body);
  EXPECT_NE(request.encodedOrThrow().find("You transform text the user is about to paste. Fix spelling"),
            std::string::npos);
  EXPECT_EQ(clipboardBytes("UTF8_STRING"), "USER CLIPBOARD");
  // The app's own pastes stay out of the history.
  QCoreApplication::processEvents();
  EXPECT_FALSE(historyHas("the fox is quick"));

  // Another app taking the front hides the panel; so does Escape.
  clipboard.show();
  ASSERT_TRUE(panelActive([&] { return clipboard.panel(); }));
  ASSERT_TRUE(activate(fixture.window()));
  EXPECT_TRUE(waitUntil([&] { return !clipboard.isVisible(); }));
  clipboard.show();
  ASSERT_TRUE(panelActive([&] { return clipboard.panel(); }));
  xdotool({"key", "Escape"});
  EXPECT_TRUE(panelLeft([&] { return clipboard.panel(); }));
  // Shown again after Escape, it still goes when another app comes up.
  clipboard.show();
  ASSERT_TRUE(panelActive([&] { return clipboard.panel(); }));
  ASSERT_TRUE(activate(fixture.window()));
  EXPECT_TRUE(waitUntil([&] { return !clipboard.isVisible(); }));
}

// A busy app gets to the window manager's changes late, and reads the
// active window only then: the panel's own turn at the front is gone by
// then, yet the user moving to another app still hides it.
TEST_F(QuickPanels, APanelGoesWhenTheUserMovesOnBeforeTheAppSawItHaveTheFront) {
  ClipboardPanel& clipboard = ClipboardPanel::shared();
  const std::unique_ptr<QtFixture> target = targetInFront("Busy Target");
  ASSERT_FALSE(::testing::Test::HasFailure());
  QtFixture& fixture = *target;
  clipboard.show();
  ASSERT_TRUE(panelActive([&] { return clipboard.panel(); }));
  const Window panel = clipboard.panel()->winId();

  // The window manager held, so that only these changes happen: the
  // fixture comes up, the panel is shown again and, with no event handled
  // meanwhile, has the front and loses it to the fixture.
  HeldWindowManager held;
  focusAsTheWindowManager(fixture.window());
  clipboard.panel()->present();
  focusAsTheWindowManager(panel);
  focusAsTheWindowManager(fixture.window());
  EXPECT_TRUE(waitUntil([&] { return !clipboard.isVisible(); }));
  // The panel's own activation request, still queued at the held window
  // manager, finds it hidden.
  clipboard.hide();
}

// The app busy while the user goes back to the panel and on to another
// app, and then asks for the panel again (shown still, or hidden and shown
// at once, as a hotkey pressed twice does): the keyboard the panel had then
// belongs to the earlier showing, and the new one stays.
TEST_F(QuickPanels, APanelAskedForAgainIsNotHiddenForWhatCameBefore) {
  ClipboardPanel& clipboard = ClipboardPanel::shared();
  const std::unique_ptr<QtFixture> target = targetInFront("Late Target");
  ASSERT_FALSE(::testing::Test::HasFailure());
  QtFixture& fixture = *target;

  struct Case {
    const char* name;
    bool hiddenFirst;
  };
  for (const Case& c : {Case{"shown again while shown", false}, Case{"hidden and shown again at once", true}}) {
    SCOPED_TRACE(c.name);
    clipboard.show();
    ASSERT_TRUE(panelActive([&] { return clipboard.panel(); }));
    QuickPanel* panel = clipboard.panel();
    const Window id = panel->winId();
    {
      // The window manager held, so that only these changes happen, all
      // before the app handles any of them.
      HeldWindowManager held;
      ASSERT_NE(held.pid, 0);
      focusAsTheWindowManager(fixture.window());
      focusAsTheWindowManager(id);
      focusAsTheWindowManager(fixture.window());
      if (c.hiddenFirst) panel->orderOut();
      panel->present();
      // Everything the app was late to: the panel's keyboard then, which Qt
      // takes for the panel's, its loss after it, and the turn after that
      // where the panel decides.
      ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }));
      ASSERT_TRUE(waitUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(panel->isVisible()) << "the panel went before it had the front";
      // What the window manager makes of the focus moved behind its back
      // once it runs again is its own affair: the next case starts afresh.
      panel->orderOut();
    }
    ASSERT_TRUE(panelLeft([&] { return clipboard.panel(); }));
    ASSERT_TRUE(activate(fixture.window()));
  }
}

TEST_F(QuickPanels, SearchResultsOpenAChatInTheOrbAndTheMemoryInTheSettings) {
  // The shell registers where results open.
  const ShellServices shell = ShellServices::standard();
  ConversationRecord chat;
  chat.id = uuid::make();
  chat.created = chat.updated = dates::now();
  chat.turns.push_back({"what did we decide about the budget", "It moves to June."});
  HistoryStore(HistoryStore::defaultDirectory()).save(chat);

  SearchResult found;
  found.kind = SearchKind::chat;
  found.title = chat.title();
  found.target = {SearchKind::chat, chat.id};
  LocalSearch::open(found);
  OrbController& orb = OrbController::shared();
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() && orb.session()->conversationID() == chat.id; },
                        20s));
  ASSERT_FALSE(orb.session()->turns().empty());
  EXPECT_EQ(orb.session()->turns()[0].prompt, "what did we decide about the budget");
  orb.close();
  ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));

  SearchResult memory;
  memory.kind = SearchKind::memory;
  memory.target = {SearchKind::memory, ""};
  LocalSearch::open(memory);
  SettingsWindowController& settings = SettingsWindowController::shared();
  EXPECT_EQ(settings.model().selected().toStdString(), "Agent");
  ASSERT_NE(settings.window(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return findWindow("Velmo Settings") == settings.window()->winId(); }, 20s));
  settings.window()->close();
}

TEST_F(QuickPanels, ThePaletteCopiesACalculationAndPastesAClipboardEntryIntoZenity) {
  CommandPalette& palette = CommandPalette::shared();
  QtFixture fixture;
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == fixture.window(); }, 30s));
  palette.toggle();
  ASSERT_TRUE(panelActive([&] { return palette.panel(); }));
  palette.toggle();
  EXPECT_FALSE(palette.isVisible());
  ASSERT_TRUE(panelLeft([&] { return palette.panel(); }));

  palette.show();
  ASSERT_TRUE(panelActive([&] { return palette.panel(); }));
  xdotool({"type", "--delay", "20", "12*3"});
  ASSERT_TRUE(waitUntil([&] { return palette.model().query() == "12*3"; }))
      << "query \"" << palette.model().query() << "\", fixture \"" << fixture.state().stringOr("text") << "\" / \""
      << fixture.state().stringOr("line") << "\", active " << activeWindow() << ", panel " << palette.panel()->winId()
      << ", focus " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  xdotool({"key", "Return"});
  ASSERT_TRUE(waitUntil([] { return Pasteboard::general().string() == "36"; }));
  EXPECT_FALSE(palette.isVisible());
  EXPECT_EQ(Toast::shared().model().text.toStdString(), "Copied 36");
  EXPECT_EQ(clipboardBytes("UTF8_STRING"), "36");
  ASSERT_TRUE(panelLeft([&] { return palette.panel(); }));

  AppSettings::shared().setClipboardHistory(true);
  ClipboardStore::shared().setItems({entry("from the palette")});
  ZenityEntry zenity;
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == zenity.window(); }, 30s));
  palette.show();
  ASSERT_TRUE(panelActive([&] { return palette.panel(); }));
  xdotool({"type", "--delay", "20", "from the pal"});
  ASSERT_TRUE(waitUntil([&] { return palette.model().query() == "from the pal"; }));
  const auto items = palette.view()->items();
  int row = -1;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].id.starts_with("clip-")) row = int(i);
  ASSERT_GE(row, 0);
  for (int i = 0; i < row; ++i) xdotool({"key", "Down"});
  ASSERT_TRUE(waitUntil([&] { return palette.model().selection() == row; }));
  const auto before = Pasteboard::general().changeCount();
  xdotool({"key", "Return"});
  ASSERT_TRUE(pasteDone(before));
  EXPECT_EQ(zenity.submit(), "from the palette");
}

// The clipboard entry the arrows chose opens its menu from the field: the
// Menu key or Shift+F10 (pressed at once or as hands press them), and the
// menu's Delete deletes that entry, not the field's text.
TEST_F(QuickPanels, TheMenuKeyOpensTheChosenClipboardEntrysMenu) {
  AppSettings::shared().setClipboardHistory(true);
  ClipboardStore::shared().setItems({entry("one"), entry("two"), entry("three")});
  QtFixture fixture;
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == fixture.window(); }, 30s));
  // The entry the arrows chose.
  const auto chosen = [] {
    ClipboardPanel& panel = ClipboardPanel::shared();
    const auto& shown = panel.view()->shownEntries();
    const int at = panel.model().selection();
    return at >= 0 && at < int(shown.size()) ? ClipboardStore::shared().items()[shown[std::size_t(at)]].text
                                             : std::string();
  };
  struct Row {
    const char* gone;
    std::vector<std::string> keys;
    bool hands;
  };
  for (const Row& row : {Row{"two", {"Menu", "Up", "Return"}, false},
                         Row{"three", {"shift+F10", "Up", "Return"}, true}}) {
    SCOPED_TRACE(row.gone);
    ClipboardPanel::shared().show();
    ASSERT_TRUE(panelActive([] { return ClipboardPanel::shared().panel(); }));
    for (int downs = 0; downs < 3 && chosen() != row.gone; ++downs) {
      const int before = ClipboardPanel::shared().model().selection();
      ASSERT_EQ(run({"xdotool", "key", "Down"}).status, 0);
      ASSERT_TRUE(waitUntil([&] { return ClipboardPanel::shared().model().selection() != before; }))
          << "Down chose nothing else";
    }
    ASSERT_EQ(chosen(), row.gone);
    if (row.hands) {
      ASSERT_EQ(pressLikeHands(row.keys), 0);
    } else {
      std::vector<std::string> keys = {"xdotool", "key", "--delay", "60"};
      keys.insert(keys.end(), row.keys.begin(), row.keys.end());
      ASSERT_EQ(run(keys).status, 0);
    }
    EXPECT_TRUE(waitUntil([&] {
      const auto& items = ClipboardStore::shared().items();
      return std::none_of(items.begin(), items.end(), [&](const ClipboardStore::Item& i) { return i.text == row.gone; });
    })) << "the entry is still there: " << [] {
      std::string left;
      for (const auto& i : ClipboardStore::shared().items()) left += i.text + " ";
      return left;
    }();
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    ClipboardPanel::shared().hide();
    ASSERT_TRUE(panelLeft([] { return ClipboardPanel::shared().panel(); }));
  }
}

// Escape closes every quick panel wherever its keyboard is: in its field,
// or after one, two or three Tabs took it on.
TEST_F(QuickPanels, EscapeClosesEachPanelWhereverItsKeyboardIs) {
  AppSettings::shared().setClipboardHistory(true);
  ClipboardStore::shared().setItems({entry("one"), entry("two")});
  QtFixture fixture;
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == fixture.window(); }, 30s));
  struct Panel {
    const char* name;
    std::function<void()> show;
    std::function<QWidget*()> window;
  };
  const Panel panels[] = {
      {"palette", [] { CommandPalette::shared().show(); }, [] { return CommandPalette::shared().panel(); }},
      {"clipboard", [] { ClipboardPanel::shared().show(); }, [] { return ClipboardPanel::shared().panel(); }},
      {"search", [] { SearchPanel::shared().show(); }, [] { return SearchPanel::shared().panel(); }},
      {"sticky notes", [] { StickyNotesPanel::shared().show(std::nullopt, std::nullopt, false); },
       [] { return StickyNotesPanel::shared().panel(); }},
  };
  for (const Panel& panel : panels) {
    for (int tabs = 0; tabs <= 3; ++tabs) {
      SCOPED_TRACE(std::string(panel.name) + ", " + std::to_string(tabs) + " Tabs");
      panel.show();
      ASSERT_TRUE(panelActive(panel.window));
      for (int i = 0; i < tabs; ++i) xdotool({"key", "Tab"});
      xdotool({"key", "Escape"});
      EXPECT_TRUE(waitUntil([&] { return !panel.window()->isVisible(); }))
          << "the keyboard was in "
          << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
      ASSERT_TRUE(panelLeft(panel.window));
    }
  }
}

// Two monitors side by side on the one X screen: each panel opens on the
// screen of the active window.
TEST_F(QuickPanels, EachPanelOpensOnTheScreenOfTheActiveWindow) {
  ASSERT_EQ(run({"xrandr", "--setmonitor", "left", "640/169x800/254+0+0", "screen"}).status, 0);
  ASSERT_EQ(run({"xrandr", "--setmonitor", "right", "640/169x800/254+640+0", "none"}).status, 0);
  struct Restore {
    ~Restore() {
      run({"xrandr", "--delmonitor", "right"});
      run({"xrandr", "--delmonitor", "left"});
    }
  } restore;
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::screens().size() == 2; }, 20s))
      << QGuiApplication::screens().size() << " screens";
  AppSettings::shared().setClipboardHistory(true);

  QtFixture fixture;
  struct Panel {
    std::string name;
    std::function<void()> show;
    std::function<QWidget*()> window;
    std::function<void()> hide;
  };
  const std::vector<Panel> panels = {
      {"search", [] { SearchPanel::shared().show(); }, [] { return (QWidget*)SearchPanel::shared().panel(); },
       [] { SearchPanel::shared().hide(); }},
      {"clipboard", [] { ClipboardPanel::shared().show(); },
       [] { return (QWidget*)ClipboardPanel::shared().panel(); }, [] { ClipboardPanel::shared().hide(); }},
      {"palette", [] { CommandPalette::shared().show(); }, [] { return (QWidget*)CommandPalette::shared().panel(); },
       [] { CommandPalette::shared().hide(); }},
  };
  for (const int left : {700, 20}) {
    ASSERT_EQ(run({"xdotool", "windowmove", std::to_string(fixture.window()), std::to_string(left), "100"}).status, 0);
    ASSERT_TRUE(activate(fixture.window()));
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == fixture.window(); }));
    for (const Panel& panel : panels) {
      SCOPED_TRACE(panel.name + " with the app at x " + std::to_string(left));
      ASSERT_TRUE(activate(fixture.window()));
      ASSERT_TRUE(waitUntil([&] { return activeWindow() == fixture.window(); }));
      panel.show();
      ASSERT_TRUE(panelActive(panel.window));
      const QRect frame = panel.window()->geometry();
      const int screenLeft = left >= 640 ? 640 : 0;
      EXPECT_EQ(frame.x() + frame.width() / 2, screenLeft + 320) << frame.x();
      // Its top 16 % of the screen's height (800) below the top.
      EXPECT_EQ(frame.y(), 128);
      panel.hide();
    }
  }
}

}  // namespace
}  // namespace velmo::test::x11
