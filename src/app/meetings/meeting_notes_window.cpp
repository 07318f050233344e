#include "app/meetings/meeting_notes_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/avatar/character_portrait.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/theme.h"
#include "app/meetings/live_meeting_view.h"
#include "app/meetings/meeting_sidebar.h"
#include "app/meetings/retire_widget.h"
#include "app/meetings/ink_label.h"

namespace velmo {

namespace {

// The 2-point rule between the columns, in the theme's edge colour.
class ColumnRule : public QWidget {
 public:
  ColumnRule() { setFixedWidth(2); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::edge.in(this)); }
};

}  // namespace

EmptyDetail::EmptyDetail(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("emptyDetail"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 20, 0, 0);
  column->setSpacing(14);
  column->addStretch(1);
  auto* portrait = new CharacterPortrait(AppSettings::shared().avatarCharacter(), Mood::attentive, 64,
                                         AvatarEffect::none, 2);
  column->addWidget(portrait, 0, Qt::AlignHCenter);
  auto* first = new InkLabel(QStringLiteral("When a call starts, Velmo offers to take notes."), Fonts::system(14),
                                &Theme::ink, 0.7);
  column->addWidget(first, 0, Qt::AlignHCenter);
  auto* second = new InkLabel(QStringLiteral("Or press Take Notes Now to start yourself."), Fonts::system(12),
                                 nullptr);
  column->addWidget(second, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

std::optional<MeetingSelection> MeetingNotesView::defaultSelection(const std::optional<MeetingSelection>& current,
                                                                   bool hasLive,
                                                                   const MeetingNotesPort::Meetings& meetings) {
  if (current) return current;
  if (hasLive) return MeetingSelection::live();
  if (!meetings.empty()) return MeetingSelection::meeting(meetings.front().id);
  return std::nullopt;
}

MeetingNotesView::MeetingNotesView(MeetingWindowState& state, MeetingNotesPort& notes, MeetingTranslator& translator,
                                   MeetingDetailView::Services services, QWidget* parent)
    : QWidget(parent), state_(state), notes_(notes), translator_(translator), services_(std::move(services)) {
  setObjectName(QStringLiteral("meetingNotesView"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new MeetingSidebar(
      state_,
      {[this] {
         notes_.start();
         state_.setSelection(MeetingSelection::live());
       },
       [this] { notes_.stop(); }, [this](const std::string& id) { notes_.remove(id); }});
  sidebar_->setLiveClock([this] { return notes_.liveMoment(); });
  row->addWidget(sidebar_);
  row->addWidget(new ColumnRule);
  auto* detail = new QWidget;
  detailLayout_ = new QVBoxLayout(detail);
  detailLayout_->setContentsMargins(0, 0, 0, 0);
  row->addWidget(detail, 1);

  // Each change reaches only the parts that show it; a tentative result
  // reaches neither the sidebar nor this view.
  connect(&notes_, &MeetingNotesPort::meetingsChanged, this, [this] {
    sidebar_->setMeetings(notes_.meetings());
    applyLateDefault();
    refreshDetail();
  });
  connect(&notes_, &MeetingNotesPort::liveChanged, this, [this] {
    sidebar_->setLive(notes_.liveMeeting());
    sidebar_->setRecording(notes_.isRecording(), notes_.phase() == MeetingNotesPort::Phase::idle);
    refreshDetail();
  });
  connect(&notes_, &MeetingNotesPort::phaseChanged, this, [this] {
    sidebar_->setLive(notes_.liveMeeting());
    sidebar_->setRecording(notes_.isRecording(), notes_.phase() == MeetingNotesPort::Phase::idle);
    refreshDetail();
  });
  connect(&notes_, &MeetingNotesPort::unsavedChanged, this, [this] { sidebar_->setUnsaved(unsavedIds()); });
  connect(&state_, &MeetingWindowState::selectionChanged, this, &MeetingNotesView::refreshDetail);

  const auto meetings = notes_.meetings();
  // Opened before the saved meetings were read: the newest is chosen once
  // they are, unless something was chosen meanwhile.
  awaitingList_ = !state_.selection() && notes_.isLoading();
  state_.setSelection(defaultSelection(state_.selection(), notes_.liveMeeting() != nullptr,
                                       meetings ? *meetings : MeetingNotesPort::Meetings{}));
  refresh();
}

void MeetingNotesView::applyLateDefault() {
  if (!awaitingList_ || notes_.isLoading()) return;
  awaitingList_ = false;
  const auto meetings = notes_.meetings();
  state_.setSelection(defaultSelection(state_.selection(), notes_.liveMeeting() != nullptr,
                                       meetings ? *meetings : MeetingNotesPort::Meetings{}));
}

std::set<std::string> MeetingNotesView::unsavedIds() const {
  std::set<std::string> ids;
  for (const auto& [id, reason] : notes_.unsaved()) ids.insert(id);
  return ids;
}

void MeetingNotesView::refresh() {
  sidebar_->setUnsaved(unsavedIds());
  sidebar_->setMeetings(notes_.meetings());
  sidebar_->setLive(notes_.liveMeeting());
  sidebar_->setRecording(notes_.isRecording(), notes_.phase() == MeetingNotesPort::Phase::idle);
  refreshDetail();
}

void MeetingNotesView::refreshDetail() {
  const auto& selection = state_.selection();
  Detail want = Detail::empty;
  std::shared_ptr<const MeetingNotesPort::Meetings> list;
  const Meeting* chosen = nullptr;
  if (selection && selection->kind == MeetingSelection::Kind::live && notes_.liveMeeting()) {
    want = Detail::live;
  } else if (selection && selection->kind == MeetingSelection::Kind::meeting) {
    // Looked up in place: the list is not copied for every change.
    list = notes_.meetings();
    if (list) {
      for (const Meeting& m : *list) {
        if (m.id == selection->id) {
          chosen = &m;
          want = Detail::meeting;
          break;
        }
      }
    }
  }
  // The same detail stays: it follows the notes itself (and keeps a title
  // being edited); another meeting gets a view of its own.
  if (detailWidget_ && want == detail_ && (want != Detail::meeting || chosen->id == detailId_)) return;
  if (detailWidget_) retire(detailWidget_);
  detail_ = want;
  detailId_ = chosen ? chosen->id : std::string();
  switch (want) {
    case Detail::empty:
      detailWidget_ = new EmptyDetail;
      break;
    case Detail::live:
      detailWidget_ = new LiveMeetingView(notes_, translator_);
      break;
    case Detail::meeting:
      detailWidget_ = new MeetingDetailView(*chosen, notes_, services_);
      break;
  }
  detailLayout_->addWidget(detailWidget_);
}

void MeetingNotesView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::paper.in(this));
}

}  // namespace velmo
