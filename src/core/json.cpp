#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace velmo {

// What the writer needs of a number: its exact digits when it keeps them.
struct JSONWriting {
  static bool number(std::string& out, const JSON& v);
};

namespace {

// Object keys are stored in NFC; ASCII keys (nearly all of them) skip ICU.
std::string normalizedKey(std::string_view key) {
  if (text::isASCII(key)) return std::string(key);
  return text::nfc(key);
}

const JSON& nullValue() {
  static const JSON value;
  return value;
}

// Builds our value straight from nlohmann's SAX events, so no intermediate
// nlohmann document is made.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Values are written and destroyed recursively; like the platform decoder,
  // refuse documents nested deeper than this.
  static constexpr std::size_t kMaxDepth = 512;
  JSON result;

  bool null() override { return put(JSON()); }
  bool boolean(bool b) override { return put(JSON(b)); }
  bool number_integer(number_integer_t n) override { return put(JSON(static_cast<std::int64_t>(n))); }
  bool number_unsigned(number_unsigned_t n) override { return put(JSON(static_cast<std::uint64_t>(n))); }
  bool number_float(number_float_t d, const string_t&) override { return put(JSON::number(d)); }
  bool string(string_t& s) override { return put(JSON(std::move(s))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (stack_.size() >= kMaxDepth) return false;
    stack_.push_back(Frame{JSON(JSON::Object{}), {}});
    return true;
  }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (stack_.size() >= kMaxDepth) return false;
    stack_.push_back(Frame{JSON(JSON::Array{}), {}});
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    JSON value;
    std::string key;
  };
  std::vector<Frame> stack_;

  bool put(JSON v) {
    if (stack_.empty()) {
      result = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (auto* array = top.value.mutableArray()) {
      array->push_back(std::move(v));
    } else {
      // A repeated key keeps the later value.
      top.value.mutableObject()->insert_or_assign(normalizedKey(top.key), std::move(v));
    }
    return true;
  }
  bool close() {
    JSON v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }
};

// The value of the four hex digits at `at`, or nothing.
std::optional<unsigned> hexUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// JavaScript strings are UTF-16, and text cut inside an emoji there is
// written as an escaped surrogate without its pair ("\ud83c"). The parser
// refuses the whole document for it; the readers of the web take it as
// U+FFFD, and so does this one. Nothing when the text has none.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  const auto replace = [&](std::size_t at) {
    if (!out) out.emplace().reserve(text.size());
    out->append(text.substr(copied, at - copied));
    out->append("\\ufffd");
    copied = at + 6;
  };
  for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size();) {
    // Another escape ("\\" among them) is passed over whole.
    if (text[i + 1] != 'u') {
      i = text.find('\\', i + 2);
      continue;
    }
    const std::optional<unsigned> unit = hexUnit(text, i + 2);
    std::size_t next = i + 6;
    if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
      const std::optional<unsigned> low =
          text.substr(i + 6, 2) == "\\u" ? hexUnit(text, i + 8) : std::nullopt;
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        next = i + 12;
      } else {
        replace(i);
      }
    } else if (unit && *unit >= 0xDC00 && *unit <= 0xDFFF) {
      replace(i);
    }
    // A malformed escape is left for the parser to refuse.
    i = text.find('\\', std::min(next, text.size()));
  }
  if (out) out->append(text.substr(copied));
  return out;
}

void writeString(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    // Copy runs that need no escaping in one go.
    const char* run = p;
    while (p < end) {
      auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++p;
    }
    out.append(run, p);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.push_back('"');
}

