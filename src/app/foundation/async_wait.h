// Waiting on the GUI thread without blocking it: a sleep that continues with
// a callback from the event loop, one that a stop request cuts short, and
// long step-by-step work split into short slices between which the event
// loop runs.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

class QObject;

namespace velmo {

// Runs `then` on the GUI thread after `delay` (GUI thread only).
void asyncSleep(std::chrono::milliseconds delay, std::function<void()> then);

// The same, but a stop request on `stop` ends the wait early (`then` still
// runs, once, on the GUI thread). A token without a stop source waits the
// whole time.
void asyncSleep(std::chrono::milliseconds delay, std::stop_token stop, std::function<void()> then);

// Calls `step` again and again until it returns true, giving the event loop
// a turn after each `slice` of work, then calls `finished`. GUI thread; the
// first step runs from the event loop, never inside this call.
void runInSlices(std::function<bool()> step, std::function<void()> finished,
                 std::chrono::milliseconds slice = std::chrono::milliseconds(8));

// Runs `work` on a thread of its own that nobody waits for (reading files,
// child processes); what it hands back goes through postToGui.
void runDetached(std::function<void()> work);

// Waits up to `limit` for every runDetached work to end; true once none
// runs. For the app's end: work still running may use Qt and the app's
// objects, which must not be torn down under it.
bool waitForDetachedWork(std::chrono::milliseconds limit);

// For an app-wide object made by whichever thread asks for it first (the
// quit's last writes run on a thread of their own): the application as its
// parent when made on the GUI thread, none elsewhere (a parent must live on
// the thread that makes its child) ...
QObject* appIfOnGuiThread();
// ... and the object handed to the GUI thread, where its views, timers and
// queued calls live; a thread that ends would take them with it.
void handToGuiThread(QObject* object);

// Runs `call` on the GUI thread from the event loop; safe from any thread.
// Dropped when the application object is already gone.
void postToGui(std::function<void()> call);

}  // namespace velmo
