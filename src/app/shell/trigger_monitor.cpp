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
  services.pressBackspaces = [](std::size_t count) {
    KeySender::shared().sendRepeated(51, 0, static_cast<int>(count));
  };
  services.holdKeys = [] { return KeyboardHold::grab(); };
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
  clearBuffer();
  typedBack_.clear();
  // A held keyboard is let go at once, with the held keys typed after the
  // keys deleted with a trigger.
  for (const auto& e : expansions_) {
    if (!e->hold || !e->deleted || e->after.empty()) continue;
    std::vector<KeyboardHold::Key> keys;
    for (const TypedKeys::Key& key : e->after) keys.push_back({key.keycode, key.state});
    e->hold->typeFirst(std::move(keys));
  }
  expansions_.clear();
}

std::size_t TriggerMonitor::bufferedCharacters() const { return text::graphemeCount(typed_); }

void TriggerMonitor::clearBuffer() {
  typed_.clear();
  typedKeys_.clear();
}

std::vector<KeyboardHold::Key> TriggerMonitor::lastKeys(std::size_t characters) const {
  std::vector<KeyboardHold::Key> keys;
  std::size_t counted = 0;
  for (auto it = typedKeys_.rbegin(); it != typedKeys_.rend() && counted < characters; ++it) {
    counted += it->characters;
    keys.insert(keys.begin(), it->key);
  }
  if (counted != characters) keys.clear();
  return keys;
}

void TriggerMonitor::handleButton(int button) {
  // A click may move the text cursor; the middle button also pastes here.
  if (button >= 1 && button <= 3) {
    clearBuffer();
    if (!expansions_.empty() && !expansions_.back()->deleted) expansions_.back()->movedOn = true;
  }
}

void TriggerMonitor::noteAfterTrigger(const TypedKeys::Key& key) {
  if (expansions_.empty()) return;
  Expansion& last = *expansions_.back();
  // Held keys never reached the app; modifiers type nothing.
  if (last.deleted || key.withheld() || key.isModifier) return;
  const bool plain = !key.text.empty() && !key.toOwnWindow && !isResetKey(key.keysym) &&
                     (key.modifiers & (TypedKeys::control | TypedKeys::super | TypedKeys::alt)) == 0;
  if (!plain) {
    last.movedOn = true;
    return;
  }
  last.after.push_back(key);
  last.afterText += key.text;
}

void TriggerMonitor::handleKey(const TypedKeys::Key& key) {
  if (!key.down) return;
  // The app's own Backspace or paste: the buffer is untouched.
  if (key.synthetic) return;
  // A trigger typed back: it was the user's once already.
  if (!typedBack_.empty() && !key.isModifier) {
    if (key.keycode == typedBack_.front()) {
      typedBack_.pop_front();
      clearBuffer();
      return;
    }
    typedBack_.clear();
  }
  noteAfterTrigger(key);
  // A password field or another client's grab: nothing is kept.
  if (key.withheld()) {
    clearBuffer();
    return;
  }
  // Typing into this app's own windows, or a key with Ctrl, Super or Alt,
  // which type nothing into a field.
  if (key.toOwnWindow || (key.modifiers & (TypedKeys::control | TypedKeys::super | TypedKeys::alt)) != 0) {
    clearBuffer();
    return;
  }
  if (key.isModifier) return;
  if (isResetKey(key.keysym)) {
    clearBuffer();
    return;
  }
  if (key.keysym == XK_BackSpace) {
    if (!typed_.empty()) {
      const std::size_t count = text::graphemeCount(typed_);
      typed_ = text::graphemePrefix(typed_, count - 1);
      if (!typedKeys_.empty() && --typedKeys_.back().characters == 0) typedKeys_.pop_back();
    }
    return;
  }
  if (key.text.empty()) return;

  typed_ += key.text;
  typedKeys_.push_back({{key.keycode, key.state}, text::graphemeCount(key.text)});
  if (const std::size_t count = text::graphemeCount(typed_); count > bufferLimit) {
    typed_ = text::graphemeSuffix(typed_, bufferLimit);
    std::size_t kept = 0;
    for (const BufferedKey& buffered : typedKeys_) kept += buffered.characters;
    while (!typedKeys_.empty() && kept - typedKeys_.front().characters >= bufferLimit) {
      kept -= typedKeys_.front().characters;
      typedKeys_.pop_front();
    }
  }

  struct Candidate {
    const std::string* trigger;
    bool isSnippet;
  };
  std::vector<Candidate> candidates;
  if (opensWithTriggers)
    for (const auto& trigger : triggers) candidates.push_back({&trigger, false});
  for (const auto& trigger : snippetTriggers) candidates.push_back({&trigger, true});
  const Candidate* match = nullptr;
  for (const Candidate& candidate : candidates) {
    const std::size_t count = text::graphemeCount(*candidate.trigger);
    // A trigger of one character would fire on ordinary typing.
    if (count < 2) continue;
    if (!endsWithCharacters(typed_, *candidate.trigger, count)) continue;
    match = &candidate;
    break;
  }
  if (match == nullptr) return;
  std::vector<KeyboardHold::Key> triggerKeys = lastKeys(text::graphemeCount(*match->trigger));
  clearBuffer();
  if (expansions_.size() >= queueLimit) return;
  auto expansion = std::make_unique<Expansion>();
  expansion->id = nextID_++;
  expansion->trigger = *match->trigger;
  expansion->isSnippet = match->isSnippet;
  expansion->triggerKeys = std::move(triggerKeys);
  expansions_.push_back(std::move(expansion));
  if (expansions_.size() == 1) begin();
}

