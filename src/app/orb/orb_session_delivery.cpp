// Answer delivery: the answer typed into the app the user came from, or left
// on the clipboard with a toast that says why.
#include <QCoreApplication>
#include <QTimer>

#include "app/avatar/avatar_stage.h"
#include "app/foundation/text_inserter.h"
#include "app/orb/orb_session.h"
#include "app/orb/orb_session_internal.h"

namespace velmo {

void OrbSession::deliver(TextInserter::Mode mode) {
  // A session without a panel never types into other apps.
  if (isHeadless) return;
  const std::optional<std::string> answer = latestResponse();
  if (!answer) return;
  // onFinish closes the orb and may release the session: work on copies.
  const CapturedContext context = context_;
  const OrbServices services = services_;
  if (services.playCue) services.playCue(SoundDesign::Sound::insert);
  if (onFinish) onFinish();

  const std::string appName = context.appName.value_or("the app");
  const bool trusted = services.accessibilityTrusted && services.accessibilityTrusted();
  // A terminal's screen is no text field, but it takes a paste (by its own
  // paste key) as typed input.
  const bool takesPaste =
      context.isEditable || TextInserter::isTerminal(context.app ? &*context.app : nullptr, context.focusedElement.get());
  if (!trusted || (context.focusedElement && !takesPaste)) {
    if (services.copyToClipboard) services.copyToClipboard(*answer);
    if (services.showToast) {
      services.showToast(!trusted             ? "Copied. Allow Velmo in Accessibility to type answers into apps."
                         : context.isReadOnly ? "Copied. The field in " + appName + " is read-only."
                                              : "Copied. There's no text field in " + appName + " to type into.",
                         "doc.on.clipboard", 5);
    }
    return;
  }
  if (!services.insertText) return;
  services.insertText(*answer, context, mode, [services, appName](TextInserter::Outcome outcome) {
    if (outcome == TextInserter::Outcome::pasted) {
      if (services.avatar) {
        // On the avatar's own clock, which setting the date moves not.
        services.avatar->setReaction(AvatarStage::Reaction{Mood::proud, dates::steadyNow() + std::chrono::seconds(3)});
      }
      return;
    }
    // The user answered the app's own question with no: nothing to say.
    if (outcome == TextInserter::Outcome::declined) return;
    if (services.showToast) services.showToast(TextInserter::leftText(outcome, appName, "The answer"), "doc.on.clipboard", 5);
    if (services.playCue) services.playCue(SoundDesign::Sound::error);
    AssistantStatus* status = services.status;
    if (!status) return;
    status->setPhase(AssistantStatus::Phase::error);
    QTimer::singleShot(std::chrono::seconds(3), status, [status] {
      if (status->phase() == AssistantStatus::Phase::error) status->setPhase(AssistantStatus::Phase::idle);
    });
  });
}

}  // namespace velmo
