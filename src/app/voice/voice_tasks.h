// VoiceTasks: the worker threads of the voice features (transcription,
// fetching and making speech, one-shot completions). Each task runs on a
// thread of its own; its results come back to the GUI thread as queued calls.
// At quit every task still running is asked to stop and waited for.
//
//   auto stop = VoiceTasks::run([](std::stop_token stop) {
//     std::string text = slowWork(stop);
//     VoiceTasks::onGuiThread([text] { show(text); });
//   });
//   stop.request_stop();   // the task sees it through its token
#pragma once

#include <functional>
#include <stop_token>

namespace velmo::VoiceTasks {

// Runs `work` on a new worker thread; the returned source stops it.
std::stop_source run(std::function<void(std::stop_token)> work);
// Queues `call` on the GUI thread (the application object's thread).
void onGuiThread(std::function<void()> call);
// Asks every running task to stop and waits until all have returned.
void stopAll();
// Tasks still running (for tests).
int running();

}  // namespace velmo::VoiceTasks
