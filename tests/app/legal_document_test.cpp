#include "app/guides/legal/legal_document.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/contact.h"

namespace velmo {
namespace VELMO_UNITY_ID {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

const QString kFixtures = QStringLiteral(VELMO_TEST_DATA_DIR "/legal");

struct UnwrapCase {
  const char* name;
  std::string input;
  std::string expected;
};

class Unwrapped : public ::testing::TestWithParam<UnwrapCase> {};

TEST_P(Unwrapped, JoinsOnlyWrappedLines) { EXPECT_EQ(legal::unwrapped(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Unwrapped,
    ::testing::Values(
        UnwrapCase{"Empty", "", ""},
        UnwrapCase{"BlankLinesKeepParagraphsApart", "one\ntwo\n\nthree\nfour", "one two\n\nthree four"},
        UnwrapCase{"TrailingLineFeedStays", "a\nb\n", "a b\n"},
        UnwrapCase{"HeadingTakesNoLineIn", "# Title\nbody\nmore", "# Title\nbody more"},
        UnwrapCase{"ContinuationLoosesItsIndentation", "para\n\t  next  ", "para next"},
        UnwrapCase{"HyphenItemWithIndentedContinuation", "- first item\n  goes on\n- second", "- first item goes on\n- second"},
        UnwrapCase{"AsteriskQuoteAndBarAreJoined", "text\n* star\n> quote\n| bar", "text * star > quote | bar"},
        UnwrapCase{"HyphenWithoutSpaceIsJoined", "text\n-dash", "text -dash"},
        UnwrapCase{"NumberedItemStandsAlone", "para\n1. item\n   wraps", "para\n1. item wraps"},
        UnwrapCase{"YearAtLineStartIsJoined", "Founded in\n2026 by people", "Founded in 2026 by people"},
        UnwrapCase{"YearWithFullStopLaterStandsAlone", "para\n2026 was good. Then", "para\n2026 was good. Then"},
        UnwrapCase{"NumberWithFullStopAtEndOnlyIsJoined", "para\n3 items.", "para 3 items."},
        UnwrapCase{"SuperscriptTwoIsNumeric", "para\n\xC2\xB2. footnote", "para\n\xC2\xB2. footnote"},
        UnwrapCase{"ArabicIndicDigitIsNumeric", "para\n\xD9\xA3. item", "para\n\xD9\xA3. item"},
        UnwrapCase{"LetterIsNotNumeric", "para\na. item", "para a. item"},
        UnwrapCase{"FenceKeepsBreaksAndIndentation", "```\n  a\nb\n```\nafter\nmore",
                   "```\n  a\nb\n```\nafter more"},
        UnwrapCase{"BlankLineInsideFenceStays", "```\na\n\nb\n```", "```\na\n\nb\n```"},
        UnwrapCase{"IndentedHeadingTakesTheNextLine", "para\n  # Heading\nnext", "para\n  # Heading next"},
        UnwrapCase{"IndentedFenceOpensNoBlock", "para\n  ```\ncode\nmore", "para\n  ``` code more"},
        UnwrapCase{"IndentedFenceDoesNotCloseABlock", "```\na\n  ```\nb\n```\nc", "```\na\n  ```\nb\n```\nc"},
        UnwrapCase{"FirstLineAlwaysStarts", "   lead\nnext", "   lead next"}),
    [](const ::testing::TestParamInfo<UnwrapCase>& info) { return std::string(info.param.name); });

TEST(Unwrapped, ADocumentWrappedAt72ColumnsGetsOneLinePerParagraph) {
  const std::string dir = kFixtures.toStdString();
  EXPECT_EQ(legal::unwrapped(readText(dir + "/wrapped.md")), readText(dir + "/wrapped.expected.md"));
}

TEST(LegalDocument, RawValuesTitlesAndSymbols) {
  struct Row {
    LegalDocument document;
    const char* raw;
    const char* title;
    const char* symbol;
  };
  const Row rows[] = {
      {LegalDocument::privacy, "privacy-policy", "Privacy Policy", "hand.raised"},
      {LegalDocument::terms, "terms-of-use", "Terms of Use", "doc.text"},
      {LegalDocument::security, "security", "Security", "lock.shield"},
      {LegalDocument::openSource, "open-source", "Open-Source Software", "shippingbox"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(legal_document::allCases[i], rows[i].document);
    EXPECT_EQ(legal_document::rawValue(rows[i].document), rows[i].raw);
    EXPECT_EQ(legal_document::title(rows[i].document), rows[i].title);
    EXPECT_EQ(legal_document::symbol(rows[i].document), rows[i].symbol);
    EXPECT_EQ(legal_document::fromRawValue(rows[i].raw), rows[i].document);
  }
  for (const char* other : {"", "Security", "privacy", "open-source "}) {
    EXPECT_EQ(legal_document::fromRawValue(other), std::nullopt) << other;
  }
}

class LegalFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
  void TearDown() override {
    legal::setRoot(QStringLiteral(":/Legal"));
    legal::setCopyrightRoot("/usr/share/doc");
  }
  void write(const QString& name, const QByteArray& bytes) {
    QFile file(folder_.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QTemporaryDir folder_;
};

TEST_F(LegalFiles, TheBuiltInDocumentsAreThereAndUnwrapped) {
  for (LegalDocument document : {LegalDocument::privacy, LegalDocument::terms, LegalDocument::security}) {
    const auto file = legal::load(QStringLiteral(":/Legal"), legal_document::rawValue(document), "md");
    ASSERT_TRUE(file.has_value()) << legal_document::rawValue(document);
    EXPECT_TRUE(file->starts_with("# " + legal_document::title(document)));
    EXPECT_EQ(legal_document::text(document), legal::unwrapped(*file));
  }
}

TEST_F(LegalFiles, AMissingOrNonUTF8FileGivesTheMessageWithTheSite) {
  legal::setRoot(folder_.path());
  write(QStringLiteral("privacy-policy.md"), "# Mine\nwrapped\nline\n");
  write(QStringLiteral("terms-of-use.md"), QByteArray("# Terms\nCaf\xe9\n"));
  EXPECT_EQ(legal_document::text(LegalDocument::privacy), "# Mine\nwrapped line\n");
  // Not unwrapped: the message is shown exactly.
  EXPECT_EQ(legal_document::text(LegalDocument::terms),
            "Terms of Use couldn't be found in this copy of Velmo. It's also at https://velmo.org/terms-of-use.");
  EXPECT_EQ(legal_document::text(LegalDocument::security),
            "Security couldn't be found in this copy of Velmo. It's also at https://velmo.org/security.");
  EXPECT_EQ(legal::load(kFixtures, "not-utf8", "md"), std::nullopt);
  EXPECT_EQ(legal::load(kFixtures, "wrapped", "txt"), std::nullopt);
}

TEST_F(LegalFiles, TheNoticePointsAtEachCopyrightFileElseGivesTheFallback) {
  const std::filesystem::path docs = folder_.path().toStdString();
  std::filesystem::create_directories(docs / "libzip4");
  std::ofstream(docs / "libzip4" / "copyright") << "zip licence\n";
  legal::setCopyrightRoot(docs.string());
  const std::string text = legal_document::text(LegalDocument::openSource);
  EXPECT_TRUE(text.starts_with("# Open-Source Software\n\nVelmo uses these open-source projects. Thank you to everyone "
                               "who makes them.\n\n## "))
      << text;
  EXPECT_NE(text.find("## libzip\n\nWord documents and the data export. https://libzip.org, BSD 3-clause licence:\n\n```\n" +
                      (docs / "libzip4" / "copyright").string() + "\n```\n"),
            std::string::npos)
      << text;
  // Qt's copyright file is missing in this folder: its one line instead.
  EXPECT_NE(text.find("## Qt Core\n\nEvents, threads, files and text. https://www.qt.io, LGPL 3 licence:\n\n```\nLGPL 3 "
                      "licence. Copyright (C) The Qt Company Ltd. and other contributors.\n```\n"),
            std::string::npos)
      << text;
  // The copyright text itself is never inlined.
  EXPECT_EQ(text.find("zip licence"), std::string::npos);
}

TEST(OpenSourceNotice, NamesEveryOutsideLibraryTheAppLinks) {
  std::set<std::string> covered;
  for (const auto& library : legal::outsideLibraries()) covered.insert(library.linkNames.begin(), library.linkNames.end());
  std::ifstream list(VELMO_LINKED_LIBRARIES);
  ASSERT_TRUE(list.good());
  std::string name;
  int count = 0;
  while (std::getline(list, name)) {
    if (name.empty()) continue;
    ++count;
    EXPECT_TRUE(covered.contains(name)) << "the open-source notice doesn't name " << name;
  }
  EXPECT_GT(count, 0);
}

TEST(OpenSourceNotice, OnThisSystemEveryLibraryHasItsCopyrightFile) {
  // The Debian packages named are the ones that ship the libraries here.
  for (const auto& library : legal::outsideLibraries()) {
    EXPECT_TRUE(std::filesystem::is_regular_file("/usr/share/doc/" + library.package + "/copyright")) << library.name;
  }
}

TEST(Contact, OneDomainForTheSiteAndTheAddresses) {
  for (std::string_view address : {contact::supportAddress, contact::privacyAddress, contact::securityAddress}) {
    EXPECT_TRUE(address.ends_with("@velmo.org")) << address;
  }
  EXPECT_EQ(contact::site, "https://velmo.org");
}

}  // namespace
}  // namespace velmo
