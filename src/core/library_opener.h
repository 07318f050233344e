// LibraryOpener: parts of Velmo that most processes never use live in
// libraries of their own beside the library that needs them, opened on first
// use rather than loaded by every start. This finds and opens one of them and
// its entry point.
#pragma once

#include <string>
#include <vector>

namespace velmo::LibraryOpener {

// The folders such a library is looked for in, in order: the folder of the
// library (or program) holding `anchor`, then the running executable's.
std::vector<std::string> folders(const void* anchor);

struct Opened {
  void* symbol = nullptr;  // null: not opened
  std::string problem;     // why not, for the user's sentence
};

// Opens `name` from the first of folders(anchor) that holds it, keeping its
// own libraries out of the process's symbol lookup, and finds `symbol` in it.
// Not thread-safe: callers open each library once, under their own lock.
Opened open(const std::string& name, const std::string& symbol, const void* anchor);

}  // namespace velmo::LibraryOpener
