#include "app/foundation/text_inserter.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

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

// How a terminal known by name pastes.
enum class TerminalPaste {
  primary,    // Shift+Insert, the PRIMARY selection: xterm and its line
  clipboard,  // Ctrl+Shift+V, the clipboard
  asking,     // the same, with a warning before text with line breaks
};

std::optional<TerminalPaste> knownTerminal(const std::string& name) {
  static const std::map<std::string, TerminalPaste> known = {
      {"xterm", TerminalPaste::primary},
      {"uxterm", TerminalPaste::primary},
      {"koi8rxterm", TerminalPaste::primary},
      {"lxterm", TerminalPaste::primary},
      {"rxvt", TerminalPaste::primary},
      {"urxvt", TerminalPaste::primary},
      {"rxvt-unicode", TerminalPaste::primary},
      {"st", TerminalPaste::primary},
      {"st-256color", TerminalPaste::primary},
      {"xfce4-terminal", TerminalPaste::asking},
      {"gnome-terminal", TerminalPaste::clipboard},
      {"gnome-terminal-server", TerminalPaste::clipboard},
      {"org.gnome.terminal", TerminalPaste::clipboard},
      {"org.gnome.console", TerminalPaste::clipboard},
      {"kgx", TerminalPaste::clipboard},
      {"org.gnome.ptyxis", TerminalPaste::clipboard},
      {"ptyxis", TerminalPaste::clipboard},
      {"konsole", TerminalPaste::clipboard},
      {"org.kde.konsole", TerminalPaste::clipboard},
      {"yakuake", TerminalPaste::clipboard},
      {"tilix", TerminalPaste::clipboard},
      {"com.gexperts.tilix", TerminalPaste::clipboard},
      {"terminator", TerminalPaste::clipboard},
      {"mate-terminal", TerminalPaste::clipboard},
      {"lxterminal", TerminalPaste::clipboard},
      {"qterminal", TerminalPaste::clipboard},
      {"alacritty", TerminalPaste::clipboard},
      {"kitty", TerminalPaste::clipboard},
      {"terminology", TerminalPaste::clipboard},
      {"sakura", TerminalPaste::clipboard},
      {"guake", TerminalPaste::clipboard},
      {"tilda", TerminalPaste::clipboard},
      {"wezterm", TerminalPaste::clipboard},
      {"wezterm-gui", TerminalPaste::clipboard},
      {"org.wezfurlong.wezterm", TerminalPaste::clipboard},
      {"io.elementary.terminal", TerminalPaste::clipboard},
      {"deepin-terminal", TerminalPaste::clipboard},
      {"foot", TerminalPaste::clipboard},
      {"cool-retro-term", TerminalPaste::clipboard},
  };
  const auto found = known.find(lower(name));
  if (found == known.end()) return std::nullopt;
  return found->second;
}

// The program the app's process runs, by its file name ("xterm").
std::string programOf(std::int64_t pid) {
  if (pid <= 0) return {};
  std::error_code error;
  const std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : exe.filename().string();
}

// Whether the process is stopped (SIGSTOP, a debugger): it reads nothing,
// not even its keys, until it goes on.
bool isStopped(std::int64_t pid) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && (stat[end + 2] == 'T' || stat[end + 2] == 't');
}

std::optional<TerminalPaste> terminalOf(const RunningApplication& app) {
  for (const std::string* name : {&app.windowClass, &app.windowInstance, &app.bundleIdentifier})
    if (auto known = knownTerminal(*name)) return known;
  return knownTerminal(programOf(app.processIdentifier));
}

std::optional<RunningApplication> appOf(const std::optional<CapturedContext>& context) {
  if (context && context->app) return context->app;
  return Workspace::shared().frontmostApplication();
}

std::int64_t fetchesOf(Pasteboard& board) { return board.holdsWrittenText() ? board.textFetches() : 0; }

// One paste, from its key to its end.
struct Paste : std::enable_shared_from_this<Paste> {
  std::string text;
  PasteRoute route;
  PasteWatch watch;
  std::function<void(Outcome)> done;
  PasteboardSnapshot clipboardBefore, primaryBefore;
  // The window the key went to, and its app's process: a window of that
  // process other than this one coming to the front is the app's question.
  std::int64_t targetProcess = 0;
  std::uint64_t targetWindow = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point sentAt, fetchedAt, lastQuestionCheck;
  bool fetched = false;
  // How long the app was stopped while the paste waited for it.
  Clock::duration stoppedFor{};
  Clock::time_point lastStep;
  std::uint64_t question = 0;
  Clock::time_point questionAt;
  std::optional<Clock::time_point> questionGoneAt;
  std::int64_t fetchesBeforeAnswer = 0;
  bool settledTold = false;
  // The clipboard changed hands while the app asked: looking whose text it is.
  bool lookingAtClipboard = false;
  // The app put the text on the clipboard itself to paste it (after the
  // user said paste, xfce4-terminal pastes its own copy).
  std::optional<Clock::time_point> appTookItAt;

