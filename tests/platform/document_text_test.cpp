#include "platform/document_text.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QPainter>
#include <QPdfWriter>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/text.h"
#include "qt/test_home.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

std::string folder() {
  const std::string dir = testing::testHome() + "/documents";
  fs::create_directories(dir);
  return dir;
}

std::string write(const std::string& name, const std::string& bytes) {
  const std::string path = folder() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A zip-packed document with one part.
std::string writeZip(const std::string& name, const char* part, const std::string& xml) {
  const std::string path = folder() + "/" + name;
  fs::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, xml.data(), xml.size(), 0);
  zip_file_add(archive, part, source, ZIP_FL_OVERWRITE);
  zip_close(archive);
  return path;
}

// A PDF with one line of text per page, drawn by Qt.
std::string writePDF(const std::string& name, const std::vector<std::string>& pages) {
  const std::string path = folder() + "/" + name;
  QPdfWriter writer(QString::fromStdString(path));
  writer.setResolution(72);
  QPainter painter(&writer);
  QFont font = painter.font();
  font.setPixelSize(10);
  painter.setFont(font);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) writer.newPage();
    painter.drawText(QRect(20, 20, 560, 760), Qt::TextWordWrap, QString::fromStdString(pages[i]));
  }
  painter.end();
  return path;
}

