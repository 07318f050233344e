// The orb in the headless X session, against the Qt fixture app: it opens
// next to the fixture's caret and takes the keyboard, Escape closes it, it
// closes on losing the keyboard only while nothing was asked, its top edge
// stays put as it grows, a drag is remembered, and an answer meant for the
// fixture is typed into it with the clipboard put back (or, when it cannot
// be typed, left on the clipboard with a toast that says why).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <unistd.h>

#include "app/foundation/toast.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/actions_row.h"
#include "app/orb/views/context_row.h"
#include "app/orb/views/conversation_list.h"
#include "app/orb/views/approval_card.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/prompt_field.h"
#include "app/orb/views/saved_chats_list.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/window_screenshot.h"
#include "app/orb/views/turn_view.h"
#include "core/json.h"
#include "desktop_helpers.h"
#include "focus_pictures.h"
#include "hand_keys.h"
#include "keyboard_helpers.h"
#include "orb_kit.h"
#include "pointer_helpers.h"
#include "platform/accessibility_reader.h"
#include "platform/key_sender.h"
#include "replay_server.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Phase = AssistantStatus::Phase;
namespace pl = orb_placement;

QtFixture::Options fixtureOptions(const std::string& title, const std::string& text, int start, int length) {
  QtFixture::Options options;
  options.title = title;
  options.text = text;
  options.selectStart = start;
  options.selectLength = length;
  return options;
}

class DesktopOrb : public ::testing::Test {
 protected:
  void SetUp() override {
    // The card takes its new height at once; the opening transition still runs.
    Motion::setReduced(true);
    kit_ = std::make_unique<OrbKit>(std::string(std::getenv("HOME")) + "/orb");
    controller_ = std::make_unique<OrbController>(services());
  }
  // The desktop's own services, with the test's settings, status and cues.
  OrbControllerServices services() {
    OrbControllerServices s = OrbControllerServices::standard();
    s.settings = &kit_->settings;
    s.status = &kit_->status;
    s.avatarStage = &kit_->avatar;
    s.playCue = [this](SoundDesign::Sound sound) { cues_.push_back(sound); };
    s.reduceMotion = [] { return false; };
    s.makeSession = [this](CapturedContext context) {
      OrbServices services = kit_->services();
      // The real desktop: typing into apps, the clipboard, toasts, trust.
      services.insertText = [](std::string text, CapturedContext c, TextInserter::Mode mode,
                               std::function<void(TextInserter::Outcome)> done) {
        TextInserter::insert(std::move(text), std::move(c), mode, std::move(done));
      };
      services.copyToClipboard = [](const std::string& text) {
        Pasteboard::general().clearContents();
        Pasteboard::general().writeString(text);
      };
      services.showToast = [](const std::string& text, const std::string& symbol, double seconds) {
        Toast::shared().show(QString::fromStdString(text), QString::fromStdString(symbol), false, seconds);
      };
      services.accessibilityTrusted = [] { return AccessibilityReader::shared().isTrusted(); };
      services.windowJPEG = OrbServices::standard().windowJPEG;
      return std::make_unique<OrbSession>(std::move(context), services);
    };
    s.makeView = [this](OrbSession& session, std::function<void()> onClose, std::function<void()> onMoved) -> QWidget* {
      return new OrbView(session, kit_->settings, std::move(onClose), std::move(onMoved));
    };
    return s;
  }
  void TearDown() override {
    controller_.reset();
    KeySender::use(makeX11KeySender());
    Motion::setReduced(false);
  }

  OrbPanel& panel() const { return *dynamic_cast<OrbPanel*>(controller_->panel()); }
  OrbView& view() const { return *qobject_cast<OrbView*>(panel().contentView()); }
  Window panelWindow() const { return static_cast<Window>(panel().winId()); }

  // Opens the orb for the context and waits until it has the keyboard and
  // the cursor is in its prompt.
  void openOrb(const CapturedContext& context) {
    controller_->show(context);
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == panelWindow(); }, 20s)) << "the orb did not get the keyboard";
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view().promptField()->edit(); }, 10s));
  }

  // Waits until the panel's frame has settled on `check`.
  bool frameSettles(const std::function<bool(const QRectF&)>& check) {
    return waitUntil([&] { return check(panel().frame()); }, 10s);
  }

  // The model is an OpenAI-compatible server of the test's, with the tools
  // on; they work in a folder of the test's.
  std::string useServer(ReplayServer& server) {
    kit_->settings.setProvider(Provider::local);
    kit_->settings.setLocalModel("llama3");
    kit_->settings.setToolsEnabled(true);
    const std::string folder = kit_->root() + "/work";
    std::filesystem::create_directories(folder);
    kit_->settings.setWorkingDirectory(folder);
    kit_->setup.localServerURL = server.baseURL() + "/v1";
    kit_->setup.localModel = "llama3";
    return folder;
  }

  // Waits until the orb's card shows a call to approve and takes its key.
  bool cardWaits() {
    return waitUntil(
        [&] {
          const ApprovalCard* card = view().approvalCard();
          return controller_->session()->pendingApproval().has_value() && card != nullptr &&
                 OrbView::shows(card) && card->takesKeys();
        },
        20s);
  }

  std::unique_ptr<OrbKit> kit_;
  std::unique_ptr<OrbController> controller_;
  std::vector<SoundDesign::Sound> cues_;
};

// A model's reply on the chat-completions stream: the tool calls (name and
// arguments) or, without any, the text.
std::string modelReply(const std::vector<std::pair<std::string, std::string>>& calls, const std::string& text = "") {
  std::string out;
  const auto event = [&](const std::string& delta, const std::string& finish) {
    out += R"(data: {"id":"gen","object":"chat.completion.chunk","created":1760000000,"model":"llama3","choices":[{"index":0,"delta":)" +
           delta + R"(,"finish_reason":)" + finish + "}]}\n\n";
  };
  if (calls.empty()) {
    event(R"({"role":"assistant","content":)" + JSON(text).encodedString() + "}", R"("stop")");
  } else {
    std::string list;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      list += (i > 0 ? "," : "") + std::string(R"({"index":)") + std::to_string(i) + R"(,"id":"call_)" +
              std::to_string(i) + R"(","type":"function","function":{"name":)" + JSON(calls[i].first).encodedString() +
              R"(,"arguments":)" + JSON(calls[i].second).encodedString() + "}}";
    }
    event(R"({"role":"assistant","tool_calls":[)" + list + "]}", R"("tool_calls")");
  }
  return out + "data: [DONE]\n\n";
}

