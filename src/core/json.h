// JSON: the one in-memory form of a JSON document. A plain value: copies are
// independent and may cross threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velmo {

class JSONError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JSONWriting;

class JSON {
 public:
  enum class Kind { boolean, number, string, array, object, null };

  using Array = std::vector<JSON>;
  // Keys are held in NFC so that canonically equivalent keys are one key;
  // std::map keeps them in UTF-8 byte order, which is the written order.
  using Object = std::map<std::string, JSON, std::less<>>;
  using Member = std::pair<std::string, JSON>;

  // null
  JSON() noexcept : value_(nullptr) {}
  JSON(std::nullptr_t) noexcept : value_(nullptr) {}
  JSON(bool b) noexcept : value_(b) {}
  // Integer literals become numbers.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  JSON(I i) noexcept
      : value_(i < 0 ? Number::integer(true, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(i))
                     : Number::integer(false, static_cast<std::uint64_t>(i))) {}
  JSON(const char* s) : value_(std::string(s)) {}
  JSON(std::string s) : value_(std::move(s)) {}
  JSON(std::string_view s) : value_(std::string(s)) {}
  JSON(Array a) : value_(std::move(a)) {}
  JSON(Object o);

  // A number; there is deliberately no implicit construction from a double.
  static JSON number(double d) {
    JSON j;
    j.value_ = Number{d};
    return j;
  }
  // List literal: JSON::array({1, "a"}); JSON::emptyArray() for [].
  static JSON array(std::initializer_list<JSON> items) { return JSON(Array(items)); }
  static JSON emptyArray() { return JSON(Array{}); }
  // Key-value literal: JSON::object({{"k", 1}}); a later pair with a key
  // already present replaces it. JSON::emptyObject() for {}.
  static JSON object(std::initializer_list<Member> members);
  static JSON emptyObject() { return JSON(Object{}); }
  // A stored record whose file format fixes the order of its members: an
  // object that is written with its members in the order they were first
  // set (later set() calls append new keys) instead of sorted. It reads,
  // compares and copies like any other object; parsing never makes one.
  static JSON record(std::initializer_list<Member> members);

  Kind kind() const noexcept {
    const std::size_t index = value_.index();
    return index == kRecordIndex ? Kind::object : static_cast<Kind>(index);
  }
  bool isNull() const noexcept { return kind() == Kind::null; }
  bool isObject() const noexcept { return kind() == Kind::object; }
  bool isArray() const noexcept { return kind() == Kind::array; }
  bool isString() const noexcept { return kind() == Kind::string; }
  bool isNumber() const noexcept { return kind() == Kind::number; }
  bool isBool() const noexcept { return kind() == Kind::boolean; }

  // Typed accessors: the payload when the value is of that case, else nothing.
  // Nothing is converted between cases.
  const std::string* string() const noexcept { return std::get_if<std::string>(&value_); }
  const Array* array() const noexcept { return std::get_if<Array>(&value_); }
  const Object* object() const noexcept;
  // The order a record's members are written in (see record()); nullptr for
  // every other value. Keys an object gained through mutableObject() are not
  // listed: they are written after the listed ones, sorted.
  const std::vector<std::string>* memberOrder() const noexcept;
  std::optional<double> number() const noexcept;
  std::optional<bool> boolValue() const noexcept;
  // The number truncated toward zero; nothing for other cases and for numbers
  // that are not finite or lie outside the signed 64-bit range. A whole
  // number read or made beyond 2^53 gives its exact value, not the double's.
  std::optional<std::int64_t> intValue() const noexcept;

  // Member of an object, or nullptr (not an object, or no such member).
  const JSON* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Member subscript for reading: a missing member (or a non-object) reads as
  // null. Use find() where absence and null must be told apart.
  const JSON& operator[](std::string_view key) const;
  // Convenience for the common "member k when it is a string" reading.
  std::string stringOr(std::string_view key, std::string_view fallback = {}) const;

  // Mutation. set() turns a non-object into an empty object first; append()
  // turns a non-array into an empty array first.
  void set(std::string_view key, JSON value);
  bool erase(std::string_view key);
  void append(JSON value);
  Array* mutableArray() noexcept { return std::get_if<Array>(&value_); }
  Object* mutableObject() noexcept { return const_cast<Object*>(std::as_const(*this).object()); }

  // Parses one JSON document (UTF-8). Throws JSONError when the text is not JSON.
  static JSON parse(std::string_view text);
  // The same for JSON as editors' settings files are written: "//" and
  // "/* */" comments, and a comma before a closing bracket or brace, are
  // allowed.
  static JSON parseWithComments(std::string_view text);

  // Compact text, keys sorted, "/" unescaped, numbers by the number rule.
  // "null" when the value cannot be written (a number that is not finite).
  std::string encodedString() const;
  // Indented (two spaces, "key" : value), keys sorted; throws JSONError when a
  // number is not finite.
  std::string prettyString() const;
  // Compact like encodedString(), but throws JSONError instead of giving "null".
  std::string encodedOrThrow() const;

  friend bool operator==(const JSON& a, const JSON& b);
  friend bool operator!=(const JSON& a, const JSON& b) { return !(a == b); }

 private:
  // A number is a double. A whole number that the double cannot hold
  // exactly (beyond 2^53: a JSON-RPC id, say) also keeps its exact value, so
  // that it is written back and read as an integer unchanged; it still
  // compares by its double.
  struct Number {
    double value = 0;
    bool exact = false;  // `negative` and `magnitude` hold the exact value
    bool negative = false;
    std::uint64_t magnitude = 0;

    static Number integer(bool negative, std::uint64_t magnitude) noexcept {
      const double d = static_cast<double>(magnitude);
      Number n{negative ? -d : d};
      // 2^64 itself is past every magnitude: the double was rounded up.
      n.exact = magnitude > (std::uint64_t{1} << 53) &&
                (d >= 18446744073709551616.0 || static_cast<std::uint64_t>(d) != magnitude);
      n.negative = negative;
      n.magnitude = magnitude;
      return n;
    }
  };
  friend struct JSONWriting;

  struct Record {
    Object members;
    std::vector<std::string> order;  // NFC keys, first set first
  };
  // Holds a Record on the heap, copied deeply, so that the rare record costs
  // every other value no extra room.
  class RecordBox {
   public:
    RecordBox() : record_(std::make_unique<Record>()) {}
    RecordBox(const RecordBox& other) : record_(std::make_unique<Record>(*other.record_)) {}
    RecordBox(RecordBox&&) noexcept = default;
    RecordBox& operator=(const RecordBox& other) {
      if (this != &other) record_ = std::make_unique<Record>(*other.record_);
      return *this;
    }
    RecordBox& operator=(RecordBox&&) noexcept = default;
    Record& operator*() const noexcept { return *record_; }
    Record* operator->() const noexcept { return record_.get(); }

   private:
    std::unique_ptr<Record> record_;
  };
  static constexpr std::size_t kRecordIndex = 6;

  std::variant<bool, Number, std::string, Array, Object, std::nullptr_t, RecordBox> value_;
};

}  // namespace velmo
