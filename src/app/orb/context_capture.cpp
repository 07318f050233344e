#include "app/orb/context_capture.h"

#include <unistd.h>

#include <memory>

#include "app/foundation/async_wait.h"
#include "app/foundation/screen_coordinates.h"
#include "app/foundation/text_inserter.h"
#include "app/orb/finder_selection.h"
#include "app/quick/clipboard_store.h"
#include "platform/key_sender.h"
#include "platform/pasteboard.h"

namespace velmo::ContextCapture {

bool isReadOnly(AccessibleElement& element) {
  const AccessibleRole role = element.role();
  // A terminal's screen takes a paste as typed input, whatever it says.
  if (role == AccessibleRole::terminal) return false;
  const AccessibleStates states = element.states();
  if (states.has(AccessibleState::readOnly)) return true;
  switch (role) {
    case AccessibleRole::textField:
    case AccessibleRole::textArea:
      // GTK takes "editable" away from a field its app made read-only and
      // says nothing more. (States that could not be read are no sign.)
      return states.bits != 0 && !states.has(AccessibleState::editable);
    default:
      return false;
  }
}

namespace {

// isEditable() short of the read-only test.
bool takesText(AccessibleElement& element) {
  switch (element.role()) {
    case AccessibleRole::textField:
    case AccessibleRole::textArea:
    case AccessibleRole::passwordField:
      return true;
    default:
      break;
  }
  // A combo box takes typing only when it is editable (a plain drop-down
  // list shares its role); the editable state covers it.
  if (element.states().has(AccessibleState::editable) || element.hasEditableText()) return true;
  AccessibleElementRef ancestor = element.parent();
  for (int level = 0; ancestor && level < 32; ++level) {
    if (ancestor->states().has(AccessibleState::editable)) return true;
    ancestor = ancestor->parent();
  }
  return false;
}

}  // namespace

bool isEditable(AccessibleElement& element) { return !isReadOnly(element) && takesText(element); }

std::optional<QRectF> caretRect(AccessibleElement& element, const QRect& primaryScreen,
                                const std::vector<ScreenCoordinates::ScreenScale>& screens) {
  const std::optional<QRectF> bounds = element.caretBounds();
  if (!bounds) return std::nullopt;
  return ScreenCoordinates::placementFromRoot(ScreenCoordinates::logicalFromDevice(*bounds, screens), primaryScreen);
}

namespace {

struct Copy {
  std::function<void(std::optional<std::string>)> done;
  std::function<void()> finished;  // frees the clipboard queue
  PasteboardSnapshot snapshot;
  std::int64_t changeCount = 0;
  int checks = 0;
  int polls = 0;

