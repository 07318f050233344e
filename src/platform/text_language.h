// TextLanguage: the language a text is written in, as a language code ("en",
// "de", "zh-Hant"...), found by CLD2 on this computer. Used to pick a voice
// that speaks the text's language.
//
//   std::optional<std::string> code = TextLanguage::dominant("Guten Morgen, wie geht es dir?");  // "de"
//
// Thread-safe; takes well under a millisecond for a paragraph.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::TextLanguage {

// The language most of the text is in; nothing for an empty text, text
// without letters, or text CLD2 cannot place.
std::optional<std::string> dominant(std::string_view text);

}  // namespace velmo::TextLanguage
