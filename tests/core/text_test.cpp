#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velmo::text {
namespace VELMO_UNITY_ID {

// Shows bytes in hex so a failed comparison is readable.
std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(UTF8, LossyDecodingReplacesEachMaximalInvalidSubsequenceOnce) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      // A cut-off four-byte sequence is one maximal subpart.
      {"\xF0\x9F\x98", kFFFD},
      {"a\xF0\x9F\x98z", "a" + kFFFD + "z"},
      {"\xE2\x82", kFFFD},
      // Overlong forms: C0 and C1 never start a sequence.
      {"\xC0\x80", kFFFD + kFFFD},
      {"\xC1\xBF", kFFFD + kFFFD},
      {"\xE0\x80\x80", kFFFD + kFFFD + kFFFD},
      {"\xF0\x80\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      // Surrogates: ED A0 is not a valid prefix.
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // U+D7FF is fine
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xF5\x80", kFFFD + kFFFD},
      {"\xFF", kFFFD},
      // Lone continuation bytes each count.
      {"\x80\x80", kFFFD + kFFFD},
      // A valid lead interrupted by ASCII: the ASCII survives.
      {"\xE2\x82" "A", kFFFD + "A"},
      {"\xF0\x9F" "\xF0\x9F\x98\x80", kFFFD + "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.input));
    EXPECT_EQ(hex(decodeUTF8Lossy(c.input)), hex(c.expected));
    EXPECT_EQ(isValidUTF8(c.input), c.input == c.expected);
  }
}

TEST(UTF8, ScalarsRoundTripAndInvalidBytesBecomeReplacement) {
  EXPECT_EQ(toUTF32("a\xC3\xA9\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\U0001F600"));
  EXPECT_EQ(toUTF32("\xC0\x80"), std::u32string(U"\uFFFD\uFFFD"));
  EXPECT_EQ(fromUTF32(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  std::string out;
  appendUTF8(out, 0xD800);  // a surrogate cannot be written
  appendUTF8(out, 0x110000);
  EXPECT_EQ(out, kFFFD + kFFFD);
  EXPECT_TRUE(isASCII("hello\x7F"));
  EXPECT_FALSE(isASCII("h\xC3\xA9"));
}

TEST(Normalization, NfcNfdAndCanonicalEquality) {
  const std::string composed = "caf\xC3\xA9";      // é as one scalar
  const std::string decomposed = "cafe\xCC\x81";   // e + combining acute
  EXPECT_EQ(nfc(decomposed), composed);
  EXPECT_EQ(nfd(composed), decomposed);
  EXPECT_EQ(nfc("ascii stays"), "ascii stays");
  EXPECT_EQ(nfc("\xC3"), kFFFD);  // invalid input is repaired, not passed through

  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {composed, decomposed, true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"", "", true},
      // A singleton decomposition: KELVIN SIGN is canonically "K".
      {"K", "\xE2\x84\xAA", true},
      {"\xE2\x84\xAA", "K", true},
      // Order of combining marks of different classes does not matter.
      {"a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81", true},
      {"e", composed.substr(3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.a) + " vs " + hex(c.b));
    EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal);
  }
}

TEST(Graphemes, CountsBoundariesPrefixAndSuffix) {
  struct Case {
    std::string text;
    std::vector<std::string> clusters;
  };
  const Case cases[] = {
      {"", {}},
      {"abc", {"a", "b", "c"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"\n\r", {"\n", "\r"}},
      {"\r\r\n", {"\r", "\r\n"}},
      {"cafe\xCC\x81!", {"c", "a", "f", "e\xCC\x81", "!"}},
      // Man, ZWJ, woman: one cluster.
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9x", {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "x"}},
      // Thumbs up with a skin tone modifier.
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}},
      // Two regional-indicator flags.
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
       {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"}},
      // Hangul jamo compose into one syllable cluster.
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.text));
    EXPECT_EQ(graphemeCount(c.text), c.clusters.size());
    EXPECT_EQ(graphemes(c.text), c.clusters);
    std::vector<std::size_t> bounds{0};
    for (const std::string& g : c.clusters) bounds.push_back(bounds.back() + g.size());
    EXPECT_EQ(graphemeBoundaries(c.text), bounds);
    for (std::size_t n = 0; n <= c.clusters.size() + 1; ++n) {
      SCOPED_TRACE(n);
      std::string prefix, suffix;
      for (std::size_t i = 0; i < n && i < c.clusters.size(); ++i) prefix += c.clusters[i];
      for (std::size_t i = c.clusters.size() > n ? c.clusters.size() - n : 0; i < c.clusters.size(); ++i)
        suffix += c.clusters[i];
      EXPECT_EQ(graphemePrefix(c.text, n), prefix);
      EXPECT_EQ(graphemeSuffix(c.text, n), suffix);
    }
  }
}