  void end(std::optional<std::string> result) {
    ClipboardStore& store = ClipboardStore::shared();
    // The history treats what is on the clipboard now (the restored
    // content) as already seen, so it records neither the copied selection
    // nor a duplicate of the user's own item.
    store.lastChange = Pasteboard::general().changeCount();
    store.isBorrowed = false;
    finished();
    done(std::move(result));
  }
};

void copyWithSnapshot(const std::shared_ptr<Copy>& copy);

void poll(const std::shared_ptr<Copy>& copy) {
  asyncSleep(copyPollInterval, [copy] {
    Pasteboard& board = Pasteboard::general();
    ++copy->polls;
    if (board.changeCount() != copy->changeCount) {
      // The copied text comes from the app that copied it: read without
      // blocking the event loop, then the user's content goes back.
      board.readString([copy](std::vector<std::string>, std::optional<std::string> text) {
        Pasteboard::general().restore(copy->snapshot);
        copy->end(std::move(text));
      });
      return;
    }
    if (copy->polls >= copyPolls) {
      // Nothing was copied: nothing to put back.
      copy->end(std::nullopt);
      return;
    }
    poll(copy);
  });
}

void borrowAndCopy(const std::shared_ptr<Copy>& copy) {
  // Every type the owner offers is a round trip to it, and the owner may be
  // frozen: the copy is taken without blocking the event loop.
  Pasteboard::general().readSnapshot([copy](PasteboardSnapshot snapshot) {
    copy->snapshot = std::move(snapshot);
    copyWithSnapshot(copy);
  });
}

void copyWithSnapshot(const std::shared_ptr<Copy>& copy) {
  Pasteboard& board = Pasteboard::general();
  if (copy->snapshot.unreadable) {
    // The owner of the clipboard does not answer: its content could not be
    // put back, so the clipboard is not borrowed at all.
    copy->finished();
    copy->done(std::nullopt);
    return;
  }
  copy->changeCount = board.changeCount();
  ClipboardStore::shared().isBorrowed = true;
  if (!KeySender::press(KeySender::keyC, KeySender::maskCommand)) {
    copy->end(std::nullopt);
    return;
  }
  poll(copy);
}

void waitForModifiers(const std::shared_ptr<Copy>& copy) {
  if (copy->checks >= modifierChecks || !KeySender::shared().modifiersHeld()) {
    borrowAndCopy(copy);
    return;
  }
  ++copy->checks;
  asyncSleep(modifierCheckInterval, [copy] { waitForModifiers(copy); });
}

}  // namespace

void copySelection(std::function<void(std::optional<std::string>)> done) {
  ClipboardQueue::shared().enqueue([done = std::move(done)](std::function<void()> finished) mutable {
    // Never into a password field: no key, no clipboard.
    if (AccessibilityReader::shared().isSecureInputActive()) {
      finished();
      done(std::nullopt);
      return;
    }
    auto copy = std::make_shared<Copy>();
    copy->done = std::move(done);
    copy->finished = std::move(finished);
    waitForModifiers(copy);
  });
}

void capture(bool copyFallback, std::function<void(CapturedContext)> done) {
  capture(std::nullopt, copyFallback, std::move(done));
}

void capture(std::optional<RunningApplication> noted, bool copyFallback, std::function<void(CapturedContext)> done) {
  auto context = std::make_shared<CapturedContext>();
  auto deliver = [context, done = std::move(done)]() mutable {
    postToGui([context, done = std::move(done)] { done(*context); });
  };

  Workspace& workspace = Workspace::shared();
  std::optional<RunningApplication> app = noted ? std::move(noted) : workspace.frontmostApplication();
  if (!app) {
    deliver();
    return;
  }
  context->app = app;
  if (!app->localizedName.empty()) context->appName = app->localizedName;

  AccessibilityReader& reader = AccessibilityReader::shared();
  if (app->processIdentifier == static_cast<std::int64_t>(::getpid()) || !reader.isTrusted()) {
    deliver();
    return;
  }

  const QRect primary = ScreenCoordinates::primaryScreenGeometry();
  const std::vector<ScreenCoordinates::ScreenScale> screens = ScreenCoordinates::screenScales();
  if (auto window = workspace.describeWindow(app->window)) {
    context->windowTitle = window->title;
    if (window->frame) {
      context->windowFrame = ScreenCoordinates::globalFromRoot(
          ScreenCoordinates::logicalFromDevice(QRectF(*window->frame), screens), primary);
    }
  }

  if (AccessibleElementRef element = reader.focusedElement(app->processIdentifier)) {
    context->focusedElement = element;
    context->isSecureField = element->role() == AccessibleRole::passwordField;
    // A password field's text is never read.
    if (!context->isSecureField) {
      context->selectedText = element->selectedText();
      context->selectedRange = element->selectedRange();
    }
    context->caretRect = caretRect(*element, primary, screens);
    context->isReadOnly = isReadOnly(*element);
    context->isEditable = !context->isReadOnly && takesText(*element);
  } else {
    // The element was not found, but the focus events may still tell that
    // the keyboard is in a password field.
    context->isSecureField = reader.isSecureInputActive();
  }

  // A terminal's Ctrl+C interrupts the program running in it (and xterm
  // binds no copy key at all): no simulated copy there.
  const bool terminal =
      TextInserter::isTerminal(context->app ? &*context->app : nullptr, context->focusedElement.get());
  auto afterFiles = [context, copyFallback, terminal, deliver = std::move(deliver)]() mutable {
    if (!context->selectedText && copyFallback && !context->isSecureField && !terminal) {
      copySelection([context, deliver = std::move(deliver)](std::optional<std::string> text) mutable {
        context->selectedText = std::move(text);
        deliver();
      });
      return;
    }
    deliver();
  };

  if (FinderSelection::isFileManager(*app)) {
    FinderSelection::current(*app, [context, afterFiles = std::move(afterFiles)](
                                       std::vector<std::string> files) mutable {
      context->selectedFiles = std::move(files);
      afterFiles();
    });
    return;
  }
  afterFiles();
}

}  // namespace velmo::ContextCapture
