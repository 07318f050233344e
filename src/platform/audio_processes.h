// AudioProcesses: the sound server's clients, the way call detection and the
// meeting notes pick a call app: which app it is, its process, and whether
// it records or plays sound now. A connection of its own
// (started by the first call) follows the server's events and keeps a
// snapshot, so a read never waits for the server. The connection is the
// sound layer's (SoundLayer): until its library is open, which the first
// read asks for on a worker thread, nothing is known.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::AudioProcesses {

struct Process {
  std::uint32_t objectID = 0;  // the client's index on the server
  int pid = 0;                 // 0 when the client does not say
  std::string bundleID;        // never empty
  bool isRunningInput = false;   // records now (from any input, a monitor too)
  bool isRunningOutput = false;  // plays sound now
  // The server's number of its oldest recording stream; streams are
  // numbered as they open, so a lower one began recording earlier. The
  // largest number while it records nothing.
  std::uint32_t firstInput = UINT32_MAX;
  friend bool operator==(const Process&, const Process&) = default;
};

// The clients in the server's order; empty until the first snapshot (or
// without a server).
std::vector<Process> all();
// Whether anything records now (a quick first look before the list is
// read); true while that is not known.
bool microphoneInUse();
// This process's own client, when it has one.
std::optional<std::uint32_t> ownObject();
// Whether a snapshot has been taken since the connection was made.
bool isReady();
// How many connections to the server were tried so far (one a second while
// there is none); for tests and diagnostics.
int connectionTries();

// The app id a client's properties name: its Flatpak id, its application
// id, a known call app's id for its binary, else the binary's name; empty
// when none is there.
std::string bundleIdentifier(const std::map<std::string, std::string>& properties);

// Whether an app id starts with a call app's prefix. Ids are reverse domain
// names, which apps and their packages spell in either case
// ("com.cisco.Webex", "com.cisco.webex"): ASCII letters compare without case.
bool belongsTo(std::string_view bundleID, std::string_view prefix);

}  // namespace velmo::AudioProcesses
