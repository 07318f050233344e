#include "app/settings/settings_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include "app/avatar/character_portrait.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/painting.h"
#include "app/look/steady_label.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/window_frame.h"
#include "app/look/window_utilities.h"
#include "app/foundation/assistant_status.h"
#include "app/orb/views/mini_character_widget.h"
#include "app/providers/provider_access.h"
#include "app/settings/permissions_settings.h"
#include "platform/accessibility_reader.h"

namespace velmo {

namespace {

// A plain surface of one theme colour.
class Surface : public QWidget {
 public:
  Surface(const ThemeColor& color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), color_.in(this));
  }

 private:
  const ThemeColor& color_;
};

// A plain-text label drawn in a colour of the theme, following the appearance.
class ToneLabel : public SteadyLabel {
 public:
  ToneLabel(const QString& text, bool secondary, QWidget* parent = nullptr)
      : SteadyLabel(text, parent), secondary_(secondary) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, secondary_ ? Theme::secondary(this) : Theme::ink.in(this));
    if (p != palette()) setPalette(p);
    SteadyLabel::paintEvent(event);
  }

 private:
  bool secondary_;
};

}  // namespace

// --- SettingsModel ------------------------------------------------------------------

SettingsModel::SettingsModel(QObject* parent) : QObject(parent) {
  const auto pages = SettingsPage::all();
  selected_ = pages.empty() ? SettingsPage::generalTitle : pages.front().title;
}

void SettingsModel::setSelected(const QString& title) {
  if (title == selected_) return;
  selected_ = title;
  emit selectedChanged(selected_);
}

// --- AccentTinted -------------------------------------------------------------------

// --- SidebarKey ---------------------------------------------------------------------

SidebarKey::SidebarKey(const SettingsPage& page, QWidget* parent)
    : PressableButton(parent, 0.94), title_(page.title), symbol_(page.symbol) {
  // Checked while selected, so assistive technology reads the row as the
  // selected one.
  setCheckable(true);
  setText(title_);
  setAccessibleName(title_);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight + kLedge);
  setContentSize(QSize(SettingsRoot::kSidebarWidth - 24, kHeight + kLedge));
  setContentPainter([this](QPainter& p, const QRectF& r) { paintRow(p, r); });
}

