// TextInserter: types text into the app the user came from, as if the user
// pasted it, and leaves the user's clipboard as it was. It brings the app
// back to the front, gives the keyboard back to the captured text field,
// puts the text on the clipboard (marked transient, so clipboard managers do
// not keep it), sends Ctrl+V (Ctrl+Shift+V into a terminal) and puts the previous clipboard back 0.45
// seconds later.
//
// Everything runs on the GUI thread and waits without blocking it. Jobs that
// borrow the clipboard (inserts, pastes, the copy fallback of context
// capture) run one at a time in ClipboardQueue, so no job ever takes its
// snapshot while another one's text is still on the clipboard.
//
// Uses Workspace::shared(), KeySender::shared() and Pasteboard::general().
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/model/captured_context.h"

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

inline constexpr int activationAttempts = 3;
inline constexpr std::chrono::milliseconds activationWait{150};
inline constexpr std::chrono::milliseconds focusWait{40};
// How long the pasted text stays on the clipboard before the previous
// content comes back. The target app fetches it within a few milliseconds;
// on a busy machine it may ask later, so the text stays until it was
// fetched, up to fetchLimit after the paste keys (an app that takes no
// paste never fetches it).
inline constexpr std::chrono::milliseconds restoreDelay{450};
inline constexpr std::chrono::milliseconds fetchLimit{5000};
// How often a paste's `fetched` watch looks.
inline constexpr std::chrono::milliseconds fetchPoll{5};

// Brings the context's app back and pastes the text into it: in insert mode
// with a selection, the caret moves to the selection's end first (Right
// Arrow) and the text gets two line feeds in front; otherwise the text
// replaces the selection (or goes in at the caret). A terminal takes the
// text alone, at its program's cursor. `done` runs on the GUI
// thread: true when Ctrl+V went to the app; false when the app could not be
// brought back or lost the front before the paste, in which case the text
// is left on the clipboard as plain text for the user to paste.
//
// A stop request shortens the activation and focus waits; it never
// shortens the wait after Ctrl+V, so the clipboard is always put back after
// the app took the text.
void insert(std::string text, CapturedContext context, Mode mode, std::function<void(bool)> done,
            std::stop_token stop = {});

// Pastes the text into whatever has the keyboard, restoring the clipboard
// afterwards. With a context whose app is no longer frontmost no key is
// sent, the text stays on the clipboard and `done` gets false; without a
// context Ctrl+V is always sent. `fetched`, when given, runs once as soon as
// the app has fetched the text (true), or with false when no key was sent,
// the app did not fetch it within fetchLimit or the clipboard changed hands.
void paste(std::string text, std::optional<CapturedContext> context, std::function<void(bool)> done,
           std::stop_token stop = {}, std::function<void(bool)> fetched = {});

// Whether a paste into this app and element must be Ctrl+Shift+V, as
// terminals want it (their Ctrl+V hands a control character to the program
// and pastes nothing): the element has the terminal role, or the app is a
// terminal emulator by its desktop entry's categories or a known window
// class. paste() and insert() ask it of the context's app (the frontmost
// app without one) and focused element.
bool pastesWithShift(const RunningApplication* app, AccessibleElement* element);

// Brings the context's app to the front (up to three activation requests,
// 0.15 s apart) and gives the keyboard to its captured element when it lost
// it, keeping the element's selection or text cursor. `done`: true
// when the app is frontmost afterwards (at once without an app). Does not
// touch the clipboard and is not queued.
void refocus(const CapturedContext& context, std::function<void(bool)> done, std::stop_token stop = {});

}  // namespace TextInserter

}  // namespace velmo
