// DocumentFiles: the document readers the page reader needs beside the
// core's DocumentText: PDF page by page in this process (poppler), stopping
// once enough text is there; OpenDocument text (.odt) from its packed XML;
// and the first characters of a text file that must be valid UTF-8. Each is
// bounded: the file's size is checked before it is opened, text files are
// read as a prefix, a packed part is unpacked only below a size cap, and a
// PDF is left between two pages once the time is up. Errors give no text.
// Safe on any thread; meant for worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmo::DocumentFiles {

struct Limits {
  // Characters (grapheme clusters) of text kept at most.
  std::size_t maxCharacters = 60000;
  // PDF and packed files larger than this are not opened.
  std::uintmax_t maxFileBytes = 256ull * 1024 * 1024;
  // Bytes of a packed XML part, unpacked.
  std::uintmax_t maxPartBytes = 64ull * 1024 * 1024;
  // A PDF is left between two pages once this much time has passed.
  std::chrono::milliseconds timeLimit{5000};
};

// The text of a PDF, its pages joined by line feeds; nothing for a file that
// is no PDF, is locked, or is over the size bound.
std::optional<std::string> pdfText(const std::string& path, const Limits& limits = {});

// The text of an OpenDocument text file: headings and paragraphs each end
// with a line feed; spaces, tabs and line breaks kept.
std::optional<std::string> openDocumentText(const std::string& path, const Limits& limits = {});

// The first characters of a text file; nothing when they are not valid UTF-8
// (a character cut by the prefix read does not count against it).
std::optional<std::string> utf8Prefix(const std::string& path, std::size_t maxCharacters = 60000);

}  // namespace velmo::DocumentFiles
