#include "app/meetings/meeting_sidebar.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <set>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/foundation/qt_text.h"
#include "app/meetings/retire_widget.h"
#include "app/meetings/ink_label.h"
#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/keyed_rows.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"
#include "app/meetings/meeting_texts.h"
#include "app/orb/views/shared_views.h"

namespace velmo {

namespace {

constexpr qreal kTitleSize = 13;
constexpr qreal kDetailSize = 10.5;
constexpr int kPadX = 10;
constexpr int kPadY = 7;
constexpr int kLineGap = 3;
constexpr int kLedge = 2;
constexpr int kLight = 7;
constexpr int kLightGap = 9;


}  // namespace

// --- MeetingKey --------------------------------------------------------------------

MeetingKey::MeetingKey(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(false);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

void MeetingKey::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  // Assistive technology hears the row as selected.
  setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
  update();
}

void MeetingKey::setLines(const QString& title, const QString& detail, bool live, const QString& note) {
  const QString spoken = note.isEmpty() ? title : title + QStringLiteral(", ") + note;
  if (title_ == title && detail_ == detail && live_ == live && accessibleName() == spoken) return;
  title_ = title;
  detail_ = detail;
  live_ = live;
  setAccessibleName(spoken);
  updateGeometry();
  update();
}

void MeetingKey::setLightOpacity(double opacity) {
  if (lightOpacity_ == opacity) return;
  lightOpacity_ = opacity;
  update();
}

QSize MeetingKey::sizeHint() const {
  const QFontMetrics title(Fonts::system(kTitleSize, QFont::DemiBold));
  const QFontMetrics detail(Fonts::monospaced(kDetailSize, QFont::Medium));
  return {200, kPadY * 2 + title.height() + kLineGap + detail.height() + kLedge};
}

void MeetingKey::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF face(0, 0, width(), height() - kLedge);
  QPainterPath shape;
  shape.addRoundedRect(face, 8, 8);
  if (selected_) {
    p.fillPath(shape.translated(0, kLedge), Theme::keyLedge.in(this));
    p.fillPath(shape, Theme::ink.in(this));
  } else if (hovering_) {
    p.fillPath(shape, Theme::ink.in(this, 0.06));
  }
  const QColor fg = selected_ ? Theme::onInk.in(this) : Theme::ink.in(this, 0.85);
  qreal x = kPadX;
  const QFont titleFont = Fonts::system(kTitleSize, selected_ ? QFont::DemiBold : QFont::Medium);
  const QFont detailFont = Fonts::monospaced(kDetailSize, QFont::Medium);
  const QFontMetricsF tm(titleFont), dm(detailFont);
  const qreal textHeight = tm.height() + kLineGap + dm.height();
  const qreal top = (face.height() - textHeight) / 2;
  if (live_) {
    p.setOpacity(lightOpacity_);
    p.fillRect(QRectF(x, (face.height() - kLight) / 2, kLight, kLight), Theme::signal.in(this));
    p.setOpacity(1);
    x += kLight + kLightGap;
  }
  const qreal w = width() - x - kPadX;
  p.setPen(fg);
  p.setFont(titleFont);
  p.drawText(QRectF(x, top, w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tm.elidedText(title_, Qt::ElideRight, w));
  p.setOpacity(0.6);
  p.setFont(detailFont);
  p.drawText(QRectF(x, top + tm.height() + kLineGap, w, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             dm.elidedText(detail_, Qt::ElideRight, w));
}

void MeetingKey::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void MeetingKey::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// --- MeetingSidebar ----------------------------------------------------------------

std::vector<MeetingSidebar::DayGroup> MeetingSidebar::days(const std::vector<Meeting>& meetings,
                                                          dates::TimePoint now) {
  std::vector<DayGroup> groups;
  MeetingTexts::DayTitles titles(now);
  for (const Meeting& meeting : meetings) {
    std::string day = titles.of(meeting.startedAt);
    if (!groups.empty() && groups.back().day == day) {
      groups.back().meetings.push_back(std::cref(meeting));
    } else {
      groups.push_back({std::move(day), {std::cref(meeting)}});
    }
  }
  return groups;
}

std::optional<MeetingSelection> MeetingSidebar::move(bool hasLive, const std::vector<Meeting>& meetings,
                                                     const std::optional<MeetingSelection>& selection, int step) {
  std::vector<MeetingSelection> order;
  if (hasLive) order.push_back(MeetingSelection::live());
  for (const Meeting& m : meetings) order.push_back(MeetingSelection::meeting(m.id));
  if (order.empty()) return std::nullopt;
  long current = -1;
  if (selection) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == *selection) {
        current = long(i);
        break;
      }
    }
  }
  const long target = std::clamp(current + step, 0L, long(order.size()) - 1);
  return order[std::size_t(target)];
}

