#include "app/meetings/meeting_window_controller.h"

#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/look/accent_tinted.h"
#include "app/look/window_frame.h"
#include "app/look/window_utilities.h"
#include "app/meetings/meeting_notes_window.h"
#include "app/meetings/meeting_sidebar.h"

namespace velmo {

MeetingWindowController& MeetingWindowController::shared() {
  static MeetingWindowController* controller = new MeetingWindowController(
      MeetingNotesPort::shared(), MeetingTranslator::shared(), MeetingDetailView::Services::standard());
  return *controller;
}

MeetingWindowController::MeetingWindowController(MeetingNotesPort& notes, MeetingTranslator& translator,
                                                 MeetingDetailView::Services services, QObject* parent)
    : QObject(parent), notes_(notes), translator_(translator), services_(std::move(services)) {}

void MeetingWindowController::show() {
  if (!window_) {
    // An ordinary window: the window manager gives it its title bar.
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("meetingNotesWindow"));
    window->setWindowTitle(QStringLiteral("Meeting Notes"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new MeetingNotesView(state_, notes_, translator_, services_);
    // The user's accent tints the window's controls.
    layout->addWidget(new AccentTinted(view_, AppSettings::shared()));
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    window->resize(kWidth, kHeight);
    WindowFrame::autosave(window, QString::fromLatin1(kFrameName));
    WindowClose::closeOnKeys(window);
    window_ = window;
    QPointer<MeetingWindowController> self(this);
    WindowClose::whenClosed(window, [self] {
      if (self) self->window_ = nullptr;
    });
    // The keyboard starts in the list of meetings, where the arrows pick one.
    view_->sidebar()->list()->setFocus(Qt::OtherFocusReason);
  }
  if (notes_.isRecording()) state_.setSelection(MeetingSelection::live());
  WindowFront::bring(window_);
}

}  // namespace velmo
