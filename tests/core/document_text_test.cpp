#include "core/document_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/uuid.h"
#include "document_fixtures.h"
#include "ordinary_user.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Status = DocumentText::Status;

class DocumentTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (fs::temp_directory_path() / ("velmo-documents-" + uuid::make())).string();
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string put(const std::string& name, const std::string& bytes) const {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string folder_;
};

// Puts `folder` in front of nothing: PATH holds only it while alive.
class PathOverride {
 public:
  explicit PathOverride(const std::string& folder) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~PathOverride() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(DocumentTextTest, TextFilesByTheirBytes) {
  const std::string zeroLate = std::string(DocumentText::probeBytes, 'a') + std::string(1, '\0') + "b";
  const std::string zeroEarly = std::string(DocumentText::probeBytes - 1, 'a') + std::string(1, '\0');
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> text;
  } cases[] = {
      {"plain.txt", "Hello\nworld\n", "Hello\nworld\n"},
      {"empty.md", "", ""},
      {"no-extension", "plain words", "plain words"},
      {"odd.bin", "any text file", "any text file"},
      {"latin1.txt", "caf\xE9 ok", "caf\xEF\xBF\xBD ok"},
      {"zero-late.txt", zeroLate, zeroLate},
      {"zero-early.txt", zeroEarly, std::nullopt},
      {"page.html", "<html><head><title>T</title></head><body><p>Hello <b>there</b></p></body></html>", "Hello there"},
      {"page.htm", "<p>caf\xE9</p>", std::nullopt},
      {"fake.rtf", "not rtf at all", "not rtf at all"},
      {"text.doc", "a text file named .doc", "a text file named .doc"},
      {"text.docx", "a text file named .docx", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DocumentText::text(put(c.name, c.bytes)), c.text);
  }
}

// A file this user may not read now is told from one that has no text: its
// text may come later (the watched folders read it again).
TEST_F(DocumentTextTest, AFileThatCantBeReadNowIsUnreadable) {
  const test::OrdinaryUserFiles ordinaryUser;
  for (const char* name : {"locked.txt", "locked.pdf", "locked.docx"}) {
    SCOPED_TRACE(name);
    const std::string path = put(name, "words");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(DocumentText::read(path).status, Status::unreadable);
  }
  fs::create_directories(folder_ + "/closed");
  const std::string inside = put("closed/inside.txt", "words");
  ASSERT_EQ(::chmod((folder_ + "/closed").c_str(), 0), 0);
  EXPECT_EQ(DocumentText::read(inside).status, Status::unreadable);
  ASSERT_EQ(::chmod((folder_ + "/closed").c_str(), 0700), 0);
  EXPECT_EQ(DocumentText::read(folder_ + "/missing.txt").status, Status::noText);
}

TEST_F(DocumentTextTest, OnlyRegularFilesAreOpened) {
  const std::string fifo = folder_ + "/pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder_ + "/folder.pdf");
  fs::create_symlink(put("target.txt", "through the link"), folder_ + "/link.txt");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DocumentText::read(fifo).status, Status::noText);
  EXPECT_EQ(DocumentText::read("/dev/zero").status, Status::noText);
  EXPECT_EQ(DocumentText::read("/dev/null").status, Status::noText);
  EXPECT_EQ(DocumentText::read(folder_ + "/folder.pdf").status, Status::noText);
  EXPECT_EQ(DocumentText::read(folder_ + "/missing.txt").status, Status::noText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // Callers that name a link get the file behind it.
  EXPECT_EQ(DocumentText::text(folder_ + "/link.txt"), "through the link");
}

TEST_F(DocumentTextTest, ReadsAtMostTheByteLimit) {
  std::string big(DocumentText::byteLimit + 10, 'x');
  big[DocumentText::byteLimit - 2] = '\xC3';  // a two-byte sequence cut by the limit...
  big[DocumentText::byteLimit - 1] = '\xA9';  // ...is kept whole when it fits
  const auto result = DocumentText::read(put("big.txt", big));
  ASSERT_EQ(result.status, Status::text);
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.text.size(), DocumentText::byteLimit);
  EXPECT_EQ(result.text.substr(result.text.size() - 2), "\xC3\xA9");

  big[DocumentText::byteLimit - 2] = 'x';
  big[DocumentText::byteLimit - 1] = '\xC3';  // a sequence cut in half is dropped, not replaced
  const auto cut = DocumentText::read(put("cut.txt", big));
  EXPECT_EQ(cut.text.size(), DocumentText::byteLimit - 1);
  EXPECT_EQ(cut.text.back(), 'x');

  const auto exact = DocumentText::read(put("exact.txt", std::string(DocumentText::byteLimit, 'y')));
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.text.size(), DocumentText::byteLimit);
}

