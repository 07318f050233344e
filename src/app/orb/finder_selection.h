// FinderSelection: the files selected in the frontmost file manager, and one
// line of description per file for prompts and search results.
//
// File managers have no scripting interface on Linux; the selection is read
// from the file manager's accessibility tree: the selected items of its file
// view, joined with the folder its location bar shows (or taken as they are
// when an item's name is a full path). A file manager that exposes neither
// gives no files. The reading runs on the GUI thread (the accessibility
// layer lives there) in short slices, and gives up after 1.5 seconds.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace velmo::FinderSelection {

// How long the file manager may take before the selection counts as empty.
inline constexpr std::chrono::milliseconds timeLimit{1500};

// Whether the app is a file manager: its desktop entry's categories name
// "FileManager", or its window class is one of the known file managers.
bool isFileManager(const RunningApplication& app);

// Reads the selection of the app's focused window. `done` runs once, on the
// GUI thread, with absolute paths in the file manager's order (possibly
// none), at the latest after timeLimit.
void current(const RunningApplication& app, std::function<void(std::vector<std::string>)> done);

// The selection from the text the file manager's location bar shows and the
// names of the selected items (exposed for tests): a name that is an
// absolute path or a file URL stands for itself; any other name is joined to
// the location when that is an absolute folder path or a file URL; names
// that cannot be placed are dropped. Pieces are trimmed of white space at
// their ends, and empty ones dropped.
std::vector<std::string> resolve(const std::string& location, const std::vector<std::string>& names);

// "<path> (<parts>)": for a folder "folder"; for a file its type's
// description ("file" without one) and its size; then for both
// "modified <date>" when the date is known. The size is written in decimal
// units ("1.2 MB"), the date in the user's abbreviated style ("Jan 5, 2025").
// A path that no longer exists reads "<path> (file)".
std::string describe(const std::string& path);

// The size part of describe(), as the file-size style writes it:
// "Zero KB", "1 byte", "999 bytes", "2 KB", "1.2 MB", "3.46 GB".
std::string formatFileSize(std::int64_t bytes);

}  // namespace velmo::FinderSelection
