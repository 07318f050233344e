// Changes to the user's files that never overwrite and never delete: a move
// that fails when the target exists (also one that appears meanwhile), the
// desktop Trash, and file tags kept in the "user.xdg.tags" attribute.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::file_operations {

// A failed operation; the message is a sentence naming the path.
class FileOperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The sentence for a target that exists.
std::string existsMessage(const std::string& target);

// Whether moving `source` to `target` would put a folder into itself or
// into a folder inside it, also when links lead there, or onto itself.
bool movesIntoItself(const std::string& source, const std::string& target);
// The sentence for such a move.
std::string intoItselfMessage(const std::string& source);

// Moves `source` to `target`, which must not exist: an atomic rename that
// refuses an existing target; across file systems a copy-and-delete that
// refuses it too, each file copied under a temporary name and given its
// own only once whole. A folder is never moved into itself.
void moveNoReplace(const std::string& source, const std::string& target);

// Moves the item to the desktop Trash (with its .trashinfo); a Trash that
// cannot take it is an error, never a deletion.
void trash(const std::string& path);

// The item's tags (the comma-separated "user.xdg.tags" attribute); none when
// it has none.
std::vector<std::string> readTags(const std::string& path);
// Writes the whole list; a file system without such attributes is an error.
void writeTags(const std::string& path, const std::vector<std::string>& tags);

}  // namespace velmo::file_operations
