#include "app/guides/legal/legal_document.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/contact.h"
#include "core/markdown.h"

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
    legal::setCommonLicencesRoot("/usr/share/common-licenses");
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

// The code blocks of the notice, in order, as the window's Markdown view
// parses them.
std::vector<std::string> codeBlocks(const std::string& text) {
  std::vector<std::string> out;
  for (const MarkdownBlock& block : MarkdownParser::blocks(text)) {
    if (const auto* code = std::get_if<MarkdownBlock::Code>(&block.value)) out.push_back(code->code);
  }
  return out;
}

TEST_F(LegalFiles, TheNoticeShowsEachLicenceTextAndNamesTheLicence) {
  const std::filesystem::path docs = folder_.path().toStdString();
  const auto put = [&](const std::string& package, const std::string& bytes) {
    std::filesystem::create_directories(docs / package);
    std::ofstream(docs / package / "copyright", std::ios::binary) << bytes;
  };
  put("libzip4", "zip licence\nsecond line\n");
  // Older Debian files are Latin-1.
  put("libuuid1", "Copyright Th\xe9odore\n");
  // A line that would close the code block early.
  put("libpugixml1v5", "before\n```\nafter\n");
  // A long file: its first 8 KB up to a line's end, then where the rest is.
  std::string longText;
  for (int i = 0; longText.size() < 40000; ++i) longText += "Files: part-" + std::to_string(i) + "\n";
  put("libglib2.0-0", longText);
  // Two libraries with one text: shown once.
  put("libqt6core6", "Qt's text\n");
  put("libqt6gui6", "Qt's text\n");
  // Its licence's grant in what is shown: no licence text follows.
  put("libsecret-1-0", "Files: *\nLicense: LGPL-2.1+\n This library is free software; you can redistribute it\n"
                       " and/or modify it under the terms of the GNU Lesser General\n Public License.\n");
  // Its licence's words only past the first 8 KB, in the licence's own
  // paragraph: that paragraph follows.
  std::string curl = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n";
  for (int i = 0; curl.size() < 10000; ++i) curl += "Files: lib/part-" + std::to_string(i) + ".c\nLicense: curl\n\n";
  curl += "License: curl\n All rights reserved.\n .\n Permission to use, copy, modify, and distribute this software\n"
          " for any purpose.\n\nLicense: ISC\n Other words.\n";
  put("libcurl4", curl);
  legal::setCopyrightRoot(docs.string());
  // Debian's common licences: the LGPL 3's and the LGPL 2.1's.
  const std::filesystem::path common = docs / "common-licenses";
  std::filesystem::create_directories(common);
  std::ofstream(common / "LGPL-3") << "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n";
  std::ofstream(common / "LGPL-2.1") << "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1, February 1999\n";
  legal::setCommonLicencesRoot(common.string());
  const std::string text = legal_document::text(LegalDocument::openSource);

  EXPECT_TRUE(text.starts_with("# Open-Source Software\n\nVelmo uses these open-source projects. Thank you to everyone "
                               "who makes them.\n\n## "))
      << text;
  const std::vector<std::pair<std::string, std::string>> sections = {
      {"libzip", "## libzip\n\nWord documents and the data export. https://libzip.org, BSD 3-clause licence:\n\n```\n"
                 "zip licence\nsecond line\n```\n"},
      {"libuuid", "BSD 3-clause licence:\n\n```\nCopyright Th\u00e9odore\n```\n"},
      {"pugixml", "MIT licence:\n\n```\nbefore\n\u200B```\nafter\n```\n"},
      // A text without its licence's words: the licence's own text follows,
      // once; the next library with that licence points to it.
      {"Qt Core", "## Qt Core\n\nEvents, threads, files and text. https://www.qt.io, LGPL 3 licence:\n\n```\nQt's text\n```\n"
                  "\nThe LGPL 3 licence:\n\n```\nGNU LESSER GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n```\n"},
      {"Qt GUI", "LGPL 3 licence: the same text as for Qt Core above.\n"},
      {"Qt Multimedia", "\n```\n\nThe LGPL 3 licence is shown for Qt Core above.\n"},
      {"GNU C Library", "\n```\n\nThe LGPL 2.1 licence:\n\n```\nGNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1, "
                        "February 1999\n```\n"},
      {"libsecret", "\n Public License.\n```\n\n## GLib"},
      {"GLib", "\n```\n\nThe whole text is in " + (docs / "libglib2.0-0" / "copyright").string() +
                   ".\n\nThe LGPL 2.1 licence is shown for GNU C Library above.\n"},
      {"libcurl", "\nThe curl licence:\n\n```\nAll rights reserved.\n\nPermission to use, copy, modify, and distribute "
                  "this software\nfor any purpose.\n```\n"},
      // Its copyright file is missing in this folder: its one line instead.
      {"Tesseract", "Apache 2.0 licence:\n\n```\nApache 2.0 licence. Copyright (C) 2006-2022 Google Inc. and the "
                    "Tesseract contributors.\n```\n"},
  };
  for (const auto& [name, section] : sections) EXPECT_NE(text.find(section), std::string::npos) << name << "\n" << text;
  EXPECT_EQ(text.find(docs.string() + "/libzip4"), std::string::npos) << "the text, not the file's path";

  // Each library's code block holds a licence text, and so does each
  // licence's own text shown; the long one is cut at a line's end within
  // 8 KB.
  const std::vector<std::string> blocks = codeBlocks(text);
  EXPECT_EQ(blocks.size(), legal::outsideLibraries().size() - 1 + 3)
      << "Qt GUI's text is Qt Core's; the LGPL 3, the LGPL 2.1 and curl's follow";
  const auto glib = std::find_if(blocks.begin(), blocks.end(), [](const std::string& b) { return b.starts_with("Files: part-0\n"); });
  ASSERT_NE(glib, blocks.end());
  EXPECT_LE(glib->size(), 8u * 1024);
  EXPECT_GT(glib->size(), 7u * 1024);
  EXPECT_TRUE(longText.starts_with(*glib + "\n"));
  EXPECT_NE(std::find(blocks.begin(), blocks.end(), "before\n\u200B```\nafter"), blocks.end()) << "the block stays whole";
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
  // The notice holds their texts and stays of a size the window can show.
  const std::string text = legal_document::text(LegalDocument::openSource);
  EXPECT_NE(text.find("Permission is hereby granted, free of charge"), std::string::npos);
  EXPECT_EQ(text.find("```\n/usr/share/doc/"), std::string::npos);
  EXPECT_LT(text.size(), 320u * 1024);
}