void TriggerMonitor::later(std::chrono::milliseconds delay, std::function<void()> work) {
  if (services_.after)
    services_.after(delay, std::move(work));
  else
    QTimer::singleShot(delay, std::move(work));
}

TriggerMonitor::Expansion* TriggerMonitor::front(std::uint64_t id) {
  if (expansions_.empty() || expansions_.front()->id != id) return nullptr;
  return expansions_.front().get();
}

void TriggerMonitor::begin() {
  if (expansions_.empty()) return;
  Expansion& e = *expansions_.front();
  // The keyboard is held from here on (right inside the key handler for a
  // trigger typed now): what the user types next waits for the text.
  if (services_.holdKeys) e.hold = services_.holdKeys();
  // The delayed steps hold the monitor weakly: they do nothing once it is gone.
  later(confirmDelay, [self = QPointer<TriggerMonitor>(this), id = e.id] {
    if (self) self->confirm(id, 1);
  });
}

void TriggerMonitor::confirm(std::uint64_t id, int check) {
  Expansion* e = front(id);
  if (e == nullptr) return;
  // A password field or a grabbing client would get the Backspaces.
  if ((services_.secureInput && services_.secureInput()) ||
      (services_.keyboardGrabbed && services_.keyboardGrabbed()) || e->movedOn) {
    finish(id);
    return;
  }
  const bool held = e->hold && e->hold->holding();
  // Keys that reached the app can be typed again only through a hold.
  if (!e->afterText.empty() && !held) {
    finish(id);
    return;
  }
  // An app that hangs would take up the Backspaces and the paste only when
  // it wakes, after the keys the hold lets go at its limit.
  if (held && !e->answered) {
    e->hold->whenAnswering([self = QPointer<TriggerMonitor>(this), id, check](bool answered) {
      Expansion* e = self ? self->front(id) : nullptr;
      if (e == nullptr) return;
      if (!answered) {
        self->finish(id);
        return;
      }
      e->answered = true;
      self->confirm(id, check);
    });
    return;
  }
  const std::string before = e->trigger + e->afterText;
  if (const auto field = services_.focusedField ? services_.focusedField() : std::nullopt) {
    if (const auto ends = field->textBeforeCaretEndsWith(before); ends && !*ends) {
      // The app may not have shown the last keys yet; with the keyboard
      // held nothing else comes in meanwhile. Otherwise the user has moved on.
      if (held && check < confirmChecks) {
        later(pollInterval, [self = QPointer<TriggerMonitor>(this), id, check] {
          if (self) self->confirm(id, check + 1);
        });
      } else {
        finish(id);
      }
      return;
    }
  }
  e->deleted = true;
  if (services_.pressBackspaces) services_.pressBackspaces(text::graphemeCount(before));
  // The keys typed after the trigger go back in when the expansion ends.
  later(reportDelay, [self = QPointer<TriggerMonitor>(this), id] {
    if (self) self->report(id);
  });
}