std::pair<std::string, std::string> writeCall(const std::string& path) {
  return {"write_file", R"({"path": ")" + path + R"(", "content": "written\n"})"};
}

TEST_F(DesktopOrb, OpensNextToTheCaretTakesTheKeyboardAndEscapeClosesIt) {
  QtFixture fixture(fixtureOptions("Orb Caret", "Hello there", 0, 5));
  const CapturedContext context = captureFocused(false);
  ASSERT_TRUE(context.caretRect);
  const QRectF caret = *context.caretRect;
  openOrb(context);
  EXPECT_TRUE(panel().isVisible());
  // A panel above the other windows, on no taskbar or pager, on every workspace.
  const std::string states = run({"xprop", "-id", std::to_string(panelWindow()), "_NET_WM_STATE"}).output.bytes();
  for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
    EXPECT_NE(states.find(state), std::string::npos) << state << " missing: " << states;
  const std::string desktop = run({"xprop", "-id", std::to_string(panelWindow()), "_NET_WM_DESKTOP"}).output.bytes();
  EXPECT_TRUE(desktop.find("4294967295") != std::string::npos || states.find("_NET_WM_STATE_STICKY") != std::string::npos)
      << desktop;
  EXPECT_EQ(cues_, std::vector<SoundDesign::Sound>{SoundDesign::Sound::open});
  EXPECT_EQ(kit_->status.phase(), Phase::listening);
  // The caret is high on the screen: the orb's top edge 6 points below it and
  // its left edge 2 to the left (clamped 6 from the screen's edge).
  const double expectedLeft = std::max(6.0, pl::minX(caret) - 2);
  EXPECT_TRUE(frameSettles([&](const QRectF& f) {
    return std::abs(pl::maxY(f) - (pl::minY(caret) - 6)) <= 1 && std::abs(f.x() - expectedLeft) <= 1;
  })) << "caret " << pl::minX(caret) << "," << pl::minY(caret) << "; orb top-left " << panel().frame().x() << ","
      << pl::maxY(panel().frame());
  // Typing goes into the orb.
  run({"xdotool", "type", "--delay", "20", "hi"});
  EXPECT_TRUE(waitUntil([&] { return controller_->session()->draft() == "hi"; }));

  run({"xdotool", "key", "Escape"});
  EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }));
  EXPECT_EQ(controller_->session(), nullptr);
  EXPECT_EQ(kit_->status.phase(), Phase::idle);
}

TEST_F(DesktopOrb, ClosesOnLosingTheKeyboardOnlyWhileNothingWasAsked) {
  QtFixture fixture(fixtureOptions("Orb Focus", "Some text", -1, 0));
  const CapturedContext context = captureFocused(false);
  openOrb(context);
  ASSERT_TRUE(activate(fixture.window()));
  EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); })) << "an orb showing only the prompt closes";

  openOrb(context);
  controller_->session()->present("Q", "An answer");
  ASSERT_TRUE(activate(fixture.window()));
  // The decision comes on the event loop's next turn after the panel lost
  // the keyboard.
  ASSERT_TRUE(waitUntil([&] { return !panel().isActiveWindow(); }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(panel().isVisible()) << "an orb with a conversation stays";
  EXPECT_TRUE(controller_->session());
}

// Escape and the orb asked for again at once: the window manager has
// already given the keyboard back to the app, but Qt tells the orb's window
// it lost the keyboard only later, while the new showing waits for the
// window manager. The new orb stays and takes the keyboard.
TEST_F(DesktopOrb, AnOrbOpenedAgainAtOnceStaysAndTakesTheKeyboard) {
  QtFixture fixture(fixtureOptions("Orb Again", "Some text", -1, 0));
  const CapturedContext context = captureFocused(false);
  openOrb(context);
  // The window manager held still: the new showing waits for it.
  HeldWindowManager manager;
  ASSERT_NE(manager.pid, 0);
  ASSERT_EQ(run({"xdotool", "key", "Escape"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return !panel().isVisible(); }));
  ASSERT_NO_FATAL_FAILURE(focusAsTheWindowManager(fixture.window()));
  controller_->show(context);
  // (It shows once the picture of the app's window is taken.)
  ASSERT_TRUE(waitUntil([&] { return panel().isVisible(); })) << "the orb never showed, or closed at once";
  // Qt's late word that the keyboard went, and the turn of the event loop
  // after it where the orb decides.
  ASSERT_TRUE(waitUntil([] { return QApplication::activeWindow() == nullptr; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(panel().isVisible()) << "the orb closed before it had the keyboard";
  ASSERT_NE(controller_->session(), nullptr);

  manager.resume();
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == panelWindow(); }, 20s)) << windowTitle(activeWindow());
  ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "again"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return controller_->session() && controller_->session()->draft() == "again"; }));
}

// Closed and opened again before the app has handled the closed window's
// loss of the keyboard: both changes reach the app together, the new
// showing's within Qt's grace for the keyboard to come back. The orb still
// counts as the app's active window, takes the keyboard, and closes as the
// user moves to another app while it shows only the prompt.
TEST_F(DesktopOrb, AnOrbOpenedAgainBeforeTheAppSawTheLastOneGoStillClosesOnLosingTheKeyboard) {
  QtFixture fixture(fixtureOptions("Orb Again Quickly", "Some text", -1, 0));
  const CapturedContext context = captureFocused(false);
  // Shown at once, without waiting for a picture or a transition, so that
  // nothing of the app runs between the close and the new showing.
  kit_->settings.setLiquidMorph(false);
  OrbControllerServices services = this->services();
  services.takeScreenshot = nullptr;
  controller_ = std::make_unique<OrbController>(std::move(services));
  openOrb(context);

  controller_->close();
  controller_->show(context);
  ASSERT_TRUE(panel().isVisible());
  // The window manager gives the new showing the keyboard while the app
  // handles none of the server's notices.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (activeWindow() != panelWindow() && std::chrono::steady_clock::now() < end) ::usleep(5000);
  ASSERT_EQ(activeWindow(), panelWindow()) << windowTitle(activeWindow());

  EXPECT_TRUE(waitUntil([&] { return panel().isActiveWindow(); })) << "the app never counted the orb active";
  ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "again"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return controller_->session() && controller_->session()->draft() == "again"; }));
  ASSERT_TRUE(activate(fixture.window()));
  EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); })) << "the orb with only a prompt stayed";
}

