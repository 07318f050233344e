// Pieces the orb session's source files share; not for other components.
#pragma once

#include <condition_variable>
#include <deque>
#include <vector>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/orb/orb_session.h"

namespace velmo {

// A piece of work the session started and may cancel: a model turn, a
// comparison, a transcription, a silence watch.
struct OrbSession::Task {
  std::stop_source stop;
  bool cancelled() const { return stop.stop_requested(); }
  void cancel() { stop.request_stop(); }
};

// What a model turn captured when it was sent.
struct OrbSession::Run {
  std::shared_ptr<Task> task;
  std::uint64_t generation = 0;
  std::size_t index = 0;
  bool firstTurn = false;
  Provider provider = Provider::openAI;
  std::string prompt;
  std::optional<std::string> placementInstructions;
  std::string model;
  bool replaceWhenDone = false;
  ProviderSetup setup;
};

// How the agent loop ended: the conversation after it, or its error.
struct OrbSession::RunResult {
  std::optional<AgentState> state;
  std::exception_ptr error;
};

namespace orb {

inline constexpr std::string_view planNotEnabledSentence =
    "Plan usage isn't enabled for Velmo. Turn it on in Settings → General.";

// One of the six file and shell tools.
bool isStandardToolName(const std::string& name);
// The user-facing text of an error.
std::string describe(const std::exception_ptr& error);
bool isCancellation(const std::exception_ptr& error);
// Whether the error is that the server could not be reached at all: no such
// host, no connection, no answer in time, the connection lost.
bool isUnreachable(const std::exception_ptr& error);

// The events a run's worker has reported and the GUI thread has not applied
// yet.
struct EventQueue {
  std::mutex mutex;
  std::deque<AgentEvent> events;
  bool scheduled = false;

  // Queues the event; true when the GUI thread must be woken to take it.
  bool push(AgentEvent event);
  // Every queued event, oldest first.
  std::vector<AgentEvent> take();
};

// A worker's wait for the user's decision on a tool call; the first answer
// counts, and a stop request ends the wait with "no".
struct ApprovalWait {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<bool> decision;

  void resolve(bool allow);
  bool get(std::stop_token stop);
};

}  // namespace orb

}  // namespace velmo
