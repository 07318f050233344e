// The app's data folder ($XDG_DATA_HOME/Velmo) and the entries in it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmo::VelmoFolder {

// The folder itself, or the named file or subfolder in it (one path
// component). Creates the folder, or the named subfolder when the name has no
// extension, on every call, private to the user (0700; an existing data
// folder open to others is made private); a failure to create is not
// reported (the caller's own read or write fails instead). A file is never
// created here.
std::string url(const std::optional<std::string>& name = std::nullopt);

// At the app's start, before any store writes: the data folder and the
// settings folder ($XDG_CONFIG_HOME/Velmo) become private to the user at
// once, and everything in them (file_io::makePrivate) on a thread of its own
// (runDetached), where temporary files left by writes that a crash or a
// power cut interrupted are removed too. That walk looks at every entry: for
// a user with years of chats, meetings and pictures it takes long enough to
// hold up the start, and a write that meets it is harmless (the stores write
// private files, and only temporaries older than temporaryAge go).
void makePrivateAtStart();
// Temporary files changed more recently than this are left alone: another
// Velmo process (the MCP server mode) may still be writing them.
inline constexpr std::chrono::seconds temporaryAge{60};

}  // namespace velmo::VelmoFolder
