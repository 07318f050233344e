// Trash: moves a file or folder to the user's trash the freedesktop way
// (the home trash in $XDG_DATA_HOME/Trash: the item under files/, a
// .trashinfo under info/ with its original path and the deletion time), so
// file managers list it and can put it back.
//
//   Trash::move("/home/me/.local/share/Velmo/Skills/weekly-report");
//
// Blocking (a rename and a small file): call it off the GUI thread.
#pragma once

#include <stdexcept>
#include <string>

namespace velmo::Trash {

// The item could not be moved; the text says why.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The home trash folder for a data home ("<dataHome>/Trash").
std::string homeTrash(const std::string& dataHome);
// Moves `path` into the trash under `trash` and gives the name it has in
// files/. Throws Error when the item is missing or cannot be moved (another
// file system included); the trash then holds nothing of it.
std::string move(const std::string& path, const std::string& trash);
// The same into the home trash of the user's data home.
std::string move(const std::string& path);

}  // namespace velmo::Trash
