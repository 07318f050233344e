#include "app/shell/trigger_monitor.h"

#include <unistd.h>

#include <QPointer>
#include <QTimer>
#include <X11/keysym.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/key_sender.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

// Keys that move the text cursor or leave the field: what was typed before
// them no longer ends where the cursor is.
bool isResetKey(unsigned long keysym) {
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_KP_Tab:
    case XK_Escape:
    case XK_Left:
    case XK_Right:
    case XK_Up:
    case XK_Down:
    case XK_Home:
    case XK_End:
    case XK_Page_Up:
    case XK_Page_Down:
    case XK_Delete:
    case XK_KP_Left:
    case XK_KP_Right:
    case XK_KP_Up:
    case XK_KP_Down:
    case XK_KP_Home:
    case XK_KP_End:
    case XK_KP_Page_Up:
    case XK_KP_Page_Down:
    case XK_KP_Delete:
      return true;
    default:
      return false;
  }
}

// `typed` ends with `candidate`, character by character.
bool endsWithCharacters(const std::string& typed, const std::string& candidate, std::size_t candidateCount) {
  if (text::graphemeCount(typed) < candidateCount) return false;
  return text::canonicallyEqual(text::graphemeSuffix(typed, candidateCount), candidate);
}

}  // namespace

std::optional<FocusedField> FocusedField::current() {
  const auto app = Workspace::shared().frontmostApplication();
  if (!app || app->processIdentifier <= 0) return std::nullopt;
  AccessibleElementRef element = AccessibilityReader::shared().focusedElement(app->processIdentifier);
  if (!element) return std::nullopt;
  auto value = element->text();
  if (!value) return std::nullopt;
  auto range = element->selectedRange();
  if (!range) return std::nullopt;
  return FocusedField{std::move(element), std::move(*value), *range};
}

std::optional<bool> FocusedField::textBeforeCaretEndsWith(std::string_view suffix) const {
  if (selection.length != 0 || selection.location < 0) return std::nullopt;
  const std::u32string scalars = text::toUTF32(value);
  if (static_cast<std::size_t>(selection.location) > scalars.size()) return std::nullopt;
  const std::string before =
      text::fromUTF32(std::u32string_view(scalars).substr(0, static_cast<std::size_t>(selection.location)));
  const std::string wanted(suffix);
  return endsWithCharacters(before, wanted, text::graphemeCount(wanted));
}

TriggerMonitor::Services TriggerMonitor::Services::standard() {
  Services services;
  services.listen = [](TypedKeys::KeyHandler onKey, TypedKeys::ButtonHandler onButton) {
    return TypedKeys::shared().listen(std::move(onKey), std::move(onButton));
  };
  services.accessibilityTrusted = [] { return AccessibilityReader::shared().isTrusted(); };
  services.primeFocus = [] {
    // Our own windows are never asked: their accessibility answers on this
    // very thread, so each call would wait out its time limit.
    if (auto app = Workspace::shared().frontmostApplication();
        app && app->processIdentifier > 0 && app->processIdentifier != static_cast<std::int64_t>(::getpid()))
      AccessibilityReader::shared().focusedElement(app->processIdentifier);
  };
  services.secureInput = [] { return AccessibilityReader::shared().isSecureInputActive(); };
  services.keyboardGrabbed = [] { return TypedKeys::shared().isKeyboardGrabbed(); };
  services.focusedField = [] { return FocusedField::current(); };
  services.pressBackspace = [] { KeySender::press(51, 0); };
  services.after = [](std::chrono::milliseconds delay, std::function<void()> work) {
    QTimer::singleShot(delay, std::move(work));
  };
  return services;
}

