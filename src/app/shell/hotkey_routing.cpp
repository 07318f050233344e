// What the app delegate does with the global shortcuts: the open key
// toggles the orb on a tap and records a spoken question while held, the
// sticky-note key toggles the notes on a tap and records a spoken note while
// held, a quick-action key runs a saved text action on the selection, and
// the others open their panels. Every way of opening the orb from the shell
// goes through summon(), so the context is captured the same way everywhere.
//
// The context of the app in front is captured once the key is up: while a
// grabbed key is down, X11 apps have no keyboard focus, so no selection or
// caret could be read.
#include <QTimer>
#include <chrono>
#include <memory>

#include "app/foundation/app_settings.h"
#include "app/orb/orb_session.h"
#include "app/shell/app_delegate.h"

namespace velmo {

void AppDelegate::shortcutPressed(const Shortcut& shortcut) {
  using Kind = Shortcut::Action::Kind;
  switch (shortcut.action.kind) {
    case Kind::open: hotKeyPressed(); break;
    case Kind::grabText: services_.runScreenRegion(ScreenRegion::Purpose::grabText); break;
    case Kind::askScreen: services_.runScreenRegion(ScreenRegion::Purpose::ask); break;
    case Kind::translateScreen: services_.runScreenRegion(ScreenRegion::Purpose::translate); break;
    case Kind::search:
      if (services_.isSearchVisible()) {
        services_.hideSearch();
      } else {
        services_.showSearch();
      }
      break;
    case Kind::palette: services_.togglePalette(); break;
    case Kind::clipboard:
      if (services_.isClipboardVisible()) {
        services_.hideClipboard();
      } else {
        services_.showClipboard();
      }
      break;
    case Kind::stickyNotes: notesKeyPressed(); break;
    case Kind::quickAction: runQuickAction(shortcut.action.actionID); break;
  }
}

void AppDelegate::shortcutReleased(const Shortcut& shortcut) {
  using Kind = Shortcut::Action::Kind;
  if (shortcut.action.kind == Kind::open) {
    hotKeyReleased();
  } else if (shortcut.action.kind == Kind::stickyNotes) {
    notesKeyReleased();
  } else if (pendingShortcuts_.erase(shortcut.id) != 0) {
    shortcutPressed(shortcut);
  }
}

bool AppDelegate::isHoldTimerRunning() const { return holdTimer_ != nullptr && holdTimer_->isActive(); }

void AppDelegate::hotKeyPressed() {
  if (holdTimer_ != nullptr) {
    holdTimer_->stop();
    holdTimer_->deleteLater();
    holdTimer_ = nullptr;
  }
  isHoldDictating_ = false;
  // An orb the desktop put away comes back at the press, and stays at the
  // release; held, the key records into it as into an open orb.
  const bool broughtBack = services_.bringBackOrb && services_.bringBackOrb();
  pressedWhileOpen_ = !broughtBack && services_.isOrbVisible();
  // A closed orb opens when the key comes up, or at the hold threshold.
  summonPending_ = !broughtBack && !pressedWhileOpen_;

  auto* timer = new QTimer(this);
  holdTimer_ = timer;
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(openHoldMs);
  QPointer<AppDelegate> self(this);
  connect(timer, &QTimer::timeout, this, [self, timer] {
    if (!self) return;
    // After the first tick at 0.4 s, every 0.1 s.
    timer->setInterval(openHoldTickMs);
    if (self->summonPending_) {
      // Held: the orb comes now, to record into. Never with the copy
      // fallback: the key is still down under our own grab, so a synthetic
      // Ctrl+C would come back to us and only hold the orb up.
      self->summonPending_ = false;
      self->summon(false, std::nullopt, std::nullopt, false);
    }
    // A freshly summoned orb has its session once the capture is done.
    OrbSession* session = self->services_.orbSession();
    if (session == nullptr) return;
    timer->stop();
    self->isHoldDictating_ = true;
    session->startRecording();
  });
  timer->start();
}

void AppDelegate::hotKeyReleased() {
  if (holdTimer_ != nullptr) {
    holdTimer_->stop();
    holdTimer_->deleteLater();
    holdTimer_ = nullptr;
  }
  if (!isHoldDictating_) {
    if (summonPending_) {
      summonPending_ = false;
      summon(true, std::nullopt, std::nullopt, false);
    } else if (pressedWhileOpen_) {
      services_.closeOrb();
    } else if (services_.orbTakesHeldKeys) {
      services_.orbTakesHeldKeys();
    }
    return;
  }
  isHoldDictating_ = false;
  if (OrbSession* session = services_.orbSession()) session->finishRecording(services_.settings->sendAfterDictation());
  // The orb stays: what was typed while the key was down is the orb's. An
  // orb that was open already said once that it takes the keys; one opened
  // by the hold says so when it gets there.
  if (services_.orbTakesHeldKeys) services_.orbTakesHeldKeys();
}

void AppDelegate::notesKeyPressed() {
  if (notesHoldTimer_ != nullptr) {
    notesHoldTimer_->stop();
    notesHoldTimer_->deleteLater();
    notesHoldTimer_ = nullptr;
  }
  isHoldingForNote_ = false;
  if (services_.isStickyNotesVisible()) return;  // the release closes it

  auto* timer = new QTimer(this);
  notesHoldTimer_ = timer;
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QPointer<AppDelegate> self(this);
  connect(timer, &QTimer::timeout, this, [self] {
    if (!self) return;
    self->isHoldingForNote_ = true;
    self->toast(QStringLiteral("Listening for a note\u2026 let go to stick it"), QStringLiteral("mic.fill"), true,
                std::nullopt);
    ShellServices services = self->services_;
    self->services_.startNoteDictation(
        [services](std::string text) { services.saveNoteQuietly(text, StickyNote::Color::yellow); });
  });
  timer->start(notesHoldMs);
}

void AppDelegate::notesKeyReleased() {
  if (notesHoldTimer_ != nullptr) {
    notesHoldTimer_->stop();
    notesHoldTimer_->deleteLater();
    notesHoldTimer_ = nullptr;
  }
  if (!isHoldingForNote_) {
    if (services_.isStickyNotesVisible()) {
      services_.closeStickyNotes();
    } else {
      services_.showStickyNotes(std::nullopt, std::nullopt, false);
    }
    return;
  }
  isHoldingForNote_ = false;
  toast(QStringLiteral("Writing it down\u2026"), QStringLiteral("note.text"), true, 20.0);
  services_.stopNoteDictation();

  // The outcome is looked at every 0.1 s until the note's dictation is done:
  // a note that was not there yet is the one dictated.
  notesBeforeDictation_.clear();
  for (const StickyNote& note : services_.stickyNotes()) notesBeforeDictation_.insert(note.id);
  pollNoteOutcome(++noteOutcomeGeneration_);
}

void AppDelegate::pollNoteOutcome(int generation) {
  if (generation != noteOutcomeGeneration_) return;
  if (services_.isNoteDictationBusy()) {
    QTimer::singleShot(100, this, [this, generation] { pollNoteOutcome(generation); });
    return;
  }
  if (auto error = services_.noteDictationError()) {
    toast(QString::fromStdString(*error), QStringLiteral("exclamationmark.circle"), false, 4.0);
    return;
  }
  bool fresh = false;
  for (const StickyNote& note : services_.stickyNotes()) fresh = fresh || !notesBeforeDictation_.contains(note.id);
  if (!fresh)
    toast(QStringLiteral("Didn't catch that. Hold the shortcut while you talk."), QStringLiteral("mic.slash"), false,
          3.0);
}

void AppDelegate::runQuickAction(const std::string& actionID) {
  std::optional<SelectionAction> action;
  for (const SelectionAction& candidate : services_.settings->actions()) {
    if (candidate.id == actionID) {
      action = candidate;
      break;
    }
  }
  if (!action) return;
  QPointer<AppDelegate> self(this);
  services_.captureContext(services_.settings->copyFallback(), [self, action = *action](CapturedContext context) {
    if (!self) return;
    const bool hasSelection = context.hasSelection();
    self->services_.showOrb(std::move(context), std::nullopt, false);
    OrbSession* session = self->services_.orbSession();
    if (session == nullptr) return;
    if (hasSelection) {
      session->run(action);
    } else {
      session->setDraft("");
      session->showVoiceError("Select some text first, then press the shortcut for \u201C" + action.title + "\u201D.");
    }
  });
}

void AppDelegate::summon(bool copyFallback, std::optional<QRectF> anchor, std::optional<std::string> droppedText,
                         bool fromAvatar) {
  const bool useFallback = copyFallback && !droppedText && services_.settings->copyFallback();
  QPointer<AppDelegate> self(this);
  services_.captureContext(useFallback, [self, anchor, droppedText = std::move(droppedText),
                                         fromAvatar](CapturedContext context) {
    if (!self) return;
    if (droppedText) context.selectedText = *droppedText;
    self->services_.showOrb(std::move(context), anchor, fromAvatar);
  });
}

}  // namespace velmo
