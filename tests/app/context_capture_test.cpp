#include "app/orb/context_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/foundation/screen_coordinates.h"
#include "app/foundation/text_inserter.h"
#include "app/quick/clipboard_store.h"
#include "platform/key_sender.h"
#include "platform/pasteboard.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Role = AccessibleRole;

// An app in front, a reader that knows it, keys that are only recorded.
class ContextCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = std::make_shared<InMemoryWorkspace>();
    reader_ = std::make_shared<InMemoryAccessibilityReader>();
    keys_ = std::make_shared<RecordingKeySender>();
    previousWorkspace_ = Workspace::use(workspace_);
    previousReader_ = AccessibilityReader::use(reader_);
    previousKeys_ = KeySender::use(keys_);

    app_.processIdentifier = 4242;
    app_.localizedName = "Editor";
    app_.bundleIdentifier = "org.example.Editor";
    app_.window = 77;
    workspace_->frontmost = app_;
    workspace_->window = WindowDescription{"Draft — Editor", QRect(100, 50, 600, 400)};
    reader_->pid = app_.processIdentifier;
    ClipboardStore::shared().isBorrowed = false;
    ClipboardStore::shared().lastChange = 0;
  }
  void TearDown() override {
    Workspace::use(previousWorkspace_);
    AccessibilityReader::use(previousReader_);
    KeySender::use(previousKeys_);
  }

  CapturedContext capture(bool copyFallback) {
    std::optional<CapturedContext> result;
    ContextCapture::capture(copyFallback, [&](CapturedContext context) { result = std::move(context); });
    EXPECT_FALSE(result.has_value());  // never inside capture()
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return result.value_or(CapturedContext{});
  }

  std::shared_ptr<InMemoryElement> focus(Role role, std::optional<std::string> selection) {
    auto element = InMemoryElement::make(role);
    element->pid = app_.processIdentifier;
    element->selection = std::move(selection);
    reader_->focused = element;
    return element;
  }

  static PasteboardSnapshot userClipboard() {
    PasteboardSnapshot snapshot;
    snapshot.items.push_back({{"text/plain", "the user's own"},
                              {"text/html", "<i>the user's own</i>"},
                              {"application/x-velmo-test", QByteArray("\0\xff", 2)}});
    return snapshot;
  }

  RunningApplication app_;
  std::shared_ptr<InMemoryWorkspace> workspace_;
  std::shared_ptr<InMemoryAccessibilityReader> reader_;
  std::shared_ptr<RecordingKeySender> keys_;
  std::shared_ptr<Workspace> previousWorkspace_;
  std::shared_ptr<AccessibilityReader> previousReader_;
  std::shared_ptr<KeySender> previousKeys_;
};

TEST_F(ContextCaptureTest, NoFrontmostAppGivesAnEmptyContext) {
  workspace_->frontmost.reset();
  const CapturedContext context = capture(true);
  EXPECT_FALSE(context.app);
  EXPECT_FALSE(context.appName);
  EXPECT_FALSE(context.windowTitle);
  EXPECT_FALSE(context.selectedText);
  EXPECT_FALSE(context.isEditable);
  EXPECT_TRUE(context.selectedFiles.empty());
  EXPECT_TRUE(keys_->presses.empty());
}

TEST_F(ContextCaptureTest, ThisAppOrNoTrustGivesTheAppAndNameOnly) {
  focus(Role::textArea, "selected");
  for (bool ownApp : {true, false}) {
    RunningApplication app = app_;
    if (ownApp) {
      app.processIdentifier = ::getpid();
      reader_->pid = ::getpid();
    } else {
      reader_->trusted = false;
    }
    workspace_->frontmost = app;
    const CapturedContext context = capture(true);
    ASSERT_TRUE(context.app);
    EXPECT_EQ(*context.app, app);
    EXPECT_EQ(context.appName, "Editor");
    EXPECT_FALSE(context.windowTitle);
    EXPECT_FALSE(context.windowFrame);
    EXPECT_FALSE(context.selectedText);
    EXPECT_FALSE(context.focusedElement);
    EXPECT_FALSE(context.caretRect);
    EXPECT_FALSE(context.isEditable);
    EXPECT_TRUE(keys_->presses.empty());  // no copy fallback either
  }
}

