// DocumentText: the text of a document file on disk, for the page reader and
// document search: PDF through poppler page by page, word-processor files
// (DOCX, ODT) from their XML, RTF (and the TXT.rtf of an RTFD bundle) by a
// reader of our own, and plain-text kinds as UTF-8. Every reader is bounded:
// the file's size is checked before it is opened, plain text is read as a
// prefix, packed XML parts have a size cap, and reading stops once the text
// has `maxCharacters` characters (grapheme clusters) or after `timeLimit`.
// Safe on any thread; meant for worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::DocumentText {

struct Limits {
  // Characters of text kept at most (the result is cut there).
  std::size_t maxCharacters = 60000;
  // Files larger than this are not read (PDF and packed documents).
  std::uintmax_t maxFileBytes = 256ull * 1024 * 1024;
  // Bytes of an XML part inside a packed document, unpacked.
  std::uintmax_t maxPartBytes = 64ull * 1024 * 1024;
  // Reading stops between two pages once this much time has passed.
  std::chrono::milliseconds timeLimit{5000};
};

// How a file's text is read, by its extension compared in lower case.
enum class Kind { pdf, plainText, richText, richTextBundle, wordDocument, openDocument, unsupported };
Kind kindOf(std::string_view path);

// The text of the file, at most limits.maxCharacters characters; nothing for
// a file that cannot be read, an unsupported kind (".doc" and ".webarchive"
// have no reader on this system), a plain-text file that is not valid UTF-8,
// or a locked PDF. Errors are swallowed.
std::optional<std::string> read(const std::string& path, const Limits& limits = {});

// The RTF reader on its own (tests): the visible text of an RTF source.
std::string textOfRTF(std::string_view rtf, std::size_t maxCharacters = 60000);

}  // namespace velmo::DocumentText
