#include "platform/document_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <unicode/unistr.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <vector>

#include "core/text.h"

namespace velmo::DocumentText {

namespace fs = std::filesystem;

namespace {

std::string lowerExtension(std::string_view path) {
  const fs::path p{std::string(path)};
  std::string ext = p.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Cuts to the first n characters.
std::string firstCharacters(std::string text, std::size_t n) {
  // Cheap when the text is surely short enough: a character is at least one byte.
  if (text.size() <= n) return text;
  return text::graphemePrefix(text, n);
}

std::optional<std::uintmax_t> regularFileSize(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// Drops a UTF-8 sequence that the cut of a prefix left incomplete.
void dropIncompleteTail(std::string& bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0)
      length = 2;
    else if ((byte & 0xF0) == 0xE0)
      length = 3;
    else if ((byte & 0xF8) == 0xF0)
      length = 4;
    if (length > back) bytes.resize(size - back);
    return;
  }
}

std::optional<std::string> readPlainText(const std::string& path, std::size_t maxCharacters) {
  const auto size = regularFileSize(path);
  if (!size) return std::nullopt;
  // Enough bytes for the characters wanted even when each takes several
  // scalars; the rest of a big file is never read.
  const std::uintmax_t wanted = std::max<std::uintmax_t>(maxCharacters * 16 + 16, 4096);
  const std::uintmax_t toRead = std::min(*size, wanted);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(toRead), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(toRead));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (toRead < *size) dropIncompleteTail(bytes);
  if (!text::isValidUTF8(bytes)) return std::nullopt;
  return firstCharacters(std::move(bytes), maxCharacters);
}

void silencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::optional<std::string> readPDF(const std::string& path, const Limits& limits) {
  const auto size = regularFileSize(path);
  if (!size || *size > limits.maxFileBytes) return std::nullopt;
  silencePoppler();
  const auto deadline = std::chrono::steady_clock::now() + limits.timeLimit;
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document || document->is_locked()) return std::nullopt;
  std::string out;
  const int pages = document->pages();
  for (int i = 0; i < pages; ++i) {
    if (i > 0 && std::chrono::steady_clock::now() >= deadline) break;
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    if (!out.empty() && !utf8.empty()) out += '\n';
    out.append(utf8.begin(), utf8.end());
    // Stop once surely enough characters are there (a character takes at
    // most this many bytes in practice; the final cut is by characters).
    if (out.size() >= limits.maxCharacters && text::graphemeCount(out) >= limits.maxCharacters) break;
  }
  return firstCharacters(text::decodeUTF8Lossy(out), limits.maxCharacters);
}

// One XML part of a zip-packed document, bounded before it is unpacked.
std::optional<std::string> readZipPart(const std::string& path, const char* part, const Limits& limits) {
  const auto size = regularFileSize(path);
  if (!size || *size > limits.maxFileBytes) return std::nullopt;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return std::nullopt;
  std::optional<std::string> bytes;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive, part, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size <= limits.maxPartBytes) {
    if (zip_file_t* file = zip_fopen(archive, part, 0)) {
      std::string data(static_cast<std::size_t>(stat.size), '\0');
      zip_int64_t total = 0;
      while (total < static_cast<zip_int64_t>(data.size())) {
        const zip_int64_t got = zip_fread(file, data.data() + total, data.size() - static_cast<std::size_t>(total));
        if (got <= 0) break;
        total += got;
      }
      zip_fclose(file);
      if (total == static_cast<zip_int64_t>(data.size())) bytes = std::move(data);
    }
  }
  zip_close(archive);
  return bytes;
}

// Text of a word-processor XML tree: `paragraphs` end with a line feed,
// `breaks` are line feeds, `tabs` are tab characters, `skipped` elements are
// left out with everything inside them; text comes from character data, or
// only from `textElements` when that set is not empty.
struct XMLTextRules {
  std::set<std::string> paragraphs, breaks, tabs, skipped, textElements;
  std::string spaces;  // an element that stands for N spaces (attribute "text:c")
};

std::string xmlText(const pugi::xml_node& root, const XMLTextRules& rules, std::size_t maxCharacters) {
  std::string out;
  const std::size_t byteBound = maxCharacters * 8 + 64;
  pugi::xml_node node = root.first_child();
  auto insideText = [&](pugi::xml_node n) {
    if (rules.textElements.empty()) return true;
    for (pugi::xml_node p = n.parent(); p; p = p.parent())
      if (rules.textElements.contains(p.name())) return true;
    return false;
  };
  while (node && out.size() < byteBound) {
    bool descend = true;
    if (node.type() == pugi::node_element) {
      const std::string name = node.name();
      if (rules.skipped.contains(name)) {
        descend = false;
      } else if (rules.breaks.contains(name)) {
        out += '\n';
      } else if (rules.tabs.contains(name)) {
        out += '\t';
      } else if (!rules.spaces.empty() && name == rules.spaces) {
        const int count = std::clamp(node.attribute("text:c").as_int(1), 1, 1000);
        out.append(static_cast<std::size_t>(count), ' ');
      }
    } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      if (insideText(node)) out += node.value();
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Leave finished elements, closing paragraphs on the way up.
    while (node && node != root) {
      if (node.type() == pugi::node_element && rules.paragraphs.contains(node.name())) out += '\n';
      if (node.next_sibling()) {
        node = node.next_sibling();
        break;
      }
      node = node.parent();
    }
    if (node == root) break;
  }
  return firstCharacters(text::decodeUTF8Lossy(out), maxCharacters);
}