void SidebarKey::setSelected(bool selected) {
  // A click toggles the checked state by itself: put it back every time.
  setChecked(selected);
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void SidebarKey::setNeedsAttention(bool attention) {
  if (attention_ == attention) return;
  attention_ = attention;
  setAccessibleDescription(attention_ ? QStringLiteral("Needs your attention") : QString());
  update();
}

void SidebarKey::paintRow(QPainter& p, const QRectF& r) {
  const QRectF key(r.left(), r.top(), r.width(), kHeight);
  if (selected_) {
    // The key cap standing on its ledge.
    Paint::fillRounded(p, key.translated(0, kLedge), 8, Theme::keyLedge.in(this));
    Paint::fillRounded(p, key, 8, Theme::ink.in(this));
  }
  const QColor fg = selected_ ? Theme::onInk.in(this) : Theme::ink.in(this, 0.8);
  const QRectF content = key.adjusted(10, 0, -10, 0);
  const qreal side = SymbolIcon::boxSide(13);
  SymbolIcon::paint(p, QRectF(content.left() + (18 - side) / 2, key.center().y() - side / 2, side, side),
                    symbol_.toStdString(), 13, fg, QFont::Medium);
  qreal trailing = content.right();
  if (attention_) {
    const QRectF mark(content.right() - 6, key.center().y() - 3, 6, 6);
    p.fillRect(mark, Theme::signal.in(this));
    trailing = mark.left() - 10;
  }
  p.setFont(Fonts::system(13, selected_ ? QFont::DemiBold : QFont::Medium));
  p.setPen(fg);
  const QRectF text(content.left() + 18 + 10, key.top(), trailing - (content.left() + 28), key.height());
  SteadyText& title = titleText_[selected_ ? 1 : 0];
  title.draw(p, text, Qt::AlignLeft | Qt::AlignVCenter,
             title.elided(title_, p.font(), Qt::ElideRight, text.width()).text);
}

// --- SettingsRoot -------------------------------------------------------------------

SettingsRoot::AttentionCheck SettingsRoot::attentionCheck(const QString& title, AppSettings& settings) {
  if (title == SettingsPage::generalTitle) {
    return [&settings] { return !ProviderAccess::isReady(settings.provider()); };
  }
  if (title == SettingsPage::permissionsTitle) {
    return [] { return !AccessibilityReader::shared().isTrusted(); };
  }
  return {};
}

SettingsRoot::SettingsRoot(SettingsModel& model, AppSettings& settings, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings), pages_(SettingsPage::all()) {
  // Only the pages that exist are checked: a page's check runs once its page
  // is in the list.
  for (const SettingsPage& p : pages_) {
    if (auto check = attentionCheck(p.title, settings_)) checks_[p.title] = std::move(check);
  }

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // Sidebar.
  sidebar_ = new Surface(Theme::well, this);
  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setFixedWidth(kSidebarWidth);
  auto* side = new QVBoxLayout(sidebar_);
  side->setContentsMargins(12, 40, 12, 14);
  // The selected key's 2-point ledge stands in the 4 points between rows.
  side->setSpacing(4 - SidebarKey::kLedge);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(4, 0, 0, 10 - (4 - SidebarKey::kLedge));
  header->setSpacing(8);
  // The small live character of the user's choice, mirroring the assistant.
  characterSlot_ = makeMiniCharacter(AssistantStatus::shared(), settings_, sidebar_);
  characterSlot_->setObjectName(QStringLiteral("characterSlot"));
  header->addWidget(characterSlot_, 0, Qt::AlignVCenter);
  header->addWidget(new Legend(QStringLiteral("Settings")), 0, Qt::AlignVCenter);
  header->addStretch(1);
  side->addLayout(header);
  // The rows scroll when the window is lower than they are tall: at its
  // smallest the window is lower than the thirteen rows.
  auto* rowsArea = new QScrollArea(sidebar_);
  rowsArea->setObjectName(QStringLiteral("sidebarRows"));
  rowsArea->setFrameShape(QFrame::NoFrame);
  rowsArea->setWidgetResizable(true);
  rowsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rowsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  rowsArea->setFocusPolicy(Qt::NoFocus);
  rowsArea->viewport()->setAutoFillBackground(false);
  auto* rows = new QWidget;
  rows->setAutoFillBackground(false);
  auto* keysBox = new QVBoxLayout(rows);
  // Room for the selected key's ledge below the last row.
  keysBox->setContentsMargins(0, 0, 0, SidebarKey::kLedge);
  keysBox->setSpacing(4 - SidebarKey::kLedge);
  for (const SettingsPage& p : pages_) {
    auto* key = new SidebarKey(p, rows);
    const QString title = p.title;
    connect(key, &QAbstractButton::clicked, this, [this, title] {
      model_.setSelected(title);
      syncKeys();
    });
    // A reader's toggle (switch access, voice control) checks the key
    // without a click: it shows its page all the same, and the shown page's
    // key stays the one checked.
    connect(key, &QAbstractButton::toggled, this, [this, key, title](bool checked) {
      if (checked && model_.selected() != title) {
        model_.setSelected(title);
        syncKeys();
      }
      if (!checked && model_.selected() == title) key->setChecked(true);
    });
    keysBox->addWidget(key);
    keys_.push_back(key);
  }
  keysBox->addStretch(1);
  rowsArea->setWidget(rows);
  // setWidget() fills the widget's background: the sidebar's shows instead.
  rows->setAutoFillBackground(false);
  side->addWidget(rowsArea, 1);
  row->addWidget(sidebar_);

  // Divider.
  auto* divider = new Surface(Theme::edge, this);
  divider->setFixedWidth(2);
  row->addWidget(divider);

  // Page column: every page's frame (its heading above its view) in the
  // same cell, the one shown raised over a page just left.
  pageArea_ = new QWidget(this);
  pageArea_->setObjectName(QStringLiteral("pageColumn"));
  auto* pageCell = new QGridLayout(pageArea_);
  pageCell->setContentsMargins(0, 0, 0, 0);
  row->addWidget(pageArea_, 1);

  // Sees the pages' first paints and the input that reaches them.
  qApp->installEventFilter(this);

  timer_.setInterval(kCheckIntervalMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &SettingsRoot::refreshAttention);
  connect(&model_, &SettingsModel::selectedChanged, this, &SettingsRoot::showSelectedPage);
  showSelectedPage();
}

SettingsRoot::~SettingsRoot() { qApp->removeEventFilter(this); }

const SettingsPage& SettingsRoot::page() const {
  for (const SettingsPage& p : pages_) {
    if (p.title == model_.selected()) return p;
  }
  return pages_.front();
}

void SettingsRoot::setAttentionCheck(const QString& title, AttentionCheck check) {
  if (check) {
    checks_[title] = std::move(check);
  } else {
    checks_.erase(title);
  }
}

void SettingsRoot::refreshAttention() {
  QSet<QString> marks;
  for (const SettingsPage& p : pages_) {
    const auto check = checks_.find(p.title);
    if (check != checks_.end() && check->second()) marks.insert(p.title);
  }
  if (marks == needsAttention_) return;
  needsAttention_ = marks;
  for (SidebarKey* key : keys_) key->setNeedsAttention(needsAttention_.contains(key->title()));
  emit attentionChanged(needsAttention_);
}

void SettingsRoot::focusSelectedPage() {
  const QWidget* focus = focusWidget();
  const QString& title = page().title;
  for (SidebarKey* key : keys_) {
    if (key->title() != title) continue;
    if (focus == key || (focus && pageView_ && shownTitle_ == title && pageView_->isAncestorOf(focus))) return;
    key->setFocus(Qt::OtherFocusReason);
    return;
  }
}

void SettingsRoot::syncKeys() {
  for (SidebarKey* key : keys_) key->setSelected(key->title() == model_.selected());
}

bool SettingsRoot::hasReadyPage(const QString& title) const {
  const auto found = ready_.find(title);
  return found != ready_.end() && found->second;
}

QWidget* SettingsRoot::buildPage(const SettingsPage& page) {
  QWidget* content = page.content();
  // What the Permissions page sees changed shows in the sidebar at once, not
  // only at the window's next check.
  if (auto* permissions = qobject_cast<PermissionsSettings*>(content))
    connect(permissions, &PermissionsSettings::factsChanged, this, &SettingsRoot::refreshAttention);
  // A page that does not scroll by itself (a list beside its editor) does
  // here, when the window is lower than the page needs.
  QWidget* shown = content;
  if (!qobject_cast<QAbstractScrollArea*>(content)) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    content->setAutoFillBackground(false);
    shown = area;
  }
  // The page's scroll area takes the keyboard (its arrows and page keys
  // scroll it): readers name it after the page.
  if (shown->accessibleName().isEmpty()) shown->setAccessibleName(page.title);
  auto* view = new AccentTinted(shown, settings_);
  view->setObjectName(QStringLiteral("page"));
  // Opaque, so that a page shown over the one just left hides it wholly.
  auto* frame = new Surface(Theme::paper, pageArea_);
  frame->setAttribute(Qt::WA_OpaquePaintEvent);
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  // Each page has its heading of its own: a click changes no text, so
  // nothing outside the page is laid out or shaped again.
  auto* headingBox = new QVBoxLayout;
  headingBox->setContentsMargins(26, 34, 26, 0);
  headingBox->setSpacing(4);
  auto* heading = new ToneLabel(page.title, false, frame);
  heading->setObjectName(QStringLiteral("pageHeading"));
  heading->setFont(Fonts::system(24, QFont::Light));
  auto* summary = new ToneLabel(page.summary, true, frame);
  summary->setObjectName(QStringLiteral("pageSummary"));
  summary->setFont(Fonts::system(13));
  summary->setWordWrap(true);
  headingBox->addWidget(heading);
  headingBox->addWidget(summary);
  box->addLayout(headingBox);
  // The page, then what room it leaves on a wide window.
  auto* pageRow = new QHBoxLayout;
  pageRow->setContentsMargins(0, 0, 0, 0);
  pageRow->setSpacing(0);
  view->setMaximumWidth(kPageMaximumWidth);
  pageRow->addWidget(view, 1);
  pageRow->addStretch(0);
  box->addLayout(pageRow, 1);
  frame->hide();
  static_cast<QGridLayout*>(pageArea_->layout())->addWidget(frame, 0, 0);
  return frame;
}

