#include "core/document_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "core/web_text.h"
#include "core/zip_library.h"

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;

using file_io::Descriptor;

// Whether a failed open or read may pass: the file is there, but this
// process may not read it now (its permissions, a disk that failed to
// answer, no descriptor left).
bool mayPass(int error) { return error != ENOENT && error != ENOTDIR && error != ELOOP && error != ENAMETOOLONG; }

// Opens `path` for reading only when it is a regular file. Non-blocking, so
// that a pipe put in its place can never hang the open. `unreadable` tells
// an open that failed but may work later.
int openRegular(const std::string& path, bool& unreadable) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  unreadable = fd < 0 && mayPass(errno);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `out` holds `limit` bytes or the file ends; false on a read
// error or a stop request.
bool readUpTo(int fd, std::string& out, std::uint64_t limit, const std::stop_token& stop) {
  std::array<char, 65536> buffer;
  while (out.size() < limit) {
    if (stop.stop_requested()) return false;
    const std::size_t want = std::min<std::uint64_t>(buffer.size(), limit - out.size());
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return true;
}

// True when the file has more bytes after what was read.
bool hasMore(int fd) {
  char probe;
  ssize_t n;
  do {
    n = ::read(fd, &probe, 1);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Drops a UTF-8 sequence cut off at the end of `bytes` by a byte limit.
void dropCutSequence(std::string& bytes) {
  std::size_t i = bytes.size();
  std::size_t continuation = 0;
  while (i > 0 && continuation < 4 && (static_cast<unsigned char>(bytes[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  if (i == 0) return;
  const auto lead = static_cast<unsigned char>(bytes[i - 1]);
  std::size_t length = 1;
  if (lead >= 0xF0) length = 4;
  else if (lead >= 0xE0) length = 3;
  else if (lead >= 0xC0) length = 2;
  if (length > 1 && continuation + 1 < length) bytes.resize(i - 1);
}

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// --- Reader programs in child processes ------------------------------------------

std::vector<std::string> readerEnvironment() {
  std::vector<std::string> environment;
  const char* path = std::getenv("PATH");
  environment.push_back(std::string("PATH=") + (path && *path ? std::string(path) : std::string(process::kDefaultSearchPath)));
  environment.push_back("HOME=" + paths::homeDirectory());
  environment.push_back("LC_ALL=C.UTF-8");
  return environment;
}

// Runs `program` on the open file, which it reads as /dev/fd/3, so that the
// file it reads is the one checked here, whatever happens to the path.
DocumentText::Result runReader(const std::string& program, std::vector<std::string> arguments, int fd,
                               const std::stop_token& stop) {
  DocumentText::Result result;
  process::Options options;
  options.executable = program;
  options.arguments = std::move(arguments);
  options.environment = readerEnvironment();
  options.passedDescriptors = {fd};
  process::RunLimits limits;
  limits.timeout = DocumentText::timeLimit;
  limits.killGrace = process::Seconds(1.0);
  limits.mergeErrors = false;
  limits.keepBytes = DocumentText::outputLimit;
  const process::RunResult run = process::run(options, limits, stop);
  if (!run.startError.empty()) {
    result.status = DocumentText::Status::readerMissing;
    result.reader = program;
    return result;
  }
  if (run.timedOut) {
    result.status = DocumentText::Status::timedOut;
    return result;
  }
  if (run.cancelled || run.status != 0) return result;
  std::string bytes = run.output.head();
  result.truncated = !run.output.complete();
  if (result.truncated) dropCutSequence(bytes);
  result.text = text::decodeUTF8Lossy(bytes);
  result.status = DocumentText::Status::text;
  return result;
}

DocumentText::Result pdfText(int fd, const std::stop_token& stop) {
  DocumentText::Result result = runReader("pdftotext", {"-q", "-enc", "UTF-8", "/dev/fd/3", "-"}, fd, stop);
  if (result.status != DocumentText::Status::text) return result;
  // pdftotext ends every page with a form feed: pages are separated by a line break.
  std::string& t = result.text;
  while (!t.empty() && t.back() == '\f') t.pop_back();
  std::replace(t.begin(), t.end(), '\f', '\n');
  return result;
}

DocumentText::Result wordText(int fd, const std::stop_token& stop) {
  return runReader("antiword", {"-m", "UTF-8.txt", "-w", "0", "/dev/fd/3"}, fd, stop);
}

// --- RTF ----------------------------------------------------------------------------

// Decodes the bytes of \'hh escapes in the document's ANSI code page.
class CodePage {
 public:
  explicit CodePage(int number) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string name = "windows-" + std::to_string(number);
    converter_ = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || converter_ == nullptr) {
      status = U_ZERO_ERROR;
      converter_ = ucnv_open("windows-1252", &status);
      if (U_FAILURE(status)) converter_ = nullptr;
    }
  }
  ~CodePage() {
    if (converter_) ucnv_close(converter_);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  void decode(const std::string& bytes, std::string& out) {
    if (bytes.empty()) return;
    if (converter_ == nullptr) {
      out += text::decodeUTF8Lossy(bytes);
      return;
    }
    std::u16string units(bytes.size() * 2 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter_);
    const int32_t n = ucnv_toUChars(converter_, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return;
    units.resize(static_cast<std::size_t>(n));
    std::u32string scalars;
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      }
      text::appendUTF8(out, c);
    }
  }

 private:
  UConverter* converter_ = nullptr;
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Groups whose text is not part of the document's body.
bool isSkippedDestination(std::string_view word) {
  static constexpr std::array<std::string_view, 36> skipped = {
      "fonttbl",   "colortbl",  "stylesheet", "info",       "pict",         "object",     "header",
      "headerl",   "headerr",   "headerf",    "footer",     "footerl",      "footerr",    "footerf",
      "fldinst",   "listtable", "listoverridetable", "rsidtbl", "generator", "themedata",  "colorschememapping",
      "datastore", "latentstyles", "pgdsctbl", "revtbl",    "filetbl",      "xmlnstbl",   "bkmkstart",
      "bkmkend",   "nonshppict", "shpinst",   "sp",         "private",      "mmathPr",    "operator",
      "author"};
  return std::find(skipped.begin(), skipped.end(), word) != skipped.end();
}

}  // namespace

std::optional<std::string> DocumentText::rtfText(std::string_view rtf, Deadline deadline) {
  std::size_t i = 0;
  while (i < rtf.size() && (rtf[i] == ' ' || rtf[i] == '\t' || rtf[i] == '\r' || rtf[i] == '\n')) ++i;
  if (rtf.substr(i, 5) != "{\\rtf") return std::nullopt;

  struct Group {
    bool skip = false;
    int unicodeSkip = 1;
  };
  // Nesting deeper than this is read as if flat, so a hostile file costs no
  // more memory than its size.
  constexpr std::size_t depthLimit = 4096;
  std::vector<Group> groups;
  groups.reserve(64);
  groups.push_back({});
  std::size_t overflow = 0;
  std::string out;
  std::string pendingBytes;  // \'hh bytes not yet decoded
  char16_t pendingHigh = 0;  // first half of a \u surrogate pair
  int skipAfterUnicode = 0;  // fallback characters still to drop after \uN
  std::unique_ptr<CodePage> codePage = std::make_unique<CodePage>(1252);
  bool destinationStart = false;  // just after "{" (or "{\*"): the next word may name a destination

  const auto flushBytes = [&] {
    if (!pendingBytes.empty()) {
      codePage->decode(pendingBytes, out);
      pendingBytes.clear();
    }
  };
  const auto emit = [&](std::string_view s) {
    if (groups.back().skip) return;
    flushBytes();
    out += s;
  };
  const auto emitScalar = [&](char32_t c) {
    if (groups.back().skip) return;
    flushBytes();
    text::appendUTF8(out, c);
  };
  // One character of the text: counts against the fallback of a \uN first.
  const auto consumesFallback = [&] {
    if (skipAfterUnicode > 0) {
      --skipAfterUnicode;
      return true;
    }
    return false;
  };

  const std::size_t n = rtf.size();
  std::size_t checked = 0;
  while (i < n) {
    if (i - checked >= (1u << 20)) {
      checked = i;
      if (Clock::now() > deadline) return std::nullopt;
    }
    const char c = rtf[i];
    if (c == '{') {
      skipAfterUnicode = 0;
      if (groups.size() < depthLimit) groups.push_back(groups.back());
      else ++overflow;
      destinationStart = true;
      ++i;
      continue;
    }
    if (c == '}') {
      skipAfterUnicode = 0;
      flushBytes();
      if (overflow > 0) --overflow;
      else if (groups.size() > 1) groups.pop_back();
      else break;  // the document's closing brace
      destinationStart = false;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      destinationStart = false;
      if (!consumesFallback()) {
        if (static_cast<unsigned char>(c) < 0x80) emit(std::string_view(&rtf[i], 1));
        else if (!groups.back().skip) pendingBytes.push_back(c);
      }
      ++i;
      continue;
    }
    // A control symbol or control word.
    ++i;
    if (i >= n) break;
    const char s = rtf[i];
    if (!isLetter(s)) {
      ++i;
      const bool wasStart = destinationStart;
      destinationStart = false;
      switch (s) {
        case '*':
          if (wasStart) {
            destinationStart = true;
            // An ignorable destination this reader does not know is skipped.
            groups.back().skip = true;
          }
          break;
        case '\'': {
          if (i + 1 < n && text::hexDigitValue(rtf[i]) >= 0 && text::hexDigitValue(rtf[i + 1]) >= 0) {
            const char byte = static_cast<char>(text::hexDigitValue(rtf[i]) * 16 + text::hexDigitValue(rtf[i + 1]));
            i += 2;
            if (!consumesFallback() && !groups.back().skip) pendingBytes.push_back(byte);
          }
          break;
        }
        case '\\': case '{': case '}':
          if (!consumesFallback()) emit(std::string_view(&s, 1));
          break;
        case '~':
          if (!consumesFallback()) emitScalar(0x00A0);
          break;
        case '_':
          if (!consumesFallback()) emitScalar(0x2011);
          break;
        case '\r': case '\n':
          emit("\n");
          break;
        default:
          break;  // \- (optional hyphen), \| and the like: nothing to show
      }
      continue;
    }
    std::size_t start = i;
    while (i < n && isLetter(rtf[i]) && i - start < 32) ++i;
    const std::string_view word = rtf.substr(start, i - start);
    bool hasParameter = false;
    long long parameter = 0;
    bool negative = false;
    if (i < n && rtf[i] == '-' && i + 1 < n && isDigit(rtf[i + 1])) {
      negative = true;
      ++i;
    }
    std::size_t digits = 0;
    while (i < n && isDigit(rtf[i])) {
      if (digits < 10) parameter = parameter * 10 + (rtf[i] - '0');
      ++digits;
      ++i;
    }
    hasParameter = digits > 0;
    if (negative) parameter = -parameter;
    if (i < n && rtf[i] == ' ') ++i;

    const bool wasStart = destinationStart;
    destinationStart = false;
    if (wasStart && isSkippedDestination(word)) {
      groups.back().skip = true;
      continue;
    }
    if (word == "bin") {
      // Binary data of the given length follows: never read as text.
      if (hasParameter && parameter > 0) i += std::min<std::size_t>(static_cast<std::size_t>(parameter), n - i);
      continue;
    }
    if (word == "ansicpg" && hasParameter && parameter > 0 && parameter < 100000) {
      flushBytes();
      codePage = std::make_unique<CodePage>(static_cast<int>(parameter));
      continue;
    }
    if (word == "uc" && hasParameter && parameter >= 0 && parameter < 16) {
      groups.back().unicodeSkip = static_cast<int>(parameter);
      continue;
    }
    if (word == "u" && hasParameter) {
      long long value = parameter < 0 ? parameter + 65536 : parameter;
      skipAfterUnicode = groups.back().unicodeSkip;
      if (value < 0 || value > 0xFFFF) continue;
      const auto unit = static_cast<char16_t>(value);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHigh = unit;
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (pendingHigh != 0) emitScalar(0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
        pendingHigh = 0;
        continue;
      }
      pendingHigh = 0;
      emitScalar(unit);
      continue;
    }
    if (consumesFallback()) continue;
    if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") emit("\n");
    else if (word == "tab" || word == "cell") emit("\t");
    else if (word == "emdash") emitScalar(0x2014);
    else if (word == "endash") emitScalar(0x2013);
    else if (word == "bullet") emitScalar(0x2022);
    else if (word == "lquote") emitScalar(0x2018);
    else if (word == "rquote") emitScalar(0x2019);
    else if (word == "ldblquote") emitScalar(0x201C);
    else if (word == "rdblquote") emitScalar(0x201D);
    else if (word == "emspace" || word == "enspace" || word == "qmspace") emit(" ");
  }
  flushBytes();
  return out;
}

namespace {

// --- DOCX ---------------------------------------------------------------------------

std::string_view localName(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::optional<std::string> documentXMLText(std::string_view xml, DocumentText::Deadline deadline) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) return std::nullopt;
  std::string out;
  bool firstParagraph = true;
  std::size_t visited = 0;
  // Walked without recursion, so deep nesting cannot exhaust the stack.
  pugi::xml_node node = document.first_child();
  while (node) {
    if ((++visited & 0xFFFF) == 0 && std::chrono::steady_clock::now() > deadline) return std::nullopt;
    bool descend = true;
    if (node.type() == pugi::node_element) {
      const std::string_view name = localName(node.name());
      if (name == "t") {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
          if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
        descend = false;
      } else if (name == "p") {
        if (!firstParagraph) out += '\n';
        firstParagraph = false;
      } else if (name == "tab") {
        out += '\t';
      } else if (name == "br" || name == "cr") {
        out += '\n';
      } else if (name == "noBreakHyphen") {
        out += "\u2011";
      } else if (name == "delText" || name == "instrText" || name == "rPr" || name == "pPr" ||
                 name == "sectPr" || name == "drawing" || name == "pict" || name == "object") {
        descend = false;
      }
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  // The XML reader passes on bytes that are not UTF-8: read them with
  // replacement characters, as plain text is.
  if (!text::isValidUTF8(out)) return text::decodeUTF8Lossy(out);
  return out;
}

std::optional<std::string> docxFromArchive(zip_t* archive, DocumentText::Deadline deadline) {
  const zip_int64_t index = libzip().name_locate(archive, "word/document.xml", 0);
  if (index < 0) return std::nullopt;
  zip_stat_t info;
  libzip().stat_init(&info);
  if (libzip().stat_index(archive, static_cast<zip_uint64_t>(index), 0, &info) != 0) return std::nullopt;
  // A package whose text part unpacks to more than the limit is not read.
  if ((info.valid & ZIP_STAT_SIZE) == 0 || info.size > DocumentText::byteLimit) return std::nullopt;
  zip_file_t* file = libzip().fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return std::nullopt;
  std::string xml;
  xml.reserve(static_cast<std::size_t>(info.size));
  std::array<char, 65536> buffer;
  bool ok = true;
  while (true) {
    const zip_int64_t n = libzip().fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    xml.append(buffer.data(), static_cast<std::size_t>(n));
    // The stated size may lie: never read past the limit.
    if (xml.size() > DocumentText::byteLimit || std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
  }
  libzip().fclose(file);
  if (!ok) return std::nullopt;
  return documentXMLText(xml, deadline);
}

std::optional<std::string> docxFromDescriptor(int fd, DocumentText::Deadline deadline) {
  if (zipLibrary() == nullptr) return std::nullopt;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  int error = 0;
  zip_t* archive = libzip().fdopen(copy, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  auto result = docxFromArchive(archive, deadline);
  libzip().discard(archive);
  return result;
}

enum class Sniffed { zip, rtf, ole, other };

Sniffed sniff(std::string_view probe) {
  if (probe.starts_with(std::string_view("PK\x03\x04", 4))) return Sniffed::zip;
  std::size_t i = 0;
  while (i < probe.size() && (probe[i] == ' ' || probe[i] == '\t' || probe[i] == '\r' || probe[i] == '\n')) ++i;
  if (probe.substr(i).starts_with("{\\rtf")) return Sniffed::rtf;
  if (probe.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return Sniffed::ole;
  return Sniffed::other;
}

DocumentText::Result textResult(std::optional<std::string> text, bool truncated = false) {
  DocumentText::Result result;
  if (text) {
    result.status = DocumentText::Status::text;
    result.text = std::move(*text);
    result.truncated = truncated;
  }
  return result;
}

}  // namespace

std::optional<std::string> DocumentText::docxText(std::string_view package, Deadline deadline) {
  if (zipLibrary() == nullptr) return std::nullopt;
  zip_error_t error;
  libzip().error_init(&error);
  zip_source_t* source = libzip().source_buffer_create(package.data(), package.size(), 0, &error);
  if (source == nullptr) {
    libzip().error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = libzip().open_from_source(source, ZIP_RDONLY, &error);
  libzip().error_fini(&error);
  if (archive == nullptr) {
    libzip().source_free(source);
    return std::nullopt;
  }
  auto result = docxFromArchive(archive, deadline);
  libzip().discard(archive);
  return result;
}

DocumentText::Result DocumentText::read(const std::string& path, std::stop_token stop) {
  const Deadline deadline = Clock::now() + timeLimit;
  bool unreadable = false;
  Descriptor fd(openRegular(path, unreadable));
  const auto failed = [&] {
    Result result;
    if (unreadable && !stop.stop_requested()) result.status = Status::unreadable;
    return result;
  };
  if (fd.get() < 0) return failed();
  const std::string extension = lowerASCII(paths::extension(path));

  if (extension == "pdf") return pdfText(fd.get(), stop);

  // The first bytes decide how a word-processor file is read, whatever its name says.
  std::string bytes;
  unreadable = true;
  if (!readUpTo(fd.get(), bytes, probeBytes, stop)) return failed();
  Sniffed kind = Sniffed::other;
  if (extension == "docx" || extension == "doc" || extension == "rtf") {
    kind = sniff(bytes);
    if (kind == Sniffed::zip) {
      if (stop.stop_requested()) return {};
      return textResult(docxFromDescriptor(fd.get(), deadline));
    }
    // antiword reads the file from its start through a descriptor of its own.
    if (kind == Sniffed::ole) return wordText(fd.get(), stop);
    if (extension == "docx") return {};
  }
  // A zero byte among the first bytes: not text (RTF is 7-bit text too).
  const bool binary = std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
  if (binary && extension != "html" && extension != "htm") return {};

  if (!readUpTo(fd.get(), bytes, byteLimit, stop)) return failed();
  const bool truncated = bytes.size() >= byteLimit && hasMore(fd.get());

  if (kind == Sniffed::rtf) return textResult(rtfText(bytes, deadline), truncated);

  if (truncated) dropCutSequence(bytes);
  if (extension == "html" || extension == "htm") {
    if (!text::isValidUTF8(bytes)) return {};
    return textResult(WebText::extract(bytes).text, truncated);
  }
  return textResult(text::decodeUTF8Lossy(bytes), truncated);
}

std::optional<std::string> DocumentText::text(const std::string& path, std::stop_token stop) {
  Result result = read(path, std::move(stop));
  if (result.status != Status::text) return std::nullopt;
  return std::move(result.text);
}

}  // namespace velmo