std::optional<std::string> readPackedXML(const std::string& path, const char* part, const XMLTextRules& rules,
                                         const char* bodyName, const Limits& limits) {
  auto bytes = readZipPart(path, part, limits);
  if (!bytes) return std::nullopt;
  pugi::xml_document document;
  if (!document.load_buffer(bytes->data(), bytes->size(), pugi::parse_default | pugi::parse_ws_pcdata))
    return std::nullopt;
  pugi::xml_node body = document.find_node([&](const pugi::xml_node& n) { return std::string_view(n.name()) == bodyName; });
  if (!body) return std::nullopt;
  return xmlText(body, rules, limits.maxCharacters);
}

std::optional<std::string> readRTFFile(const std::string& path, const Limits& limits) {
  const auto size = regularFileSize(path);
  if (!size || *size > limits.maxFileBytes / 8) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(*size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(*size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (!bytes.starts_with("{\\rtf")) return std::nullopt;
  return textOfRTF(bytes, limits.maxCharacters);
}

// --- RTF ----------------------------------------------------------------------

class RTFReader {
 public:
  RTFReader(std::string_view source, std::size_t maxCharacters) : in_(source), limit_(maxCharacters * 2 + 16) {}

  std::string run() {
    std::vector<State> stack;
    State state;
    std::size_t i = 0;
    while (i < in_.size() && out_.length() < static_cast<int32_t>(limit_)) {
      const char c = in_[i];
      if (c == '{') {
        flushBytes();
        stack.push_back(state);
        state.destinationStart = true;
        state.ignorable = false;
        ++i;
      } else if (c == '}') {
        flushBytes();
        if (stack.empty()) break;
        state = stack.back();
        stack.pop_back();
        ++i;
      } else if (c == '\\') {
        i = control(i + 1, state);
      } else if (c == '\r' || c == '\n') {
        ++i;
      } else {
        state.destinationStart = false;
        if (state.skipChars > 0) {
          --state.skipChars;
        } else if (!state.skip) {
          bytes_ += c;
        }
        ++i;
      }
    }
    flushBytes();
    std::string result;
    out_.toUTF8String(result);
    return result;
  }

 private:
  struct State {
    bool skip = false;
    bool destinationStart = false;  // just after "{": a destination word may follow
    bool ignorable = false;         // "\*" seen at the group's start
    int unicodeSkip = 1;
    int skipChars = 0;
  };

  std::size_t control(std::size_t i, State& state) {
    if (i >= in_.size()) return i;
    const char c = in_[i];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      // Control symbols.
      switch (c) {
        case '\\':
        case '{':
        case '}':
          emitByte(state, c);
          return i + 1;
        case '\'': {
          if (i + 2 < in_.size()) {
            const std::string hex(in_.substr(i + 1, 2));
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) emitByte(state, static_cast<char>(value));
          }
          return i + 3;
        }
        case '*':
          state.ignorable = true;
          return i + 1;
        case '~':
          emitUnit(state, 0x00A0);
          return i + 1;
        case '_':
          emitUnit(state, 0x2011);
          return i + 1;
        case '\n':
        case '\r':
          emitText(state, u"\n");
          return i + 1;
        default:
          return i + 1;
      }
    }
    std::size_t j = i;
    while (j < in_.size() && std::isalpha(static_cast<unsigned char>(in_[j])) && j - i < 32) ++j;
    const std::string word(in_.substr(i, j - i));
    bool hasParam = false;
    long param = 0;
    std::size_t k = j;
    if (k < in_.size() && (in_[k] == '-' || std::isdigit(static_cast<unsigned char>(in_[k])))) {
      std::size_t start = k;
      if (in_[k] == '-') ++k;
      while (k < in_.size() && std::isdigit(static_cast<unsigned char>(in_[k])) && k - start < 11) ++k;
      param = std::strtol(std::string(in_.substr(start, k - start)).c_str(), nullptr, 10);
      hasParam = true;
    }
    if (k < in_.size() && in_[k] == ' ') ++k;
    controlWord(word, hasParam, param, state);
    return k;
  }

  void controlWord(const std::string& word, bool hasParam, long param, State& state) {
    static const std::set<std::string> destinations = {
        "fonttbl",   "colortbl",  "stylesheet", "info",       "pict",       "object",     "header",
        "headerl",   "headerr",   "headerf",    "footer",     "footerl",    "footerr",    "footerf",
        "fldinst",   "themedata", "colorschememapping", "datastore", "latentstyles", "listtable",
        "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "mmathPr", "filetbl", "revtbl",
        "bkmkstart", "bkmkend",   "footnote",   "annotation", "atnid",      "atnauthor",  "pn",
        "nonshppict", "shp",      "shpinst",    "listtext",   "userprops",  "wgrffmtfilter", "pgdsctbl",
    };
    const bool atStart = state.destinationStart;
    state.destinationStart = false;
    if (word == "ansicpg" && hasParam) {
      codepage_ = "windows-" + std::to_string(param);
      return;
    }
    if (destinations.contains(word) || (atStart && state.ignorable)) {
      // A destination of no visible text, or one marked "\*" (readers that
      // do not know it skip it): the whole group goes.
      flushBytes();
      state.skip = true;
      return;
    }
    if (state.skip) return;
    if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
      emitText(state, u"\n");
    } else if (word == "tab" || word == "cell") {
      emitText(state, u"\t");
    } else if (word == "uc" && hasParam) {
      state.unicodeSkip = static_cast<int>(std::clamp(param, 0L, 10L));
    } else if (word == "u" && hasParam) {
      long value = param < 0 ? param + 65536 : param;
      emitUnit(state, static_cast<char16_t>(value & 0xFFFF));
      state.skipChars = state.unicodeSkip;
    } else if (word == "emdash") {
      emitUnit(state, 0x2014);
    } else if (word == "endash") {
      emitUnit(state, 0x2013);
    } else if (word == "bullet") {
      emitUnit(state, 0x2022);
    } else if (word == "lquote") {
      emitUnit(state, 0x2018);
    } else if (word == "rquote") {
      emitUnit(state, 0x2019);
    } else if (word == "ldblquote") {
      emitUnit(state, 0x201C);
    } else if (word == "rdblquote") {
      emitUnit(state, 0x201D);
    }
  }

  void emitByte(State& state, char byte) {
    state.destinationStart = false;
    if (state.skipChars > 0) {
      --state.skipChars;
      return;
    }
    if (!state.skip) bytes_ += byte;
  }

  void emitUnit(State& state, char16_t unit) {
    if (state.skip) return;
    flushBytes();
    out_.append(static_cast<UChar>(unit));
  }

  void emitText(State& state, const char16_t* text) {
    if (state.skip) return;
    flushBytes();
    out_.append(icu::UnicodeString(reinterpret_cast<const UChar*>(text)));
  }

  // Bytes of the document's code page become text.
  void flushBytes() {
    if (bytes_.empty()) return;
    out_.append(icu::UnicodeString(bytes_.data(), static_cast<int32_t>(bytes_.size()), codepage_.c_str()));
    bytes_.clear();
  }

  std::string_view in_;
  std::size_t limit_;
  std::string bytes_;
  std::string codepage_ = "windows-1252";
  icu::UnicodeString out_;
};

}  // namespace

