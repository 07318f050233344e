// SecretLinks: another name of a secret file. A hard link made elsewhere
// ("ln ~/.ssh/id_ed25519 ~/notes/key.txt") is the key file itself under a
// name the secret-file rule (SecretFiles) does not know. Such a file is told
// by its device and inode: a regular file with more than one name is secret
// when a file of the user's secret places has the same.
//
// The secret places are the folders the rule names, in the home folder
// ("~/.ssh", "~/.gnupg", "~/.password-store"…), with everything in them, and
// the files directly in the home folder whose names the rule names
// ("~/.netrc", "~/.git-credentials"…). Their files are listed once and kept
// until one of the folders changes; a file with a single name (nearly all)
// costs one stat and no listing. The listing is bounded, so a huge secret
// folder is listed only in part. Thread-safe.
#pragma once

#include <sys/stat.h>

#include <string>

namespace velmo::SecretLinks {

// Files looked at in the secret places, at most.
inline constexpr std::size_t listingLimit = 20'000;

// Whether the file at `path` (a symbolic link followed) is a hard link to a
// file of the secret places in the home folder (paths::homeDirectory()).
bool isLinkToSecret(const std::string& path);
// The same for an open file.
bool isLinkToSecret(int fd);
// The same for a file's status, with the secret places in `home`.
bool isLinkToSecret(const struct ::stat& info, const std::string& home);

// Whether the file at `path` is secret under any of its names: its own, a
// hard link's, or where its symbolic links (and linked folders) lead, also
// for a file yet to be written.
bool holdsSecret(const std::string& path);

}  // namespace velmo::SecretLinks
