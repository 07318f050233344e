#include "platform/document_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <pugixml.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/zip_library.h"
#include "platform/document_layer.h"
#include "platform/layer_loader.h"

namespace velmo::DocumentFiles {

namespace fs = std::filesystem;

namespace {

std::string firstCharacters(std::string text, std::size_t n) {
  // A character is at least one byte: a short enough text needs no cut.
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

// One part of a zip package, bounded before it is unpacked.
std::optional<std::string> zipPart(const std::string& path, const char* part, const Limits& limits) {
  const auto size = regularFileSize(path);
  if (!size || *size > limits.maxFileBytes || zipLibrary() == nullptr) return std::nullopt;
  int error = 0;
  zip_t* archive = libzip().open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return std::nullopt;
  std::optional<std::string> bytes;
  zip_stat_t stat;
  libzip().stat_init(&stat);
  if (libzip().stat(archive, part, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size <= limits.maxPartBytes) {
    if (zip_file_t* file = libzip().fopen(archive, part, 0)) {
      std::string data(static_cast<std::size_t>(stat.size), '\0');
      zip_uint64_t total = 0;
      while (total < data.size()) {
        const zip_int64_t got = libzip().fread(file, data.data() + total, data.size() - total);
        if (got <= 0) break;
        total += static_cast<zip_uint64_t>(got);
      }
      libzip().fclose(file);
      if (total == data.size()) bytes = std::move(data);
    }
  }
  libzip().close(archive);
  return bytes;
}

bool isParagraph(std::string_view name) { return name == "text:p" || name == "text:h"; }

// Whether a text node lies inside a paragraph or heading.
bool inParagraph(const pugi::xml_node& node) {
  for (pugi::xml_node p = node.parent(); p; p = p.parent())
    if (isParagraph(p.name())) return true;
  return false;
}

}  // namespace

// Poppler lives in the documents layer, opened with the first PDF.
std::optional<std::string> pdfText(const std::string& path, const Limits& limits) {
  const auto size = regularFileSize(path);
  if (!size || *size > limits.maxFileBytes) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limits.timeLimit;
  std::optional<std::string> out;
  try {
    out = DocumentLayer::get().pdfText(path, limits.maxCharacters, deadline);
  } catch (const LayerLoader::Missing& missing) {
    logLine(std::string("couldn't read a PDF: ") + missing.what());
    return std::nullopt;
  }
  if (!out) return std::nullopt;
  return firstCharacters(text::decodeUTF8Lossy(*out), limits.maxCharacters);
}

std::optional<std::string> openDocumentText(const std::string& path, const Limits& limits) {
  const auto bytes = zipPart(path, "content.xml", limits);
  if (!bytes) return std::nullopt;
  pugi::xml_document document;
  if (!document.load_buffer(bytes->data(), bytes->size(), pugi::parse_default | pugi::parse_ws_pcdata))
    return std::nullopt;
  const pugi::xml_node body =
      document.find_node([](const pugi::xml_node& n) { return std::string_view(n.name()) == "office:body"; });
  if (!body) return std::nullopt;
  std::string out;
  const std::size_t byteBound = limits.maxCharacters * 8 + 64;
  // Depth first without recursion; paragraphs close on the way up.
  pugi::xml_node node = body.first_child();
  while (node && out.size() < byteBound) {
    bool descend = true;
    if (node.type() == pugi::node_element) {
      const std::string_view name = node.name();
      if (name == "office:annotation" || name == "text:note" || name == "text:tracked-changes") {
        descend = false;
      } else if (name == "text:line-break") {
        out += '\n';
      } else if (name == "text:tab") {
        out += '\t';
      } else if (name == "text:s") {
        out.append(static_cast<std::size_t>(std::clamp(node.attribute("text:c").as_int(1), 1, 1000)), ' ');
      }
    } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) && inParagraph(node)) {
      out += node.value();
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != body) {
      if (node.type() == pugi::node_element && isParagraph(node.name())) out += '\n';
      if (node.next_sibling()) {
        node = node.next_sibling();
        break;
      }
      node = node.parent();
    }
    if (node == body) break;
  }
  return firstCharacters(text::decodeUTF8Lossy(out), limits.maxCharacters);
}

std::optional<std::string> utf8Prefix(const std::string& path, std::size_t maxCharacters) {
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

}  // namespace velmo::DocumentFiles
