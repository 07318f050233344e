// TextInserter: types text into the app the user came from, as if the user
// pasted it, and leaves the user's clipboard as it was. It brings the app
// back to the front, gives the keyboard back to the captured text field,
// puts the text on the clipboard (marked transient, so clipboard managers do
// not keep it), sends the key the app pastes with (Ctrl+V; in a terminal
// the one that terminal binds, see PasteRoute) and puts the previous
// clipboard back once the app has fetched the text.
//
// A paste counts only once the app has fetched the text. An app that never
// fetches it (a terminal that binds no such key) leaves it on the clipboard
// for the user, and the caller says so. An app that asks the user before it
// pastes (xfce4-terminal's warning about text with line breaks) keeps being
// offered the text until it has read it after the answer or the question
// is gone.
//
// Everything runs on the GUI thread and waits without blocking it. Jobs that
// borrow the clipboard (inserts, pastes, the copy fallback of context
// capture) run one at a time in ClipboardQueue, so no job ever takes its
// snapshot while another one's text is still on the clipboard.
//
// Uses Workspace::shared(), KeySender::shared(), Pasteboard::general() and
// Pasteboard::primary().
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/model/captured_context.h"
#include "platform/key_sender.h"

namespace velmo {

// The clipboard's borrowers, one after another (GUI thread).
class ClipboardQueue {
 public:
  // A job gets a `finished` callback and must call it exactly once when it
  // no longer needs the clipboard; the next job starts after that.
  using Job = std::function<void(std::function<void()> finished)>;

  static ClipboardQueue& shared();
  // Adds the job; it starts from the event loop once every earlier job has
  // finished (never inside this call).
  void enqueue(Job job);
  // Whether a job is running or waiting.
  bool busy() const { return running_ || !waiting_.empty(); }

 private:
  void startNext();
  std::deque<Job> waiting_;
  bool running_ = false;
};

namespace TextInserter {

enum class Mode {
  insert,   // after what is selected, leaving the selection in place
  replace,  // over the selection
};

// How a paste ended.
enum class Outcome {
  pasted,    // the app took the text; the user's clipboard is back
  notFront,  // the app could not be brought back or lost the front: no key
             // was sent, the text is on the clipboard
  notTaken,  // the paste key went, but the app did not take the text: it is
             // on the clipboard for the user to paste
  declined,  // the app asked the user before pasting and they said no (or
             // closed the question): the user's clipboard is back
};

// How an app takes a paste: the key it binds and where it reads the text.
// Terminals differ: their Ctrl+V hands a control character to the program.
// xterm (and the terminals of its line) paste the PRIMARY selection with
// Shift+Insert; the desktops' terminals paste the clipboard with
// Ctrl+Shift+V, where their own paste warnings apply; a terminal not known
// by name gets the X convention nearly every terminal binds, Shift+Insert.
struct PasteRoute {
  int keyCode = KeySender::keyV;
  std::uint64_t flags = KeySender::maskCommand;
  // The text goes on the PRIMARY selection too (an xterm set to paste the
  // clipboard instead takes it from there).
  bool primary = false;
  // The focused element is a terminal's screen: a selection there is only
  // a highlight, and the text goes to the program at its cursor.
  bool terminal = false;
  // The app may ask the user before it pastes text with a line break.
  bool asksBeforeLineBreaks = false;

