// UserDefaults: the app's key-value preference store. One JSON file per
// domain keeps every value with its kind (text, whole number, fractional
// number, flag, data, list, map); registered defaults live in memory only and
// are never written. A change is in memory at once and is written atomically
// by the file's background writer, which merges it into the file under an
// advisory lock ("defaults.json.lock"), so two processes on one file never
// lose each other's changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmo {

// One stored value. Whole and fractional numbers are different kinds, as are
// text and data; nothing is converted between kinds.
class DefaultsValue {
 public:
  enum class Kind { text, integer, real, boolean, data, array, dictionary };

  using Array = std::vector<DefaultsValue>;
  using Dictionary = std::map<std::string, DefaultsValue, std::less<>>;
  // Raw bytes, kept apart from text.
  struct Data {
    std::string bytes;
    friend bool operator==(const Data&, const Data&) = default;
  };

  DefaultsValue() : value_(std::string()) {}
  DefaultsValue(const char* s) : value_(std::string(s)) {}
  DefaultsValue(std::string s) : value_(std::move(s)) {}
  DefaultsValue(std::string_view s) : value_(std::string(s)) {}
  DefaultsValue(bool b) : value_(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  DefaultsValue(I i) : value_(static_cast<std::int64_t>(i)) {}
  DefaultsValue(Data d) : value_(std::move(d)) {}
  DefaultsValue(Array a);
  DefaultsValue(Dictionary d);

  // A fractional number (also when its value happens to be whole).
  static DefaultsValue real(double d) {
    DefaultsValue v;
    v.value_ = d;
    return v;
  }
  static DefaultsValue data(std::string bytes) { return DefaultsValue(Data{std::move(bytes)}); }
  static DefaultsValue stringArray(const std::vector<std::string>& items);

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }

  // The payload when the value is of that kind, else nothing.
  const std::string* string() const noexcept { return std::get_if<std::string>(&value_); }
  std::optional<std::int64_t> integer() const noexcept;
  std::optional<double> realValue() const noexcept;
  std::optional<bool> boolean() const noexcept;
  const std::string* dataBytes() const noexcept;
  const Array* array() const noexcept { return std::get_if<Array>(&value_); }
  const Dictionary* dictionary() const noexcept { return std::get_if<Dictionary>(&value_); }

  friend bool operator==(const DefaultsValue& a, const DefaultsValue& b);
  friend bool operator!=(const DefaultsValue& a, const DefaultsValue& b) { return !(a == b); }

 private:
  std::variant<std::string, std::int64_t, double, bool, Data, Array, Dictionary> value_;
};

// A readable one-line rendering, for test messages and logs.
std::string describe(const DefaultsValue& value);
std::ostream& operator<<(std::ostream& out, const DefaultsValue& value);

// A handle on one domain's store. Handles on the same file share one state,
// so a write through one is seen at once through every other in the process;
// a change of the file by another process is picked up at the next access.
class UserDefaults {
 public:
  // The app's own domain, "org.velmo.app".
  static constexpr std::string_view appDomain = "org.velmo.app";
  // The predecessor's domain.
  static constexpr std::string_view predecessorDomain = "app.zolt.mac";
  // The largest settings file read; a larger one, or anything at its path
  // but a regular file, is unreadable (and kept aside).
  static constexpr std::size_t largestFile = 64u << 20;

  // The store of the app's domain ($XDG_CONFIG_HOME/Velmo/defaults.json),
  // made on first use for the rest of the run.
  static UserDefaults& standard();
  // The file that holds a domain: the app's in "Velmo", the predecessor's in
  // "Zolt", any other under its own name, each as "<folder>/defaults.json"
  // in $XDG_CONFIG_HOME.
  static std::string filePath(std::string_view domain);

  // A store of the given domain.
  static UserDefaults forDomain(std::string_view domain);
  // A store on an explicit file (tests, tools).
  explicit UserDefaults(const std::string& filePath);

  const std::string& path() const;

  // Fallback values for keys that hold no value of the user's own. Kept in
  // memory only; a later registration of a key replaces the earlier one.
  void registerDefaults(const DefaultsValue::Dictionary& defaults);

  // The value of the user's own, else the registered default; nothing when
  // neither exists.
  std::optional<DefaultsValue> object(std::string_view key) const;
  // Only the value of the user's own (registration ignored).
  std::optional<DefaultsValue> persistentObject(std::string_view key) const;
  // Every value of the user's own.
  DefaultsValue::Dictionary persistentDomain() const;

  // Typed reads over object(key). Each gives nothing when the value is of
  // another kind; stringArray also when any element is no text.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
  std::optional<DefaultsValue::Array> array(std::string_view key) const;
  std::optional<DefaultsValue::Dictionary> dictionary(std::string_view key) const;
  std::optional<std::string> data(std::string_view key) const;
  // Flag and number reads: a flag reads as 0 or 1, a number as a flag that is
  // on when it is not zero, a fractional number as a whole one by truncation
  // toward zero (clamped to the 64-bit range); anything else, or nothing,
  // reads as off or 0.
  bool boolValue(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  double doubleValue(std::string_view key) const;

  // Stores the value in memory and hands the change to the background
  // writer; returns without waiting for the file. A failed write is logged,
  // told to SaveFailures and tried again (with the next change, and when the
  // writer retries); the value stays in memory. A file that cannot be read
  // is moved aside (numbered, never over an earlier copy) before anything is
  // written; when it cannot be moved nothing replaces it. A file damaged
  // while the settings it held are in memory (read or written in this run)
  // is kept aside too, and the settings are written again whole.
  void set(std::string_view key, DefaultsValue value);
  // Makes a value to store; nothing removes the key. It may run on two
  // threads at once, so it works on a snapshot of its own.
  using Maker = std::function<std::optional<DefaultsValue>()>;
  // As set(), with the value made later: by the background writer as it
  // writes, or by the first read of the key, whichever comes first (a read
  // never waits for the writer making it: it makes its own). The caller pays
  // for handing over what the value is made from, not for making it.
  void setLater(std::string_view key, Maker make);
  void remove(std::string_view key);
  // Waits until every change made so far is written (or its write failed).
  // Called at quit, and by tests before they read the file.
  void flush();
  // When the file could not be read in this run: keeps it aside now, as the
  // first write would, and gives where the copy lies (also when a write kept
  // it already). Nothing for a file that was read, or missing. Waits for the
  // writer: never on the GUI thread.
  std::optional<std::string> keepUnreadableAside();
  // Told (on the writer thread) whenever a file that could not be read was
  // kept aside, with where it now lies and whether the settings start as
  // new (nothing was read or written in this run), rather than being
  // written again from memory.
  void onKeptAside(std::function<void(const std::string& keptAs, bool startsAsNew)> handler);

  class Domain;

 private:
  explicit UserDefaults(std::shared_ptr<Domain> domain);
  std::shared_ptr<Domain> domain_;
};

// The file form of the values: text, flags, lists and maps as themselves;
// whole numbers as JSON numbers (or {"$int": "<digits>"} beyond 2^53);
// fractional numbers as JSON numbers when not whole, else {"$real": n}
// ("nan", "inf" and "-inf" as texts); data as {"$data": "<Base64>"}; a map
// whose only key begins with "$" as {"$dict": {...}}.
namespace defaults_file {
std::string encode(const DefaultsValue::Dictionary& values);
// Throws std::runtime_error when the text is no JSON object.
DefaultsValue::Dictionary decode(std::string_view text);
}  // namespace defaults_file

}  // namespace velmo