MeetingSidebar::MeetingSidebar(MeetingWindowState& state, Actions actions, QWidget* parent)
    : QWidget(parent),
      state_(state),
      actions_(std::move(actions)),
      scroll_(new QScrollArea),
      content_(new QWidget),
      rowsLayout_(new QVBoxLayout(content_)),
      button_(new KeyButton) {
  setObjectName(QStringLiteral("meetingSidebar"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  // The window manager draws the title bar: an ordinary inset at the top.
  column->setContentsMargins(0, 16, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 0, 16, 8);
  header->setSpacing(8);
  header->addWidget(new MiniCharacter(AssistantStatus::shared(), AppSettings::shared()), 0, Qt::AlignVCenter);
  header->addWidget(new Legend(QStringLiteral("Meetings")), 0, Qt::AlignVCenter);
  header->addStretch(1);
  column->addLayout(header);

  scroll_->setObjectName(QStringLiteral("meetingList"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::StrongFocus);
  scroll_->setAccessibleName(QStringLiteral("Meetings"));
  scroll_->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  rowsLayout_->setContentsMargins(12, 0, 12, 12);
  rowsLayout_->setSpacing(4);
  rowsLayout_->setAlignment(Qt::AlignTop);
  scroll_->setWidget(content_);
  // The well shows through (setWidget made the content opaque).
  content_->setAutoFillBackground(false);
  scroll_->installEventFilter(this);
  column->addWidget(scroll_, 1);

  column->addWidget(new DottedRule(std::nullopt));
  auto* bottom = new QVBoxLayout;
  bottom->setContentsMargins(12, 12, 12, 12);
  button_->setObjectName(QStringLiteral("noteButton"));
  button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  bottom->addWidget(button_);
  column->addLayout(bottom);
  connect(button_, &QAbstractButton::clicked, this, [this] {
    if (isRecording_) {
      if (actions_.stop) actions_.stop();
    } else if (actions_.start) {
      actions_.start();
    }
  });

  connect(&state_, &MeetingWindowState::selectionChanged, this, &MeetingSidebar::refreshSelection);
  ticker_.setInterval(100);
  connect(&ticker_, &QTimer::timeout, this, &MeetingSidebar::tick);
  setRecording(false, true);
  arrange();
}

void MeetingSidebar::show(const std::vector<Meeting>& meetings, const std::optional<Meeting>& live, bool isRecording,
                          bool canStart) {
  setMeetings(std::make_shared<const std::vector<Meeting>>(meetings));
  setLive(live ? &*live : nullptr);
  setRecording(isRecording, canStart);
}

void MeetingSidebar::setMeetings(std::shared_ptr<const std::vector<Meeting>> meetings) {
  meetings_ = meetings ? std::move(meetings) : std::make_shared<const std::vector<Meeting>>();
  arrange();
}

void MeetingSidebar::setUnsaved(std::set<std::string> ids) {
  if (ids == unsaved_) return;
  unsaved_ = std::move(ids);
  arrange();
}

void MeetingSidebar::setLive(const Meeting* live) {
  const bool had = live_.has_value();
  if (live) {
    // Only what its row shows: the transcript is of no use here.
    Meeting shown;
    shown.id = live->id;
    shown.title = live->title;
    shown.startedAt = live->startedAt;
    live_ = std::move(shown);
  } else {
    live_.reset();
  }
  // A line more in the running meeting leaves the list as it is.
  if (had == live_.has_value()) {
    tick();
    return;
  }
  arrange();
}

void MeetingSidebar::setRecording(bool isRecording, bool canStart) {
  isRecording_ = isRecording;
  canStart_ = canStart;
  if (!isRecording) button_->setEnabled(canStart);
  if (buttonRecording_ == isRecording) return;
  buttonRecording_ = isRecording;
  if (isRecording) {
    button_->setText(QStringLiteral("Stop Notes"));
    button_->setProminent(false);
    button_->setEnabled(true);
    // The light before the label, steady.
    const QFont font = Fonts::system(KeyButton::kFontSize);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(button_->text());
    button_->setContent(QSizeF(kLight + 8 + textWidth, QFontMetricsF(font).height()),
                        [this, font](QPainter& p, const QRectF& r, const QColor& fg) {
                          p.fillRect(QRectF(r.left(), r.center().y() - kLight / 2.0, kLight, kLight),
                                     Theme::signal.in(this));
                          p.setPen(fg);
                          p.setFont(font);
                          p.drawText(r.adjusted(kLight + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                                     QStringLiteral("Stop Notes"));
                        });
  } else {
    button_->setContent({}, {});
    button_->setText(QStringLiteral("Take Notes Now"));
    button_->setProminent(true);
    button_->setEnabled(canStart);
  }
}

MeetingKey* MeetingSidebar::rowFor(const std::string& id) {
  Row& row = rowsById_[id];
  if (row.key) return row.key;
  row.key = new MeetingKey;
  connect(row.key, &QAbstractButton::clicked, this, [this, id] { state_.setSelection(MeetingSelection::meeting(id)); });
  row.key->setContextMenuPolicy(Qt::CustomContextMenu);
  MeetingKey* key = row.key;
  connect(key, &QWidget::customContextMenuRequested, this,
          [this, key, id](const QPoint& at) { openMenu(id, key->mapToGlobal(at)); });
  return row.key;
}

void MeetingSidebar::openMenu(const std::string& id, const QPoint& at) {
  // The menu belongs to the sidebar and runs without a loop of its own:
  // the rows may change (or go) while it is open, and the id it acts on is
  // its own.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("meetingMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* remove = menu->addAction(QStringLiteral("Delete"));
  connect(remove, &QAction::triggered, this, [this, id] {
    if (actions_.remove) actions_.remove(id);
  });
  menu->popup(at);
}

void MeetingSidebar::arrange() {
  const dates::TimePoint now = clock_();
  const std::vector<DayGroup> groups = days(*meetings_, now);
  std::vector<std::string> order;
  if (live_) order.push_back("live");
  if (meetings_->empty()) order.push_back("empty");
  // A meeting listed twice (two files of one id, as a sync tool's copy
  // makes) shows once: its row can stand in one place only.
  std::set<std::string> placed;
  for (const DayGroup& group : groups) {
    order.push_back("day:" + group.day);
    for (const Meeting& meeting : group.meetings)
      if (placed.insert(meeting.id).second) order.push_back(meeting.id);
  }

  // Rows whose meetings changed are drawn again; the others stay as they are.
  std::set<std::string> listed;
  for (const Meeting& meeting : *meetings_) {
    listed.insert(meeting.id);
    MeetingKey* key = rowFor(meeting.id);
    Row& row = rowsById_[meeting.id];
    const Shown shown{meeting.title, meeting.startedAt, meeting.endedAt, unsaved_.contains(meeting.id)};
    if (row.shown != shown || !meeting.endedAt) {
      row.shown = shown;
      key->setLines(q(meeting.title), q(MeetingTexts::shortTime(meeting.startedAt) + " \u00B7 " +
                                        MeetingTexts::length(meeting.startedAt, meeting.endedAt, now) +
                                        (shown.unsaved ? " \u00B7 Not saved" : "")),
                    false, shown.unsaved ? QStringLiteral("Not saved") : QString());
    }
  }
  if (live_ && !liveRow_) {
    liveRow_ = new MeetingKey;
    liveRow_->setObjectName(QStringLiteral("liveRow"));
    connect(liveRow_, &QAbstractButton::clicked, this, [this] { state_.setSelection(MeetingSelection::live()); });
  }
  if (meetings_->empty() && !emptyLabel_) {
    auto* empty = new InkLabel(QStringLiteral("Notes from your calls appear here."), Fonts::system(12), nullptr);
    empty->setObjectName(QStringLiteral("emptyList"));
    empty->setWordWrap(true);
    emptyLabel_ = empty;
  }

  place(order);

  // Out of the layout now, the widgets of what went go.
  for (auto it = rowsById_.begin(); it != rowsById_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    if (it->second.key) retire(it->second.key);
    it = rowsById_.erase(it);
  }
  if (!live_ && liveRow_) {
    retire(liveRow_);
    liveRow_ = nullptr;
  }
  if (!meetings_->empty() && emptyLabel_) {
    retire(emptyLabel_);
    emptyLabel_ = nullptr;
  }
  rows_.clear();
  rows_.reserve(meetings_->size());
  placed.clear();
  for (const DayGroup& group : groups)
    for (const Meeting& meeting : group.meetings)
      if (placed.insert(meeting.id).second) rows_.emplace_back(rowsById_[meeting.id].key, meeting.id);

  refreshSelection();
  tick();
  if (live_) {
    ticker_.start();
  } else {
    ticker_.stop();
  }
}

std::vector<std::pair<QWidget*, int>> MeetingSidebar::piecesOf(const std::string& id) {
  if (id == "live") return {{nullptr, 0}, {new Legend(QStringLiteral("Now")), 0}, {nullptr, 0}, {liveRow_, 0}};
  if (id == "empty") return {{emptyLabel_, 0}};
  if (id.starts_with("day:")) return {{nullptr, 12}, {new Legend(q(id.substr(4))), 0}, {nullptr, 2}};
  return {{rowsById_[id].key, 0}};
}

void MeetingSidebar::place(const std::vector<std::string>& order) {
  // A new entry's widgets and spacings go in before `before` (null: at the
  // end); an entry already there takes its items along, widgets and all: a
  // widget taken out of a layout stays whole (hovered, its menu open).
  const auto put = [this](Entry& entry, const Entry* before) {
    int at = before ? rowsLayout_->indexOf(before->items.front()) : rowsLayout_->count();
    if (!entry.items.empty()) {
      const int from = rowsLayout_->indexOf(entry.items.front());
      for (std::size_t i = 0; i < entry.items.size(); ++i) rowsLayout_->takeAt(from);
      if (at > from) at -= int(entry.items.size());
      for (QLayoutItem* item : entry.items) rowsLayout_->insertItem(at++, item);
      return;
    }
    for (const auto& [widget, spacing] : piecesOf(entry.id)) {
      if (widget) {
        rowsLayout_->insertWidget(at, widget);
        widget->show();
      } else {
        rowsLayout_->insertSpacing(at, spacing);
      }
      entry.items.push_back(rowsLayout_->itemAt(at++));
    }
  };
  const auto drop = [this](Entry& entry) {
    for (QLayoutItem* item : entry.items) {
      rowsLayout_->takeAt(rowsLayout_->indexOf(item));
      // A caption is the entry's own; rows go with their meetings.
      if (auto* legend = qobject_cast<Legend*>(item->widget())) retire(legend);
      delete item;
    }
  };
  const auto make = [](const std::string& id) { return Entry{id, {}}; };
  if (entries_.empty()) {
    // The first list: in order, at the end.
    for (const std::string& id : order) put(entries_.emplace_back(make(id)), nullptr);
    return;
  }
  keyed_rows::reconcile(
      order, entries_, [](const std::string& id) -> const std::string& { return id; }, drop, make, put);
}

void MeetingSidebar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // "Today" and "Yesterday" follow the clock from one opening to the next.
  arrange();
}

void MeetingSidebar::refreshSelection() {
  const auto& selection = state_.selection();
  if (liveRow_) liveRow_->setSelected(selection == MeetingSelection::live());
  for (auto& [row, id] : rows_) row->setSelected(selection == MeetingSelection::meeting(id));
}

void MeetingSidebar::tick() {
  if (!liveRow_ || !live_) return;
  const dates::TimePoint now = liveClock_ ? liveClock_() : clock_();
  liveRow_->setLines(q(live_->title), QStringLiteral("Taking notes \u00B7 ") +
                                          q(MeetingTexts::length(live_->startedAt, now, now)),
                     true);
  liveRow_->setLightOpacity(MeetingTexts::liveLightOpacity(now, Snapshot::isSnapshot(this)));
}

std::vector<MeetingKey*> MeetingSidebar::rows() const {
  std::vector<MeetingKey*> list;
  for (const auto& [row, id] : rows_) list.push_back(row);
  return list;
}

QStringList MeetingSidebar::captions() const {
  QStringList list;
  for (int i = 0; i < rowsLayout_->count(); ++i)
    if (auto* legend = qobject_cast<Legend*>(rowsLayout_->itemAt(i)->widget())) list << legend->text();
  return list;
}

bool MeetingSidebar::eventFilter(QObject* watched, QEvent* event) {
  // The Menu key and Shift+F10 in the list open the selected meeting's menu
  // under its row (the live meeting has none).
  if (watched == scroll_ && ButtonKeys::asksForMenu(*event)) {
    const auto& selection = state_.selection();
    if (selection && selection->kind == MeetingSelection::Kind::meeting) {
      if (const auto found = rowsById_.find(selection->id); found != rowsById_.end() && found->second.key) {
        MeetingKey* key = found->second.key;
        scroll_->ensureWidgetVisible(key);
        openMenu(selection->id, key->mapToGlobal(QPoint(10, key->height())));
      }
    }
    return true;
  }
  if (watched == scroll_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      if (auto next = move(live_.has_value(), *meetings_, state_.selection(), key == Qt::Key_Up ? -1 : 1)) {
        state_.setSelection(*next);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MeetingSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::well.in(this));
}

}  // namespace velmo