TEST_F(ContextCaptureTest, ReadsTheWindowAndTheFocusedField) {
  auto field = focus(Role::textArea, "quick brown");
  field->caret = QRectF(130, 120, 80, 16);
  const CapturedContext context = capture(true);
  EXPECT_EQ(context.appName, "Editor");
  EXPECT_EQ(context.windowTitle, "Draft — Editor");
  const QRect primary = ScreenCoordinates::primaryScreenGeometry();
  EXPECT_EQ(context.windowFrame, ScreenCoordinates::globalFromRoot(QRectF(100, 50, 600, 400), primary));
  EXPECT_EQ(context.selectedText, "quick brown");
  EXPECT_TRUE(context.hasSelection());
  EXPECT_EQ(context.focusedElement, field);
  ASSERT_TRUE(context.caretRect);
  EXPECT_EQ(*context.caretRect, ScreenCoordinates::placementFromRoot(QRectF(130, 120, 80, 16), primary));
  EXPECT_TRUE(context.isEditable);
  EXPECT_FALSE(context.isSecureField);
  EXPECT_TRUE(keys_->presses.empty());  // a selection was read: no copy

  const PromptContext prompt = context.promptContext();
  EXPECT_EQ(prompt.appName, "Editor");
  EXPECT_EQ(prompt.windowTitle, "Draft — Editor");
  EXPECT_EQ(prompt.selectedText, "quick brown");
  EXPECT_FALSE(prompt.pageTitle);
  EXPECT_FALSE(prompt.pageURL);
  EXPECT_FALSE(prompt.pageText);
  EXPECT_TRUE(prompt.selectedFiles.empty());
}

TEST_F(ContextCaptureTest, AnEmptySelectionIsAValueAndNeedsNoCopy) {
  focus(Role::textField, "");
  const CapturedContext context = capture(true);
  EXPECT_EQ(context.selectedText, "");
  EXPECT_FALSE(context.hasSelection());
  EXPECT_TRUE(keys_->presses.empty());

  for (const char* blank : {" \n\t ", "\xE2\x80\xA8"}) {
    CapturedContext c;
    c.selectedText = blank;
    EXPECT_FALSE(c.hasSelection()) << blank;
  }
}

TEST_F(ContextCaptureTest, ThePasswordFieldIsNeverReadNorCopiedFrom) {
  auto field = focus(Role::passwordField, "hunter2");
  field->textValue = "hunter2";
  Pasteboard& board = Pasteboard::general();
  board.restore(userClipboard());
  const auto changes = board.changeCount();
  const CapturedContext context = capture(true);
  EXPECT_TRUE(context.isSecureField);
  EXPECT_TRUE(context.isEditable);
  EXPECT_FALSE(context.selectedText);
  EXPECT_EQ(field->textReads, 0);
  EXPECT_TRUE(keys_->presses.empty());
  EXPECT_EQ(board.changeCount(), changes);

  // A password field somewhere the capture could not see into: the focus
  // events still say so, and no key is sent.
  reader_->focused = nullptr;
  reader_->secureInput = true;
  const CapturedContext unseen = capture(true);
  EXPECT_FALSE(unseen.selectedText);
  EXPECT_TRUE(keys_->presses.empty());
  EXPECT_EQ(board.changeCount(), changes);
}

