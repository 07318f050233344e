// PageCharset: the text of a fetched web page, read in the character set
// the page is written in, as browsers find it: a byte order mark first, then
// the charset of the Content-Type header, then (HTML) a <meta charset> or
// <meta http-equiv="Content-Type"> in the first 1024 bytes, or (XML) the
// encoding of its declaration. A page that names none is UTF-8 when its
// bytes read as UTF-8 (perhaps with a few damaged places), else
// windows-1252, as browsers read such pages. The
// labels mean what the web's encoding standard makes them mean: "latin1",
// "iso-8859-1" and "us-ascii" are windows-1252.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo::PageCharset {

// A page that cannot be read as text, with the sentence for the user.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind { html, xml, other };

// The label the page declares, lower-case and trimmed ("shift_jis",
// "utf-16le"); empty when it declares none.
std::string declared(std::string_view body, std::string_view contentType, Kind kind);

// The page as UTF-8, without its byte order mark. Bytes that are no text in
// its character set become U+FFFD. Throws DecodeError when the character
// set is one Velmo does not know, or when a quarter or more of the page
// (and at least 8 bytes) is no text in it: a wrong label, or no text at all.
std::string decode(std::string_view body, std::string_view contentType, Kind kind);

}  // namespace velmo::PageCharset
