#include "platform/document_files.h"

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
namespace VELMO_UNITY_ID {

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

// A PDF with the given text on each page, drawn by Qt.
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

TEST(DocumentFiles, PDFIsReadPageByPageUpToTheLimit) {
  const std::string path = writePDF("three.pdf", {"First page words", "Second page words", "Third page words"});
  const auto body = DocumentFiles::pdfText(path);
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
  const auto long_ = DocumentFiles::pdfText(writePDF("long.pdf", pages));
  ASSERT_TRUE(long_);
  EXPECT_EQ(text::graphemeCount(*long_), 60000u);
  EXPECT_NE(long_->find("word0 "), std::string::npos);
  EXPECT_EQ(long_->find("word199"), std::string::npos);  // never reached

  // Not a PDF, a folder, and a PDF over the size bound: no text.
  EXPECT_EQ(DocumentFiles::pdfText(write("fake.pdf", "not a pdf")), std::nullopt);
  EXPECT_EQ(DocumentFiles::pdfText(folder()), std::nullopt);
  DocumentFiles::Limits small;
  small.maxFileBytes = 100;
  EXPECT_EQ(DocumentFiles::pdfText(path, small), std::nullopt);
}

TEST(DocumentFiles, OpenDocumentTextGivesItsParagraphs) {
  const std::string odt = writeZip(
      "memo.odt", "content.xml",
      R"(<?xml version="1.0"?><office:document-content xmlns:office="o" xmlns:text="t"><office:body><office:text>)"
      "\n  "
      R"(<text:h>Memo</text:h><text:p>One<text:s text:c="3"/>two<text:tab/>three<text:line-break/>four</text:p>)"
      R"(<text:p>Seen<office:annotation><text:p>hidden note</text:p></office:annotation></text:p>)"
      R"(</office:text></office:body></office:document-content>)");
  EXPECT_EQ(DocumentFiles::openDocumentText(odt), "Memo\nOne   two\tthree\nfour\nSeen\n");

  DocumentFiles::Limits small;
  small.maxPartBytes = 50;  // the packed part is not unpacked
  EXPECT_EQ(DocumentFiles::openDocumentText(odt, small), std::nullopt);
  EXPECT_EQ(DocumentFiles::openDocumentText(writeZip("other.odt", "styles.xml", "<a/>")), std::nullopt);
  EXPECT_EQ(DocumentFiles::openDocumentText(write("plain.odt", "hello")), std::nullopt);
}

TEST(DocumentFiles, TextFilesGiveTheirFirstCharactersWhenValidUTF8) {
  const std::string markdown = "# Title\n\nSome *text* with ümlauts and 👍🏽.\n";
  EXPECT_EQ(DocumentFiles::utf8Prefix(write("notes.md", markdown)), markdown);
  EXPECT_EQ(DocumentFiles::utf8Prefix(write("latin1.txt", "caf\xe9 au lait")), std::nullopt);
  EXPECT_EQ(DocumentFiles::utf8Prefix(write("empty.txt", "")), std::string());
  EXPECT_EQ(DocumentFiles::utf8Prefix(folder() + "/missing.md"), std::nullopt);

  // A long file gives its first characters only; the prefix read may cut a
  // character in two without making the file invalid.
  std::string big;
  for (int i = 0; i < 40000; ++i) big += "é🙂";
  const auto cut = DocumentFiles::utf8Prefix(write("big.txt", big), 1001);
  ASSERT_TRUE(cut);
  EXPECT_EQ(text::graphemeCount(*cut), 1001u);
  EXPECT_TRUE(text::startsWith(big, *cut));
  // Invalid bytes after the part that is read do not matter.
  EXPECT_EQ(DocumentFiles::utf8Prefix(write("tail.txt", std::string(100000, 'a') + "\xff"), 10),
            std::string(10, 'a'));
}

}  // namespace
}  // namespace velmo
