#include "core/read_document_tool.h"

#include <sys/stat.h>


#include "core/cancellation.h"
#include "core/document_text.h"
#include "core/paths.h"
#include "core/secret_links.h"
#include "core/text.h"

namespace velmo {

namespace {

// The Debian package that brings a reader program.
std::string packageOf(const std::string& program) {
  if (program == "pdftotext") return "poppler-utils";
  return program;
}

bool hasVisibleText(const std::string& s) {
  for (const char32_t c : text::toUTF32(s))
    if (!text::isSpaceOrNewline(c)) return true;
  return false;
}

}  // namespace

std::string ReadDocumentTool::description() const {
  return "Read the text of a document on this computer: PDF, Word (.docx), RTF, HTML, Markdown or plain text.";
}

JSON ReadDocumentTool::parameters() const {
  return JSON::object({
      {"type", "object"},
      {"properties", JSON::object({{"path", JSON::object({{"type", "string"}})}})},
      {"required", JSON::array({"path"})},
      {"additionalProperties", false},
  });
}

ToolResult ReadDocumentTool::run(const JSON& arguments, const ToolContext& context) const {
  const JSON* member = arguments.find("path");
  if (member == nullptr || !member->isString() || member->string()->empty()) throw ToolFailure("Needs a path.");
  const std::string path = context.resolve(*member->string());
  if (SecretLinks::holdsSecret(path)) throw ToolFailure(std::string(SecretFiles::refusal));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw ToolFailure(path + " doesn't exist.");

  const std::string name = paths::lastComponent(path);
  DocumentText::Result result = DocumentText::read(path, context.stop);
  throwIfCancelled(context.stop);
  switch (result.status) {
    case DocumentText::Status::readerMissing:
      throw ToolFailure("Velmo can't read " + name + " because " + result.reader +
                        " isn't installed on this computer (Debian package " + packageOf(result.reader) + ").");
    case DocumentText::Status::timedOut:
      throw ToolFailure("Velmo gave up reading " + name + " after " +
                        std::to_string(DocumentText::timeLimit.count()) + " seconds.");
    case DocumentText::Status::noText:
    case DocumentText::Status::unreadable:
    case DocumentText::Status::text:
      break;
  }
  if (result.status != DocumentText::Status::text || !hasVisibleText(result.text))
    throw ToolFailure("Velmo can't read text from " + name + ". Pictures and scanned pages have no text to read.");

  std::string& content = result.text;
  // A text no longer than the limit in bytes needs no counting.
  if (content.size() > cutLength || result.truncated) {
    const std::size_t count = text::graphemeCount(content);
    if (count > cutLength || result.truncated) {
      std::string cut = text::graphemePrefix(content, cutLength);
      cut += "\n\n(The first " + std::to_string(cutLength) + " characters of " +
             (result.truncated ? "more than " : "") + std::to_string(count) + ".)";
      return ToolResult::ok(std::move(cut));
    }
  }
  return ToolResult::ok(std::move(content));
}

}  // namespace velmo