  std::int64_t fetches() const {
    return fetchesOf(Pasteboard::general()) + (route.primary ? fetchesOf(Pasteboard::primary()) : 0);
  }
  bool stillOffered() const {
    return Pasteboard::general().holdsWrittenText() || (route.primary && Pasteboard::primary().holdsWrittenText());
  }
  bool hasLineBreak() const { return text.find_first_of("\n\r") != std::string::npos; }

  void settle(Outcome outcome) {
    if (settledTold) return;
    settledTold = true;
    if (watch.settled) watch.settled(outcome);
  }
  void restore() {
    if (Pasteboard::general().holdsWrittenText()) Pasteboard::general().restore(clipboardBefore);
    if (route.primary && Pasteboard::primary().holdsWrittenText()) Pasteboard::primary().restore(primaryBefore);
  }
  void end(Outcome outcome) {
    settle(outcome);
    if (auto call = std::move(done)) call(outcome);
  }
  // Left for the user: ordinary clipboard items, never put back.
  void leave() {
    if (Pasteboard::general().holdsWrittenText()) Pasteboard::general().writeString(text, false);
    if (route.primary && Pasteboard::primary().holdsWrittenText()) Pasteboard::primary().writeString(text, false);
  }

  // A dialog of the app that came in front after the key: its question.
  // (Another window of the same process, as a terminal's second window,
  // is not one.)
  std::uint64_t questionWindow() {
    if (targetProcess <= 0) return 0;
    lastQuestionCheck = Clock::now();
    Workspace& workspace = Workspace::shared();
    const std::optional<RunningApplication> front = workspace.frontmostApplication();
    if (!front || front->processIdentifier != targetProcess || front->window == 0 || front->window == targetWindow)
      return 0;
    const std::optional<WindowDescription> window = workspace.describeWindow(front->window);
    return window && window->transientFor != 0 ? front->window : 0;
  }

  void ask(std::uint64_t window) {
    question = window;
    questionAt = Clock::now();
    fetchesBeforeAnswer = fetches();
    if (!settledTold && watch.asking) watch.asking();
  }

  void next(std::chrono::milliseconds delay) {
    asyncSleep(delay, [self = shared_from_this()] { self->step(); });
  }

