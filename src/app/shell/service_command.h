// ServiceCommand: the service command of a `velmo` command line
// ("--service ask", "--service note", "--service action TITLE"), read
// without Qt, so that the small launcher can hand it to the running app
// along with the links (VelmoServices performs it there).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

namespace velmo::ServiceCommand {

enum class Entry { ask, note, action };

struct Request {
  Entry entry = Entry::ask;
  // The title of the text action (only for `action`; empty when none was given).
  std::string userData;
  friend bool operator==(const Request&, const Request&) = default;
};

// A process's arguments with the service command taken out.
struct Arguments {
  std::vector<std::string> others;
  std::optional<Request> request;
};

// A malformed service command, with the sentence for the user.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view option = "--service";

// Finds "--service ENTRY [TITLE]" among the arguments: ENTRY is "ask",
// "note" or "action", and only "action" takes the word that follows as its
// title (the empty title when there is none). Throws Failure for an unknown
// entry or a second service command.
Arguments take(const std::vector<std::string>& arguments);
// The command's argument form, as handed to the running app.
std::vector<std::string> arguments(const Request& request);

// What a `velmo` started with these arguments hands to the running app:
// its links (InstanceSocket::links), then its service command. Throws
// Failure as take() does.
std::vector<std::string> handOver(int argc, char** argv);

}  // namespace velmo::ServiceCommand