// Every library's section holds its licence's words, here or in the section
// it points to: its copyright file's first 8 KB, or the licence's own text
// after them where those list only files (Qt's, curl's, util-linux's, …).
TEST(OpenSourceNotice, OnThisSystemEveryLibrarysLicenceIsWorded) {
  const std::string text = legal_document::text(LegalDocument::openSource);
  // Each second-level heading's paragraphs and code blocks, as the window
  // parses them (a copyright file's own "## " lines stay in its code).
  std::map<std::string, std::string> sections;
  std::string* current = nullptr;
  for (const MarkdownBlock& block : MarkdownParser::blocks(text)) {
    if (const auto* heading = std::get_if<MarkdownBlock::Heading>(&block.value)) {
      current = heading->level == 2 ? &sections[heading->text] : nullptr;
    } else if (const auto* paragraph = std::get_if<MarkdownBlock::Paragraph>(&block.value); paragraph && current) {
      *current += paragraph->text + "\n";
    } else if (const auto* code = std::get_if<MarkdownBlock::Code>(&block.value); code && current) {
      *current += code->code + "\n";
    }
  }
  // Lower case, one space for every run of white space.
  const auto flat = [](const std::string& s) {
    std::string out;
    for (const char c : s) {
      const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
      if (space && (out.empty() || out.back() == ' ')) continue;
      out += space ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> words = {
      {"LGPL", {"gnu lesser general public license", "gnu library general public license", "under the terms of the gnu"}},
      {"GPL", {"gnu general public license", "under the terms of the gnu"}},
      {"MIT", {"permission is hereby granted"}},
      {"Unicode", {"permission is hereby granted"}},
      {"BSD", {"redistribution and use in source and binary forms"}},
      {"Apache", {"apache license"}},
      {"curl", {"permission to use, copy, modify, and distribute"}},
      {"MPL", {"mozilla public license"}},
      {"AFL", {"academic free license"}},
  };
  for (const auto& library : legal::outsideLibraries()) {
    SCOPED_TRACE(library.name);
    ASSERT_TRUE(sections.contains(library.name));
    std::string section = sections[library.name];
    // "the same text as for X above", "… licence is shown for X above".
    for (const std::string pointer : {"the same text as for ", " is shown for "}) {
      const std::size_t from = section.find(pointer);
      if (from == std::string::npos) continue;
      const std::size_t name = from + pointer.size();
      const std::string other = section.substr(name, section.find(" above.", name) - name);
      ASSERT_TRUE(sections.contains(other)) << other;
      section += sections[other];
    }
    const auto family = std::find_if(words.begin(), words.end(),
                                     [&](const auto& w) { return library.licence.starts_with(w.first); });
    ASSERT_NE(family, words.end()) << library.licence;
    const std::string flattened = flat(section);
    EXPECT_TRUE(std::any_of(family->second.begin(), family->second.end(),
                            [&](const std::string& w) { return flattened.find(w) != std::string::npos; }))
        << library.licence << " without its words:\n" << section.substr(0, 2000);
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
