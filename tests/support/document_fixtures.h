// Small documents made by the tests themselves: a PDF, a .docx package and
// an RTF file with known text.
#pragma once

#include <string>
#include <vector>

namespace velmo::test {

// A PDF with one page per entry, each showing its line of ASCII text in Helvetica.
std::string pdfDocument(const std::vector<std::string>& pages);

// A .docx package whose word/document.xml is `documentXML` (the other parts a
// word processor writes are there too).
std::string docxPackage(const std::string& documentXML);
// A word/document.xml with one paragraph per entry, each one run of text.
std::string documentXML(const std::vector<std::string>& paragraphs);

// An RTF document with one paragraph per entry; `body` is RTF already.
std::string rtfDocument(const std::vector<std::string>& paragraphs);

}  // namespace velmo::test