  void step() {
    const Clock::time_point now = Clock::now();
    if (question != 0) {
      answering(now);
      return;
    }
    // Looking at the front window costs round trips to the X server: not
    // at every poll.
    if (now - lastQuestionCheck >= 4 * fetchPoll) {
      if (const std::uint64_t window = questionWindow()) {
        ask(window);
        next(4 * fetchPoll);
        return;
      }
    }
    if (!fetched && fetches() > 0) {
      fetched = true;
      fetchedAt = now;
    }
    if (!fetched) {
      if (!stillOffered()) {
        // Someone copied meanwhile: their content stays, and whether the
        // app took the text is not known.
        end(Outcome::pasted);
        return;
      }
      const auto limit = watch.fetchLimit.count() > 0 ? watch.fetchLimit : limits().fetchLimit;
      // A stopped app has not even read the key yet: the time it stands
      // still does not count (up to the limit of a question left open).
      if (isStopped(targetProcess)) stoppedFor += now - lastStep;
      lastStep = now;
      const bool overdue =
          now - sentAt - stoppedFor >= limit || now - sentAt >= std::max<Clock::duration>(limit, limits().questionLimit);
      if (overdue) {
        // The app never asked for the text: it is the user's to paste.
        leave();
        end(Outcome::notTaken);
        return;
      }
      next(fetchPoll);
      return;
    }
    // An app that may ask shows its question right after reading the text.
    if (route.asksBeforeLineBreaks && hasLineBreak() && now - fetchedAt < limits().questionWait) {
      next(fetchPoll);
      return;
    }
    settle(Outcome::pasted);
    // The text stays a little longer in any case: another app may still
    // show a question of its own.
    if (now - sentAt < limits().restoreDelay) {
      next(std::min(fetchPoll * 4, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       limits().restoreDelay - (now - sentAt)) + std::chrono::milliseconds(1)));
      return;
    }
    restore();
    end(Outcome::pasted);
  }

  // The app asks the user: the text stays on offer until it is read again
  // (they said paste) or the question is gone without that. A read counts
  // as their answer only once the question is gone: an app may read the
  // text again to show it, and it closes the question before it pastes.
  void answering(Clock::time_point now) {
    const bool open = Workspace::shared().describeWindow(question).has_value();
    if (appTookItAt) {
      // Its own copy is pasted from the app itself: the user's content goes
      // back once that is done.
      if (open || now - *appTookItAt < limits().restoreDelay) {
        next(4 * fetchPoll);
        return;
      }
      Pasteboard::general().restore(clipboardBefore);
      if (route.primary && Pasteboard::primary().holdsWrittenText()) Pasteboard::primary().restore(primaryBefore);
      end(Outcome::pasted);
      return;
    }
    if (!stillOffered()) {
      if (lookingAtClipboard) return;
      lookingAtClipboard = true;
      Pasteboard::general().readString([self = shared_from_this()](std::vector<std::string>,
                                                                   std::optional<std::string> now) {
        const auto plain = [](std::string text) {
          text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
          return text;
        };
        if (!now || plain(*now) != plain(self->text)) {
          // The user copied something else meanwhile; it stays.
          self->end(Outcome::declined);
          return;
        }
        self->appTookItAt = Clock::now();
        self->next(fetchPoll);
      });
      return;
    }
    const std::int64_t read = fetches();
    if (open) {
      fetchesBeforeAnswer = read;
      if (now - questionAt >= limits().questionLimit) {
        // Still open after all this time: the text is left where the
        // question's paste still finds it.
        leave();
        end(Outcome::notTaken);
        return;
      }
      next(4 * fetchPoll);
      return;
    }
    if (read > fetchesBeforeAnswer) {
      restore();
      end(Outcome::pasted);
      return;
    }
    if (!questionGoneAt) questionGoneAt = now;
    if (now - *questionGoneAt >= limits().answerWait) {
      restore();
      end(Outcome::declined);
      return;
    }
    next(fetchPoll);
  }
};

// Takes the snapshots the paste puts back, without blocking the event loop
// (the owner of the clipboard may be frozen).
void takeSnapshots(bool primary, std::function<void(PasteboardSnapshot, PasteboardSnapshot)> then) {
  Pasteboard::general().readSnapshot([primary, then = std::move(then)](PasteboardSnapshot clipboard) mutable {
    if (!primary) {
      then(std::move(clipboard), {});
      return;
    }
    Pasteboard::primary().readSnapshot(
        [clipboard = std::move(clipboard), then = std::move(then)](PasteboardSnapshot selection) mutable {
          then(std::move(clipboard), std::move(selection));
        });
  });
}

void writeForUser(const std::string& text, const PasteRoute& route) {
  Pasteboard::general().writeString(text, false);
  if (route.primary) Pasteboard::primary().writeString(text, false);
}

// The paste itself, inside a queue job.
void pasteNow(std::string text, std::optional<CapturedContext> context, std::function<void(Outcome)> done,
              PasteWatch watch = {}) {
  auto paste = std::make_shared<Paste>();
  paste->text = std::move(text);
  paste->route = pasteRoute(context);
  paste->watch = std::move(watch);
  paste->done = std::move(done);
  const bool primary = paste->route.primary;
  takeSnapshots(primary, [paste, context = std::move(context)](PasteboardSnapshot clipboard,
                                                               PasteboardSnapshot selection) {
    paste->clipboardBefore = std::move(clipboard);
    paste->primaryBefore = std::move(selection);
    Pasteboard::general().writeString(paste->text, true);
    if (paste->route.primary) Pasteboard::primary().writeString(paste->text, true);
    Workspace& workspace = Workspace::shared();
    const bool appGone = context && context->app && !workspace.isFrontmost(*context->app);
    if (const std::optional<RunningApplication> front = appGone ? std::nullopt : workspace.frontmostApplication()) {
      paste->targetProcess = front->processIdentifier;
      paste->targetWindow = front->window;
    }
    const bool sent = !appGone && KeySender::press(paste->route.keyCode, paste->route.flags);
    if (!sent) {
      // No key went out: the text stays for the user to paste, as an
      // ordinary clipboard item, and the caller says so.
      writeForUser(paste->text, paste->route);
      paste->end(Outcome::notFront);
      return;
    }
    // The wait after the key is never cut short: the app fetches the text
    // during it, and putting the old content back early would paste that.
    paste->sentAt = std::chrono::steady_clock::now();
    paste->lastQuestionCheck = paste->lastStep = paste->sentAt;
    paste->next(fetchPoll);
  });
}

}  // namespace