void SettingsRoot::showSelectedPage() {
  syncKeys();
  const SettingsPage& current = page();
  if (pageFrame_ && current.title == shownTitle_) return;
  // A page comes back as a fresh page would show: the view it was left
  // with when the user did nothing in it (its layout is done already, so it
  // shows at once), else a new one.
  QWidget* frame = nullptr;
  if (const auto found = ready_.find(current.title); found != ready_.end()) {
    frame = found->second;
    ready_.erase(found);
  }
  for (auto left = leaving_.begin(); frame == nullptr && left != leaving_.end(); ++left) {
    if (left->title == current.title && left->frame && !isTouched(left->frame)) {
      frame = left->frame;
      leaving_.erase(left);
      break;
    }
  }
  if (frame == nullptr) frame = buildPage(current);
  if (pageFrame_) {
    // Typing in the page left ends, as when it closes.
    if (QWidget* focus = QApplication::focusWidget(); focus && pageFrame_->isAncestorOf(focus)) focus->clearFocus();
    // It stays under the new page until that is on screen: hiding a page
    // goes over every one of its widgets (and tells assistive technology of
    // each), which the click need not wait for.
    leaving_.push_back({shownTitle_, pageFrame_});
    // Portraits draw above every page (they spill past their rows), so a
    // page holding them can't wait under the new one: it hides now.
    if (!pageFrame_->findChildren<CharacterPortrait*>().isEmpty()) pageFrame_->hide();
  }
  frame->show();
  frame->raise();
  pageFrame_ = frame;
  pageView_ = frame->findChild<AccentTinted*>(QString(), Qt::FindDirectChildrenOnly);
  heading_ = frame->findChild<QLabel*>(QStringLiteral("pageHeading"), Qt::FindDirectChildrenOnly);
  summary_ = frame->findChild<QLabel*>(QStringLiteral("pageSummary"), Qt::FindDirectChildrenOnly);
  shownTitle_ = current.title;
  // With nothing on screen to wait for, the pages left go at once.
  if (!leaving_.empty() && !(isVisible() && windowHandle() && windowHandle()->isExposed())) finishLeaving();
}