TEST(Graphemes, IteratorIsUsableFromSeveralThreads) {
  const std::string text = "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDx";
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        if (graphemeCount(text) != 3) ++failures[static_cast<std::size_t>(t)];
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(WhiteSpace, ClassesOfScalars) {
  struct Case {
    char32_t c;
    bool horizontal, newline, white;
  };
  const Case cases[] = {
      {U' ', true, false, true},
      {U'\t', true, false, true},
      {0x00A0, true, false, true},   // no-break space is Zs
      {0x3000, true, false, true},   // ideographic space
      {0x2009, true, false, true},   // thin space
      {U'\n', false, true, true},
      {U'\r', false, true, true},
      {0x0B, false, true, true},     // vertical tab
      {0x0C, false, true, true},     // form feed
      {0x85, false, true, true},
      {0x2028, false, true, true},
      {0x2029, false, true, true},
      {0x200B, false, false, false}, // zero-width space is not a space
      {0x1F, false, false, false},   // unit separator is not White_Space
      {0x1680, true, false, true},   // ogham space mark
      {U'a', false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(isHorizontalSpace(c.c), c.horizontal);
    EXPECT_EQ(isNewline(c.c), c.newline);
    EXPECT_EQ(isSpaceOrNewline(c.c), c.horizontal || c.newline);
    EXPECT_EQ(isWhiteSpace(c.c), c.white);
  }
}

TEST(WhiteSpace, Trimming) {
  struct Case {
    std::string input, trimmed, horizontal;
  };
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {" a b ", "a b", "a b"},
      {"\n\t a \r\n", "a", "\n\t a \r\n"},
      {"\xE3\x80\x80x\xC2\xA0", "x", "x"},
      {"\xE2\x80\xA8x\xC2\x85", "x", "\xE2\x80\xA8x\xC2\x85"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      // Undecodable bytes are content, never trimmed.
      {" \xFF ", "\xFF", "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.input));
    EXPECT_EQ(trim(c.input), c.trimmed);
    EXPECT_EQ(trimHorizontal(c.input), c.horizontal);
  }
  EXPECT_EQ(trimIf("xxaxx", [](char32_t c) { return c == U'x'; }), "a");
}

TEST(Folding, CaseAndDiacritics) {
  struct Case {
    std::string input, lower, upper, folded, foldedKeepingMarks;
  };
  const Case cases[] = {
      {"Hello", "hello", "HELLO", "hello", "hello"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "ete", "\xC3\xA9t\xC3\xA9"},
      // Changing case keeps the form; the folding keys are NFC either way.
      {"E\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9", "E\xCC\x81T\xC3\x89", "ete", "\xC3\xA9t\xC3\xA9"},
      // Sharp s folds to "ss"; upper-casing gives "SS".
      {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE", "strasse", "strasse"},
      // Dotted capital I: the root locale, not Turkish rules.
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0", "i", "i\xCC\x87"},
      // Greek final sigma folds to plain sigma.
      {"\xCE\xA3\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xBF\xCF\x82", "\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x83",
       "\xCF\x83\xCE\xBF\xCF\x83"},
      // Letters with strokes do not decompose and keep their stroke.
      {"\xC3\x98\xC5\x81\xC4\x90", "\xC3\xB8\xC5\x82\xC4\x91", "\xC3\x98\xC5\x81\xC4\x90", "\xC3\xB8\xC5\x82\xC4\x91",
       "\xC3\xB8\xC5\x82\xC4\x91"},
      {"Ma\xC3\xB1" "ana", "ma\xC3\xB1" "ana", "MA\xC3\x91" "ANA", "manana", "ma\xC3\xB1" "ana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lowercased(c.input), c.lower);
    EXPECT_EQ(uppercased(c.input), c.upper);
    EXPECT_EQ(foldCaseAndDiacritics(c.input), c.folded);
    EXPECT_EQ(foldCase(c.input), c.foldedKeepingMarks);
  }
}

TEST(Folding, ContainsFolded) {
  struct Case {
    std::string haystack, needle;
    bool found;
  };
  const Case cases[] = {
      {"Caf\xC3\xA9 au lait", "CAFE", true},
      {"cafe", "caf\xC3\xA9", true},
      {"Stra\xC3\x9F" "e", "strasse", true},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      {"S\xC3\xB8ren", "soren", false},  // ø is its own letter
      {"S\xC3\xB8ren", "S\xC3\x98REN", true},
      {"abc", "abd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.haystack + " / " + c.needle);
    EXPECT_EQ(containsFolded(c.haystack, c.needle), c.found);
  }
}

TEST(Classes, AlphabeticAndNumeric) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric;
  };
  const Case cases[] = {
      {U'a', true, false},     {0x00E9, true, false}, {0x4E2D, true, false},  // 中
      {U'7', false, true},     {0x0663, false, true},                          // Arabic-Indic three
      {0x00BD, false, true},                                                   // ½
      {0x2167, true, true},                                                    // Roman numeral eight
      {0x4E09, true, true},                                                    // 三 has a numeric value
      {U'-', false, false},    {0x1F600, false, false}, {U'_', false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(isAlphabetic(c.c), c.alphabetic);
    EXPECT_EQ(isNumeric(c.c), c.numeric);
  }
}

TEST(Splitting, SplitJoinAndAffixes) {
  struct Case {
    std::string text, sep;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {",a,,b,", ",", {"", "a", "", "b", ""}},
      {"", ",", {""}},
      {"a\r\nb", "\n", {"a\r", "b"}},  // byte-wise: CR stays with the line
      {"a::b", "::", {"a", "b"}},
      {"abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split(c.text, c.sep), c.parts);
    if (!c.sep.empty()) {
      EXPECT_EQ(join(c.parts, c.sep), c.text);
    }
  }
  EXPECT_EQ(join({}, ","), "");
  EXPECT_TRUE(startsWith("prefix-rest", "prefix"));
  EXPECT_TRUE(startsWith("x", ""));
  EXPECT_FALSE(startsWith("pre", "prefix"));
  EXPECT_TRUE(endsWith("file.txt", ".txt"));
  EXPECT_FALSE(endsWith("txt", "file.txt"));
}

}  // namespace
}  // namespace velmo::text

namespace VELMO_UNITY_ID {

TEST(Slug, FoldsAndJoinsLetterAndNumberRuns) {
  struct Case {
    const char* title;
    const char* slug;
  } cases[] = {
      {"Fix grammar!", "fix-grammar"},
      {"Résumé 2.0", "resume-2-0"},
      {"Café au lait!", "cafe-au-lait"},
      {"  ", ""},
      {"?!…", ""},
      {"Ñandú  Tours", "nandu-tours"},
      {"日本語 テキスト", "日本語-テキスト"},
      {"Rocket 🚀 Launch", "rocket-launch"},
      {"--a--b--", "a-b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(velmo::text::slug(c.title), c.slug);
  }
}

}  // namespace