TEST_F(DesktopOrb, TheTopEdgeStaysAsTheConversationGrowsAndADragIsRemembered) {
  QtFixture fixture(fixtureOptions("Orb Growth", "Some text", -1, 0));
  openOrb(captureFocused(false));
  ASSERT_TRUE(frameSettles([&](const QRectF&) { return true; }));
  const double top = pl::maxY(panel().frame());
  const double height = panel().frame().height();
  controller_->session()->present("A question", "An answer of one line.");
  ASSERT_TRUE(frameSettles([&](const QRectF& f) { return f.height() > height; }));
  EXPECT_NEAR(pl::maxY(panel().frame()), top, 1) << "grows downwards";

  // A long conversation reaches the bottom of the screen: pushed up, kept
  // 6 points inside the visible area.
  std::string longAnswer;
  for (int i = 0; i < 40; ++i) longAnswer += "A line of a long answer.\n";
  for (int i = 0; i < 3; ++i) controller_->session()->present("More", longAnswer);
  const QRect visible = panel().screen()->availableGeometry();
  ASSERT_TRUE(frameSettles([&](const QRectF& f) { return f.height() > 400; }))
      << "panel " << panel().height() << " view " << view().height() << " hint " << view().sizeHint().height()
      << " target " << view().targetHeight() << " list " << view().conversation()->height() << " content "
      << view().conversation()->contentHeight() << " turns " << view().conversation()->viewCount();
  // What shows of the panel: the rows it keeps below the card are cut away.
  const auto shownBottom = [&] { return panel().y() + panel().shownSize().height(); };
  EXPECT_TRUE(waitUntil([&] { return shownBottom() <= visible.bottom() + 1 - 6; })) << "bottom " << shownBottom();
  EXPECT_LE(panel().mask().boundingRect().bottom() + 1, panel().shownSize().height());

  // Drag by the title bar: the new place is stored when the drag ends. The
  // orb grows in steps as its turns lay out and is pushed up with them, and
  // a gesture made meanwhile lands on whatever came under the pointer: it
  // starts once the card has its height, the orb stands where the
  // controller keeps it and the server has it there too.
  ASSERT_TRUE(waitUntil([&] {
    const int settled = view().targetHeight() + 2 * OrbView::kPadding + OrbView::kShadow;
    return !view().isAnimating() && view().sizeHint().height() == settled && view().height() == settled &&
           std::abs(pl::maxY(panel().frame()) - controller_->anchorTop()) <= 0.5 &&
           serverPosition(panelWindow()) == panel().pos();
  })) << "server " << serverPosition(panelWindow()).x() << "," << serverPosition(panelWindow()).y() << " Qt "
      << panel().pos().x() << "," << panel().pos().y() << " view " << view().height() << " target "
      << view().targetHeight();
  // Each step waits until Qt saw it: the pointer over the title bar, the
  // press on it, the orb following the pointer.
  QWidget* titleBar = view().titleBar();
  struct PressSeen : QObject {
    bool pressed = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonPress) pressed = true;
      return false;
    }
  } pressSeen;
  titleBar->installEventFilter(&pressSeen);
  const QPoint before = panel().pos();
  const auto stored = [&] { return kit_->settings.defaults().string("orbTopLeft").has_value(); };
  ASSERT_TRUE(pointAt(titleBar, QPoint(titleBar->width() / 2, 20)));
  const QPoint grab = pointerPosition();
  run({"xdotool", "mousedown", "1"});
  EXPECT_TRUE(waitUntil([&] { return pressSeen.pressed; })) << "the title bar did not get the press";
  run({"xdotool", "mousemove", std::to_string(grab.x() - 60), std::to_string(grab.y() + 30)});
  run({"xdotool", "mousemove", std::to_string(grab.x() - 120), std::to_string(grab.y() + 40)});
  EXPECT_TRUE(waitUntil([&] { return panel().pos() != before; })) << "the orb did not follow";
  run({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(waitUntil(stored));
  titleBar->removeEventFilter(&pressSeen);
  ASSERT_TRUE(stored()) << "nothing stored";
  EXPECT_NE(panel().pos(), before);
  const QRectF frame = panel().frame();
  EXPECT_EQ(kit_->settings.defaults().string("orbTopLeft"), pl::pointText(QPointF(frame.x(), pl::maxY(frame))));
  EXPECT_NEAR(controller_->anchorTop(), pl::maxY(frame), 1);
}

// Every paint of a window's widgets and every change of the window's size,
// in the window's coordinates.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* window) : window_(window) {
    window->installEventFilter(this);
    for (QWidget* w : window->findChildren<QWidget*>()) w->installEventFilter(this);
  }
  QRegion painted;
  std::vector<std::string> lines;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Paint) {
      const QRegion region = static_cast<QPaintEvent*>(event)->region().translated(w->mapTo(window_, QPoint(0, 0)));
      painted += region;
      const QRect r = region.boundingRect();
      note(std::string(w->metaObject()->className()) + " paints " + std::to_string(r.x()) + "," +
           std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" + std::to_string(r.height()));
    } else if (event->type() == QEvent::Resize) {
      const QSize size = static_cast<QResizeEvent*>(event)->size();
      note(std::string(w->metaObject()->className()) + " resized to " + std::to_string(size.width()) + "x" +
           std::to_string(size.height()));
    }
    return false;
  }

 private:
  void note(std::string line) {
    if (lines.size() < 60) lines.push_back(std::move(line));
  }
  QWidget* window_;
};

