// SiblingProgram: the programs of Velmo live side by side in one folder (the
// `velmo` command, velmo-app, velmo-mcp), and one hands its process to
// another there with the same arguments. Needs nothing but the C library, so
// that the small programs stay small.
#pragma once

#include <optional>
#include <string>

namespace velmo::SiblingProgram {

// The path of `name` in the folder of the running executable; `name` alone
// when that folder cannot be read.
std::string path(const std::string& name);

// Replaces this process with `name` from the running executable's folder,
// with the given arguments (argv[0] included, null-terminated as main's). On
// failure logs why and returns 127, the shell's status for a program that
// could not be started.
int exec(const std::string& name, char** argv);

// Runs the entry `entry` (int(int argc, char** argv)) of the library `name`
// from this program's folder in this process (LibraryOpener, joining the
// process as a program's own libraries do: its symbols and its libraries' are
// looked up process-wide, as a whole app's may look each other up by name),
// and gives its exit status; nothing when the library or its entry is not
// there.
std::optional<int> runLibrary(const std::string& name, const char* entry, int argc, char** argv);

}  // namespace velmo::SiblingProgram
