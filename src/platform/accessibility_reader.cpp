#include "platform/accessibility_reader.h"

#include <QCoreApplication>
#include <QTimer>
#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "platform/desktop_layer.h"
#include "platform/layer_loader.h"

namespace velmo {

namespace {

// The reader when the desktop layer's library is missing: nothing is
// readable, and asking for the permission says why.
class UnavailableReader final : public AccessibilityReader {
 public:
  explicit UnavailableReader(std::string why) : why_(std::move(why)) {}
  bool isTrusted() override { return false; }
  // Answered on a later turn of the event loop, as the bus's answer would be.
  void requestTrust(std::function<void(bool ok, std::string message)> done) override {
    QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), why = why_] { done(false, why); });
  }
  AccessibleElementRef application(std::int64_t) override { return nullptr; }
  AccessibleElementRef focusedElement(std::int64_t) override { return nullptr; }
  AccessibleElementRef focusedWindow(std::int64_t, std::string_view) override { return nullptr; }
  bool isSecureInputActive() override { return false; }

 private:
  std::string why_;
};

std::mutex sharedMutex;
std::shared_ptr<AccessibilityReader>& sharedSlot() {
  static std::shared_ptr<AccessibilityReader> slot = makeAtspiAccessibilityReader();
  return slot;
}

}  // namespace

std::vector<AccessibleElementRef> AccessibleElement::children(std::size_t limit) {
  std::vector<AccessibleElementRef> list;
  const int count = childCount();
  for (int i = 0; i < count && list.size() < limit; ++i)
    if (auto child = childAt(i)) list.push_back(std::move(child));
  return list;
}

// The reader lives in the desktop layer, opened with the first use.
std::shared_ptr<AccessibilityReader> makeAtspiAccessibilityReader() {
  try {
    return DesktopLayer::get().accessibilityReader();
  } catch (const LayerLoader::Missing& missing) {
    logLine(std::string("Accessibility: ") + missing.what());
    return std::make_shared<UnavailableReader>(missing.what());
  }
}

AccessibilityReader& AccessibilityReader::shared() {
  std::lock_guard lock(sharedMutex);
  return *sharedSlot();
}

std::shared_ptr<AccessibilityReader> AccessibilityReader::use(std::shared_ptr<AccessibilityReader> reader) {
  std::lock_guard lock(sharedMutex);
  auto previous = sharedSlot();
  sharedSlot() = std::move(reader);
  return previous;
}

// --- In memory -------------------------------------------------------------------

std::shared_ptr<InMemoryElement> InMemoryElement::make(AccessibleRole role, std::optional<std::string> name) {
  auto element = std::make_shared<InMemoryElement>();
  element->roleValue = role;
  element->nameValue = std::move(name);
  return element;
}

std::shared_ptr<InMemoryElement> InMemoryElement::add(std::shared_ptr<InMemoryElement> child) {
  child->parentElement = weak_from_this();
  if (child->pid == 0) child->pid = pid;
  childElements.push_back(child);
  return child;
}

AccessibleRole InMemoryElement::role() {
  ++roleReads;
  return roleValue;
}

AccessibleElementRef InMemoryElement::childAt(int index) {
  if (index < 0 || index >= static_cast<int>(childElements.size())) return nullptr;
  return childElements[static_cast<std::size_t>(index)];
}

std::optional<std::string> InMemoryElement::text(std::size_t maxCharacters) {
  ++textReads;
  if (roleValue == AccessibleRole::passwordField || !textValue) return std::nullopt;
  const std::u32string scalars = text::toUTF32(*textValue);
  if (scalars.size() <= maxCharacters) return textValue;
  return text::fromUTF32(std::u32string_view(scalars).substr(0, maxCharacters));
}

std::optional<std::string> AccessibilityReader::selectionText(std::string raw) {
  static constexpr std::string_view object = "\xEF\xBF\xBC";  // U+FFFC
  bool dropped = false;
  for (std::size_t at = raw.find(object); at != std::string::npos; at = raw.find(object, at)) {
    raw.erase(at, object.size());
    dropped = true;
  }
  if (dropped && text::trim(raw).empty()) return std::nullopt;
  return raw;
}

std::optional<std::string> InMemoryElement::selectedText() {
  ++textReads;
  if (roleValue == AccessibleRole::passwordField) return std::nullopt;
  return selection;
}

std::optional<AccessibleElement::TextRange> InMemoryElement::selectedRange() {
  if (roleValue == AccessibleRole::passwordField) return std::nullopt;
  return range;
}

bool InMemoryElement::setSelectedRange(const TextRange& value) {
  if (roleValue == AccessibleRole::passwordField || !range) return false;
  ++rangeChanges;
  range = value;
  return true;
}

bool InMemoryElement::grabFocus() {
  ++focusRequests;
  if (acceptsFocus) {
    stateSet.add(AccessibleState::focused);
    if (rangeOnFocus) range = rangeOnFocus;
  }
  return acceptsFocus;
}

std::shared_ptr<void> AccessibilityReader::watchTrust(std::function<void(bool trusted)> changed) {
  auto watcher = std::make_shared<std::function<void(bool)>>(std::move(changed));
  std::erase_if(trustWatchers_, [](const auto& w) { return w.expired(); });
  trustWatchers_.push_back(watcher);
  isTrusted();  // starts following the switch
  return watcher;
}

void AccessibilityReader::trustChanged(bool trusted) {
  // A copy: a watcher may add or drop watchers.
  const auto watchers = trustWatchers_;
  for (const auto& weak : watchers)
    if (const auto watcher = weak.lock()) (*watcher)(trusted);
}

void InMemoryAccessibilityReader::setTrusted(bool value) {
  if (trusted == value) return;
  trusted = value;
  trustChanged(value);
}

void InMemoryAccessibilityReader::requestTrust(std::function<void(bool ok, std::string message)> done) {
  setTrusted(true);
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [done = std::move(done)] { done(true, std::string(AccessibilityReader::restartNote)); });
}

AccessibleElementRef InMemoryAccessibilityReader::application(std::int64_t processIdentifier) {
  return processIdentifier == pid ? app : nullptr;
}

AccessibleElementRef InMemoryAccessibilityReader::focusedElement(std::int64_t processIdentifier) {
  return processIdentifier == pid ? focused : nullptr;
}

AccessibleElementRef InMemoryAccessibilityReader::focusedWindow(std::int64_t processIdentifier, std::string_view) {
  return processIdentifier == pid ? window : nullptr;
}

}  // namespace velmo
