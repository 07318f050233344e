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

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/meetings/retire_widget.h"
#include "app/meetings/ink_label.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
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

QString q(const std::string& s) { return QString::fromStdString(s); }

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

void MeetingKey::setLines(const QString& title, const QString& detail, bool live) {
  title_ = title;
  detail_ = detail;
  live_ = live;
  setAccessibleName(title);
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
  for (const Meeting& meeting : meetings) {
    std::string day = MeetingTexts::dayTitle(meeting.startedAt, now);
    if (!groups.empty() && groups.back().day == day) {
      groups.back().meetings.push_back(meeting);
    } else {
      groups.push_back({std::move(day), {meeting}});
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
}

void MeetingSidebar::show(const std::vector<Meeting>& meetings, const std::optional<Meeting>& live, bool isRecording,
                          bool canStart) {
  meetings_ = meetings;
  live_ = live;
  isRecording_ = isRecording;
  canStart_ = canStart;
  rebuild();
}

void MeetingSidebar::rebuild() {
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) retire(w);
    delete item;
  }
  rows_.clear();
  liveRow_ = nullptr;
  const dates::TimePoint now = clock_();

  auto caption = [&](const QString& text, int above, int below) {
    auto* legend = new Legend(text);
    rowsLayout_->addSpacing(above);
    rowsLayout_->addWidget(legend);
    rowsLayout_->addSpacing(below);
  };

  if (live_) {
    caption(QStringLiteral("Now"), 0, 0);
    liveRow_ = new MeetingKey;
    liveRow_->setObjectName(QStringLiteral("liveRow"));
    connect(liveRow_, &QAbstractButton::clicked, this, [this] { state_.setSelection(MeetingSelection::live()); });
    rowsLayout_->addWidget(liveRow_);
  }
  if (meetings_.empty()) {
    auto* empty = new InkLabel(QStringLiteral("Notes from your calls appear here."), Fonts::system(12), nullptr);
    empty->setObjectName(QStringLiteral("emptyList"));
    empty->setWordWrap(true);
    rowsLayout_->addWidget(empty);
  }
  for (const DayGroup& group : days(meetings_, now)) {
    caption(q(group.day), 12, 2);
    for (const Meeting& meeting : group.meetings) {
      auto* row = new MeetingKey;
      row->setLines(q(meeting.title),
                    q(MeetingTexts::shortTime(meeting.startedAt) + " \u00B7 " +
                      MeetingTexts::length(meeting.startedAt, meeting.endedAt, now)),
                    false);
      const std::string id = meeting.id;
      connect(row, &QAbstractButton::clicked, this, [this, id] { state_.setSelection(MeetingSelection::meeting(id)); });
      row->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(row, &QWidget::customContextMenuRequested, this, [this, row, id](const QPoint& at) {
        QMenu menu(row);
        QAction* remove = menu.addAction(QStringLiteral("Delete"));
        if (menu.exec(row->mapToGlobal(at)) == remove && actions_.remove) actions_.remove(id);
      });
      rowsLayout_->addWidget(row);
      rows_.emplace_back(row, id);
    }
  }

  if (isRecording_) {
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
    button_->setEnabled(canStart_);
  }
  refreshSelection();
  tick();
  if (live_) {
    ticker_.start();
  } else {
    ticker_.stop();
  }
}

void MeetingSidebar::refreshSelection() {
  const auto& selection = state_.selection();
  if (liveRow_) liveRow_->setSelected(selection == MeetingSelection::live());
  for (auto& [row, id] : rows_) row->setSelected(selection == MeetingSelection::meeting(id));
}

void MeetingSidebar::tick() {
  if (!liveRow_ || !live_) return;
  const dates::TimePoint now = clock_();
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
  if (watched == scroll_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      if (auto next = move(live_.has_value(), meetings_, state_.selection(), key == Qt::Key_Up ? -1 : 1)) {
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