Kind kindOf(std::string_view path) {
  static const std::set<std::string> plain = {"txt", "md",  "markdown", "csv", "json", "swift", "py",
                                              "js",  "ts",  "html",     "xml", "yaml", "yml"};
  const std::string ext = lowerExtension(path);
  if (ext == "pdf") return Kind::pdf;
  if (plain.contains(ext)) return Kind::plainText;
  if (ext == "rtf") return Kind::richText;
  if (ext == "rtfd") return Kind::richTextBundle;
  if (ext == "docx") return Kind::wordDocument;
  if (ext == "odt") return Kind::openDocument;
  return Kind::unsupported;
}

std::string textOfRTF(std::string_view rtf, std::size_t maxCharacters) {
  return firstCharacters(RTFReader(rtf, maxCharacters).run(), maxCharacters);
}

std::optional<std::string> read(const std::string& path, const Limits& limits) {
  try {
    switch (kindOf(path)) {
      case Kind::pdf:
        return readPDF(path, limits);
      case Kind::plainText:
        return readPlainText(path, limits.maxCharacters);
      case Kind::richText:
        return readRTFFile(path, limits);
      case Kind::richTextBundle:
        return readRTFFile((fs::path(path) / "TXT.rtf").string(), limits);
      case Kind::wordDocument: {
        static const XMLTextRules rules{{"w:p"}, {"w:br", "w:cr"}, {"w:tab"}, {"w:instrText", "w:delText"}, {"w:t"}, {}};
        return readPackedXML(path, "word/document.xml", rules, "w:body", limits);
      }
      case Kind::openDocument: {
        static const XMLTextRules rules{{"text:p", "text:h"},
                                        {"text:line-break"},
                                        {"text:tab"},
                                        {"office:annotation", "text:note-citation", "text:tracked-changes"},
                                        {"text:p", "text:h"},
                                        "text:s"};
        return readPackedXML(path, "content.xml", rules, "office:body", limits);
      }
      case Kind::unsupported:
        return std::nullopt;
    }
  } catch (...) {
    // A reader's failure is no text.
  }
  return std::nullopt;
}

}  // namespace velmo::DocumentText