Limits& limits() {
  static Limits current;
  return current;
}

std::string PasteRoute::keys() const {
  std::string label;
  if (flags & KeySender::maskCommand) label += "Ctrl+";
  if (flags & KeySender::maskAlternate) label += "Alt+";
  if (flags & KeySender::maskControl) label += "Super+";
  if (flags & KeySender::maskShift) label += "Shift+";
  return label + (keyCode == KeySender::keyInsert ? "Insert" : keyCode == KeySender::keyV ? "V" : "?");
}

PasteRoute pasteRoute(const RunningApplication* app, AccessibleElement* element) {
  PasteRoute route;
  std::optional<TerminalPaste> known = app != nullptr ? terminalOf(*app) : std::nullopt;
  bool terminal = known.has_value() || (element != nullptr && element->role() == AccessibleRole::terminal);
  if (!terminal && app != nullptr)
    for (const std::string& category : text::split(app->categories, ";"))
      if (category == "TerminalEmulator") terminal = true;
  if (!terminal) return route;
  route.terminal = true;
  if (!known || *known == TerminalPaste::primary) {
    // Shift+Insert pastes the PRIMARY selection in xterm and in nearly
    // every terminal; xterm takes the clipboard there when the user set it so.
    route.keyCode = KeySender::keyInsert;
    route.flags = KeySender::maskShift;
    route.primary = true;
    return route;
  }
  route.flags = KeySender::maskCommand | KeySender::maskShift;
  route.asksBeforeLineBreaks = *known == TerminalPaste::asking;
  return route;
}

PasteRoute pasteRoute(const std::optional<CapturedContext>& context) {
  const std::optional<RunningApplication> app = appOf(context);
  return pasteRoute(app ? &*app : nullptr, context ? context->focusedElement.get() : nullptr);
}

std::string leftText(Outcome outcome, const std::string& appName, const std::string& what) {
  switch (outcome) {
    case Outcome::notFront:
      return "Couldn't go back to " + appName + ". " + what + " is on the clipboard.";
    case Outcome::notTaken:
      return "Couldn't paste into " + appName + ". " + what + " is on the clipboard.";
    case Outcome::pasted:
    case Outcome::declined:
      break;
  }
  return {};
}

bool isTerminal(const RunningApplication* app, AccessibleElement* element) {
  return pasteRoute(app, element).terminal;
}

void leaveOnClipboard(std::string text, const PasteRoute& route) {
  ClipboardQueue::shared().enqueue([text = std::move(text), route](std::function<void()> finished) {
    Pasteboard::general().clearContents();
    writeForUser(text, route);
    finished();
  });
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

void paste(std::string text, std::optional<CapturedContext> context, std::function<void(Outcome)> done,
           std::stop_token, PasteWatch watch) {
  ClipboardQueue::shared().enqueue(
      [text = std::move(text), context = std::move(context), done = std::move(done),
       watch = std::move(watch)](std::function<void()> finished) mutable {
        pasteNow(
            std::move(text), std::move(context),
            [done = std::move(done), finished](Outcome outcome) {
              finished();
              if (done) done(outcome);
            },
            std::move(watch));
      });
}

void insert(std::string text, CapturedContext context, Mode mode, std::function<void(Outcome)> done,
            std::stop_token stop) {
  ClipboardQueue::shared().enqueue([text = std::move(text), context = std::move(context), mode,
                                    done = std::move(done), stop](std::function<void()> finished) mutable {
    auto finish = [done = std::move(done), finished](Outcome outcome) {
      finished();
      if (done) done(outcome);
    };
    refocus(context, [text = std::move(text), context, mode, finish = std::move(finish)](bool frontmost) mutable {
      const PasteRoute route = pasteRoute(std::optional<CapturedContext>(context));
      if (!frontmost) {
        // Left for the user to paste: plain text, nothing restored later.
        writeForUser(text, route);
        finish(Outcome::notFront);
        return;
      }
      // A terminal's selection is only a highlight: what is typed goes to
      // the program at its cursor, where an arrow key or line feeds would
      // move or run something.
      if (mode == Mode::insert && context.hasSelection() && !route.terminal) {
        KeySender::press(KeySender::keyRightArrow, 0);
        text = "\n\n" + text;
      }
      pasteNow(std::move(text), std::move(context), std::move(finish));
    }, stop);
  });
}

}  // namespace TextInserter

}  // namespace velmo