TEST_F(ContextCaptureTest, TheCopyFallbackBorrowsTheClipboardAndPutsItBack) {
  focus(Role::other, std::nullopt);  // an element without a text interface
  Pasteboard& board = Pasteboard::general();
  board.restore(userClipboard());
  bool borrowedDuringCopy = false;
  keys_->onSend = [&](const RecordingKeySender::Press&) {
    borrowedDuringCopy = ClipboardStore::shared().isBorrowed;
    // The app answers Ctrl+C a little later, as a real one does.
    QTimer::singleShot(40, [] { Pasteboard::general().writeString("copied words"); });
  };
  const CapturedContext context = capture(true);
  EXPECT_EQ(context.selectedText, "copied words");
  ASSERT_EQ(keys_->presses.size(), 1u);
  EXPECT_EQ(keys_->presses[0], (RecordingKeySender::Press{KeySender::keyC, KeySender::maskCommand}));
  EXPECT_TRUE(borrowedDuringCopy);
  // The user's clipboard is back, every type, and the history has seen it.
  EXPECT_EQ(board.snapshot(), userClipboard());
  EXPECT_FALSE(ClipboardStore::shared().isBorrowed);
  EXPECT_EQ(ClipboardStore::shared().lastChange, board.changeCount());

  // Without the fallback asked for, nothing is sent.
  keys_->presses.clear();
  EXPECT_FALSE(capture(false).selectedText);
  EXPECT_TRUE(keys_->presses.empty());
}

TEST_F(ContextCaptureTest, NothingCopiedLeavesTheClipboardAlone) {
  focus(Role::other, std::nullopt);
  Pasteboard& board = Pasteboard::general();
  board.restore(userClipboard());
  const auto changes = board.changeCount();
  const CapturedContext context = capture(true);
  EXPECT_FALSE(context.selectedText);
  EXPECT_EQ(keys_->presses.size(), 1u);
  EXPECT_EQ(board.changeCount(), changes);
  EXPECT_EQ(board.snapshot(), userClipboard());
  EXPECT_FALSE(ClipboardStore::shared().isBorrowed);
  EXPECT_EQ(ClipboardStore::shared().lastChange, changes);
}

TEST_F(ContextCaptureTest, TheCopyWaitsForTheModifiersToBeReleased) {
  focus(Role::other, std::nullopt);
  // Held for five checks, then released: Ctrl+C after the sixth check.
  keys_->heldForChecks = 5;
  capture(true);
  EXPECT_EQ(keys_->modifierChecks, 6);
  EXPECT_EQ(keys_->presses.size(), 1u);

  // Held all the time: sent anyway after 20 waits (0.4 s).
  keys_->presses.clear();
  keys_->modifierChecks = 0;
  keys_->heldForChecks = 1000;
  capture(true);
  EXPECT_EQ(keys_->modifierChecks, ContextCapture::modifierChecks);
  EXPECT_EQ(keys_->presses.size(), 1u);
}

// A read-only field takes no text: Qt says "read only" beside "editable",
// GTK only leaves "editable" out of a text field's states.
TEST_F(ContextCaptureTest, EditabilityFollowsRoleStateAndAncestors) {
  const auto withStates = [](Role role, std::initializer_list<AccessibleState> states) {
    auto e = InMemoryElement::make(role);
    for (const AccessibleState state : states) e->stateSet.add(state);
    return e;
  };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<InMemoryElement>()> make;
    bool editable;
    bool readOnly = false;
  } cases[] = {
      {"a Qt read-only line edit",
       [&] { return withStates(Role::textField, {AccessibleState::focused, AccessibleState::editable,
                                                 AccessibleState::readOnly}); },
       false, true},
      {"a Qt read-only text edit",
       [&] { return withStates(Role::textArea, {AccessibleState::editable, AccessibleState::readOnly}); }, false,
       true},
      {"a GTK text view made read-only",
       [&] { return withStates(Role::textArea, {AccessibleState::focusable, AccessibleState::showing}); }, false,
       true},
      {"a GTK entry", [&] { return withStates(Role::textField, {AccessibleState::focusable, AccessibleState::editable}); },
       true},
      {"a terminal's screen, whatever it says",
       [&] { return withStates(Role::terminal, {AccessibleState::focusable, AccessibleState::readOnly}); }, false},
      {"text field", [] { return InMemoryElement::make(Role::textField); }, true},
      {"text area", [] { return InMemoryElement::make(Role::textArea); }, true},
      {"password field", [] { return InMemoryElement::make(Role::passwordField); }, true},
      {"editable state",
       [] {
         auto e = InMemoryElement::make(Role::comboBox);
         e->stateSet.add(AccessibleState::editable);
         return e;
       },
       true},
      {"editable text interface",
       [] {
         auto e = InMemoryElement::make(Role::other);
         e->editableText = true;
         return e;
       },
       true},
      {"inside an editable ancestor",
       [] {
         auto root = InMemoryElement::make(Role::document);
         root->stateSet.add(AccessibleState::editable);
         auto middle = root->add(InMemoryElement::make(Role::group));
         static std::shared_ptr<InMemoryElement> keep;
         keep = root;  // parents are held weakly
         return middle->add(InMemoryElement::make(Role::paragraph));
       },
       true},
      {"a drop-down list", [] { return InMemoryElement::make(Role::comboBox); }, false},
      {"a button", [] { return InMemoryElement::make(Role::button); }, false},
      {"static text", [] { return InMemoryElement::make(Role::staticText); }, false},
  };
  for (const Case& c : cases) {
    auto element = c.make();
    EXPECT_EQ(ContextCapture::isEditable(*element), c.editable) << c.name;
    EXPECT_EQ(ContextCapture::isReadOnly(*element), c.readOnly) << c.name;
  }
}