// The number rule: whole numbers below 10^15 in magnitude are written as
// integers; everything else in shortest round-trip floating-point form.
// Returns false for numbers that are not finite.
bool writeDouble(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  char buffer[32];
  std::to_chars_result r;
  if (std::trunc(d) == d && std::fabs(d) < 1e15) {
    r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(d));
  } else {
    r = std::to_chars(buffer, buffer + sizeof buffer, d);
  }
  out.append(buffer, r.ptr);
  return true;
}

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty) : pretty_(pretty) {}
  std::string out;

  bool write(const JSON& v, int depth) {
    switch (v.kind()) {
      case JSON::Kind::null: out += "null"; return true;
      case JSON::Kind::boolean: out += *v.boolValue() ? "true" : "false"; return true;
      case JSON::Kind::number: return JSONWriting::number(out, v);
      case JSON::Kind::string: writeString(out, *v.string()); return true;
      case JSON::Kind::array: {
        const auto& a = *v.array();
        out.push_back('[');
        bool first = true;
        for (const auto& e : a) {
          if (!first) out.push_back(',');
          first = false;
          newline(depth + 1);
          if (!write(e, depth + 1)) return false;
        }
        if (!a.empty()) newline(depth);
        out.push_back(']');
        return true;
      }
      case JSON::Kind::object: {
        const auto& o = *v.object();
        out.push_back('{');
        bool first = true;
        const auto member = [&](const std::string& k, const JSON& e) {
          if (!first) out.push_back(',');
          first = false;
          newline(depth + 1);
          writeString(out, k);
          out += pretty_ ? " : " : ":";
          return write(e, depth + 1);
        };
        if (const std::vector<std::string>* order = v.memberOrder()) {
          std::size_t written = 0;
          for (const std::string& k : *order) {
            const auto it = o.find(k);
            if (it == o.end()) continue;
            if (!member(k, it->second)) return false;
            ++written;
          }
          // Members added behind the record's back follow, sorted.
          if (written < o.size()) {
            for (const auto& [k, e] : o) {
              if (std::find(order->begin(), order->end(), k) != order->end()) continue;
              if (!member(k, e)) return false;
            }
          }
        } else {
          for (const auto& [k, e] : o) {
            if (!member(k, e)) return false;
          }
        }
        if (!o.empty()) newline(depth);
        out.push_back('}');
        return true;
      }
    }
    return false;
  }

 private:
  bool pretty_;
  void newline(int depth) {
    if (!pretty_) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
};

}  // namespace

bool JSONWriting::number(std::string& out, const JSON& v) {
  const auto& n = std::get<JSON::Number>(v.value_);
  if (!n.exact) return writeDouble(out, n.value);
  if (n.negative) out.push_back('-');
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, n.magnitude);
  out.append(buffer, r.ptr);
  return true;
}

JSON::JSON(Object o) : value_(Object{}) {
  auto& target = std::get<Object>(value_);
  for (auto& [k, v] : o) {
    if (text::isASCII(k)) {
      target.insert_or_assign(k, std::move(v));
    } else {
      target.insert_or_assign(text::nfc(k), std::move(v));
    }
  }
}

JSON JSON::object(std::initializer_list<Member> members) {
  JSON result{Object{}};
  for (const auto& [k, v] : members) result.set(k, v);
  return result;
}

JSON JSON::record(std::initializer_list<Member> members) {
  JSON result;
  result.value_ = RecordBox();
  for (const auto& [k, v] : members) result.set(k, v);
  return result;
}

const JSON::Object* JSON::object() const noexcept {
  if (const auto* o = std::get_if<Object>(&value_)) return o;
  if (const auto* r = std::get_if<RecordBox>(&value_)) return &(*r)->members;
  return nullptr;
}

const std::vector<std::string>* JSON::memberOrder() const noexcept {
  if (const auto* r = std::get_if<RecordBox>(&value_)) return &(*r)->order;
  return nullptr;
}

std::optional<double> JSON::number() const noexcept {
  if (const auto* n = std::get_if<Number>(&value_)) return n->value;
  return std::nullopt;
}