TEST_F(DocumentTextTest, RTF) {
  struct Case {
    std::string rtf;
    std::optional<std::string> text;
  } cases[] = {
      {test::rtfDocument({"First paragraph", "Second"}), "First paragraph\nSecond\n"},
      {"{\\rtf1\\ansi caf\\'e9 \\'80}", "caf\u00E9 \u20AC"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\u041F\u0440\u0438"},
      {"{\\rtf1 \\u8364?\\uc2\\u8364xy z\\uc0\\u233 }", "\u20AC\u20AC z\u00E9"},
      {"{\\rtf1 \\u-10179?\\u-8704?!}", "\U0001F600!"},
      {"{\\rtf1 a\\tab b\\line c{\\*\\unknown hidden}{\\pict 0a0b}{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}}",
       "a\tb\nclink"},
      {"{\\rtf1 braces \\{ \\} and \\\\ \\emdash\\~x}", "braces { } and \\ \u2014\u00A0x"},
      {"{\\rtf1 a\\bin4 {}}}b}", "ab"},
      {"{\\rtf1 unterminated {group", "unterminated group"},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(DocumentText::rtfText(c.rtf), c.text);
  }
  EXPECT_EQ(DocumentText::text(put("letter.rtf", test::rtfDocument({"Dear Sam,", "See you."}))), "Dear Sam,\nSee you.\n");
  // Word saves RTF under .doc too; the content decides.
  EXPECT_EQ(DocumentText::text(put("letter.doc", test::rtfDocument({"From Word"}))), "From Word\n");
}

TEST_F(DocumentTextTest, HostileRTFEndsQuickly) {
  const std::string deep = "{\\rtf1 " + std::string(200000, '{') + "deep" + std::string(200000, '}') + "}";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DocumentText::rtfText(deep), "deep");
  std::string words = "{\\rtf1 ";
  for (int i = 0; i < 100000; ++i) words += "\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-99999999999999999 ";
  EXPECT_TRUE(DocumentText::rtfText(words).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(DocumentTextTest, DOCX) {
  const std::string package = test::docxPackage(test::documentXML({"Hello there", "  Second  paragraph", "Caf\u00E9"}));
  EXPECT_EQ(DocumentText::docxText(package), "Hello there\n  Second  paragraph\nCaf\u00E9");
  EXPECT_EQ(DocumentText::text(put("report.docx", package)), "Hello there\n  Second  paragraph\nCaf\u00E9");

  const std::string marks =
      "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r>"
      "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
      "<w:r><w:instrText>PAGE</w:instrText></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body></w:document>";
  EXPECT_EQ(DocumentText::docxText(test::docxPackage(marks)), "a\tb\nc\ncell");

  // Bytes that are no UTF-8 in the text part (the XML reader passes them on)
  // come out as replacement characters, as in any other text read.
  const std::string invalid = test::docxPackage(test::documentXML({"a\xFF" "b", "c\xE2\x82"}));
  EXPECT_EQ(DocumentText::docxText(invalid), "a\uFFFDb\nc\uFFFD");
  EXPECT_EQ(DocumentText::text(put("invalid.docx", invalid)), "a\uFFFDb\nc\uFFFD");

  EXPECT_EQ(DocumentText::docxText(test::docxPackage("<w:document><w:body><w:p>")), std::nullopt);
  EXPECT_EQ(DocumentText::docxText("PK\x03\x04 not really a zip"), std::nullopt);
  EXPECT_EQ(DocumentText::text(put("broken.docx", "PK\x03\x04 not really a zip")), std::nullopt);
  // A package whose text part unpacks past the limit is not read.
  const std::string bomb = test::docxPackage(std::string(DocumentText::byteLimit + 1, ' '));
  EXPECT_LT(bomb.size(), 1'000'000u);
  EXPECT_EQ(DocumentText::docxText(bomb), std::nullopt);
}

TEST_F(DocumentTextTest, PDFThroughItsReader) {
  const auto result = DocumentText::read(put("two.pdf", test::pdfDocument({"Page one text", "Page two text"})));
  ASSERT_EQ(result.status, Status::text);
  EXPECT_NE(result.text.find("Page one text"), std::string::npos);
  EXPECT_NE(result.text.find("Page two text"), std::string::npos);
  EXPECT_EQ(result.text.find('\f'), std::string::npos);
  EXPECT_EQ(DocumentText::read(put("broken.pdf", "%PDF-1.4\nnothing here")).status, Status::noText);
  // A picture-only PDF gives an empty text.
  EXPECT_EQ(DocumentText::text(put("blank.pdf", test::pdfDocument({""}))).value_or("x").find_first_not_of("\n"),
            std::string::npos);
}

TEST_F(DocumentTextTest, WordNinetySevenThroughItsReader) {
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole += std::string(600, '\x01');
  EXPECT_EQ(DocumentText::read(put("old.doc", ole)).status, Status::noText);
}

TEST_F(DocumentTextTest, AMissingReaderIsNamed) {
  const std::string pdf = put("a.pdf", test::pdfDocument({"x"}));
  PathOverride path(folder_);
  const auto result = DocumentText::read(pdf);
  EXPECT_EQ(result.status, Status::readerMissing);
  EXPECT_EQ(result.reader, "pdftotext");
}

TEST_F(DocumentTextTest, AStopEndsAReaderThatHangs) {
  const std::string pdf = put("a.pdf", test::pdfDocument({"x"}));
  const std::string fake = put("pdftotext", "#!/bin/sh\nexec sleep 600\n");
  ::chmod(fake.c_str(), 0755);
  PathOverride path(folder_ + ":/usr/bin:/bin");
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(DocumentText::read(pdf, stop.get_token()).status, Status::noText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace velmo