TEST_F(ContextCaptureTest, AFileManagerGivesItsSelectedFiles) {
  const std::string dir = testing::testHome() + "/selection";
  fs::create_directories(dir);
  app_.categories = "System;FileManager;";
  workspace_->frontmost = app_;
  auto window = InMemoryElement::make(Role::window);
  auto location = window->add(InMemoryElement::make(Role::textField));
  location->textValue = dir;
  auto list = window->add(InMemoryElement::make(Role::list));
  std::vector<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file %03d.txt", i);
    std::ofstream(dir + "/" + name) << "x";
    auto item = list->add(InMemoryElement::make(Role::listItem, name));
    item->stateSet.add(AccessibleState::selected);
    expected.push_back(dir + "/" + name);
  }
  // An unselected item and a selected one that does not exist are left out.
  list->add(InMemoryElement::make(Role::listItem, "not selected.txt"));
  list->add(InMemoryElement::make(Role::listItem, "ghost.txt"))->stateSet.add(AccessibleState::selected);
  reader_->window = window;
  focus(Role::list, std::nullopt);

  const CapturedContext context = capture(false);
  EXPECT_EQ(context.selectedFiles, expected);
  const PromptContext prompt = context.promptContext();
  ASSERT_EQ(prompt.selectedFiles.size(), 100u);
  EXPECT_EQ(prompt.selectedFiles[0].rfind(dir + "/file 000.txt (", 0), 0u) << prompt.selectedFiles[0];
  EXPECT_EQ(prompt.selectedFiles[99].rfind(dir + "/file 099.txt (", 0), 0u);
}

TEST_F(ContextCaptureTest, AnotherAppHasNoFiles) {
  auto window = InMemoryElement::make(Role::window);
  window->add(InMemoryElement::make(Role::listItem, "/etc/hostname"))->stateSet.add(AccessibleState::selected);
  reader_->window = window;
  EXPECT_TRUE(capture(false).selectedFiles.empty());
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace VELMO_UNITY_ID {

// What the accessibility reader makes of a selection's raw text.
TEST(SelectionText, EmbeddedObjectsAreDroppedAndAloneCountAsNoText) {
  const std::string object = "\xEF\xBF\xBC";  // U+FFFC
  const struct {
    std::string raw;
    std::optional<std::string> text;
  } cases[] = {
      {"plain words", "plain words"},
      {"", ""},        // nothing selected stays the empty text
      {"  \n", "  \n"},  // so does white space without objects
      {"see " + object + " here", "see  here"},
      {object + "link" + object, "link"},
      {object, std::nullopt},
      {object + " \n" + object, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessibilityReader::selectionText(c.raw), c.text) << c.raw;
}

}  // namespace
}  // namespace velmo
