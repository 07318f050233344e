// The keyring's prompter in a session whose keyring has no default
// collection (VELMO_KEYRING_SESSION=no-default, see keyring_test_main.cpp)
// or whose login keyring a test locks (VELMO_KEYRING_SESSION=prompter): it
// answers the keyring's prompts in the order the test queued the answers.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "qt/test_home.h"

namespace velmo::testing {

namespace prompter {

// How many answers the prompter has queued so far.
inline int queuedAnswers() {
  std::ifstream file(testHome() + "/prompts-queued");
  int count = 0;
  for (std::string line; std::getline(file, line);) ++count;
  return count;
}

// Sends one answer and waits until the prompter has queued it: a prompt the
// keyring opens before then would find no answer and fail. The limit only
// ends a test whose prompter has died.
inline bool queue(const std::string& answer) {
  const int before = queuedAnswers();
  std::ofstream(testHome() + "/prompts") << answer << "\n" << std::flush;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queuedAnswers() <= before) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace prompter

// The next prompt is answered with `password`.
[[nodiscard]] inline bool answerNextPromptWith(const std::string& password) {
  return prompter::queue("ok " + password);
}

// The next prompt is cancelled, as a user closing it would.
[[nodiscard]] inline bool cancelNextPrompt() { return prompter::queue("cancel"); }

}  // namespace velmo::testing
