// DocumentText: the plain text of one document on this computer (plain text
// and other text files, Markdown, HTML, RTF, Word .docx and .doc, PDF), read
// the same way for the watched-folder index and the read_document tool.
//
// Every reader is bounded, so that no file can hang or exhaust the app: only
// regular files are opened (a pipe, a device or a socket gives no text, and
// opening never blocks), at most `byteLimit` bytes of a file (or of a .docx's
// unpacked text part) are read, and PDF and .doc files are read by their own
// programs (pdftotext, antiword) in child processes that are stopped after
// `timeLimit`. RTF, .docx and HTML are read in this process by linear-time
// readers that also give up after `timeLimit`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmo {

struct DocumentText {
  // Bytes read of one file at most (the watched-folder index skips files of
  // this size or more before reading them).
  static constexpr std::uint64_t byteLimit = 30'000'000;
  // A file with a zero byte among its first `probeBytes` is not text.
  static constexpr std::size_t probeBytes = 4096;
  // Bytes kept of a reader program's output.
  static constexpr std::size_t outputLimit = 8 * 1024 * 1024;
  // Wall time one document may take.
  static constexpr std::chrono::seconds timeLimit{30};

  enum class Status {
    text,           // `text` holds the document's text (possibly empty)
    noText,         // not readable as text: missing, not a regular file, binary, malformed
    unreadable,     // there, but it could not be opened or read now (no permission, an I/O error)
    readerMissing,  // the program that reads this kind (`reader`) is not installed
    timedOut,       // reading took longer than the time limit
  };

  struct Result {
    Status status = Status::noText;
    std::string text;
    // The byte limit (or the output limit of a reader program) cut the text:
    // `text` is only its beginning.
    bool truncated = false;
    // For readerMissing: the program's name ("pdftotext", "antiword").
    std::string reader;
  };

  // Reads the document at `path` (links are followed), choosing the reader by
  // the lower-cased extension: "pdf" through pdftotext; "docx", "doc" and
  // "rtf" by what the file's first bytes show it to be (a zip package, a Word
  // 97 file through antiword, RTF, else plain text); "html" and "htm" as the
  // page text of a valid UTF-8 file; anything else as UTF-8 text (invalid
  // sequences replaced) unless a zero byte is among its first 4,096 bytes.
  // A stop request ends the reading early with noText. Never throws.
  static Result read(const std::string& path, std::stop_token stop = {});

  // The text of read(), or nothing for every other status.
  static std::optional<std::string> text(const std::string& path, std::stop_token stop = {});

  // The readers that run in this process, on bytes already read. Nothing when
  // the input is malformed beyond reading or `deadline` passed.
  using Deadline = std::chrono::steady_clock::time_point;
  static std::optional<std::string> rtfText(std::string_view rtf, Deadline deadline = Deadline::max());
  // The text of a .docx package's word/document.xml; paragraphs are joined by
  // line feeds, tabs and line breaks kept.
  static std::optional<std::string> docxText(std::string_view package, Deadline deadline = Deadline::max());
};

}  // namespace velmo
