#include "core/page_charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <cctype>
#include <memory>
#include <vector>

#include "core/text.h"

namespace velmo::PageCharset {

namespace {

std::string charsetLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The value after `charset` and "=" at `at` (spaces and one quote allowed
// around it), up to a quote, a space, ";" or ">".
std::string valueAfter(std::string_view lower, std::size_t at) {
  at += 7;  // "charset"
  while (at < lower.size() && isSpace(lower[at])) ++at;
  if (at >= lower.size() || lower[at] != '=') return {};
  ++at;
  while (at < lower.size() && isSpace(lower[at])) ++at;
  if (at < lower.size() && (lower[at] == '"' || lower[at] == '\'')) ++at;
  std::size_t end = at;
  while (end < lower.size() && !isSpace(lower[end]) && lower[end] != '"' && lower[end] != '\'' &&
         lower[end] != ';' && lower[end] != '>')
    ++end;
  return std::string(lower.substr(at, end - at));
}

std::string fromHeader(std::string_view contentType) {
  const std::string lower = charsetLower(contentType);
  for (std::size_t at = lower.find("charset"); at != std::string::npos; at = lower.find("charset", at + 1)) {
    if (std::string value = valueAfter(lower, at); !value.empty()) return value;
  }
  return {};
}

// A <meta charset> or <meta http-equiv="Content-Type" content="…charset=…">
// in the first 1024 bytes, as a browser's prescan finds it.
std::string fromMeta(std::string_view body) {
  const std::string lower = charsetLower(body.substr(0, 1024));
  for (std::size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
    const std::size_t close = lower.find('>', at);
    const std::string_view tag =
        std::string_view(lower).substr(at, close == std::string::npos ? std::string::npos : close - at + 1);
    const std::size_t charset = tag.find("charset");
    if (charset == std::string_view::npos) continue;
    if (std::string value = valueAfter(tag, charset); !value.empty()) {
      // A page whose meta could be read as ASCII is no UTF-16.
      if (value.starts_with("utf-16")) return "utf-8";
      return value;
    }
  }
  return {};
}

std::string fromXMLDeclaration(std::string_view body) {
  if (!body.starts_with("<?xml")) return {};
  const std::size_t end = body.find("?>");
  const std::string lower = charsetLower(body.substr(0, end == std::string_view::npos ? 200 : end));
  const std::size_t at = lower.find("encoding");
  if (at == std::string::npos) return {};
  std::size_t from = at + 8;
  while (from < lower.size() && (isSpace(lower[from]) || lower[from] == '=')) ++from;
  if (from < lower.size() && (lower[from] == '"' || lower[from] == '\'')) {
    const char quote = lower[from];
    const std::size_t stop = lower.find(quote, from + 1);
    if (stop != std::string::npos) return lower.substr(from + 1, stop - from - 1);
  }
  return {};
}

// The byte order mark's character set and length.
std::pair<std::string, std::size_t> fromByteOrderMark(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return {"utf-8", 3};
  if (body.starts_with("\xFF\xFE")) return {"utf-16le", 2};
  if (body.starts_with("\xFE\xFF")) return {"utf-16be", 2};
  return {{}, 0};
}

// What a label means on the web: the Latin-1 family is windows-1252 there,
// and its bytes 0x80 to 0x9F are letters and signs, not controls.
std::string converterName(const std::string& label) {
  static const char* const latin1[] = {"latin1",     "iso-8859-1", "iso8859-1", "iso_8859-1", "l1",
                                       "us-ascii",   "ascii",      "ansi_x3.4-1968", "cp1252", "x-cp1252",
                                       "cp819",      "ibm819",     "iso-ir-100", "csisolatin1", "iso88591"};
  for (const char* name : latin1)
    if (label == name) return "windows-1252";
  if (label == "utf8" || label == "unicode-1-1-utf-8") return "utf-8";
  if (label == "utf-16" || label == "unicode") return "utf-16le";
  if (label == "x-sjis" || label == "ms_kanji" || label == "windows-31j") return "shift_jis";
  return label;
}

// Counts the bytes that are no character of the set, and puts U+FFFD there.
void countInvalid(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t length,
                  UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *const_cast<std::size_t*>(static_cast<const std::size_t*>(context)) += static_cast<std::size_t>(length);
  static const UChar replacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// A few stray bytes are a damaged page; a quarter of it is the wrong set.
constexpr std::size_t minimumInvalid = 8;

// Whether bytes that are not all valid UTF-8 still read as UTF-8 with a few
// damaged places: they hold characters of several bytes. Text in an 8-bit
// set (Latin-1, windows-1252) has none.
bool hasUTF8Sequences(std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) continue;
    if (text::isValidUTF8(bytes.substr(i, length))) return true;
  }
  return false;
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

std::string declared(std::string_view body, std::string_view contentType, Kind kind) {
  if (auto [mark, length] = fromByteOrderMark(body); length > 0) return mark;
  std::string label = fromHeader(contentType);
  if (label.empty() && kind == Kind::html) label = fromMeta(body);
  if (label.empty() && kind == Kind::xml) label = fromXMLDeclaration(body);
  return text::trim(label);
}

std::string decode(std::string_view body, std::string_view contentType, Kind kind) {
  std::string label = declared(body, contentType, kind);
  const std::size_t mark = fromByteOrderMark(body).second;
  body.remove_prefix(mark);
  if (label.empty()) {
    if (text::isValidUTF8(body)) return std::string(body);
    label = hasUTF8Sequences(body) ? "utf-8" : "windows-1252";
  }
  const std::string name = converterName(label);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !converter)
    throw DecodeError("That page is written in a character set Velmo can't read (" + label + ").");
  std::size_t invalid = 0;
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), countInvalid, &invalid, nullptr, nullptr, &status);
  std::u16string units(body.size() + 2, u'\0');
  status = U_ZERO_ERROR;
  const int32_t count = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), body.data(),
                                      static_cast<int32_t>(body.size()), &status);
  if (U_FAILURE(status)) throw DecodeError("That page's text can't be read as " + label + ".");
  units.resize(static_cast<std::size_t>(count));
  if (invalid >= minimumInvalid && invalid * 4 >= body.size())
    throw DecodeError("That page's text can't be read as " + label + ".");
  std::string out;
  icu::UnicodeString(false, units.data(), count).toUTF8String(out);
  // A byte order mark the label did not announce.
  if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}

}  // namespace velmo::PageCharset