std::optional<bool> JSON::boolValue() const noexcept {
  if (const auto* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> JSON::intValue() const noexcept {
  const auto* n = std::get_if<Number>(&value_);
  if (!n) return std::nullopt;
  if (n->exact) {
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (n->magnitude > (n->negative ? largest + 1 : largest)) return std::nullopt;
    if (!n->negative) return static_cast<std::int64_t>(n->magnitude);
    // -(2^63) has no positive counterpart: negate in unsigned arithmetic.
    return static_cast<std::int64_t>(std::uint64_t{0} - n->magnitude);
  }
  const double* d = &n->value;
  if (!std::isfinite(*d)) return std::nullopt;
  double t = std::trunc(*d);
  // [-2^63, 2^63): both bounds are exact doubles.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

const JSON* JSON::find(std::string_view key) const {
  const auto* o = object();
  if (!o) return nullptr;
  auto it = text::isASCII(key) ? o->find(key) : o->find(text::nfc(key));
  return it == o->end() ? nullptr : &it->second;
}

const JSON& JSON::operator[](std::string_view key) const {
  const JSON* v = find(key);
  return v ? *v : nullValue();
}

std::string JSON::stringOr(std::string_view key, std::string_view fallback) const {
  if (const JSON* v = find(key)) {
    if (const auto* s = v->string()) return *s;
  }
  return std::string(fallback);
}

void JSON::set(std::string_view key, JSON value) {
  if (auto* r = std::get_if<RecordBox>(&value_)) {
    std::string k = normalizedKey(key);
    if ((*r)->members.insert_or_assign(k, std::move(value)).second) (*r)->order.push_back(std::move(k));
    return;
  }
  if (!isObject()) value_ = Object{};
  std::get<Object>(value_).insert_or_assign(normalizedKey(key), std::move(value));
}

bool JSON::erase(std::string_view key) {
  auto* o = mutableObject();
  if (!o) return false;
  auto it = o->find(normalizedKey(key));
  if (it == o->end()) return false;
  if (auto* r = std::get_if<RecordBox>(&value_)) std::erase((*r)->order, it->first);
  o->erase(it);
  return true;
}

void JSON::append(JSON value) {
  if (!isArray()) value_ = Array{};
  std::get<Array>(value_).push_back(std::move(value));
}

JSON JSON::parse(std::string_view text) {
  const std::optional<std::string> mended = withLoneSurrogatesReplaced(text);
  if (mended) text = *mended;
  Builder builder;
  bool ok = false;
  // The parser takes a zero byte for the end of the input and would accept
  // whatever follows it; JSON has no place for one (inside strings it must
  // be escaped).
  if (text.find('\0') != std::string_view::npos)
    throw JSONError("The data couldn't be read because it isn't in the correct format.");
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok) throw JSONError("The data couldn't be read because it isn't in the correct format.");
  return std::move(builder.result);
}

JSON JSON::parseWithComments(std::string_view text) {
  // The comments become spaces and the trailing commas go; strings are
  // copied as they are.
  std::string plain;
  plain.reserve(text.size());
  std::size_t lastComma = std::string::npos;  // in `plain`: a comma after a value, nothing but space since
  char previous = 0;                          // the last character other than space copied
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = std::min(text.find('\n', i), text.size());
      plain += ' ';
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      // Unclosed: left in, for the parser to refuse.
      if (end == std::string_view::npos) {
        plain.append(text.substr(i));
        break;
      }
      i = end + 2;
      plain += ' ';
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      plain += c;
      ++i;
      continue;
    }
    if ((c == '}' || c == ']') && lastComma != std::string::npos) plain[lastComma] = ' ';
    lastComma = c == ',' && previous != 0 && previous != ',' && previous != '[' && previous != '{'
                    ? plain.size()
                    : std::string::npos;
    previous = c;
    if (c == '"') {
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, text.size());
      plain.append(text.substr(start, i - start));
    } else {
      plain += c;
      ++i;
    }
  }
  return parse(plain);
}

std::string JSON::encodedString() const {
  JsonWriter w(false);
  if (!w.write(*this, 0)) return "null";
  return std::move(w.out);
}

std::string JSON::encodedOrThrow() const {
  JsonWriter w(false);
  if (!w.write(*this, 0)) throw JSONError("A number that is not finite can't be written as JSON.");
  return std::move(w.out);
}

std::string JSON::prettyString() const {
  JsonWriter w(true);
  if (!w.write(*this, 0)) throw JSONError("A number that is not finite can't be written as JSON.");
  return std::move(w.out);
}

bool operator==(const JSON& a, const JSON& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JSON::Kind::null: return true;
    case JSON::Kind::boolean: return *a.boolValue() == *b.boolValue();
    case JSON::Kind::number: return *a.number() == *b.number();
    case JSON::Kind::string: return text::canonicallyEqual(*a.string(), *b.string());
    case JSON::Kind::array: return *a.array() == *b.array();
    case JSON::Kind::object: {
      const auto& x = *a.object();
      const auto& y = *b.object();
      if (x.size() != y.size()) return false;
      // Keys are stored in NFC, so equal key sets line up in order.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !(i->second == j->second)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace velmo