// An orb with its answer in and its card grown: each of the character's
// frames repaints the character alone, and the prompt's caret blinks;
// nothing else of the orb is painted again, its window keeps its size.
TEST_F(DesktopOrb, AtRestOnlyTheCharacterAndTheCaretRepaint) {
  Motion::setReduced(false);
  QtFixture fixture(fixtureOptions("Orb Rest", "Some text", -1, 0));
  openOrb(captureFocused(false));
  kit_->backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{
      ScriptedBackend::answer({"An answer ", "of a few words, ", "streamed in pieces."})});
  controller_->session()->send("Say something", "Say something");
  ASSERT_TRUE(waitUntil([&] { return !controller_->session()->isRunning() && !view().isAnimating(); }, 20s));
  QTimer* frames = view().miniCharacter()->findChild<QTimer*>();
  ASSERT_NE(frames, nullptr);
  ASSERT_TRUE(frames->isActive());
  int ticks = 0;
  QObject::connect(frames, &QTimer::timeout, [&] { ++ticks; });
  // The passing animations of the answer's end: a second of frames.
  ASSERT_TRUE(waitUntil([&] { return ticks >= 12; }, 20s));
  PaintLog log(&panel());
  ticks = 0;
  ASSERT_TRUE(waitUntil([&] { return ticks >= 24; }, 20s));
  QRegion allowed(QRect(view().miniCharacter()->mapTo(&panel(), QPoint(0, 0)), view().miniCharacter()->size()));
  PromptEdit* edit = view().promptField()->edit();
  allowed += edit->cursorRect().adjusted(-6, -2, 6, 2).translated(edit->viewport()->mapTo(&panel(), QPoint(0, 0)));
  std::string lines;
  for (const auto& line : log.lines) lines += line + "\n";
  EXPECT_TRUE((log.painted - allowed).isEmpty()) << lines;
}

TEST_F(DesktopOrb, AnInsertAnswerIsTypedIntoTheAppAndTheClipboardComesBack) {
  QtFixture owner(fixtureOptions("Clipboard Owner", "", -1, 0));
  offerClipboard(owner, richClipboard());
  QtFixture fixture(fixtureOptions("Orb Insert", "Hello there", 0, 5));
  const CapturedContext context = captureFocused(false);
  ASSERT_EQ(context.selectedText, "Hello");
  kit_->backend = std::make_shared<ScriptedBackend>(
      std::vector<ScriptedBackend::Script>{ScriptedBackend::answer({"[[ins", "ert]]\n", "World"})});

  openOrb(context);
  run({"xdotool", "type", "--delay", "20", "Say world"});
  ASSERT_TRUE(waitUntil([&] { return controller_->session()->draft() == "Say world"; }));
  run({"xdotool", "key", "Return"});

  // The orb closes, the answer is pasted (the proud face says so, once the
  // clipboard is back) and lands after the selection. The fixture is asked
  // only then: while the paste runs it fetches the text from this process.
  ASSERT_TRUE(waitUntil([&] { return kit_->avatar.reaction().has_value(); }, 30s)) << "not pasted";
  EXPECT_EQ(kit_->avatar.reaction()->mood, Mood::proud);
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(kit_->cues.front(), SoundDesign::Sound::send);
  EXPECT_NE(std::find(kit_->cues.begin(), kit_->cues.end(), SoundDesign::Sound::insert), kit_->cues.end());
  EXPECT_TRUE(waitUntil([&] { return fixture.state().stringOr("text") == "Hello\n\nWorld there"; }))
      << fixture.state().stringOr("text");
  expectClipboard(richClipboard());
}

TEST_F(DesktopOrb, WithoutAccessibilityTheAnswerStaysOnTheClipboardWithTheReason) {
  ASSERT_TRUE(setAccessibilityEnabled(false));
  ASSERT_TRUE(waitUntil([] { return !AccessibilityReader::shared().isTrusted(); }, 5s));
  QtFixture fixture(fixtureOptions("Orb Untrusted", "Hello there", 0, 5));
  const CapturedContext context = captureNow(false);
  ASSERT_TRUE(context.app);
  controller_->show(context);
  ASSERT_TRUE(waitUntil([&] { return activeWindow() == panelWindow(); }, 20s));
  EXPECT_TRUE(OrbView::shows(view().accessibilityNotice())) << "the orb asks for accessibility";
  controller_->session()->present("Q", "The answer");
  ASSERT_TRUE(waitUntil([&] { return OrbView::shows(view().footer()) && view().footer()->takesKeys(); }));
  run({"xdotool", "key", "ctrl+Return"});

  EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }));
  EXPECT_TRUE(waitUntil([] { return clipboardBytes("text/plain") == "The answer"; }));
  EXPECT_EQ(Toast::shared().model().text, QStringLiteral("Copied. Allow Velmo in Accessibility to type answers into apps."));
  EXPECT_EQ(fixture.state().stringOr("text"), "Hello there");

  // The notice's "Allow…" switches accessibility on, and the notice goes.
  controller_->show(context);
  ASSERT_TRUE(waitUntil([&] { return OrbView::shows(view().accessibilityNotice()); }));
  view().accessibilityNotice()->allowButton().click();
  EXPECT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); }));
  EXPECT_TRUE(waitUntil([&] { return !OrbView::shows(view().accessibilityNotice()); }));
}