TEST(DocumentText, KindsFollowTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    DocumentText::Kind kind;
  } cases[] = {
      {"/a/b.PDF", DocumentText::Kind::pdf},          {"/a/notes.md", DocumentText::Kind::plainText},
      {"/a/page.HTML", DocumentText::Kind::plainText}, {"/a/x.yml", DocumentText::Kind::plainText},
      {"/a/x.swift", DocumentText::Kind::plainText},  {"/a/x.rtf", DocumentText::Kind::richText},
      {"/a/x.rtfd", DocumentText::Kind::richTextBundle}, {"/a/x.docx", DocumentText::Kind::wordDocument},
      {"/a/x.odt", DocumentText::Kind::openDocument}, {"/a/x.doc", DocumentText::Kind::unsupported},
      {"/a/x.webarchive", DocumentText::Kind::unsupported}, {"/a/Makefile", DocumentText::Kind::unsupported},
      {"/a/.md", DocumentText::Kind::unsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(DocumentText::kindOf(c.path), c.kind) << c.path;
}

TEST(DocumentText, PlainTextIsReadAsUTF8AndCut) {
  const std::string markdown = "# Title\n\nSome *text* with ümlauts and 👍🏽.\n";
  EXPECT_EQ(DocumentText::read(write("notes.md", markdown)), markdown);

  // Not valid UTF-8: no text at all.
  EXPECT_EQ(DocumentText::read(write("latin1.txt", "caf\xe9 au lait")), std::nullopt);

  // A long file gives its first characters only; a character cut by the
  // prefix read does not make the file invalid.
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "é🙂";
  DocumentText::Limits limits;
  limits.maxCharacters = 1001;
  const auto cut = DocumentText::read(write("big.txt", big), limits);
  ASSERT_TRUE(cut);
  EXPECT_EQ(text::graphemeCount(*cut), 1001u);
  EXPECT_TRUE(text::startsWith(big, *cut));

  EXPECT_EQ(DocumentText::read(folder() + "/missing.md"), std::nullopt);
  EXPECT_EQ(DocumentText::read(folder()), std::nullopt);  // a folder is no file
  EXPECT_EQ(DocumentText::read(write("empty.txt", "")), std::string());
}

TEST(DocumentText, PDFIsReadPageByPageUpToTheLimit) {
  const std::string path = writePDF("three.pdf", {"First page words", "Second page words", "Third page words"});
  const auto body = DocumentText::read(path);
  ASSERT_TRUE(body);
  const auto first = body->find("First page words");
  const auto second = body->find("Second page words");
  const auto third = body->find("Third page words");
  ASSERT_NE(first, std::string::npos) << *body;
  ASSERT_NE(second, std::string::npos) << *body;
  ASSERT_NE(third, std::string::npos) << *body;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  // 200 pages of about 400 characters: the first 60000 characters.
  std::vector<std::string> pages;
  for (int i = 0; i < 200; ++i) {
    std::string page;
    while (page.size() < 400) page += "word" + std::to_string(i) + " ";
    pages.push_back(page);
  }
  const auto long_ = DocumentText::read(writePDF("long.pdf", pages));
  ASSERT_TRUE(long_);
  EXPECT_EQ(text::graphemeCount(*long_), 60000u);

  // Not a PDF, and a PDF over the size bound: no text.
  EXPECT_EQ(DocumentText::read(write("fake.pdf", "not a pdf")), std::nullopt);
  DocumentText::Limits small;
  small.maxFileBytes = 100;
  EXPECT_EQ(DocumentText::read(path, small), std::nullopt);
}

TEST(DocumentText, WordProcessorFilesGiveTheirParagraphs) {
  const std::string docx = writeZip(
      "letter.docx", "word/document.xml",
      R"(<?xml version="1.0"?><w:document xmlns:w="x"><w:body>)"
      R"(<w:p><w:r><w:t>Dear</w:t></w:r><w:r><w:t xml:space="preserve"> Ann,</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>Line</w:t><w:tab/><w:t>tabbed</w:t><w:br/><w:t>broken</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:delText>gone</w:delText><w:instrText>PAGE</w:instrText></w:r></w:p>)"
      R"(</w:body></w:document>)");
  EXPECT_EQ(DocumentText::read(docx), "Dear Ann,\nLine\ttabbed\nbroken\n\n");

  const std::string odt = writeZip(
      "memo.odt", "content.xml",
      R"(<?xml version="1.0"?><office:document-content xmlns:office="o" xmlns:text="t"><office:body><office:text>)"
      R"(<text:h>Memo</text:h><text:p>One<text:s text:c="3"/>two<text:tab/>three<text:line-break/>four</text:p>)"
      R"(</office:text></office:body></office:document-content>)");
  EXPECT_EQ(DocumentText::read(odt), "Memo\nOne   two\tthree\nfour\n");

  // A packed part over the bound is not unpacked.
  DocumentText::Limits small;
  small.maxPartBytes = 50;
  EXPECT_EQ(DocumentText::read(docx, small), std::nullopt);
  // A zip without the part, and a file that is no zip.
  EXPECT_EQ(DocumentText::read(writeZip("other.docx", "word/other.xml", "<a/>")), std::nullopt);
  EXPECT_EQ(DocumentText::read(write("plain.docx", "hello")), std::nullopt);
}

TEST(DocumentText, RTFGivesItsVisibleText) {
  struct Case {
    const char* rtf;
    const char* text;
  } cases[] = {
      {R"({\rtf1\ansi Hello\par World})", "Hello\nWorld"},
      {R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Helvetica;}}{\colortbl;\red0\green0\blue0;}\f0 caf\'e9})", "café"},
      {R"({\rtf1 A\tab B\line C})", "A\tB\nC"},
      {R"({\rtf1\uc1 smile \u9786? end})", "smile ☺ end"},
      {R"({\rtf1{\*\generator Writer;}{\*\unknowndest hidden}Shown})", "Shown"},
      {R"({\rtf1 braces \{ and \} and \\ backslash})", "braces { and } and \\ backslash"},
      {R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt Link}}})", "Link"},
  };
  for (const Case& c : cases) EXPECT_EQ(DocumentText::textOfRTF(c.rtf), c.text) << c.rtf;

  const std::string rtf = write("note.rtf", R"({\rtf1\ansi Rich text\par})");
  EXPECT_EQ(DocumentText::read(rtf), "Rich text\n");
  // An RTFD bundle keeps its text in TXT.rtf.
  fs::create_directories(folder() + "/bundle.rtfd");
  write("bundle.rtfd/TXT.rtf", R"({\rtf1 Inside the bundle})");
  EXPECT_EQ(DocumentText::read(folder() + "/bundle.rtfd"), "Inside the bundle");
  // Not RTF at all.
  EXPECT_EQ(DocumentText::read(write("plain.rtf", "just text")), std::nullopt);
}

TEST(DocumentText, FormatsWithoutAReaderGiveNothing) {
  EXPECT_EQ(DocumentText::read(write("old.doc", "\xd0\xcf\x11\xe0 binary")), std::nullopt);
  EXPECT_EQ(DocumentText::read(write("page.webarchive", "bplist00")), std::nullopt);
}

}  // namespace
}  // namespace velmo
