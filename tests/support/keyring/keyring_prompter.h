// The keyring's prompter in a session whose keyring has no default
// collection (VELMO_KEYRING_SESSION=no-default, see keyring_test_main.cpp):
// it answers the keyring's prompts in the order the test queued the answers.
#pragma once

#include <fstream>
#include <string>

#include "qt/test_home.h"

namespace velmo::testing {

// The next prompt is answered with `password`.
inline void answerNextPromptWith(const std::string& password) {
  std::ofstream(testHome() + "/prompts") << "ok " << password << "\n" << std::flush;
}

// The next prompt is cancelled, as a user closing it would.
inline void cancelNextPrompt() { std::ofstream(testHome() + "/prompts") << "cancel\n" << std::flush; }

}  // namespace velmo::testing
