// Reading and atomically writing files.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo::file_io {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whole file as bytes; throws FileError with a readable sentence.
std::string readFile(const std::string& path);
// The same for a file another program keeps: only a regular file of at most
// `maxBytes` is read, and opening never waits (a FIFO or a device at the path
// is refused instead of blocking the reader); throws FileError otherwise.
std::string readRegularFile(const std::string& path, std::size_t maxBytes);
// Writes to a temporary file in the same folder, fsyncs, keeps the permission
// bits of an existing file (else `newFileMode`), and renames over `path`.
void writeFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode = 0644);
// Creates the folder and its parents (mode 0755 unless given).
void createDirectories(const std::string& path, unsigned mode = 0755);

}  // namespace velmo::file_io

namespace velmo::file_io {

// Moves a file that could not be read out of the way, to "<path><suffix>",
// else "<path><suffix>.2", ".3" and so on: an earlier copy is never
// overwritten. Gives the new path; throws FileError when the file could not
// be moved (it is then still where it was), also when the 999 names are taken.
std::string moveAside(const std::string& path, std::string_view suffix = ".unreadable");

}  // namespace velmo::file_io
