// AIText: one plain text answer from the model the user chose, without
// tools, without streaming and without touching the orb. The dictation
// tidy-up, meeting summaries and AI snippets use it; each caller brings its
// own instructions and prompt and decides what an empty answer, an error or
// a time limit means.
//
//   auto call = AIText::complete(instructions, prompt, [](AIText::Result r) {
//     if (r.text) use(*r.text); else show(*r.error);    // GUI thread
//   });
//   call->cancel();   // e.g. at the caller's own time limit; done never runs then
//
// A provider that cannot answer now (no key, not signed in, no local
// server...) fails at once with "Connect an AI provider in Settings → General
// first." and nothing is sent. Every other error is the provider's or the
// model's, unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "app/providers/provider_access.h"

namespace velmo {

class AppSettings;

namespace AIText {

class Unavailable : public std::runtime_error {
 public:
  Unavailable() : std::runtime_error("Connect an AI provider in Settings → General first.") {}
};

struct Result {
  std::optional<std::string> text;   // the answer, trimmed (may be empty)
  std::optional<std::string> error;  // else the sentence for the user
  bool unavailable = false;          // the error is Unavailable's
};

// The reasoning effort a completion asks for: "low" whenever the setting is
// not automatic (a one-shot answer needs little thought), or none at all.
enum class Effort { lowWhenSet, none };

// Everything one completion needs, taken on the GUI thread.
struct Request {
  Provider provider = Provider::openAI;
  std::string model;
  std::optional<std::string> reasoningEffort;  // by Effort
  std::string workingDirectory;                // "~" expanded
  ProviderSetup setup;
  std::string instructions;
  std::string prompt;
  // Builds the backend (provider access by default; tests put in another).
  std::function<std::shared_ptr<ModelBackend>(Provider, const ProviderSetup&, std::stop_token)> backend;

  // GUI thread: reads the settings and the keys; throws Unavailable when
  // the provider cannot answer now.
  static Request current(const AppSettings& settings, std::string instructions, std::string prompt,
                         Effort effort = Effort::lowWhenSet);
};

// The answer on the calling (worker) thread: the text of the last assistant
// item, trimmed; empty when there is none. Throws the backend's or the
// model's error, CancellationError when `stop` fires.
std::string completeNow(const Request& request, std::stop_token stop = {});

class Call {
 public:
  // `done` will not run after this.
  void cancel();
  bool isCancelled() const;

 private:
  friend std::shared_ptr<Call> complete(Request, std::function<void(Result)>);
  std::stop_source stop_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// GUI thread. Returns at once; `done` runs once on the GUI thread (also for
// Unavailable, then without any request).
std::shared_ptr<Call> complete(std::string instructions, std::string prompt, std::function<void(Result)> done,
                               Effort effort = Effort::lowWhenSet);
std::shared_ptr<Call> complete(Request request, std::function<void(Result)> done);

}  // namespace AIText
}  // namespace velmo
