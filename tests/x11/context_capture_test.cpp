// Context capture against real apps in the headless X session: the Qt
// fixture and zenity's GTK entry.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/foundation/screen_coordinates.h"
#include "app/quick/clipboard_store.h"
#include "desktop_helpers.h"
#include "platform/key_sender.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"

#include "sent_keys.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Clock = std::chrono::steady_clock;

// The caret (placement coordinates) lies inside the window's frame.
void expectCaretInWindow(const CapturedContext& context) {
  ASSERT_TRUE(context.caretRect);
  ASSERT_TRUE(context.windowFrame);
  const QRect primary = ScreenCoordinates::primaryScreenGeometry();
  const QRectF caret = ScreenCoordinates::rootFromPlacement(*context.caretRect, primary);
  const QRectF frame = ScreenCoordinates::rootFromGlobal(*context.windowFrame, primary);
  EXPECT_TRUE(frame.contains(caret.topLeft())) << caret.x() << "," << caret.y();
  EXPECT_GT(caret.height(), 5);
}

TEST(DesktopCapture, ReadsTheQtFixture) {
  QtFixture::Options options;
  options.title = "Capture Qt";
  options.text = "The quick brown fox";
  options.selectStart = 4;
  options.selectLength = 11;
  QtFixture fixture(options);

  const CapturedContext context = captureFocused(true);
  ASSERT_TRUE(context.app);
  EXPECT_EQ(context.app->processIdentifier, fixture.pid());
  EXPECT_EQ(context.app->window, fixture.window());
  EXPECT_EQ(context.appName, "velmo-fixture");
  EXPECT_EQ(context.windowTitle, "Capture Qt");
  EXPECT_EQ(context.selectedText, "quick brown");
  EXPECT_TRUE(context.hasSelection());
  EXPECT_TRUE(context.isEditable);
  EXPECT_FALSE(context.isSecureField);
  ASSERT_TRUE(context.focusedElement);
  EXPECT_EQ(context.focusedElement->role(), AccessibleRole::textArea);
  expectCaretInWindow(context);
  // The frame is the window with its title bar, where the window manager put it.
  const auto described = Workspace::shared().describeWindow(fixture.window());
  ASSERT_TRUE(described && described->frame);
  EXPECT_EQ(*context.windowFrame, ScreenCoordinates::globalFromRoot(QRectF(*described->frame),
                                                                    ScreenCoordinates::primaryScreenGeometry()));
  EXPECT_GT(context.windowFrame->height(), 300);

  // An empty field: the empty text, no copy.
  fixture.command("focus line");
  ASSERT_TRUE(waitUntil([] {
    const CapturedContext c = captureNow(false);
    return c.focusedElement && c.focusedElement->role() == AccessibleRole::textField;
  }));
  const CapturedContext line = captureNow(true);
  EXPECT_EQ(line.selectedText, "");
  EXPECT_FALSE(line.hasSelection());
  EXPECT_TRUE(line.isEditable);
}

// A Qt text edit's viewport passes its focus on to the edit and says it
// has the focus too, and as a window first shows, its focus event may come
// after the edit's. The captured element is the edit either way: its text,
// selection and whether it takes typing are read from it, not from an
// unnamed pane inside it.
TEST(DesktopCapture, AQtTextEditIsCapturedRatherThanItsViewport) {
  for (int round = 0; round < 8; ++round) {
    const bool readOnly = round % 2 == 1;
    const std::string field = round % 4 < 2 ? "text" : "plain";
    if (field == "plain" && !readOnly) continue;  // the fixture has a plain edit only read-only
    SCOPED_TRACE(field + (readOnly ? ", read-only, " : ", editable, ") + std::to_string(round));
    QtFixture::Options options;
    options.title = "Capture Viewport " + std::to_string(round);
    options.text = "Hello there";
    options.focus = field;
    options.selectStart = 0;
    options.selectLength = 5;
    if (readOnly) options.arguments = {"--read-only"};
    QtFixture fixture(options);
    // The window's focus reaches the bus a moment after it shows.
    ASSERT_TRUE(waitUntil([] { return captureNow(false).focusedElement != nullptr; }));
    for (int look = 0; look < 3; ++look) {
      const CapturedContext context = captureNow(false);
      ASSERT_TRUE(context.focusedElement);
      ASSERT_EQ(context.focusedElement->role(), AccessibleRole::textArea) << "look " << look;
      EXPECT_EQ(context.isReadOnly, readOnly);
      EXPECT_EQ(context.isEditable, !readOnly);
      EXPECT_TRUE(context.selectedText.has_value());
    }
  }
}