TEST_F(DesktopOrb, KeyboardCommandsRunOnlyWhileTheirControlShows) {
  QtFixture fixture(fixtureOptions("Orb Keys", "Some text", -1, 0));
  openOrb(captureFocused(false));
  OrbSession* session = controller_->session();
  // A key typed after a command shows that the command was handled.
  const auto typeMarker = [&](const std::string& marker) {
    run({"xdotool", "type", marker});
    return waitUntil([&] { return session->draft().find(marker) != std::string::npos; });
  };
  run({"xdotool", "key", "ctrl+y"});
  EXPECT_TRUE(waitUntil([&] { return session->showingHistory(); })) << "Ctrl+Y shows the saved chats";
  EXPECT_TRUE(waitUntil([&] {
    return view().historyList() != nullptr &&
           QApplication::focusWidget() == static_cast<QWidget*>(view().historyList()->searchField());
  })) << "with the cursor in their search field";
  run({"xdotool", "key", "ctrl+y"});
  EXPECT_TRUE(waitUntil([&] { return !session->showingHistory(); }));
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view().promptField()->edit(); }));

  // Ctrl+N needs a conversation.
  run({"xdotool", "key", "ctrl+n"});
  ASSERT_TRUE(typeMarker("a"));
  session->present("Q", "A");
  run({"xdotool", "key", "ctrl+n"});
  EXPECT_TRUE(waitUntil([&] { return session->turns().empty(); })) << "Ctrl+N starts a new chat";

  // No chat history: no History key, and Ctrl+Y does nothing.
  kit_->settings.setSaveHistory(false);
  run({"xdotool", "key", "ctrl+y"});
  ASSERT_TRUE(typeMarker("b"));
  EXPECT_FALSE(session->showingHistory());

  // During a run the mic key is gone: Ctrl+D neither dictates nor deletes.
  ScriptedBackend::Script held = ScriptedBackend::answer({"Hel", "lo"});
  held.holdBefore = 1;
  auto backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{held});
  kit_->backend = backend;
  session->send("Question", "Question");
  session->setDraft("keep");
  ASSERT_TRUE(waitUntil([&] { return backend->holding(); }));
  run({"xdotool", "key", "Home", "ctrl+d"});
  ASSERT_TRUE(typeMarker("c"));
  EXPECT_FALSE(session->isListening());
  EXPECT_EQ(session->draft(), "ckeep");
  backend->release();
  EXPECT_TRUE(waitUntil([&] { return !session->isRunning(); }));
}

// The picture of the first question is of the window as it was before the
// orb came over it: none of the orb's pixels are in it.
TEST_F(DesktopOrb, TheFirstQuestionsScreenshotShowsTheWindowWithoutTheOrb) {
  QtFixture::Options options = fixtureOptions("Orb Shot", "Hello there", 0, 5);
  options.arguments = {"--size", "900", "600"};
  QtFixture fixture(options);
  const CapturedContext context = captureFocused(false);
  ASSERT_TRUE(context.windowFrame);
  // One unscaled screen: global coordinates are the root's.
  const QRect window = context.windowFrame->toRect();
  const QImage before = ScreenCapture::grabArea(window);
  ASSERT_EQ(before.size(), window.size());
  kit_->settings.setScreenshotByDefault(true);
  auto backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{ScriptedBackend::answer({"ok"})});
  kit_->backend = backend;

  openOrb(context);
  // The orb lies over the window and is on screen there.
  const QRect covered = panel().geometry().intersected(window).translated(-window.topLeft());
  ASSERT_GT(covered.width() * covered.height(), 100 * 100) << "the orb does not cover the window";
  ASSERT_TRUE(waitUntil([&] { return changedShare(before, ScreenCapture::grabArea(window), covered) > 0.02; }))
      << "the orb never showed over the window";

  controller_->session()->send("What is this?", "What is this?");
  ASSERT_TRUE(waitUntil([&] { return backend->requestCount() == 1; }, 20s));
  const auto requests = backend->requests();
  const auto* user = requests[0].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->imageDataURLs.size(), 1u);
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(user->imageDataURLs[0].rfind(prefix, 0), 0u);
  const QImage sent = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(user->imageDataURLs[0].substr(prefix.size()))), "JPEG");
  ASSERT_EQ(sent.size(), window.size());
  EXPECT_LT(changedShare(before, sent, covered), 0.002) << "the orb is in the picture";
  EXPECT_TRUE(waitUntil([&] { return !controller_->session()->isRunning(); }));
}

// A sender that sends nothing, as when the keyboard cannot be reached.
class RefusingKeySender : public KeySender {
 public:
  bool send(int, std::uint64_t) override { return false; }
  bool modifiersHeld() override { return false; }
};

TEST_F(DesktopOrb, AnAnswerThatWasNotPastedIsOnTheClipboardNeverReportedAsTyped) {
  struct Case {
    const char* name;
    bool appQuits;  // else: the paste key cannot be sent
  };
  for (const Case& c : {Case{"the app quit", true}, Case{"no key went out", false}}) {
    SCOPED_TRACE(c.name);
    auto fixture = std::make_unique<QtFixture>(fixtureOptions(std::string("Orb Gone ") + c.name, "Hello there", -1, 0));
    const CapturedContext context = captureFocused(false);
    openOrb(context);
    controller_->session()->present("Q", "The answer");
    ASSERT_TRUE(waitUntil([&] { return OrbView::shows(view().footer()) && view().footer()->takesKeys(); }));
    if (c.appQuits) {
      fixture.reset();
    } else {
      KeySender::use(std::make_shared<RefusingKeySender>());
    }
    kit_->avatar.setReaction(std::nullopt);
    kit_->cues.clear();
    const int toasts = Toast::shared().generation();
    run({"xdotool", "key", "ctrl+Return"});
    const QString expected = QStringLiteral("Couldn't go back to %1. The answer is on the clipboard.")
                                 .arg(QString::fromStdString(context.appName.value_or("the app")));
    EXPECT_TRUE(waitUntil([&] { return Toast::shared().generation() != toasts; }, 20s));
    EXPECT_EQ(Toast::shared().model().text, expected);
    EXPECT_EQ(kit_->status.phase(), Phase::error);
    EXPECT_EQ(kit_->cues, (std::vector<SoundDesign::Sound>{SoundDesign::Sound::insert, SoundDesign::Sound::error}));
    EXPECT_FALSE(kit_->avatar.reaction()) << "no proud face for an answer that was not typed";
    EXPECT_TRUE(waitUntil([] { return clipboardBytes("text/plain") == "The answer"; }));
    if (fixture) {
      EXPECT_EQ(fixture->state().stringOr("text"), "Hello there");
    }
    KeySender::use(makeX11KeySender());
  }
}

