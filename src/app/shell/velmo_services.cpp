#include "app/shell/velmo_services.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/foundation/app_settings.h"
#include "app/orb/orb_session.h"
#include "app/quick/clipboard_store.h"
#include "app/shell/shell_services.h"
#include "core/text.h"
#include "platform/pasteboard.h"

namespace velmo {

namespace {

// Captures the app in front without copying from it, and shows the orb for
// it with `text` as the selection, whatever the app itself reported.
void showOrbWith(const std::string& text, ShellServices& services, std::function<void()> then) {
  if (!services.captureContext || !services.showOrb) return;
  ShellServices copy = services;
  services.captureContext(false, [copy, text, then = std::move(then)](CapturedContext context) mutable {
    context.selectedText = text;
    copy.showOrb(std::move(context), std::nullopt, false);
    if (then) then();
  });
}

}  // namespace

VelmoServices& VelmoServices::shared() {
  static VelmoServices services;
  return services;
}

void VelmoServices::registerProvider() {}

std::optional<std::string> VelmoServices::selectedText() {
  // The selection itself; the clipboard when nothing is selected.
  for (const QClipboard::Mode mode : {QClipboard::Selection, QClipboard::Clipboard}) {
    if (mode == QClipboard::Selection && !QGuiApplication::clipboard()->supportsSelection()) continue;
    const Pasteboard board(mode);
    auto text = board.string();
    if (!text || text->empty()) continue;
    // A password copied from a password manager is neither noted nor sent to
    // the model, as the clipboard history never keeps it.
    if (ClipboardStore::isPrivate(board.types())) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

void VelmoServices::perform(const Request& request, ShellServices& services) {
  if (const auto text = selectedText()) perform(request, *text, services);
}

void VelmoServices::perform(const Request& request, const std::string& text, ShellServices& services) {
  if (text.empty()) return;
  switch (request.entry) {
    case Entry::ask:
      askVelmo(text, services);
      break;
    case Entry::note:
      makeStickyNote(text, services);
      break;
    case Entry::action:
      runVelmoAction(text, request.userData, services);
      break;
  }
}

void VelmoServices::askVelmo(const std::string& text, ShellServices& services) { showOrbWith(text, services, {}); }

void VelmoServices::makeStickyNote(const std::string& text, ShellServices& services) {
  if (services.saveNoteQuietly) services.saveNoteQuietly(text, StickyNote::Color::yellow);
}

void VelmoServices::runVelmoAction(const std::string& text, const std::string& title, ShellServices& services) {
  ShellServices copy = services;
  showOrbWith(text, services, [copy, title] {
    OrbSession* session = copy.orbSession ? copy.orbSession() : nullptr;
    if (session == nullptr) return;
    const std::vector<SelectionAction> userActions =
        copy.settings != nullptr ? copy.settings->actions() : std::vector<SelectionAction>{};
    if (const auto action = findAction(title, userActions)) session->run(*action);
  });
}

std::optional<SelectionAction> VelmoServices::findAction(const std::string& title,
                                                         const std::vector<SelectionAction>& userActions) {
  const std::string folded = text::foldCase(title);
  for (const SelectionAction& action : userActions)
    if (text::canonicallyEqual(text::foldCase(action.title), folded)) return action;
  for (const SelectionAction& action : SelectionAction::defaults())
    if (text::canonicallyEqual(action.title, title)) return action;
  return std::nullopt;
}

}  // namespace velmo
