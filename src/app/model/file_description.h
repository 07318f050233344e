// One line of text for a file, as the orb's prompt and the file-finding tool
// write it: "<path> (<parts>)". Shared below the subsystems so the captured
// context can describe the files it carries.
#pragma once

#include <cstdint>
#include <string>

namespace velmo::FileDescription {

// "<path> (<parts>)": for a folder "folder"; for a file its type's
// description ("file" without one) and its size; then for both
// "modified <date>" when the date is known. The size is written in decimal
// units ("1.2 MB"), the date in the user's abbreviated style ("Jan 5, 2025").
// A path that does not exist reads "<path> (file)".
std::string describe(const std::string& path);

// "Zero KB", "1 byte", "999 bytes", "2 KB", "1.2 MB", "3.46 GB": kilobytes
// without a fraction, megabytes with one digit, larger units with two.
std::string formatFileSize(std::int64_t bytes);

}  // namespace velmo::FileDescription
