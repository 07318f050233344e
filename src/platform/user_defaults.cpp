#include "platform/user_defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <stdexcept>

#include "core/base64.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/store_file.h"
#include "core/text.h"
#include "core/background_writer.h"

namespace velmo {

// --- DefaultsValue -------------------------------------------------------------

DefaultsValue::DefaultsValue(Array a) : value_(std::move(a)) {}
DefaultsValue::DefaultsValue(Dictionary d) : value_(std::move(d)) {}

DefaultsValue DefaultsValue::stringArray(const std::vector<std::string>& items) {
  Array array;
  array.reserve(items.size());
  for (const std::string& item : items) array.emplace_back(item);
  return DefaultsValue(std::move(array));
}

std::optional<std::int64_t> DefaultsValue::integer() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  return std::nullopt;
}

std::optional<double> DefaultsValue::realValue() const noexcept {
  if (const auto* d = std::get_if<double>(&value_)) return *d;
  return std::nullopt;
}

std::optional<bool> DefaultsValue::boolean() const noexcept {
  if (const auto* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

const std::string* DefaultsValue::dataBytes() const noexcept {
  if (const auto* d = std::get_if<Data>(&value_)) return &d->bytes;
  return nullptr;
}

bool operator==(const DefaultsValue& a, const DefaultsValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == DefaultsValue::Kind::real) {
    // NaN equals NaN here: a stored value equals its own copy.
    double x = *a.realValue(), y = *b.realValue();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  return a.value_ == b.value_;
}

namespace {

// --- File form -----------------------------------------------------------------

constexpr std::int64_t kMaxExactInteger = std::int64_t{1} << 53;
constexpr double kInt64Bound = 9223372036854775808.0;    // 2^63

std::string validText(const std::string& s) {
  // A text that is not UTF-8 would make the whole file unreadable.
  return text::isValidUTF8(s) ? s : text::decodeUTF8Lossy(s);
}

JSON toFileJSON(const DefaultsValue& value) {
  using Kind = DefaultsValue::Kind;
  switch (value.kind()) {
    case Kind::text: return JSON(validText(*value.string()));
    case Kind::boolean: return JSON(*value.boolean());
    case Kind::integer: {
      std::int64_t i = *value.integer();
      if (i >= -kMaxExactInteger && i <= kMaxExactInteger) return JSON::number(static_cast<double>(i));
      return JSON::object({{"$int", JSON(std::to_string(i))}});
    }
    case Kind::real: {
      double d = *value.realValue();
      if (std::isnan(d)) return JSON::object({{"$real", JSON("nan")}});
      if (std::isinf(d)) return JSON::object({{"$real", JSON(d > 0 ? "inf" : "-inf")}});
      if (std::trunc(d) == d) return JSON::object({{"$real", JSON::number(d)}});
      return JSON::number(d);
    }
    case Kind::data: return JSON::object({{"$data", JSON(base64::encode(*value.dataBytes()))}});
    case Kind::array: {
      JSON::Array items;
      for (const DefaultsValue& item : *value.array()) items.push_back(toFileJSON(item));
      return JSON(std::move(items));
    }
    case Kind::dictionary: {
      const auto& dict = *value.dictionary();
      JSON::Object members;
      for (const auto& [key, item] : dict) members.insert_or_assign(validText(key), toFileJSON(item));
      if (dict.size() == 1 && !dict.begin()->first.empty() && dict.begin()->first[0] == '$') {
        // Keep a user map from being read back as one of the tagged forms.
        return JSON::object({{"$dict", JSON(std::move(members))}});
      }
      return JSON(std::move(members));
    }
  }
  return JSON();
}

std::optional<DefaultsValue> fromFileJSON(const JSON& json);

DefaultsValue::Dictionary dictionaryFromFile(const JSON::Object& members) {
  DefaultsValue::Dictionary dict;
  for (const auto& [key, item] : members) {
    if (auto value = fromFileJSON(item)) dict.insert_or_assign(key, std::move(*value));
  }
  return dict;
}

std::optional<DefaultsValue> taggedFromFile(const JSON::Object& members) {
  if (members.size() != 1) return std::nullopt;
  const auto& [tag, payload] = *members.begin();
  if (tag == "$int") {
    if (const std::string* digits = payload.string()) {
      if (auto i = numbers::parseInt(*digits)) return DefaultsValue(static_cast<std::int64_t>(*i));
    }
  } else if (tag == "$real") {
    if (auto d = payload.number()) return DefaultsValue::real(*d);
    if (const std::string* s = payload.string()) {
      if (*s == "nan") return DefaultsValue::real(std::numeric_limits<double>::quiet_NaN());
      if (*s == "inf") return DefaultsValue::real(std::numeric_limits<double>::infinity());
      if (*s == "-inf") return DefaultsValue::real(-std::numeric_limits<double>::infinity());
    }
  } else if (tag == "$data") {
    if (const std::string* encoded = payload.string()) {
      if (auto bytes = base64::decode(*encoded)) return DefaultsValue::data(std::move(*bytes));
    }
  } else if (tag == "$dict") {
    if (const JSON::Object* inner = payload.object()) return DefaultsValue(dictionaryFromFile(*inner));
  }
  return std::nullopt;
}

// Nothing for null (a hand-edited file may hold one): the key reads as absent.
std::optional<DefaultsValue> fromFileJSON(const JSON& json) {
  switch (json.kind()) {
    case JSON::Kind::null: return std::nullopt;
    case JSON::Kind::string: return DefaultsValue(*json.string());
    case JSON::Kind::boolean: return DefaultsValue(*json.boolValue());
    case JSON::Kind::number: {
      double d = *json.number();
      if (std::trunc(d) == d && std::fabs(d) < kInt64Bound) return DefaultsValue(static_cast<std::int64_t>(d));
      return DefaultsValue::real(d);
    }
    case JSON::Kind::array: {
      DefaultsValue::Array items;
      for (const JSON& item : *json.array()) {
        if (auto value = fromFileJSON(item)) items.push_back(std::move(*value));
      }
      return DefaultsValue(std::move(items));
    }
    case JSON::Kind::object: {
      if (auto tagged = taggedFromFile(*json.object())) return tagged;
      return DefaultsValue(dictionaryFromFile(*json.object()));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string describe(const DefaultsValue& value) {
  switch (value.kind()) {
    case DefaultsValue::Kind::text: return "text " + JSON(validText(*value.string())).encodedString();
    case DefaultsValue::Kind::data: return "data(" + std::to_string(value.dataBytes()->size()) + " bytes) " +
                                           validText(*value.dataBytes());
    case DefaultsValue::Kind::integer: return "integer " + std::to_string(*value.integer());
    case DefaultsValue::Kind::real: return "real " + numbers::shortest(*value.realValue());
    default: return toFileJSON(value).encodedString();
  }
}

std::ostream& operator<<(std::ostream& out, const DefaultsValue& value) { return out << describe(value); }

namespace defaults_file {

std::string encode(const DefaultsValue::Dictionary& values) {
  JSON::Object members;
  for (const auto& [key, value] : values) members.insert_or_assign(validText(key), toFileJSON(value));
  return JSON(std::move(members)).prettyString() + "\n";
}

DefaultsValue::Dictionary decode(std::string_view text) {
  JSON json = JSON::parse(text);
  const JSON::Object* members = json.object();
  if (members == nullptr) throw std::runtime_error("The settings file holds no JSON object.");
  // The top level is always the map of keys, never a tagged value.
  return dictionaryFromFile(*members);
}

}  // namespace defaults_file

// --- Domain ----------------------------------------------------------------------

// The state of one file. Reads and changes work on memory under a short lock;
// the file is written by the domain's background writer, which merges the
// changes into what the file holds under an advisory lock, so that two
// processes (the app and its "--mcp" server) never lose each other's updates.
class UserDefaults::Domain {
 public:
  explicit Domain(std::string path) : path_(std::move(path)), lockPath_(path_ + ".lock") {}
  ~Domain() { writer_.flush(); }

  const std::string& path() const { return path_; }

  std::optional<DefaultsValue> object(std::string_view key, bool includeRegistered) {
    std::shared_ptr<Change> later;
    {
      std::lock_guard lock(mutex_);
      refreshLocked();
      if (auto it = later_.find(key); it != later_.end()) {
        later = it->second;
      } else {
        if (auto it = values_.find(key); it != values_.end()) return it->second;
        return includeRegistered ? registeredLocked(key) : std::nullopt;
      }
    }
    // Made here, outside the lock, when the writer has not made it yet.
    const std::optional<DefaultsValue>& value = later->value();
    std::lock_guard lock(mutex_);
    settleLocked(std::string(key), later);
    if (value) return value;
    return includeRegistered ? registeredLocked(key) : std::nullopt;
  }

  DefaultsValue::Dictionary persistent() {
    DefaultsValue::Dictionary values;
    Changes later;
    {
      std::lock_guard lock(mutex_);
      refreshLocked();
      values = values_;
      later = later_;
    }
    for (const auto& [key, change] : later) put(values, key, change->value());
    std::lock_guard lock(mutex_);
    for (const auto& [key, change] : later) settleLocked(key, change);
    return values;
  }

  void registerDefaults(const DefaultsValue::Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
  }

  void change(std::string_view key, std::optional<DefaultsValue> value) {
    change(key, std::make_shared<Change>(std::move(value)));
  }
  void changeLater(std::string_view key, Maker make) { change(key, std::make_shared<Change>(std::move(make))); }

  void setKeptAsideHandler(std::function<void(const std::string&, bool)> handler) {
    std::lock_guard lock(mutex_);
    keptAsideHandler_ = std::move(handler);
  }

  void flush() { writer_.flush(); }

  std::optional<std::string> keepUnreadableAside() {
    {
      // The start's own look: what it finds damaged is the start's to tell,
      // and is not written again from memory.
      std::lock_guard lock(mutex_);
      refreshLocked(false);
      if (!unreadable_ && !keptAside_) return std::nullopt;
    }
    writer_.submit([this] {
      try {
        file_io::createPrivateDirectories(paths::deletingLastComponent(path_));
        FileLock fileLock(lockPath_);
        const Stamp stamp = stampOfFile();
        if (stamp.exists && !readFile(stamp)) keepAside(false);
      } catch (const std::exception& e) {
        logLine("couldn't keep the unreadable settings file " + path_ + " aside: " + e.what());
      }
    });
    writer_.flush();
    std::lock_guard lock(mutex_);
    return keptAside_;
  }

 private:
  // One change of a key: a value, its removal, or a value made later from
  // what the caller handed over. Whoever needs the value first makes it; a
  // thread never waits for another one making it (both make their own, the
  // first one kept), so a read on the GUI thread never waits for the writer.
  class Change {
   public:
    explicit Change(std::optional<DefaultsValue> value) : made_(true), value_(std::move(value)) {}
    explicit Change(Maker make) : make_(std::move(make)) {}

    bool isMade() const {
      std::lock_guard lock(mutex_);
      return made_;
    }
    // Never changes once made: the reference stays good while the change lives.
    const std::optional<DefaultsValue>& value() {
      Maker make;
      {
        std::lock_guard lock(mutex_);
        if (made_) return value_;
        make = make_;
      }
      std::optional<DefaultsValue> mine;
      try {
        mine = make();
      } catch (const std::exception& e) {
        logLine(std::string("couldn't make a setting to store: ") + e.what());
      } catch (...) {
        // Made as nothing all the same: a throw out of here would leave the
        // writer's other changes unwritten and reach a reader of the key.
        logLine("couldn't make a setting to store");
      }
      std::lock_guard lock(mutex_);
      if (!made_) {
        value_ = std::move(mine);
        made_ = true;
        make_ = nullptr;  // lets go of what it was made from
      }
      return value_;
    }

   private:
    mutable std::mutex mutex_;
    bool made_ = false;
    std::optional<DefaultsValue> value_;
    Maker make_;
  };
  using Changes = std::map<std::string, std::shared_ptr<Change>, std::less<>>;

  void change(std::string_view key, std::shared_ptr<Change> change) {
    {
      std::lock_guard lock(mutex_);
      if (!loaded_) refreshLocked();
      putLocked(std::string(key), change);
      pending_.insert_or_assign(std::string(key), std::move(change));
    }
    save();
  }

  std::optional<DefaultsValue> registeredLocked(std::string_view key) const {
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
  }

  static void put(DefaultsValue::Dictionary& values, const std::string& key,
                  const std::optional<DefaultsValue>& value) {
    if (value) {
      values.insert_or_assign(key, *value);
    } else if (auto it = values.find(key); it != values.end()) {
      values.erase(it);
    }
  }

  // Puts a change over the settings in memory: its value once made, until
  // then the change itself, which is not made here.
  void putLocked(const std::string& key, const std::shared_ptr<Change>& change) {
    if (!change->isMade()) {
      later_.insert_or_assign(key, change);
      return;
    }
    if (auto it = later_.find(key); it != later_.end()) later_.erase(it);
    put(values_, key, change->value());
  }

  // A change made since it was put over the settings takes its place in
  // them, unless a newer change of the key came meanwhile.
  void settleLocked(const std::string& key, const std::shared_ptr<Change>& change) {
    auto it = later_.find(key);
    if (it == later_.end() || it->second != change || !change->isMade()) return;
    later_.erase(it);
    put(values_, key, change->value());
  }

  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNanos = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

  Stamp stampOfFile() const {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) return Stamp{};
    return Stamp{true, info.st_dev, info.st_ino, info.st_size,
                 static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
  }

  // Changes whose values are made (the writer's own).
  static void apply(DefaultsValue::Dictionary& values, const Changes& changes) {
    for (const auto& [key, change] : changes) put(values, key, change->value());
  }

  // Under the lock: the changes not yet written over the settings read.
  void putChangesLocked() {
    later_.clear();
    for (const auto& [key, change] : writing_) putLocked(key, change);
    for (const auto& [key, change] : pending_) putLocked(key, change);
  }

  // What the file holds; nothing when it exists but cannot be read.
  std::optional<DefaultsValue::Dictionary> readFile(const Stamp& stamp) const {
    if (!stamp.exists && !StoreFile::isKept(path_)) return DefaultsValue::Dictionary{};
    try {
      // Only a regular file of a bounded size: a pipe at the path would hold
      // the read, and with it every setting asked for.
      return defaults_file::decode(StoreFile::bytes(path_, largestFile));
    } catch (const std::exception& e) {
      logLine("couldn't read the settings file " + path_ + ": " + e.what());
      return std::nullopt;
    }
  }

  // Queues the write of what changed (a failed one is kept and tried
  // again by the writer).
  void save() {
    writer_.save(path_, [this] { writePending(); }, {}, [this] { return contents(); });
  }

  // What the file would hold: the settings with every change on top.
  std::optional<std::string> contents() { return defaults_file::encode(persistentAsHeld()); }

  // The settings in memory, without reading the file again.
  DefaultsValue::Dictionary persistentAsHeld() {
    DefaultsValue::Dictionary values;
    Changes later;
    {
      std::lock_guard lock(mutex_);
      values = values_;
      later = later_;
    }
    for (const auto& [key, change] : later) put(values, key, change->value());
    return values;
  }

  // Reads the file again when it changed since this process last read or
  // wrote it (another process, or a hand edit); changes not yet written stay
  // on top. An unreadable file reads as empty at the start; one damaged
  // later leaves the settings as they were, and is kept aside and written
  // again from them.
  void refreshLocked(bool rewriteDamaged = true) {
    Stamp stamp = stampOfFile();
    if (loaded_ && stamp == stamp_) return;
    // A damaged file is being kept aside and written again from the
    // settings held: the moment it is gone is no news, and the writer reads
    // what is there under the file lock anyway.
    if (rewrite_ && holdsSettings_) return;
    loaded_ = true;
    stamp_ = stamp;
    std::optional<DefaultsValue::Dictionary> read = readFile(stamp);
    if (read) {
      values_ = std::move(*read);
      holdsSettings_ = true;
    } else {
      unreadable_ = true;
      if (!holdsSettings_) {
        values_.clear();
      } else if (rewriteDamaged) {
        rewrite_ = true;
        writer_.save(path_, [this] { writePending(); }, {}, [this] { return contents(); });
      }
    }
    putChangesLocked();
  }

  // The writer's job: the changes made so far, merged into the file as it is
  // now, under the lock that every process takes for this. Throws when the
  // file could not be written: the changes stay pending, and the writer
  // tries again.
  void writePending() {
    std::vector<std::shared_ptr<Change>> changes;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty() && !rewrite_) return;
      for (auto& [key, change] : pending_) writing_.insert_or_assign(key, std::move(change));
      pending_.clear();
      for (const auto& [key, change] : writing_) changes.push_back(change);
    }
    // Values handed over to be made later are made here, outside the lock:
    // the GUI thread goes on reading and changing settings meanwhile.
    for (const auto& change : changes) change->value();
    std::optional<std::string> failure;
    int code = 0;
    DefaultsValue::Dictionary merged;
    try {
      file_io::createPrivateDirectories(paths::deletingLastComponent(path_));
      FileLock fileLock(lockPath_);
      const Stamp stamp = stampOfFile();
      auto onDisk = readFile(stamp);
      if (!onDisk) {
        // Keep the damaged file; when it cannot be moved, nothing replaces it.
        keepAside();
        // Settings held since a good read or write are written again whole:
        // the file was damaged under them.
        std::lock_guard lock(mutex_);
        onDisk = holdsSettings_ ? values_ : DefaultsValue::Dictionary{};
      }
      merged = std::move(*onDisk);
      {
        std::lock_guard lock(mutex_);
        apply(merged, writing_);
      }
      file_io::writePrivateFile(path_, defaults_file::encode(merged), 0600);
    } catch (const file_io::FileError& e) {
      failure = e.what();
      code = e.code();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    {
      std::lock_guard lock(mutex_);
      if (!failure) {
        stamp_ = stampOfFile();
        values_ = std::move(merged);
        writing_.clear();
        rewrite_ = false;
        holdsSettings_ = true;
        putChangesLocked();
        return;
      }
      // Tried again later; memory keeps every value.
      Changes later = std::move(pending_);
      pending_ = std::move(writing_);
      writing_.clear();
      for (auto& [key, change] : later) pending_.insert_or_assign(key, std::move(change));
    }
    throw file_io::FileError(*failure, code);
  }

  // Writer thread, under the file lock: moves the damaged file out of the
  // way (throws when it cannot), remembers where it went and, unless the
  // start asked for it, tells the handler.
  void keepAside(bool tell = true) {
    const std::string aside = file_io::moveAside(path_);
    logLine("kept the unreadable settings file as " + aside);
    std::function<void(const std::string&, bool)> handler;
    bool startsAsNew = false;
    {
      std::lock_guard lock(mutex_);
      keptAside_ = aside;
      if (tell) handler = keptAsideHandler_;
      startsAsNew = !holdsSettings_;
    }
    if (handler) handler(aside, startsAsNew);
  }

  // An advisory lock on the file beside the settings, held for one
  // read-merge-write.
  class FileLock {
   public:
    explicit FileLock(const std::string& path) {
      do {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      } while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0) return;  // a read-only folder: write without the lock
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    ~FileLock() {
      if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

   private:
    int fd_ = -1;
  };

  std::mutex mutex_;
  std::string path_;
  std::string lockPath_;
  bool loaded_ = false;
  Stamp stamp_;
  DefaultsValue::Dictionary values_;  // the file with every change on top (but those below)
  // Changes whose values are not made yet, over values_.
  Changes later_;
  DefaultsValue::Dictionary registered_;
  Changes pending_;  // changes the writer has not taken yet
  Changes writing_;  // changes the writer is writing now
  bool unreadable_ = false;  // the file could not be read in this run
  // values_ are the user's settings: the file was read, or written, whole.
  bool holdsSettings_ = false;
  // The file was damaged under settings held: written again whole.
  bool rewrite_ = false;
  std::optional<std::string> keptAside_;  // where this run kept it
  std::function<void(const std::string&, bool)> keptAsideHandler_;
  // Last member: destroyed first, so the writer stops before the state goes.
  BackgroundWriter writer_;
};

namespace {

std::shared_ptr<UserDefaults::Domain> domainFor(const std::string& path) {
  // One shared state per file, for as long as any handle holds it.
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<UserDefaults::Domain>> domains;
  std::lock_guard lock(mutex);
  std::string key = paths::standardize(path);
  if (auto existing = domains[key].lock()) return existing;
  auto domain = std::make_shared<UserDefaults::Domain>(key);
  domains[key] = domain;
  return domain;
}

}  // namespace

// --- UserDefaults ----------------------------------------------------------------

UserDefaults::UserDefaults(std::shared_ptr<Domain> domain) : domain_(std::move(domain)) {}
UserDefaults::UserDefaults(const std::string& filePath) : domain_(domainFor(filePath)) {}

UserDefaults& UserDefaults::standard() {
  static UserDefaults* instance = [] {
    auto* defaults = new UserDefaults(forDomain(appDomain));
    // The store lives for the whole run: what is still queued is written
    // before the process ends.
    std::atexit([] { standard().flush(); });
    return defaults;
  }();
  return *instance;
}

std::string UserDefaults::filePath(std::string_view domain) {
  std::string folder;
  if (domain == appDomain) {
    folder = "Velmo";
  } else if (domain == predecessorDomain) {
    folder = "Zolt";
  } else {
    folder = std::string(domain);
  }
  return paths::appending(paths::appending(paths::xdgConfigHome(), folder), "defaults.json");
}

UserDefaults UserDefaults::forDomain(std::string_view domain) { return UserDefaults(filePath(domain)); }

const std::string& UserDefaults::path() const { return domain_->path(); }

void UserDefaults::registerDefaults(const DefaultsValue::Dictionary& defaults) {
  domain_->registerDefaults(defaults);
}

std::optional<DefaultsValue> UserDefaults::object(std::string_view key) const {
  return domain_->object(key, true);
}

std::optional<DefaultsValue> UserDefaults::persistentObject(std::string_view key) const {
  return domain_->object(key, false);
}

DefaultsValue::Dictionary UserDefaults::persistentDomain() const { return domain_->persistent(); }

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto value = object(key);
  if (value && value->string()) return *value->string();
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->array()) return std::nullopt;
  std::vector<std::string> items;
  for (const DefaultsValue& item : *value->array()) {
    if (!item.string()) return std::nullopt;
    items.push_back(*item.string());
  }
  return items;
}

std::optional<DefaultsValue::Array> UserDefaults::array(std::string_view key) const {
  auto value = object(key);
  if (value && value->array()) return *value->array();
  return std::nullopt;
}

std::optional<DefaultsValue::Dictionary> UserDefaults::dictionary(std::string_view key) const {
  auto value = object(key);
  if (value && value->dictionary()) return *value->dictionary();
  return std::nullopt;
}

std::optional<std::string> UserDefaults::data(std::string_view key) const {
  auto value = object(key);
  if (value && value->dataBytes()) return *value->dataBytes();
  return std::nullopt;
}

bool UserDefaults::boolValue(std::string_view key) const {
  auto value = object(key);
  if (!value) return false;
  if (auto b = value->boolean()) return *b;
  if (auto i = value->integer()) return *i != 0;
  if (auto d = value->realValue()) return *d != 0 && !std::isnan(*d);
  return false;
}

std::int64_t UserDefaults::integer(std::string_view key) const {
  auto value = object(key);
  if (!value) return 0;
  if (auto i = value->integer()) return *i;
  if (auto b = value->boolean()) return *b ? 1 : 0;
  if (auto d = value->realValue()) {
    if (std::isnan(*d)) return 0;
    if (*d >= kInt64Bound) return std::numeric_limits<std::int64_t>::max();
    if (*d < -kInt64Bound) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(*d));
  }
  return 0;
}

double UserDefaults::doubleValue(std::string_view key) const {
  auto value = object(key);
  if (!value) return 0;
  if (auto d = value->realValue()) return *d;
  if (auto i = value->integer()) return static_cast<double>(*i);
  if (auto b = value->boolean()) return *b ? 1 : 0;
  return 0;
}

void UserDefaults::set(std::string_view key, DefaultsValue value) { domain_->change(key, std::move(value)); }

void UserDefaults::setLater(std::string_view key, Maker make) { domain_->changeLater(key, std::move(make)); }

void UserDefaults::remove(std::string_view key) { domain_->change(key, std::nullopt); }

void UserDefaults::flush() { domain_->flush(); }

std::optional<std::string> UserDefaults::keepUnreadableAside() { return domain_->keepUnreadableAside(); }

void UserDefaults::onKeptAside(std::function<void(const std::string& keptAs, bool startsAsNew)> handler) {
  domain_->setKeptAsideHandler(std::move(handler));
}

}  // namespace velmo
