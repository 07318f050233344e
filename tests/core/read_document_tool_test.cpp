#include "core/read_document_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "core/document_text.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "document_fixtures.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

class ReadDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (fs::temp_directory_path() / ("velmo-read-document-" + uuid::make())).string();
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string put(const std::string& name, const std::string& bytes) const {
    const fs::path path = fs::path(folder_) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  ToolContext context() const { return ToolContext{folder_}; }
  ToolResult run(const JSON& arguments) const { return ReadDocumentTool().run(arguments, context()); }
  std::string read(const std::string& path) const { return run(JSON::object({{"path", path}})).text; }
  std::string failure(const JSON& arguments) const {
    try {
      run(arguments);
    } catch (const ToolFailure& e) {
      return e.message();
    }
    return "";
  }
  std::string failure(const std::string& path) const { return failure(JSON::object({{"path", path}})); }

  std::string folder_;
};

std::string cantRead(const std::string& name) {
  return "Velmo can't read text from " + name + ". Pictures and scanned pages have no text to read.";
}

TEST_F(ReadDocument, Definition) {
  const ReadDocumentTool tool;
  EXPECT_EQ(tool.name(), "read_document");
  EXPECT_EQ(tool.description(),
            "Read the text of a document on this computer: PDF, Word (.docx), RTF, HTML, Markdown or plain text.");
  EXPECT_FALSE(tool.requiresApproval());
  EXPECT_EQ(tool.parameters(), JSON::parse(R"({"type":"object","properties":{"path":{"type":"string"}},)"
                                           R"("required":["path"],"additionalProperties":false})"));
}

TEST_F(ReadDocument, Failures) {
  fs::create_directories(folder_ + "/x.pdf");
  const std::string fifo = folder_ + "/pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  put("picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  put("blank.md", "\n  \n\t");
  put("page.html", "<p>caf\xE9</p>");
  put("ids/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  fs::create_symlink(folder_ + "/ids/id_ed25519", folder_ + "/notes.txt");
  const std::string refusal(SecretFiles::refusal);
  struct Case {
    JSON arguments;
    std::string message;
  } cases[] = {
      {JSON::emptyObject(), "Needs a path."},
      {JSON::object({{"path", 5}}), "Needs a path."},
      {JSON::object({{"path", ""}}), "Needs a path."},
      {JSON::object({{"path", " "}}), folder_ + "/  doesn't exist."},
      {JSON::object({{"path", "missing.pdf"}}), folder_ + "/missing.pdf doesn't exist."},
      // Refused before the existence check, and through a link.
      {JSON::object({{"path", "missing/auth.json"}}), refusal},
      {JSON::object({{"path", "ids/id_ed25519"}}), refusal},
      {JSON::object({{"path", "notes.txt"}}), refusal},
      {JSON::object({{"path", "x.pdf"}}), cantRead("x.pdf")},
      {JSON::object({{"path", "pipe.txt"}}), cantRead("pipe.txt")},
      {JSON::object({{"path", "/dev/zero"}}), cantRead("zero")},
      {JSON::object({{"path", "picture.png"}}), cantRead("picture.png")},
      {JSON::object({{"path", "blank.md"}}), cantRead("blank.md")},
      {JSON::object({{"path", "page.html"}}), cantRead("page.html")},
  };
  const auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.encodedString());
    EXPECT_EQ(failure(c.arguments), c.message);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(ReadDocument, AHardLinkToAKeyFileIsRefused) {
  // The test's folder is the home folder.
  const char* oldHome = std::getenv("HOME");
  const std::optional<std::string> savedHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
  setenv("HOME", folder_.c_str(), 1);
  const std::string key = put(".gnupg/private-keys-v1.d/A1.key", "(private-key (rsa))");
  const std::string plain = put("plain.md", "Plain words");
  ASSERT_EQ(::link(key.c_str(), (folder_ + "/report.md").c_str()), 0);
  ASSERT_EQ(::link(plain.c_str(), (folder_ + "/plain-too.md").c_str()), 0);
  EXPECT_EQ(failure(std::string("report.md")), std::string(SecretFiles::refusal));
  EXPECT_EQ(read("plain-too.md"), "Plain words");
  if (savedHome) {
    setenv("HOME", savedHome->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST_F(ReadDocument, Texts) {
  put("notes/plan.md", "\n\n  Plan: ship it  \n\n");
  put("letter.rtf", test::rtfDocument({"Dear Sam"}));
  put("report.docx", test::docxPackage(test::documentXML({"Word text"})));
  put("report.pdf", test::pdfDocument({"PDF text"}));
  put("data", "any file is tried");
  // Leading and trailing blank lines stay.
  EXPECT_EQ(read("notes/plan.md"), "\n\n  Plan: ship it  \n\n");
  EXPECT_EQ(read(folder_ + "/letter.rtf"), "Dear Sam\n");
  EXPECT_EQ(read("report.docx"), "Word text");
  EXPECT_NE(read("report.pdf").find("PDF text"), std::string::npos);
  EXPECT_EQ(read("data"), "any file is tried");

  const std::string name = "velmo-read-document-" + uuid::make() + ".txt";
  const std::string inHome = paths::appending(paths::homeDirectory(), name);
  std::ofstream(inHome) << "from home";
  EXPECT_EQ(read("~/" + name), "from home");
  fs::remove(inHome);
}

TEST_F(ReadDocument, CutsLongTexts) {
  std::string exact;
  for (int i = 0; i < 20000; ++i) exact += "e\u0301x";  // 40,000 characters, 80,000 scalars
  put("exact.txt", exact);
  EXPECT_EQ(read("exact.txt"), exact);

  put("longer.txt", exact + "!");
  EXPECT_EQ(read("longer.txt"), exact + "\n\n(The first 40000 characters of 40001.)");

  // Past the byte limit only the beginning is read, and the note says so.
  put("huge.log", std::string(DocumentText::byteLimit + 1, 'z'));
  EXPECT_EQ(read("huge.log"),
            std::string(40000, 'z') + "\n\n(The first 40000 characters of more than 30000000.)");
}

TEST_F(ReadDocument, SaysWhenAReaderIsMissing) {
  put("a.pdf", test::pdfDocument({"x"}));
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", folder_.c_str(), 1);
  const std::string message = failure(std::string("a.pdf"));
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(message,
            "Velmo can't read a.pdf because pdftotext isn't installed on this computer (Debian package poppler-utils).");
}

TEST_F(ReadDocument, ACancelledRunStops) {
  put("a.txt", "text");
  std::stop_source stop;
  stop.request_stop();
  ToolContext cancelled{folder_, stop.get_token()};
  EXPECT_THROW(ReadDocumentTool().run(JSON::object({{"path", "a.txt"}}), cancelled), CancellationError);
}

}  // namespace
}  // namespace velmo