void TriggerMonitor::report(std::uint64_t id) {
  Expansion* e = front(id);
  if (e == nullptr) return;
  // An app that wakes to find the Backspaces and the paste key both waiting
  // may take them out of order (qterminal pasted before some of the
  // Backspaces): the paste waits until the app shows it is past the
  // Backspaces. One that does not answer in time gets no paste: woken after
  // the hold, it would take the keys typed meanwhile before the text (a GTK
  // entry fetches a paste only then); the trigger is typed back after the
  // Backspaces instead, with those keys after it, as the user typed them.
  if (e->hold && e->hold->holding() && !e->askedAfterDeleting) {
    e->askedAfterDeleting = true;
    e->hold->whenAnswering([self = QPointer<TriggerMonitor>(this), id](bool answered) {
      if (!self) return;
      Expansion* e = self->front(id);
      if (e != nullptr && !answered && e->isSnippet) {
        self->finish(id, {}, true);
        return;
      }
      self->report(id);
    });
    return;
  }
  if (const auto field = services_.focusedField ? services_.focusedField() : std::nullopt) {
    if (const auto ends = field->textBeforeCaretEndsWith(e->trigger + e->afterText); ends && *ends)
      logLine(stillThereLine);
    e->valueAfterDeleting = field->value;
    e->caretAfterDeleting = field->selection.location;
  }
  if (!e->isSnippet) {
    // The keys typed meanwhile go back to the app before the orb comes.
    finish(id, [self = QPointer<TriggerMonitor>(this)] {
      if (self && self->onTrigger) self->onTrigger();
    });
    return;
  }
  if (!onSnippet) {
    finish(id);
    return;
  }
  const std::string trigger = e->trigger;
  // The owner's report, or the limit, whichever comes first (while the
  // app asks the user, the owner's final report alone).
  later(expandLimit, [self = QPointer<TriggerMonitor>(this), id] {
    if (!self) return;
    if (Expansion* waiting = self->front(id); waiting != nullptr && !waiting->reported)
      self->expanded(id, Expanded::nothing, 0);
  });
  onSnippet(trigger, [self = QPointer<TriggerMonitor>(this), id](Expanded how) {
    if (self) self->expanded(id, how, 0);
  });
}

void TriggerMonitor::expanded(std::uint64_t id, Expanded how, int check) {
  Expansion* e = front(id);
  if (e == nullptr) return;
  if (check == 0) {
    // Reported already, and not only that the app asks.
    if (e->reported && !e->asking) return;
    if (how == Expanded::asking) {
      if (e->asking) return;
      e->asking = true;
      e->reported = true;
      // The user answers with the keyboard: it is let go now, the keys
      // typed after the trigger first.
      std::vector<KeyboardHold::Key> keys;
      for (const TypedKeys::Key& key : e->after) keys.push_back({key.keycode, key.state});
      e->after.clear();
      if (!keys.empty()) typeBack(*e, std::move(keys));
      if (e->hold) {
        e->hold->end();
        // It finishes on its own; the expansion goes on without it.
        e->hold.reset();
      }
      return;
    }
    e->reported = true;
    e->asking = false;
  }
  if (how == Expanded::notTaken) {
    finish(id, {}, true);
    return;
  }
  // The app took the text: the held keys follow once the field shows it.
  if (how == Expanded::pasted && e->valueAfterDeleting && e->hold && e->hold->holding() && check < landChecks) {
    const auto field = services_.focusedField ? services_.focusedField() : std::nullopt;
    const bool landed =
        !field || field->value != *e->valueAfterDeleting || field->selection.location != e->caretAfterDeleting;
    if (!landed) {
      later(pollInterval, [self = QPointer<TriggerMonitor>(this), id, check] {
        if (self) self->expanded(id, Expanded::pasted, check + 1);
      });
      return;
    }
  }
  finish(id);
}

void TriggerMonitor::typeBack(Expansion& e, std::vector<KeyboardHold::Key> keys) {
  // A hold let go (for the app's question, or at its own limit) is taken
  // again for the keys.
  if ((!e.hold || !e.hold->holding()) && services_.holdKeys) {
    // (The one let go first: this process holds one keyboard at a time.)
    e.hold.reset();
    e.hold = services_.holdKeys();
  }
  if (!e.hold) {
    logLine(notTypedBackLine);
    return;
  }
  e.hold->typeFirst(std::move(keys));
}

void TriggerMonitor::finish(std::uint64_t id, std::function<void()> then, bool typeTriggerBack) {
  Expansion* e = front(id);
  if (e == nullptr) return;
  if (e->deleted) {
    std::vector<KeyboardHold::Key> keys;
    if (typeTriggerBack) {
      keys = e->triggerKeys;
      if (keys.empty()) logLine(notTypedBackLine);
    }
    for (const TypedKeys::Key& key : e->after) keys.push_back({key.keycode, key.state});
    e->after.clear();
    if (!keys.empty()) {
      typeBack(*e, keys);
      if (typeTriggerBack && e->hold)
        for (std::size_t i = 0; i < e->triggerKeys.size(); ++i) typedBack_.push_back(e->triggerKeys[i].keycode);
    }
  }
  auto next = [self = QPointer<TriggerMonitor>(this), id, then = std::move(then)] {
    if (!self) return;
    self->remove(id);
    if (then) then();
    if (self) self->begin();
  };
  if (e->hold) {
    KeyboardHold* hold = e->hold.get();
    hold->end(std::move(next));
  } else {
    next();
  }
}

void TriggerMonitor::remove(std::uint64_t id) {
  if (front(id) == nullptr) return;
  // The hold has ended: destroying it does nothing more.
  expansions_.pop_front();
}

}  // namespace velmo
