#include "app/voice/vocabulary.h"

#include <gtest/gtest.h>

#include "platform/spell_checker.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The system's US-English Hunspell dictionary decides what is a real word.
bool misspelledInEnglish(std::string_view word) { return SpellChecker::shared().isMisspelled(word, "en_US"); }

TEST(VocabularyTest, RecognisedWordsTakeTheDictionarysSpelling) {
  ASSERT_TRUE(SpellChecker::shared().isKnown("en_US")) << "hunspell-en-us is installed";
  struct Case {
    const char* text;
    std::vector<std::string> dictionary;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"ask velmo about it", {"Velmo"}, "ask Velmo about it"},             // letter case
      {"the kubernetes cluster", {"Kubernetes"}, "the Kubernetes cluster"},
      {"send it to o'brien, then", {"OBrien"}, "send it to OBrien, then"},  // apostrophes
      {"use pgdump\nnow", {"pg-dump"}, "use pg-dump\nnow"},                // hyphens; line break kept
      {"Velmo is here", {"Velmo"}, "Velmo is here"},                       // already right
      {"call Velmos", {"Velmo"}, "call Velmo"},                            // one edit, not a word
      {"the kitten sat", {"Kitmen"}, "the kitten sat"},                    // a real word stays
      {"a vilmo", {"Velmo"}, "a Velmo"},                                   // one edit, unknown word
      {"ok go", {"OK", "go"}, "ok go"},                                    // short entries unused
      {"pg dump it", {"pg dump"}, "pg dump it"},                           // entries with spaces unused
      {"bob's dog", {"Bobby"}, "bob's dog"},
      {"Tailscale-ish tailskale", {"Tailscale"}, "Tailscale-ish Tailscale"},
      {"", {"Velmo"}, ""},
      {"no entries here", {}, "no entries here"},
      // A name that is also an ordinary word leaves the word alone; only a
      // sentence's first word, whose letter case says nothing, takes the
      // name's spelling.
      {"a young man met young", {"Young"}, "a young man met young"},
      {"young said hi. young people came! young? yes", {"Young"}, "Young said hi. Young people came! Young? yes"},
      {"done\nyoung will call", {"Young"}, "done\nYoung will call"},
      {"the apple pie, apple", {"Apple"}, "the apple pie, apple"},
      {"its colour", {"it's"}, "its colour"},  // apostrophes: a real word stays too
      {"Its colour", {"it's"}, "Its colour"},  // also first in a sentence
      {"use github daily", {"GitHub"}, "use GitHub daily"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Vocabulary::correct(c.text, c.dictionary, misspelledInEnglish), c.expected);
  }
}

TEST(VocabularyTest, CloseEntriesNeedTheSameFirstLetterAndFewEdits) {
  auto never = [](std::string_view) { return true; };  // every word unknown
  struct Case {
    const char* word;
    const char* entry;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"vilmo", "Velmo", "Velmo"},             // 1 edit of 5
           {"wilmo", "Velmo", ""},                  // other first letter
           {"vilmu", "Velmo", ""},                  // 2 edits of 5
           {"anthropomorfic", "anthropomorphic", "anthropomorphic"},  // 2 edits of 15 (3 allowed)
           {"ab", "abc", ""},                       // a word of two characters
       }) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(Vocabulary::replacement(c.word, {c.entry}, never), c.expected);
  }
  EXPECT_EQ(Vocabulary::levenshtein(U"kitten", U"sitting"), 3u);
  EXPECT_EQ(Vocabulary::levenshtein(U"", U"abc"), 3u);
  EXPECT_EQ(Vocabulary::levenshtein(U"über", U"uber"), 1u);
}

TEST(SpellCheckerTest, FindsTheDictionaryOfALanguage) {
  SpellChecker& checker = SpellChecker::shared();
  EXPECT_EQ(checker.dictionaryFor("en"), "en_US");
  EXPECT_EQ(checker.dictionaryFor("en-US"), "en_US");
  EXPECT_EQ(checker.dictionaryFor("en_US.UTF-8"), "en_US");
  EXPECT_EQ(checker.dictionaryFor("xx"), "");
  EXPECT_FALSE(checker.isMisspelled("running", "en"));
  EXPECT_TRUE(checker.isMisspelled("runnning", "en"));
  EXPECT_FALSE(checker.isMisspelled("runnning", "xx")) << "no dictionary: nothing is called wrong";
}

}  // namespace
}  // namespace velmo