TriggerMonitor::TriggerMonitor(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

TriggerMonitor::~TriggerMonitor() { stop(); }

bool TriggerMonitor::start() {
  if (running_) return true;
  // Without the accessibility bus a password field looks like any other.
  if (services_.accessibilityTrusted && !services_.accessibilityTrusted()) return false;
  if (!services_.listen) return false;
  tap_ = services_.listen([this](const TypedKeys::Key& key) { handleKey(key); },
                          [this](int button) { handleButton(button); });
  running_ = tap_ != nullptr;
  if (running_ && services_.primeFocus) services_.primeFocus();
  return running_;
}

void TriggerMonitor::stop() {
  tap_.reset();
  running_ = false;
  typed_.clear();
}

std::size_t TriggerMonitor::bufferedCharacters() const { return text::graphemeCount(typed_); }

void TriggerMonitor::handleButton(int button) {
  // A click may move the text cursor; the middle button also pastes here.
  if (button >= 1 && button <= 3) typed_.clear();
}

void TriggerMonitor::handleKey(const TypedKeys::Key& key) {
  if (!key.down) return;
  // The app's own Backspace or paste: the buffer is untouched.
  if (key.synthetic) return;
  // A password field or another client's grab: nothing is kept.
  if (key.withheld()) {
    typed_.clear();
    return;
  }
  // Typing into this app's own windows, or a key with Ctrl, Super or Alt,
  // which type nothing into a field.
  if (key.toOwnWindow || (key.modifiers & (TypedKeys::control | TypedKeys::super | TypedKeys::alt)) != 0) {
    typed_.clear();
    return;
  }
  if (key.isModifier) return;
  if (isResetKey(key.keysym)) {
    typed_.clear();
    return;
  }
  if (key.keysym == XK_BackSpace) {
    if (!typed_.empty()) {
      const std::size_t count = text::graphemeCount(typed_);
      typed_ = text::graphemePrefix(typed_, count - 1);
    }
    return;
  }
  if (key.text.empty()) return;

  typed_ += key.text;
  if (const std::size_t count = text::graphemeCount(typed_); count > bufferLimit)
    typed_ = text::graphemeSuffix(typed_, bufferLimit);

  struct Candidate {
    const std::string* trigger;
    bool isSnippet;
  };
  std::vector<Candidate> candidates;
  if (opensWithTriggers)
    for (const auto& trigger : triggers) candidates.push_back({&trigger, false});
  for (const auto& trigger : snippetTriggers) candidates.push_back({&trigger, true});
  for (const Candidate& candidate : candidates) {
    const std::size_t count = text::graphemeCount(*candidate.trigger);
    // A trigger of one character would fire on ordinary typing.
    if (count < 2) continue;
    if (!endsWithCharacters(typed_, *candidate.trigger, count)) continue;
    typed_.clear();
    // The delayed steps hold the monitor weakly: they do nothing once it is gone.
    later(confirmDelay, [self = QPointer<TriggerMonitor>(this), trigger = *candidate.trigger,
                                   isSnippet = candidate.isSnippet] {
      if (self) self->confirmAndDelete(trigger, isSnippet);
    });
    return;
  }
}

void TriggerMonitor::later(std::chrono::milliseconds delay, std::function<void()> work) {
  if (services_.after)
    services_.after(delay, std::move(work));
  else
    QTimer::singleShot(delay, std::move(work));
}

void TriggerMonitor::confirmAndDelete(const std::string& trigger, bool isSnippet) {
  // A password field or a grabbing client would get the Backspaces.
  if ((services_.secureInput && services_.secureInput()) ||
      (services_.keyboardGrabbed && services_.keyboardGrabbed()))
    return;
  const auto field = services_.focusedField ? services_.focusedField() : std::nullopt;
  if (field) {
    // The trigger is no longer before the cursor: the user has moved on.
    if (const auto ends = field->textBeforeCaretEndsWith(trigger); ends && !*ends) return;
  }
  const std::size_t presses = text::graphemeCount(trigger);
  for (std::size_t i = 0; i < presses; ++i)
    if (services_.pressBackspace) services_.pressBackspace();

  later(reportDelay, [self = QPointer<TriggerMonitor>(this), trigger, isSnippet] {
    if (!self) return;
    const Services& services = self->services_;
    if (const auto again = services.focusedField ? services.focusedField() : std::nullopt) {
      if (const auto ends = again->textBeforeCaretEndsWith(trigger); ends && *ends) logLine(stillThereLine);
    }
    if (!self) return;
    if (isSnippet) {
      if (self->onSnippet) self->onSnippet(trigger);
    } else if (self->onTrigger) {
      self->onTrigger();
    }
  });
}

}  // namespace velmo
