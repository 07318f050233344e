// The steps of dictation around the transcript: where the text goes, the
// tidy-up in the target app's style, and putting the text there.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/foundation/text_inserter.h"
#include "app/orb/context_capture.h"
#include "app/voice/dictate_anywhere.h"
#include "app/voice/dictation_tidy.h"
#include "platform/accessibility_reader.h"
#include "platform/workspace.h"

namespace velmo {

CapturedContext DictateAnywhere::currentTarget() {
  CapturedContext target;
  target.app = Workspace::shared().frontmostApplication();
  if (!target.app) return target;
  target.appName = target.app->localizedName;
  if (target.app->window != 0)
    if (auto window = Workspace::shared().describeWindow(target.app->window)) target.windowTitle = window->title;
  // This app's own windows are not read through the bus: deliver() types
  // into them in the process.
  if (target.app->processIdentifier != static_cast<std::int64_t>(::getpid()))
    target.focusedElement = AccessibilityReader::shared().focusedElement(target.app->processIdentifier);
  return target;
}

bool DictateAnywhere::typeIntoFocusedWidget(const std::string& text) {
  QWidget* widget = QApplication::focusWidget();
  const QString typed = QString::fromStdString(text);
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget); edit && !edit->isReadOnly()) {
    edit->insertPlainText(typed);
    return true;
  }
  if (auto* edit = qobject_cast<QTextEdit*>(widget); edit && !edit->isReadOnly()) {
    edit->insertPlainText(typed);
    return true;
  }
  if (auto* line = qobject_cast<QLineEdit*>(widget);
      line && !line->isReadOnly() && line->echoMode() == QLineEdit::Normal) {
    line->insert(typed);
    return true;
  }
  return false;
}

WritingStyle DictateAnywhere::styleFor(const CapturedContext& target) const {
  if (!settings_.matchAppStyle()) return WritingStyle::natural;
  std::optional<std::string> id;
  if (target.app && !target.app->bundleIdentifier.empty()) id = target.app->bundleIdentifier;
  AppCategory category = app_category::of(id, target.windowTitle);
  // A terminal the lists don't name is still a terminal: its desktop entry
  // or its window class says so.
  const RunningApplication* app = target.app ? &*target.app : nullptr;
  if (category == AppCategory::other && TextInserter::isTerminal(app, target.focusedElement.get()))
    category = AppCategory::code;
  return writing_styles::style(settings_, category);
}

void DictateAnywhere::tidyUp(std::string text, int work) {
  setPhase(Phase::polishing());
  const std::string instructions = DictationTidy::instructions(styleFor(target_), settings_.dictionary());
  // Whichever comes first, the answer or the time limit, delivers.
  auto settled = std::make_shared<bool>(false);
  QPointer<DictateAnywhere> self(this);
  tidyCall_ = services_.complete(instructions, DictationTidy::prompt(text),
                                 [self, work, text, settled](AIText::Result result) {
                                   if (*settled || !self || !self->isCurrent(work)) return;
                                   *settled = true;
                                   self->tidyCall_.reset();
                                   self->deliver(result.text ? DictationTidy::cleaned(*result.text, text) : text, work);
                                 });
  QTimer::singleShot(DictationTidy::timeLimit, this, [this, work, text, settled] {
    if (*settled) return;
    *settled = true;
    if (!isCurrent(work)) return;
    if (tidyCall_) tidyCall_->cancel();
    tidyCall_.reset();
    deliver(text, work);
  });
}

void DictateAnywhere::deliver(std::string text, int work) {
  // A held dictation whose recording ended early: its key is still down,
  // and a paste now would reach the app with the key held.
  if (!handsFree_ && keyIsDown_) {
    waitingForKeyUp_ = std::make_pair(std::move(text), work);
    return;
  }
  deliverNow(std::move(text), work);
}

void DictateAnywhere::deliverNow(std::string text, int work) {
  CapturedContext target = target_;
  QPointer<DictateAnywhere> self(this);
  auto copyInstead = [self, text, work, target] {
    if (!self || !self->isCurrent(work)) return;
    if (self->services_.copy) self->services_.copy(text, target);
    self->delivered(false, work);
  };
  if (target.app && services_.ownProcessID != 0 && target.app->processIdentifier == services_.ownProcessID) {
    if (services_.typeHere && services_.typeHere(text)) {
      delivered(true, work);
    } else {
      copyInstead();
    }
    return;
  }
  if (!target.focusedElement && services_.findFocus) target.focusedElement = services_.findFocus(target);
  // A terminal the accessibility bus does not show (xterm) still takes a
  // paste by its own key; a field that is read-only takes none.
  const bool terminal = TextInserter::isTerminal(target.app ? &*target.app : nullptr, target.focusedElement.get());
  if ((!target.focusedElement && !terminal) || !services_.refocus ||
      (target.focusedElement && ContextCapture::isReadOnly(*target.focusedElement))) {
    copyInstead();
    return;
  }
  services_.refocus(target, [self, text, target, work, copyInstead](bool front) {
    if (!self || !self->isCurrent(work)) return;
    if (!front) {
      copyInstead();
      return;
    }
    // A paste that sent no key leaves the text on the clipboard: that is
    // what the user is told.
    self->services_.paste(text, target, [self, work](bool sent) {
      if (self && self->isCurrent(work)) self->delivered(sent, work);
    });
  });
}

std::string DictateAnywhere::pasteKeys(const CapturedContext& target) {
  const RunningApplication* app = target.app ? &*target.app : nullptr;
  return TextInserter::pasteRoute(app, target.focusedElement.get()).keys();
}

std::string DictateAnywhere::copiedText(const CapturedContext& target, const std::string& note) {
  return "Copied. " + (note.empty() ? std::string() : note + " ") + "Press " + pasteKeys(target) + " to paste";
}

void DictateAnywhere::delivered(bool inserted, int work) {
  // What the bar says beyond its usual words: why the recording ended
  // early, and a terminal's own paste keys.
  const std::string note = cutNote();
  Phase phase = inserted ? Phase::inserted() : Phase::copied();
  if (inserted && !note.empty()) phase.text = "Inserted. " + note;
  if (!inserted) {
    const std::string said = copiedText(target_, note);
    if (said != copiedText(CapturedContext{})) phase.text = said;
  }
  setPhase(std::move(phase));
  if (services_.play) services_.play(inserted ? SoundDesign::Sound::insert : SoundDesign::Sound::copy);
  AssistantStatus::shared().setPhase(AssistantStatus::Phase::ready);
  const auto stays = !note.empty() ? notedStays : inserted ? insertedStays : copiedStays;
  QTimer::singleShot(stays, this, [this, work] {
    if (isCurrent(work) && (phase_.is(Phase::Kind::inserted) || phase_.is(Phase::Kind::copied))) end();
  });
}

}  // namespace velmo