// Counts the releases of a key that reached the app (not the server's
// repeats): the end of a hold the test made.
class ReleaseLog : public QObject {
 public:
  explicit ReleaseLog(int key) : key_(key) { qApp->installEventFilter(this); }
  ~ReleaseLog() override { qApp->removeEventFilter(this); }
  int releases = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease && watched->isWindowType()) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == key_ && !key->isAutoRepeat()) ++releases;
    }
    return false;
  }

 private:
  int key_;
};

// One press, one decision: Ctrl+Return held on the first of two cards, or
// pressed twice in a row, allows that call only; the next card waits for a
// press of its own; and a key still held when the answer comes does not
// insert it into the app.
TEST_F(DesktopOrb, AHeldOrDoubledKeyDecidesOneCardAndNeverInserts) {
  ReplayServer server;
  server.route("POST", "/v1/chat/completions",
               std::vector<Reply>{Reply::eventStream(modelReply({writeCall("a.txt"), writeCall("b.txt")})),
                                  Reply::eventStream(modelReply({}, "Both written.")),
                                  Reply::eventStream(modelReply({writeCall("c.txt"), writeCall("d.txt")})),
                                  Reply::eventStream(modelReply({}, "Wrote c.txt only.")),
                                  Reply::eventStream(modelReply({writeCall("e.txt")})),
                                  Reply::eventStream(modelReply({}, "Wrote e.txt."))});
  const std::string folder = useServer(server);
  const auto written = [&](const char* name) { return std::filesystem::exists(folder + "/" + name); };
  const auto waitingFor = [&](const char* name) {
    const auto& pending = controller_->session()->pendingApproval();
    return pending && pending->summary.find(name) != std::string::npos;
  };
  QtFixture fixture(fixtureOptions("Orb Held Keys", "Hello there", 0, 5));
  openOrb(captureFocused(false));
  OrbSession& session = *controller_->session();

  // Held for 1.5 s on the first card: the server repeats the key meanwhile.
  session.send("Write a and b", "Write a and b");
  ASSERT_TRUE(cardWaits());
  ASSERT_TRUE(waitingFor("a.txt"));
  {
    ReleaseLog log(Qt::Key_Return);
    ASSERT_EQ(holdKey("ctrl+Return", "1.5"), 0);
    ASSERT_TRUE(waitUntil([&] { return log.releases > 0; }));
  }
  EXPECT_TRUE(waitUntil([&] { return written("a.txt"); }));
  ASSERT_TRUE(cardWaits()) << "the second card did not stay";
  EXPECT_TRUE(waitingFor("b.txt"));
  EXPECT_FALSE(written("b.txt")) << "a call nobody read was allowed";
  // A press of its own allows it.
  ASSERT_EQ(run({"xdotool", "key", "ctrl+Return"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return written("b.txt") && !session.isRunning(); }));

  // Pressed twice, 250 ms apart.
  session.send("Write c and d", "Write c and d");
  ASSERT_TRUE(cardWaits());
  {
    ReleaseLog log(Qt::Key_Return);
    ASSERT_EQ(run({"xdotool", "key", "--delay", "250", "ctrl+Return", "ctrl+Return"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return log.releases >= 2; })) << log.releases << " releases";
  }
  EXPECT_TRUE(waitUntil([&] { return written("c.txt"); }));
  ASSERT_TRUE(cardWaits());
  EXPECT_TRUE(waitingFor("d.txt"));
  EXPECT_FALSE(written("d.txt"));
  view().approvalCard()->denyButton().click();
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
  EXPECT_FALSE(written("d.txt"));

  // Held on the last card while the answer comes: it is not inserted.
  session.send("Write e", "Write e");
  ASSERT_TRUE(cardWaits());
  kit_->avatar.setReaction(std::nullopt);
  {
    ReleaseLog log(Qt::Key_Return);
    ASSERT_EQ(holdKey("ctrl+Return", "1.5"), 0);
    ASSERT_TRUE(waitUntil([&] { return log.releases > 0 || !panel().isVisible(); }));
  }
  EXPECT_TRUE(written("e.txt"));
  EXPECT_TRUE(waitUntil([&] { return !session.isRunning() && OrbView::shows(view().footer()); }))
      << "the answer did not stay in the orb";
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(fixture.state().stringOr("text"), "Hello there");
  EXPECT_FALSE(kit_->avatar.reaction()) << "the answer was typed into the app";
  EXPECT_EQ(server.requestCount(), 6u);
}

