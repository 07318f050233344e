// MeetingNotesView: the Meeting Notes window's content: the sidebar, a
// 2-point rule and the detail area, which shows the running meeting, the
// selected saved meeting or the empty state, decided from the selection
// each time the notes or the selection change.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <set>
#include <string>

#include "app/meetings/meeting_detail_view.h"
#include "app/meetings/meeting_notes_port.h"
#include "app/meetings/meeting_translator.h"
#include "app/meetings/meeting_window_state.h"

class QVBoxLayout;

namespace velmo {

class MeetingSidebar;
class LiveMeetingView;

// The empty detail: the user's character, attentive, and two lines.
class EmptyDetail : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyDetail(QWidget* parent = nullptr);
};

class MeetingNotesView : public QWidget {
  Q_OBJECT

 public:
  enum class Detail { empty, live, meeting };

  MeetingNotesView(MeetingWindowState& state, MeetingNotesPort& notes, MeetingTranslator& translator,
                   MeetingDetailView::Services services, QWidget* parent = nullptr);

  // The selection the view starts with when none is set: the running
  // meeting, else the newest saved one, else none.
  static std::optional<MeetingSelection> defaultSelection(const std::optional<MeetingSelection>& current,
                                                          bool hasLive, const MeetingNotesPort::Meetings& meetings);

  Detail detail() const { return detail_; }
  QWidget* detailWidget() const { return detailWidget_; }
  MeetingSidebar* sidebar() const { return sidebar_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void refreshDetail();
  std::set<std::string> unsavedIds() const;
  void applyLateDefault();

  MeetingWindowState& state_;
  MeetingNotesPort& notes_;
  MeetingTranslator& translator_;
  MeetingDetailView::Services services_;
  MeetingSidebar* sidebar_;
  QVBoxLayout* detailLayout_;
  QPointer<QWidget> detailWidget_;
  Detail detail_ = Detail::empty;
  std::string detailId_;
  bool awaitingList_ = false;
};

}  // namespace velmo
