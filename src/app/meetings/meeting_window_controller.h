// MeetingWindowController: the Meeting Notes window, made on demand,
// dropped when the user closes it and made afresh by the next show() at
// the frame it was left at, with the selection kept here. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/meetings/meeting_detail_view.h"
#include "app/meetings/meeting_notes_window.h"
#include "app/meetings/meeting_notes_port.h"
#include "app/meetings/meeting_translator.h"
#include "app/meetings/meeting_window_state.h"

namespace velmo {


class MeetingWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 900;
  static constexpr int kHeight = 620;
  static constexpr int kMinimumWidth = 680;
  static constexpr int kMinimumHeight = 420;
  static constexpr const char* kFrameName = "VelmoMeetingNotes";

  static MeetingWindowController& shared();
  MeetingWindowController(MeetingNotesPort& notes, MeetingTranslator& translator,
                          MeetingDetailView::Services services, QObject* parent = nullptr);

  // Builds the window if there is none, selects the running meeting while
  // notes are recorded, and brings the window to the front.
  void show();
  MeetingWindowState& state() { return state_; }
  // The window while it is open.
  QWidget* window() const { return window_; }
  MeetingNotesView* view() const { return view_; }

 private:
  MeetingNotesPort& notes_;
  MeetingTranslator& translator_;
  MeetingDetailView::Services services_;
  MeetingWindowState state_;
  QPointer<QWidget> window_;
  QPointer<MeetingNotesView> view_;
};

}  // namespace velmo