TEST(DesktopCapture, EmbeddedObjectsAreNotPartOfTheSelection) {
  QtFixture::Options options;
  options.title = "Capture Objects";
  options.text = "The quick brown fox";
  QtFixture fixture(options);
  fixture.command("image text 4");  // "The \uFFFCquick brown fox"

  // Text around a picture: the text alone, and no simulated copy.
  fixture.command("select text 0 10");
  ASSERT_TRUE(waitUntil([] { return captureNow(false).selectedText == "The quick"; }, 30s))
      << captureNow(false).selectedText.value_or("(absent)");
  SentKeyLog::shared().clear();
  const CapturedContext around = captureNow(true);
  EXPECT_EQ(around.selectedText, "The quick");
  EXPECT_FALSE(sentKey(XK_c));
  // The field's own text does hold the object's character.
  ASSERT_TRUE(around.focusedElement);
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<std::string> text = around.focusedElement->text();  // asked again if a read runs out of time
    return text && text->find("\xEF\xBF\xBC") != std::string::npos;
  }, 30s));

  // The picture alone: no text, so the copy fallback asks the app.
  fixture.command("select text 4 1");
  ASSERT_TRUE(waitUntil([] {
    const CapturedContext c = captureNow(false);
    return c.focusedElement && c.caretRect && !c.selectedText;
  }, 30s)) << captureNow(false).selectedText.value_or("(absent)");
  const CapturedContext plain = captureNow(false);
  EXPECT_FALSE(plain.hasSelection());
  SentKeyLog::shared().clear();
  captureNow(true);
  EXPECT_TRUE(sentKey(XK_c));
}

TEST(DesktopCapture, ReadsTheGtkEntry) {
  ZenityEntry entry("some words");
  const CapturedContext context = captureFocused(false);
  ASSERT_TRUE(context.app);
  EXPECT_EQ(context.app->processIdentifier, entry.pid());
  EXPECT_EQ(context.appName, "Zenity");
  EXPECT_EQ(context.windowTitle, "Velmo Zenity");
  EXPECT_EQ(context.selectedText, "some words");  // zenity selects its text on opening
  EXPECT_TRUE(context.isEditable);
  EXPECT_FALSE(context.isSecureField);
  expectCaretInWindow(context);
}

TEST(DesktopCapture, PasswordFieldsAreNeitherReadNorCopiedFrom) {
  Pasteboard& board = Pasteboard::general();
  {
    QtFixture::Options options;
    options.title = "Capture Password";
    options.focus = "password";
    QtFixture fixture(options);
    fixture.command("set password hunter2");
    fixture.command("select password 0 7");
    ASSERT_TRUE(waitUntil([] { return captureNow(false).focusedElement != nullptr; }));
    SentKeyLog::shared().clear();
    const auto changes = board.changeCount();
    const CapturedContext context = captureNow(true);
    EXPECT_TRUE(context.isSecureField);
    EXPECT_TRUE(context.isEditable);
    EXPECT_FALSE(context.selectedText);
    EXPECT_FALSE(sentKey(XK_c));
    EXPECT_EQ(board.changeCount(), changes);
    // The focus events tell the key monitor the same.
    EXPECT_TRUE(waitUntil([] { return AccessibilityReader::shared().isSecureInputActive(); }, 5s));
  }
  ZenityEntry entry("secret words", "Velmo Zenity Password", true);
  ASSERT_TRUE(waitUntil([] { return captureNow(false).focusedElement != nullptr; }));
  SentKeyLog::shared().clear();
  const CapturedContext context = captureNow(true);
  EXPECT_EQ(context.windowTitle, "Velmo Zenity Password");
  EXPECT_TRUE(context.isSecureField);
  EXPECT_FALSE(context.selectedText);
  EXPECT_FALSE(sentKey(XK_c));
}

TEST(DesktopCapture, TheCopyFallbackReadsAnAppThatShowsNothing) {
  QtFixture::Options ownerOptions;
  ownerOptions.title = "Clipboard Owner";
  QtFixture owner(ownerOptions);
  offerClipboard(owner, richClipboard());

  QtFixture::Options options;
  options.title = "Hidden Qt";
  options.text = "The quick brown fox";
  options.selectStart = 4;
  options.selectLength = 11;
  auto fixture = hiddenFixture(options);
  ASSERT_EQ(activeWindow(), fixture->window());

  // Without the fallback: the app and its window only.
  const CapturedContext plain = captureNow(false);
  EXPECT_EQ(plain.windowTitle, "Hidden Qt");
  EXPECT_FALSE(plain.focusedElement);
  EXPECT_FALSE(plain.selectedText);

  const CapturedContext context = captureNow(true);
  EXPECT_EQ(context.selectedText, "quick brown");
  EXPECT_FALSE(context.isEditable);  // nothing told it
  // The owner's content is back, every type byte for byte, and the history
  // treats it as seen.
  expectClipboard(richClipboard());
  Pasteboard& board = Pasteboard::general();
  EXPECT_FALSE(ClipboardStore::shared().isBorrowed);
  EXPECT_EQ(ClipboardStore::shared().lastChange, board.changeCount());
  // No late change notice makes the history record it after all.
  EXPECT_FALSE(waitUntil([&] { return ClipboardStore::shared().lastChange != board.changeCount(); }, 500ms));
}