// A keyboard-only user answers a tool call on the card: Tab from the prompt
// reaches Deny and then Allow (Shift+Tab the other way round), and the
// button with the keyboard acts on Return or Space, pressed at once or as
// hands press them (held 80-120 ms, overlapping the key before); the
// keyboard then goes back to the prompt. Escape still closes the orb,
// refusing the call.
TEST_F(DesktopOrb, TheCardsAnswersAreReachedByTabAndActOnReturnOrSpace) {
  struct Row {
    const char* name;
    const char* file;
    bool backwards;  // Shift+Tab
    bool allow;
    const char* key;
    bool hands;
  };
  const Row rows[] = {
      {"Tab to Deny, Return", "a.txt", false, false, "Return", false},
      {"Tab to Allow, Space", "b.txt", false, true, "space", false},
      {"Tab to Deny, Space by hands", "c.txt", false, false, "space", true},
      {"Shift+Tab to Allow, Return by hands", "d.txt", true, true, "Return", true},
  };
  ReplayServer server;
  std::vector<Reply> replies;
  for (const Row& row : rows) {
    replies.push_back(Reply::eventStream(modelReply({writeCall(row.file)})));
    replies.push_back(Reply::eventStream(modelReply({}, "Done.")));
  }
  replies.push_back(Reply::eventStream(modelReply({writeCall("e.txt")})));
  server.route("POST", "/v1/chat/completions", replies);
  const std::string folder = useServer(server);
  const auto written = [&](const char* name) { return std::filesystem::exists(folder + "/" + name); };
  QtFixture fixture(fixtureOptions("Orb Card Keys", "Hello there", -1, 0));
  openOrb(captureFocused(false));
  OrbSession& session = *controller_->session();
  QWidget* prompt = view().promptField()->edit();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session.send(std::string("Write ") + row.file, std::string("Write ") + row.file);
    ASSERT_TRUE(cardWaits());
    ASSERT_EQ(QApplication::focusWidget(), prompt);
    ApprovalCard* card = view().approvalCard();
    QWidget* target = row.allow ? static_cast<QWidget*>(&card->allowButton()) : &card->denyButton();
    QWidget* other = row.allow ? static_cast<QWidget*>(&card->denyButton()) : &card->allowButton();
    // The stops Tab passes on its way, each one the user sees.
    bool passedOther = false;
    for (int tabs = 0; tabs < 8 && QApplication::focusWidget() != target; ++tabs) {
      QWidget* before = QApplication::focusWidget();
      ASSERT_EQ(run({"xdotool", "key", row.backwards ? "shift+Tab" : "Tab"}).status, 0);
      ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; })) << "Tab stayed on " << named(before);
      ASSERT_TRUE(panel().isAncestorOf(QApplication::focusWidget())) << named(QApplication::focusWidget());
      passedOther = passedOther || QApplication::focusWidget() == other;
    }
    ASSERT_EQ(QApplication::focusWidget(), target) << "Tab never reached the button; it is on "
                                                    << named(QApplication::focusWidget());
    // In reading order: Deny before Allow.
    EXPECT_EQ(passedOther, row.allow != row.backwards);
    if (!row.hands) {
      // The ring on the key with the keyboard: the tint's on paper, the
      // colour made to read on ink on the ink key.
      auto* key = static_cast<KeyButton*>(target);
      const QRectF face = key->faceRect();
      expectRingPictures(&panel(), row.allow ? QStringLiteral("orb-card-allow") : QStringLiteral("orb-card-deny"),
                         key, QPointF(face.center().x(), face.top() + 3),
                         [key] { return key->isProminent() ? Theme::onInk.in(key) : Tint::of(key); });
    }
    if (row.hands) {
      ASSERT_EQ(pressLikeHands({row.key}), 0);
    } else {
      ASSERT_EQ(run({"xdotool", "key", row.key}).status, 0);
    }
    ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); })) << "the call was not answered";
    EXPECT_EQ(written(row.file), row.allow);
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == prompt; }))
        << "the keyboard is on " << named(QApplication::focusWidget());
  }

  // Escape on the card's key still closes the orb, refusing the call.
  session.send("Write e.txt", "Write e.txt");
  ASSERT_TRUE(cardWaits());
  ASSERT_EQ(run({"xdotool", "key", "Tab"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != prompt; }));
  ASSERT_EQ(pressLikeHands({"Escape"}), 0);
  EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }));
  EXPECT_FALSE(written("e.txt"));
}

// Tab reaches every control the mouse reaches in the orb, in reading
// order: the title bar's keys, the context chips (Space leaves one out)
// and "Add context", the text actions, an answer's code copy key and the
// footer's keys. The prompt's talk and dictate keys are left to their own
// keys (/talk, Ctrl+D), as Return sends.
TEST_F(DesktopOrb, TabReachesEveryControlOfTheOrbInReadingOrder) {
  QtFixture fixture(fixtureOptions("Orb Tab Walk", "Some selected words here", 0, 13));
  const CapturedContext context = captureFocused(false);
  ASSERT_TRUE(context.hasSelection());
  ASSERT_NO_FATAL_FAILURE(openOrb(context));
  const auto walk = [&](const std::string& where) {
    SCOPED_TRACE(where);
    QWidget* window = &panel();
    const std::vector<QWidget*> stops = tabWalk(window);
    std::string walked;
    for (QWidget* stop : stops) walked += "\n  " + named(stop);
    for (QWidget* control : shownControls(window)) {
      const QString name = control->accessibleName();
      if (name == QStringLiteral("Talk with Velmo") || name == QStringLiteral("Dictate")) continue;
      // Text that is only read (a question's bubble) takes no keyboard.
      if (const auto* text = qobject_cast<QTextEdit*>(control); text && text->isReadOnly()) continue;
      EXPECT_TRUE(std::find(stops.begin(), stops.end(), control) != stops.end())
          << named(control) << " is never reached; Tab went to:" << walked;
    }
    EXPECT_EQ(outOfReadingOrder(window, stops), std::vector<std::string>{}) << "Tab went to:" << walked;
  };
  walk("a new question over a selection");

  // Space on a chip with the keyboard leaves it out; the keyboard goes on
  // to the chip in its place, or "Add context".
  OrbSession& session = *controller_->session();
  ASSERT_TRUE(session.includeSelection());
  ContextChip* selection = nullptr;
  for (ContextChip* chip : panel().findChildren<ContextChip*>())
    if (chip->isVisible() && chip->toolTip().contains(QStringLiteral("selected"))) selection = chip;
  ASSERT_NE(selection, nullptr);
  view().promptField()->focusPrompt();
  for (int tabs = 0; tabs < 12 && QApplication::focusWidget() != selection; ++tabs) {
    QWidget* before = QApplication::focusWidget();
    ASSERT_EQ(run({"xdotool", "key", "Tab"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; }));
  }
  ASSERT_EQ(QApplication::focusWidget(), selection);
  ASSERT_EQ(pressLikeHands({"space"}), 0);
  EXPECT_TRUE(waitUntil([&] { return !session.includeSelection(); }));
  EXPECT_TRUE(waitUntil([&] {
    QWidget* focus = QApplication::focusWidget();
    return focus && (qobject_cast<ContextChip*>(focus) || qobject_cast<AddContextButton*>(focus));
  })) << "the keyboard is on " << named(QApplication::focusWidget());

  session.present("Q", "Run this:\n\n```\nprint(1)\n```\n");
  ASSERT_TRUE(waitUntil([&] { return OrbView::shows(view().footer()); }));
  walk("an answer with code");
}

