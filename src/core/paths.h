// Lexical path helpers with the platform's rules, and the user's folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::paths {

// $HOME when set and absolute, else the password database entry of the user.
std::string homeDirectory();
// Home folder of another user ("" when there is no such user).
std::string homeDirectoryOf(std::string_view user);

// Expands a leading "~" or "~user" in the first component; any other path is unchanged.
// An unknown user leaves the text unchanged.
std::string expandTilde(std::string_view path);

// Lexical standardisation: collapses repeated "/", drops "." components, each ".."
// removes the component before it (never above "/"), drops a trailing "/".
// Symbolic links are not followed. A relative path stays relative.
std::string standardize(std::string_view path);

// Appends a relative path component by component (no "//"); an absolute
// `component` is still appended, as the platform's appendingPathComponent does.
std::string appending(std::string_view base, std::string_view component);

// The last component, trailing slashes ignored ("/a/b/" gives "b", "/" gives "/").
std::string lastComponent(std::string_view path);
// The path without its last component ("/a/b" gives "/a", "a" gives "", "/a" gives "/").
std::string deletingLastComponent(std::string_view path);
// Text after the last "." of the last component; "" when there is none, for
// ".env" (a leading dot only) and for "file." (nothing after the dot).
std::string extension(std::string_view path);

// A file name as the tools show it to the model: as it is, unless it holds a
// line break or another control character or bytes that are no UTF-8 (or
// begins as the quoted form does); then in the shell's $'…' form, those
// written as escapes (\n, \t, \x1b, \xff, \u2028), which the model can
// give back to the tools and to bash alike.
std::string shownName(std::string_view name);
// A path as the tools show it: each component as shownName shows it.
std::string shownPath(std::string_view path);
// The name a $'…' form stands for; nothing when `text` is no such form or
// stands for no single name (empty, or holding "/" or a NUL byte).
std::optional<std::string> quotedName(std::string_view text);
// `path` with every component in the $'…' form read as the name it stands
// for, when that name is one shownName shows in the form; any other
// component, however it looks, as written.
std::string readingQuotedNames(std::string_view path);

// XDG base folders, each absolute: the variable when set to an absolute path,
// else the default under the home folder.
std::string xdgDataHome();    // ~/.local/share
std::string xdgConfigHome();  // ~/.config
std::string xdgCacheHome();   // ~/.cache
std::string xdgStateHome();   // ~/.local/state
// $TMPDIR when set and absolute, else "/tmp".
std::string temporaryDirectory();

// Whether `path` is a folder (no link) of this user's that nobody else may
// enter.
bool isPrivateFolder(const std::string& path);
// A folder at `path` that only this user can enter: made (0700) when
// missing, and taken only when it is private (above); nothing otherwise
// (another user made it first in a shared folder, it is open to others).
// Its parent is not made.
std::optional<std::string> privateFolder(const std::string& path);

}  // namespace velmo::paths