// A terminal's Ctrl+C interrupts its program: the copy fallback sends no
// key into a terminal, and the command running there goes on. (xterm and
// qterminal show no selection on the accessibility bus; a VTE terminal
// shows an empty one.)
TEST(DesktopCapture, TheCopyFallbackLeavesATerminalsProgramRunning) {
  using Program = TerminalWindow::Program;
  QtFixture::Options ownerOptions;
  ownerOptions.title = "Clipboard Owner";
  QtFixture owner(ownerOptions);
  offerClipboard(owner, richClipboard());
  for (const Program program : {Program::xterm, Program::xfce4Terminal, Program::qterminal}) {
    SCOPED_TRACE(TerminalWindow::name(program));
    TerminalWindow terminal({program, TerminalWindow::Input::prompt, "Capture Terminal", {}});
    SentKeyLog::shared().clear();
    const CapturedContext context = captureNow(true);
    ASSERT_TRUE(context.app);
    EXPECT_EQ(context.app->processIdentifier, terminal.pid());
    EXPECT_FALSE(sentKey(XK_c));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "still here\n"}).status, 0);
    EXPECT_TRUE(terminal.receives("still here\n")) << terminal.received();
  }
}

TEST(DesktopCapture, NothingSelectedLeavesTheClipboardWithItsOwner) {
  QtFixture::Options ownerOptions;
  ownerOptions.title = "Clipboard Owner";
  QtFixture owner(ownerOptions);
  offerClipboard(owner, richClipboard());

  QtFixture::Options options;
  options.title = "Hidden Qt Empty";
  options.text = "nothing selected here";
  auto fixture = hiddenFixture(options);
  Pasteboard& board = Pasteboard::general();
  const auto changes = board.changeCount();
  const CapturedContext context = captureNow(true);
  EXPECT_FALSE(context.selectedText) << *context.selectedText << " from " << context.windowTitle.value_or("-");
  EXPECT_EQ(board.changeCount(), changes);
  expectClipboard(richClipboard());
}

TEST(DesktopCapture, AClipboardThatDoesNotAnswerIsNotBorrowed) {
  QtFixture::Options ownerOptions;
  ownerOptions.title = "Frozen Owner";
  QtFixture owner(ownerOptions);
  offerClipboard(owner, richClipboard());
  QtFixture::Options options;
  options.title = "Hidden Qt Frozen Owner";
  options.selectStart = 0;
  options.selectLength = 3;
  auto fixture = hiddenFixture(options);

  // The clipboard's owner hangs: its content cannot be saved, so Ctrl+C
  // (which would replace it for good) is not sent.
  owner.freeze();
  SentKeyLog::shared().clear();
  const CapturedContext context = captureNow(true, 30s);
  EXPECT_FALSE(context.selectedText);
  EXPECT_FALSE(sentKey(XK_c));
  EXPECT_FALSE(ClipboardStore::shared().isBorrowed);
  owner.thaw();
  expectClipboard(richClipboard());
}

TEST(DesktopCapture, TheCopyWaitsUntilTheHotkeysModifiersAreUp) {
  QtFixture::Options options;
  options.title = "Hidden Qt Modifiers";
  options.text = "The quick brown fox";
  options.selectStart = 10;
  options.selectLength = 5;
  auto fixture = hiddenFixture(options);
  SentKeyLog::shared().clear();

  ASSERT_EQ(run({"xdotool", "keydown", "alt"}).status, 0);
  std::optional<CapturedContext> result;
  ContextCapture::capture(true, [&](CapturedContext c) { result = std::move(c); });
  waitUntil([] { return false; }, 150ms);
  EXPECT_FALSE(sentKey(XK_c));  // still held: not yet
  const auto released = Clock::now();
  ASSERT_EQ(run({"xdotool", "keyup", "alt"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 10s));
  EXPECT_EQ(result->selectedText, "brown");
  const unsigned c = keycodeOf(XK_c);
  for (const auto& entry : SentKeyLog::shared().recent())
    if (entry.keycode == c) {
      EXPECT_GE(entry.at, released);
    }
}

TEST(DesktopCapture, AFrozenAppDoesNotHoldTheCaptureUp) {
  QtFixture::Options options;
  options.title = "Frozen Qt";
  options.selectStart = 0;
  options.selectLength = 3;
  QtFixture fixture(options);
  ASSERT_EQ(captureFocused(false).selectedText, "The");  // the focus events know the field

  fixture.freeze();
  const auto start = Clock::now();
  const CapturedContext context = captureNow(false);
  const auto took = Clock::now() - start;
  // One call into the app times out (250 ms) and the rest of the capture
  // skips it; what the window manager knows is still there.
  EXPECT_LT(took, 2s);
  EXPECT_EQ(context.windowTitle, "Frozen Qt");
  EXPECT_FALSE(context.selectedText);
  fixture.thaw();
  EXPECT_EQ(captureNow(false).selectedText, "The");
}

}  // namespace
}  // namespace velmo::test::x11