  // The keys as the user presses them: "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert".
  std::string keys() const;
  friend bool operator==(const PasteRoute&, const PasteRoute&) = default;
};

// The paste of the app with this window and focused element, found from
// the terminal itself (its window class, its program) rather than from its
// desktop entry, which only says that it is some terminal.
PasteRoute pasteRoute(const RunningApplication* app, AccessibleElement* element);
// The route of the context's app and element (the frontmost app without one).
PasteRoute pasteRoute(const std::optional<CapturedContext>& context);

// The app's limits. Tests shorten them; the app keeps these.
struct Limits {
  // How long the pasted text stays on the clipboard at least before the
  // previous content comes back. The target app fetches it within a few
  // milliseconds; on a busy machine it may ask later, so the text stays
  // until it was fetched.
  std::chrono::milliseconds restoreDelay{450};
  // How long after the paste key the app may take to fetch the text before
  // it counts as not taken.
  std::chrono::milliseconds fetchLimit{5000};
  // After the fetch, how long an app that may ask before pasting has to
  // show its question.
  std::chrono::milliseconds questionWait{1000};
  // After the question is gone, how long the app has to read the text again
  // (its answer was to paste).
  std::chrono::milliseconds answerWait{1000};
  // How long the text is offered while the app's question stays open; after
  // that it is left on the clipboard, where the question's paste still finds it.
  std::chrono::milliseconds questionLimit{120000};
};
Limits& limits();

inline constexpr int activationAttempts = 3;
inline constexpr std::chrono::milliseconds activationWait{150};
inline constexpr std::chrono::milliseconds focusWait{40};
// How often a paste looks whether the app has fetched the text or asks.
inline constexpr std::chrono::milliseconds fetchPoll{5};

// What a caller may follow of a paste besides its end.
struct PasteWatch {
  // Once, as soon as the outcome is known, before the user's clipboard is
  // put back: the app fetched the text (pasted), or did not in time
  // (notTaken), or the user answered the app's question.
  std::function<void(Outcome)> settled;
  // The app asks the user before it pastes: `settled` follows once they
  // answered. Whoever holds the keyboard lets it go now.
  std::function<void()> asking;
  // How long the app may take to fetch the text; limits().fetchLimit when zero.
  std::chrono::milliseconds fetchLimit{0};
};

// Brings the context's app back and pastes the text into it: in insert mode
// with a selection, the caret moves to the selection's end first (Right
// Arrow) and the text gets two line feeds in front; otherwise the text
// replaces the selection (or goes in at the caret). A terminal takes the
// text alone, at its program's cursor. `done` runs on the GUI thread with
// the outcome; the text is left on the clipboard, as plain text, when the
// app could not be brought back or did not take it.
//
// A stop request shortens the activation and focus waits; it never
// shortens the wait after the paste key, so the clipboard is always put
// back after the app took the text.
void insert(std::string text, CapturedContext context, Mode mode, std::function<void(Outcome)> done,
            std::stop_token stop = {});

// Pastes the text into whatever has the keyboard, restoring the clipboard
// afterwards. With a context whose app is no longer frontmost no key is
// sent and the text stays on the clipboard (notFront); without a context the
// key is always sent.
void paste(std::string text, std::optional<CapturedContext> context, std::function<void(Outcome)> done,
           std::stop_token stop = {}, PasteWatch watch = {});

// Puts the text on the clipboard as an ordinary item for the user to paste
// (nothing is put back later), and on the PRIMARY selection too where the
// route pastes from there. Queued behind any paste still borrowing the
// clipboard, so that paste's restore does not wipe it.
void leaveOnClipboard(std::string text, const PasteRoute& route = {});

// What to tell the user when the text was left on the clipboard: "Couldn't
// go back to Mousepad. The answer is on the clipboard." with `what` "The
// answer"; empty for an outcome that needs no word (pasted, declined).
std::string leftText(Outcome outcome, const std::string& appName, const std::string& what);

// Whether the app and element are a terminal (see PasteRoute::terminal).
bool isTerminal(const RunningApplication* app, AccessibleElement* element);

// Brings the context's app to the front (up to three activation requests,
// 0.15 s apart) and gives the keyboard to its captured element when it lost
// it, keeping the element's selection or text cursor. `done`: true
// when the app is frontmost afterwards (at once without an app). Does not
// touch the clipboard and is not queued.
void refocus(const CapturedContext& context, std::function<void(bool)> done, std::stop_token stop = {});

}  // namespace TextInserter

}  // namespace velmo