// A terminal (its screen a "terminal", with no editable state) takes the
// answer by its own paste key, and the clipboard's rich content comes back
// after it, as for any other app.
TEST_F(DesktopOrb, AnAnswerGoesIntoATerminalByItsPasteKey) {
  QtFixture owner(fixtureOptions("Clipboard Owner", "", -1, 0));
  offerClipboard(owner, richClipboard());
  TerminalWindow terminal;
  const CapturedContext context = captureFocused(false);
  ASSERT_TRUE(context.focusedElement);
  ASSERT_EQ(context.focusedElement->role(), AccessibleRole::terminal);
  openOrb(context);
  controller_->session()->present("Q", "an answer for the shell");
  ASSERT_TRUE(waitUntil([&] { return OrbView::shows(view().footer()) && view().footer()->takesKeys(); }));
  const int toasts = Toast::shared().generation();
  ASSERT_EQ(run({"xdotool", "key", "ctrl+Return"}).status, 0);
  EXPECT_TRUE(waitUntil([&] { return terminal.received() == "an answer for the shell"; }, 20s))
      << "the terminal got \"" << terminal.received() << "\"";
  EXPECT_TRUE(waitUntil([&] { return kit_->avatar.reaction().has_value(); }, 20s)) << "not pasted";
  expectClipboard(richClipboard());
  EXPECT_EQ(Toast::shared().generation(), toasts) << Toast::shared().model().text.toStdString();
}

// A field that takes no typing is no field to paste into: Insert and
// Replace over a read-only Qt line edit, text edit or plain text edit, or a
// GTK text view its app made read-only, leave the field as it was, put the
// answer on the clipboard and say the field is read-only. No proud face:
// nothing was typed.
TEST_F(DesktopOrb, AReadOnlyFieldKeepsItsTextAndTheAnswerIsOnTheClipboard) {
  struct Case {
    const char* name;
    const char* focus;  // the Qt fixture's field; empty: zenity's text view
    bool replace;
  };
  const Case cases[] = {
      {"Qt line edit, Insert", "line", false},
      {"Qt text edit, Replace", "text", true},
      {"Qt plain text edit, Insert", "plain", false},
      {"Qt plain text edit, Replace", "plain", true},
      {"GTK text view, Insert", "", false},
  };
  const std::string text = "Hello there";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QtFixture> qt;
    std::unique_ptr<ZenityTextView> gtk;
    if (*c.focus != 0) {
      QtFixture::Options options = fixtureOptions(std::string("Read-only ") + c.name, text, 0, 5);
      options.focus = c.focus;
      options.arguments = {"--read-only"};
      qt = std::make_unique<QtFixture>(options);
      if (std::string(c.focus) == "line") {
        qt->command("set line " + text);
        qt->command("select line 0 5");
      }
    } else {
      gtk = std::make_unique<ZenityTextView>(text, "Read-only text view", false);
    }
    const CapturedContext context = captureFocused(false);
    ASSERT_TRUE(context.focusedElement);
    EXPECT_TRUE(context.isReadOnly);
    EXPECT_FALSE(context.isEditable);
    Pasteboard::general().writeString("USER CLIPBOARD");
    openOrb(context);
    controller_->session()->present("Q", "The answer");
    ASSERT_TRUE(waitUntil([&] { return OrbView::shows(view().footer()) && view().footer()->takesKeys(); }));
    kit_->avatar.setReaction(std::nullopt);
    const int toasts = Toast::shared().generation();
    ASSERT_EQ(run({"xdotool", "key", c.replace ? "ctrl+shift+Return" : "ctrl+Return"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !panel().isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return Toast::shared().generation() != toasts; }, 20s));
    EXPECT_EQ(Toast::shared().model().text.toStdString(),
              "Copied. The field in " + context.appName.value_or("the app") + " is read-only.");
    EXPECT_TRUE(waitUntil([] { return clipboardBytes("text/plain") == "The answer"; }));
    EXPECT_FALSE(kit_->avatar.reaction());
    if (qt) {
      EXPECT_EQ(qt->state().stringOr(c.focus), text);
    } else {
      EXPECT_EQ(context.focusedElement->text(), text);
    }
  }
}

// A request that fails after a tool the user allowed has run keeps what
// ran: the turn says so under its error, and the next request tells the
// model, so the same question does not run the command again unasked.
TEST_F(DesktopOrb, ToolsThatRanStayInTheConversationAfterAFailure) {
  ReplayServer server;
  server.route("POST", "/v1/chat/completions",
               std::vector<Reply>{Reply::eventStream(modelReply({{"bash", R"({"command": "echo ran >> ran.log"})"}})),
                                  Reply::json(R"({"error": {"message": "The server broke."}})", 500),
                                  Reply::eventStream(modelReply({}, "It ran already: ran.log has its line."))});
  const std::string folder = useServer(server);
  QtFixture fixture(fixtureOptions("Orb Ran", "Hello there", -1, 0));
  openOrb(captureFocused(false));
  OrbSession& session = *controller_->session();

  session.send("Log that it ran", "Log that it ran");
  ASSERT_TRUE(cardWaits());
  ASSERT_EQ(run({"xdotool", "key", "ctrl+Return"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning() && !session.turns().empty(); }, 20s));
  ASSERT_TRUE(session.turns()[0].error.has_value());
  TurnView* turn = view().conversation()->turnView(0);
  ASSERT_NE(turn, nullptr);
  EXPECT_TRUE(waitUntil([&] { return !turn->errorText().isEmpty(); }));
  EXPECT_EQ(turn->ranText(), QStringLiteral("Ran: Run: echo ran >> ran.log"));

  session.send("Log that it ran", "Log that it ran");
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning() && session.turns().size() == 2; }, 20s));
  EXPECT_EQ(session.turns()[1].response, "It ran already: ran.log has its line.");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The call and its result went with the next question.
  const JSON body = JSON::parse(requests[2].body);
  std::vector<std::string> roles;
  if (const JSON::Array* messages = body["messages"].array())
    for (const JSON& message : *messages) roles.push_back(message.stringOr("role"));
  const std::vector<std::string> expected = {"system", "user", "assistant", "tool", "user"};
  EXPECT_EQ(roles, expected) << requests[2].body;
  EXPECT_NE(requests[2].body.find("echo ran >> ran.log"), std::string::npos);
  std::ifstream log(folder + "/ran.log");
  const std::string ran((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ran, "ran\n") << "the command ran again";
}

}  // namespace
}  // namespace velmo::test::x11
