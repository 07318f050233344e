// Vocabulary: makes recognised words match the user's dictionary of names
// and terms. A word written differently from an entry only in letter case,
// apostrophes or hyphens becomes the entry when the spell checker does not
// know the word ("kubernetes" becomes "Kubernetes"), and a word one or a few
// edits away from an entry (and starting with the same letter) likewise. A
// real word is never replaced: with the surname "Young" in the list,
// "young" stays. Only at the start of a sentence, where its letter case says
// nothing, does a real word that differs from an entry in case alone become
// the entry. Spaces, punctuation and line breaks stay exactly where they
// were.
//
// Pure text work: safe on any thread when the checker is.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::Vocabulary {

// Whether a word (UTF-8) is misspelled; the word is as recognised.
using Checker = std::function<bool(std::string_view word)>;

// The corrected text. Entries with a space or of two characters or fewer
// are not used here.
std::string correct(std::string_view text, const std::vector<std::string>& dictionary, const Checker& isMisspelled);
// With the system's spell checker in a language ("en_US"; empty: this
// computer's language).
std::string correct(std::string_view text, const std::vector<std::string>& dictionary, const std::string& language);

// The entry that replaces one word, or the empty string for none;
// `sentenceStart`: the word begins a sentence (or the text, or a line).
std::string replacement(std::string_view word, const std::vector<std::string>& entries, const Checker& isMisspelled,
                        bool sentenceStart = false);
// Levenshtein distance of two lists of characters.
std::size_t levenshtein(const std::u32string& a, const std::u32string& b);

}  // namespace velmo::Vocabulary
