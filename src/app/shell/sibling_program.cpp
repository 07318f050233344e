#include "app/shell/sibling_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/library_opener.h"
#include "core/log.h"

namespace velmo::SiblingProgram {

std::string path(const std::string& name) { return LibraryOpener::programFolder() + name; }

int exec(const std::string& name, char** argv) {
  const std::string program = path(name);
  ::execv(program.c_str(), argv);
  logLine("couldn't start " + program + ": " + std::strerror(errno));
  return 127;
}

std::optional<int> runLibrary(const std::string& name, const char* entry, int argc, char** argv) {
  using Entry = int (*)(int, char**);
  Entry run = nullptr;
  try {
    // The library is this process's whole work: it joins the process as a
    // program's own libraries do.
    run = reinterpret_cast<Entry>(LibraryOpener::entry(name, entry, reinterpret_cast<const void*>(&runLibrary),
                                                       LibraryOpener::Binding::shared));
  } catch (const LibraryOpener::Missing&) {
    return std::nullopt;
  }
  return run(argc, argv);
}

}  // namespace velmo::SiblingProgram
