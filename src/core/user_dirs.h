// The user's named folders of the desktop (Pictures, Documents, …) as the
// user chose them in $XDG_CONFIG_HOME/user-dirs.dirs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::user_dirs {

// The folder of `kind` ("PICTURES" reads XDG_PICTURES_DIR): "$HOME/…" or an
// absolute path, standardized. Nothing when the file or the line is missing,
// the value is neither, or it names the home folder itself (the desktop's
// way of switching a folder off).
std::optional<std::string> folder(std::string_view kind);

// The Pictures folder: the user's choice, else ~/Pictures.
std::string pictures();
// The Documents folder: the user's choice, else ~/Documents.
std::string documents();

}  // namespace velmo::user_dirs