bool SettingsRoot::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Paint:
      // The new page's first paint (of the frame or, where they cover it, of
      // its widgets): once it is on screen, the pages left go.
      if (!leaving_.empty() && !leavingQueued_ && inShownPage(watched)) {
        leavingQueued_ = true;
        QMetaObject::invokeMethod(this, &SettingsRoot::finishLeaving, Qt::QueuedConnection);
      }
      break;
    // What can change a page's view state: the user's input, and the focus
    // (which assistive technology moves to act on a control).
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::ContextMenu:
    case QEvent::FocusIn:
      noteInput(watched);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

bool SettingsRoot::inShownPage(QObject* watched) const {
  if (pageFrame_ == nullptr || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  return widget == pageFrame_ || pageFrame_->isAncestorOf(widget);
}

void SettingsRoot::noteInput(QObject* watched) {
  if (inShownPage(watched)) pageFrame_->setProperty(touchedProperty, true);
}

bool SettingsRoot::isTouched(const QWidget* frame) { return frame->property(touchedProperty).toBool(); }

void SettingsRoot::finishLeaving() {
  leavingQueued_ = false;

  for (const Left& left : leaving_) {
    if (!left.frame || left.frame == pageFrame_) continue;
    left.frame->hide();
    if (!isTouched(left.frame) && !hasReadyPage(left.title)) {
      // Its view state is still a fresh page's.
      ready_[left.title] = left.frame;
      continue;
    }
    left.frame->deleteLater();
    if (!hasReadyPage(left.title)) toBuild_.push_back(left.title);
  }
  leaving_.clear();
  if (!toBuild_.empty()) QMetaObject::invokeMethod(this, &SettingsRoot::buildFreshPage, Qt::QueuedConnection);
}

void SettingsRoot::buildFreshPage() {
  // One page a turn of the event loop, so that a click waits for one at most.
  if (toBuild_.empty()) return;
  const QString title = toBuild_.front();
  toBuild_.erase(toBuild_.begin());
  if (title != shownTitle_ && !hasReadyPage(title)) {
    for (const SettingsPage& p : pages_) {
      if (p.title == title) ready_[title] = buildPage(p);
    }
  }
  if (!toBuild_.empty()) QMetaObject::invokeMethod(this, &SettingsRoot::buildFreshPage, Qt::QueuedConnection);
}

void SettingsRoot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::paper.in(this));
}

void SettingsRoot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshAttention();
  if (!timer_.isActive()) timer_.start();
}

// --- SettingsWindowController -------------------------------------------------------

SettingsWindowController& SettingsWindowController::shared() {
  static auto* controller = new SettingsWindowController(AppSettings::shared());
  return *controller;
}

SettingsWindowController::SettingsWindowController(AppSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

SettingsWindowController::~SettingsWindowController() { delete window_.data(); }

void SettingsWindowController::show() {
  if (!window_) {
    auto* window = new SettingsRoot(model_, settings_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(windowTitle);
    window->setMinimumSize(kWidth, kMinimumHeight);
    window->resize(kWidth, kHeight);
    WindowFrame::autosave(window, frameName);
    WindowClose::closeOnKeys(window);
    window_ = window;
    // Closed, it is gone: the next show() builds it afresh.
    QPointer<SettingsWindowController> self(this);
    WindowClose::whenClosed(window, [self] {
      if (self) self->window_ = nullptr;
    });
  }
  // The keyboard comes to the page asked for, not to the first entry.
  window_->focusSelectedPage();
  WindowFront::bring(window_);
}

}  // namespace velmo
