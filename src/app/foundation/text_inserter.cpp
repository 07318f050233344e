#include "app/foundation/text_inserter.h"

#include <QCoreApplication>
#include <QTimer>
#include <cctype>
#include <chrono>
#include <memory>
#include <set>

#include "app/foundation/async_wait.h"
#include "core/text.h"
#include "platform/key_sender.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"

namespace velmo {

ClipboardQueue& ClipboardQueue::shared() {
  static ClipboardQueue queue;
  return queue;
}

void ClipboardQueue::enqueue(Job job) {
  waiting_.push_back(std::move(job));
  if (!running_) {
    running_ = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { startNext(); });
  }
}

void ClipboardQueue::startNext() {
  if (waiting_.empty()) {
    running_ = false;
    return;
  }
  Job job = std::move(waiting_.front());
  waiting_.pop_front();
  auto called = std::make_shared<bool>(false);
  job([this, called] {
    if (*called) return;
    *called = true;
    if (waiting_.empty()) {
      running_ = false;
      return;
    }
    // The next job starts from the event loop, not inside this one's end.
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { startNext(); });
  });
}

namespace TextInserter {

namespace {

void attemptActivation(const RunningApplication& app, int attempt, std::stop_token stop,
                       std::function<void(bool)> done) {
  Workspace& workspace = Workspace::shared();
  if (attempt >= activationAttempts) {
    done(workspace.isFrontmost(app));
    return;
  }
  if (workspace.isFrontmost(app)) {
    // This attempt finds the app in front: nothing to do.
    attemptActivation(app, attempt + 1, stop, std::move(done));
    return;
  }
  workspace.activate(app);
  asyncSleep(activationWait, stop, [app, attempt, stop, done = std::move(done)]() mutable {
    attemptActivation(app, attempt + 1, stop, std::move(done));
  });
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The paste keys for where the text goes.
std::uint64_t pasteFlags(const std::optional<CapturedContext>& context) {
  std::optional<RunningApplication> app = context ? context->app : std::nullopt;
  if (!app) app = Workspace::shared().frontmostApplication();
  AccessibleElement* element = context ? context->focusedElement.get() : nullptr;
  const bool terminal = pastesWithShift(app ? &*app : nullptr, element);
  return KeySender::maskCommand | (terminal ? KeySender::maskShift : 0);
}

// Puts the previous content back once the target app has fetched the
// pasted text (a loaded machine may make it ask late), or at the limit.
void restoreOnceFetched(PasteboardSnapshot snapshot, std::chrono::steady_clock::time_point sentAt,
                        std::function<void(bool)> done) {
  Pasteboard& board = Pasteboard::general();
  // Someone copied meanwhile: their content stays, the old one is not put
  // over it.
  const bool ours = board.holdsWrittenText();
  if (ours && board.textFetches() == 0 && std::chrono::steady_clock::now() - sentAt < fetchLimit) {
    asyncSleep(std::chrono::milliseconds(20), [snapshot = std::move(snapshot), sentAt, done = std::move(done)]() mutable {
      restoreOnceFetched(std::move(snapshot), sentAt, std::move(done));
    });
    return;
  }
  if (ours) board.restore(snapshot);
  done(true);
}

// Tells `fetched` once the app has fetched the pasted text (true), or when
// it does not within the limit or someone else copied meanwhile (false).
void watchFetch(std::chrono::steady_clock::time_point sentAt, std::function<void(bool)> fetched) {
  Pasteboard& board = Pasteboard::general();
  if (board.holdsWrittenText() && board.textFetches() > 0) {
    fetched(true);
    return;
  }
  if (!board.holdsWrittenText() || std::chrono::steady_clock::now() - sentAt >= fetchLimit) {
    fetched(false);
    return;
  }
  asyncSleep(fetchPoll, [sentAt, fetched = std::move(fetched)]() mutable { watchFetch(sentAt, std::move(fetched)); });
}

// The paste itself, inside a queue job.
void pasteNow(std::string text, std::optional<CapturedContext> context, std::function<void(bool)> done,
              std::function<void(bool)> fetched = {}) {
  Pasteboard& board = Pasteboard::general();
  PasteboardSnapshot snapshot = board.snapshot();
  board.writeString(text, true);
  const bool appGone = context && context->app && !Workspace::shared().isFrontmost(*context->app);
  const bool sent = !appGone && KeySender::press(KeySender::keyV, pasteFlags(context));
  if (!sent) {
    // No key went out: the text stays for the user to paste, as an ordinary
    // clipboard item, and the caller says so.
    board.writeString(text, false);
    if (fetched) fetched(false);
    done(false);
    return;
  }
  // The wait after Ctrl+V is never cut short: the app fetches the text
  // during it, and putting the old content back early would paste that.
  const auto sentAt = std::chrono::steady_clock::now();
  if (fetched) watchFetch(sentAt, std::move(fetched));
  asyncSleep(restoreDelay, [snapshot = std::move(snapshot), done = std::move(done), sentAt]() mutable {
    restoreOnceFetched(std::move(snapshot), sentAt, std::move(done));
  });
}

}  // namespace

bool pastesWithShift(const RunningApplication* app, AccessibleElement* element) {
  if (element != nullptr && element->role() == AccessibleRole::terminal) return true;
  if (app == nullptr) return false;
  for (const std::string& category : text::split(app->categories, ";"))
    if (category == "TerminalEmulator") return true;
  static const std::set<std::string> known = {
      "xfce4-terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console",
      "kgx",            "org.gnome.ptyxis", "ptyxis",            "konsole",            "org.kde.konsole",
      "yakuake",        "tilix",          "com.gexperts.tilix",  "terminator",         "mate-terminal",
      "lxterminal",     "qterminal",      "alacritty",           "kitty",              "terminology",
      "sakura",         "guake",          "tilda",               "wezterm",            "org.wezfurlong.wezterm",
      "io.elementary.terminal", "deepin-terminal", "foot",       "cool-retro-term",
  };
  return known.contains(lower(app->windowClass)) || known.contains(lower(app->windowInstance)) ||
         known.contains(lower(app->bundleIdentifier));
}

void refocus(const CapturedContext& context, std::function<void(bool)> done, std::stop_token stop) {
  if (!context.app) {
    done(true);
    return;
  }
  AccessibleElementRef element = context.focusedElement;
  const std::optional<AccessibleElement::TextRange> captured = context.selectedRange;
  attemptActivation(*context.app, 0, stop, [element, captured, stop, done = std::move(done)](bool frontmost) mutable {
    if (!frontmost) {
      done(false);
      return;
    }
    if (!element) {
      done(true);
      return;
    }
    // A field that has the keyboard again with its window is left as it
    // is. Otherwise it is given the keyboard; the result does not matter,
    // the paste goes wherever the app puts it. Fields change their
    // selection as the keyboard leaves and comes back (a GTK entry selects
    // all of its text, a Qt line edit drops its selection): the selection
    // or text cursor the user left is put back, or the paste would replace
    // the whole text or land at its end.
    if (!element->states().has(AccessibleState::focused)) {
      const std::optional<AccessibleElement::TextRange> wanted = captured ? captured : element->selectedRange();
      element->grabFocus();
      if (wanted && element->selectedRange() != wanted) element->setSelectedRange(*wanted);
    }
    asyncSleep(focusWait, stop, [done = std::move(done)] { done(true); });
  });
}

void paste(std::string text, std::optional<CapturedContext> context, std::function<void(bool)> done,
           std::stop_token, std::function<void(bool)> fetched) {
  ClipboardQueue::shared().enqueue(
      [text = std::move(text), context = std::move(context), done = std::move(done),
       fetched = std::move(fetched)](std::function<void()> finished) mutable {
        pasteNow(
            std::move(text), std::move(context),
            [done = std::move(done), finished](bool ok) {
              finished();
              done(ok);
            },
            std::move(fetched));
      });
}

void insert(std::string text, CapturedContext context, Mode mode, std::function<void(bool)> done,
            std::stop_token stop) {
  ClipboardQueue::shared().enqueue([text = std::move(text), context = std::move(context), mode,
                                    done = std::move(done), stop](std::function<void()> finished) mutable {
    auto finish = [done = std::move(done), finished](bool ok) {
      finished();
      done(ok);
    };
    refocus(context, [text = std::move(text), context, mode, finish = std::move(finish)](bool frontmost) mutable {
      if (!frontmost) {
        // Left for the user to paste: plain text, nothing restored later.
        Pasteboard::general().writeString(text, false);
        finish(false);
        return;
      }
      // A terminal's selection is only a highlight: what is typed goes to
      // the program at its cursor, where an arrow key or line feeds would
      // move or run something.
      const bool terminal = pastesWithShift(context.app ? &*context.app : nullptr, context.focusedElement.get());
      if (mode == Mode::insert && context.hasSelection() && !terminal) {
        KeySender::press(KeySender::keyRightArrow, 0);
        text = "\n\n" + text;
      }
      pasteNow(std::move(text), std::move(context), std::move(finish));
    }, stop);
  });
}

}  // namespace TextInserter

}  // namespace velmo
