#include "app/quick/command_palette.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/foundation/sound_player.h"
#include "app/look/accessible_lists.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/context_capture.h"
#include "app/quick/quick_list.h"
#include "app/quick/timer_center.h"

namespace velmo {

namespace {


// One palette row: symbol, title, and the detail at the far end.
class ItemRow : public QuickRow {
 public:
  ItemRow() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }
  void setItem(const PaletteModel::Item& item) {
    const bool big = item.id == "calc" || item.id == "convert";
    if (symbol_ == item.symbol && title_ == item.title && detail_ == item.detail && big_ == big) return;
    symbol_ = item.symbol;
    title_ = item.title;
    detail_ = item.detail;
    big_ = big;
    setAccessibleName(QString::fromStdString(title_));
    setFixedHeight(2 * kPadV + int(std::ceil(std::max(QFontMetricsF(titleFont()).height(),
                                                      QFontMetricsF(Fonts::system(14)).height()))));
    update();
  }

 protected:
  void paintContent(QPainter& p) override {
    const QRectF inner = QRectF(rect()).adjusted(kPadH, kPadV, -kPadH, -kPadV);
    SymbolIcon::paint(p, QRectF(inner.x(), inner.y(), 20, inner.height()), symbol_, 14, Theme::ink.in(this, 0.6));
    const QFont caption = Fonts::system(kCaptionSize);
    const QFontMetricsF cm(caption);
    const QString detail = QString::fromStdString(detail_);
    const qreal detailW = cm.horizontalAdvance(detail);
    const qreal titleX = inner.x() + 20 + 10;
    const qreal titleW = std::max<qreal>(0, inner.right() - detailW - 8 - titleX);
    p.setFont(titleFont());
    p.setPen(Theme::ink.in(this));
    p.drawText(QRectF(titleX, inner.y(), titleW, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleFont()).elidedText(QString::fromStdString(title_), Qt::ElideRight, titleW));
    p.setFont(caption);
    p.setPen(Theme::secondary(this));
    p.drawText(QRectF(inner.right() - detailW, inner.y(), detailW, inner.height()), Qt::AlignRight | Qt::AlignVCenter,
               detail);
  }

 private:
  QFont titleFont() const { return big_ ? Fonts::system(17, QFont::Medium) : Fonts::system(13); }

  std::string symbol_;
  std::string title_;
  std::string detail_;
  bool big_ = false;
};

// One running timer: its label, the time left and Cancel.
class TimerRow : public QWidget {
 public:
  TimerRow() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    symbol_ = new QLabel;
    symbol_->setFixedWidth(20);
    row->addWidget(symbol_);
    label_ = new QLabel;
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(Fonts::system(13));
    row->addWidget(label_);
    row->addStretch(1);
    // The system font with digits of one width, so the count-down does not
    // jiggle.
    left_ = new TabularLabel;
    left_->setObjectName(QStringLiteral("timerLeft"));
    left_->setFont(Fonts::system(13));
    row->addWidget(left_);
    cancel_ = new KeyButton(QStringLiteral("Cancel"));
    cancel_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(cancel_);
  }
  void set(const TimerCenter::Running& timer, TimerCenter& center, const QString& left) {
    id_ = timer.id;
    label_->setText(timer.label.empty() ? QStringLiteral("Timer") : QString::fromStdString(timer.label));
    symbol_->setPixmap(SymbolIcon::pixmap("timer", 13, Theme::signal.in(this)));
    left_->setText(left);
    cancel_->disconnect(this);
    connect(cancel_, &QAbstractButton::clicked, this, [&center, id = id_] { center.cancel(id); });
  }
  void setLeft(const QString& left) { left_->setText(left); }

 private:
  std::string id_;
  QLabel* symbol_;
  QLabel* label_;
  TabularLabel* left_;
  KeyButton* cancel_;
};

QWidget* padded(QWidget* inside, int left, int top, int right, int bottom) {
  auto* holder = new QWidget;
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(left, top, right, bottom);
  box->addWidget(inside);
  return holder;
}

}  // namespace

// --- PaletteView ------------------------------------------------------------------------

PaletteView::PaletteView(PaletteModel& model, TimerCenter& timers, QWidget* parent)
    : QWidget(parent), model_(model), timers_(timers) {
  setObjectName(QStringLiteral("paletteView"));
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const QuickHeader header =
      makeQuickHeader(QStringLiteral("Calculate, convert, set a timer, open an app, or ask…"), QStringLiteral("paletteField"));
  symbol_ = header.symbol;
  symbol_->setPixmap(SymbolIcon::pixmap("command", 18, Theme::secondary(this)));
  field_ = header.field;
  field_->installEventFilter(this);
  column->addWidget(header.widget);
  column->addWidget(new QuickDivider);

  scroll_ = makeQuickList(column_);
  timersHeading_ = padded(new Legend(QStringLiteral("Timers")), 10, 6, 10, 0);
  column_->addWidget(timersHeading_);
  auto* timerHolder = new QWidget;
  timerBox_ = new QVBoxLayout(timerHolder);
  timerBox_->setContentsMargins(0, 0, 0, 0);
  timerBox_->setSpacing(2);
  column_->addWidget(timerHolder);
  velmoHeading_ = padded(new Legend(QStringLiteral("Velmo")), 10, 8, 10, 0);
  column_->addWidget(velmoHeading_);
  auto* rowHolder = new QWidget;
  rowBox_ = new QVBoxLayout(rowHolder);
  rowBox_->setContentsMargins(0, 0, 0, 0);
  rowBox_->setSpacing(2);
  column_->addWidget(rowHolder);
  // Readers see the results as a list of selectable items, the chosen one
  // selected.
  rowHolder->setAccessibleName(QStringLiteral("Results"));
  AccessibleRows::install(
      rowHolder,
      [this] {
        std::vector<AccessibleRows::Row> rows;
        for (std::size_t i = 0; i < items_.size() && i < rows_.size(); ++i)
          rows.push_back({QString::fromStdString(items_[i].title), QString::fromStdString(items_[i].detail),
                          rows_[i]->geometry()});
        return rows;
      },
      [this] { return model_.selection() < int(items_.size()) ? model_.selection() : -1; });
  column_->addStretch(1);
  column->addWidget(scroll_, 1);

  // Ctrl+Return: the last row, wherever the keyboard is in the panel.
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* last = new QShortcut(QKeySequence(Qt::CTRL | key), this);
    last->setContext(Qt::WidgetWithChildrenShortcut);
    connect(last, &QShortcut::activated, this, [this] {
      if (!items_.empty()) performAt(int(items_.size()) - 1);
    });
  }

  tick_ = new QTimer(this);
  tick_->setInterval(1000);
  connect(tick_, &QTimer::timeout, this, [this] { tickTimers(); });

  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.setQuery(text.toStdString());
    model_.setSelection(0);
  });
  connect(&model_, &PaletteModel::queryChanged, this, [this] {
    if (field_->text().toStdString() != model_.query()) field_->setText(QString::fromStdString(model_.query()));
    refresh();
  });
  connect(&model_, &PaletteModel::appsChanged, this, [this] { refresh(); });
  connect(&model_, &PaletteModel::selectionChanged, this, [this] { followSelection(); });
  connect(&timers_, &TimerCenter::timersChanged, this, [this] { fillTimers(); });
  refresh();
}

PaletteView::~PaletteView() = default;

void PaletteView::refresh() {
  items_ = model_.items();
  while (rows_.size() < items_.size()) {
    auto* row = new ItemRow;
    const int index = int(rows_.size());
    row->hovered = [this, index] {
      if (index < int(items_.size())) model_.setSelection(index);
    };
    row->clicked = [this, index] { performAt(index); };
    rows_.push_back(row);
    rowBox_->addWidget(row);
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto* row = static_cast<ItemRow*>(rows_[i]);
    if (i < items_.size()) {
      row->setItem(items_[i]);
      row->setVisible(true);
    } else {
      row->setVisible(false);
    }
  }
  fillTimers();
  followSelection();
}

void PaletteView::fillTimers() {
  const bool section = model_.query().empty() && !timers_.timers().empty();
  timersHeading_->setVisible(section);
  velmoHeading_->setVisible(section);
  const auto& running = timers_.timers();
  const std::size_t wanted = section ? running.size() : 0;
  while (timerRows_.size() < wanted) {
    auto* row = new TimerRow;
    timerRows_.push_back(row);
    timerBox_->addWidget(row);
  }
  for (std::size_t i = 0; i < timerRows_.size(); ++i) {
    auto* row = static_cast<TimerRow*>(timerRows_[i]);
    if (i < wanted) {
      row->set(running[i], timers_, remainingText(timers_, i));
      row->setVisible(true);
    } else {
      row->setVisible(false);
    }
  }
  if (wanted > 0) {
    if (!tick_->isActive()) tick_->start();
  } else {
    tick_->stop();
  }
}

void PaletteView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange) return;
  symbol_->setPixmap(SymbolIcon::pixmap("command", 18, Theme::secondary(this)));
  fillTimers();
}

void PaletteView::tickTimers() {
  const std::size_t shown = std::size_t(shownTimers());
  for (std::size_t i = 0; i < shown && i < timers_.timers().size(); ++i)
    static_cast<TimerRow*>(timerRows_[i])->setLeft(remainingText(timers_, i));
}

QString PaletteView::remainingText(const TimerCenter& timers, std::size_t index) {
  const auto left = std::chrono::floor<std::chrono::seconds>(timers.timeLeft(timers.timers().at(index)));
  return QString::fromStdString(TimerCenter::describe(left.count()));
}

int PaletteView::shownTimers() const {
  int shown = 0;
  for (QWidget* row : timerRows_) shown += row->isVisibleTo(this) || !row->isHidden() ? 1 : 0;
  return showsTimerSection() ? shown : 0;
}

QWidget* PaletteView::timerRow(int index) const {
  return index >= 0 && index < shownTimers() ? timerRows_[index] : nullptr;
}

bool PaletteView::showsTimerSection() const { return !timersHeading_->isHidden(); }

QWidget* PaletteView::itemRow(int index) const {
  return index >= 0 && index < int(items_.size()) ? rows_[index] : nullptr;
}

void PaletteView::focusField() { field_->setFocus(Qt::OtherFocusReason); }

void PaletteView::followSelection() {
  const int selection = model_.selection();
  for (std::size_t i = 0; i < rows_.size(); ++i) static_cast<QuickRow*>(rows_[i])->setSelected(int(i) == selection);
  // The selected row stays in view, also when it is past the card's bottom.
  if (selection >= 0 && selection < int(items_.size())) scroll_->ensureWidgetVisible(rows_[selection], 0, 0);
  if (!rows_.empty()) AccessibleRows::changed(rows_.front()->parentWidget());
}

void PaletteView::performAt(int index) {
  if (index < 0 || index >= int(items_.size())) return;
  const PaletteModel::Item item = items_[index];
  model_.perform(item);
}

bool PaletteView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
      return QWidget::eventFilter(watched, event);
    const int count = int(items_.size());
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        performAt(model_.selection());
        return true;
      case Qt::Key_Down:
        model_.setSelection(count == 0 ? 0 : std::min(model_.selection() + 1, count - 1));
        return true;
      case Qt::Key_Up:
        model_.setSelection(std::max(model_.selection() - 1, 0));
        return true;
      case Qt::Key_Escape:
        if (auto* panel = qobject_cast<QuickPanel*>(window())) panel->orderOut();
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- CommandPalette ---------------------------------------------------------------------

CommandPalette::Services CommandPalette::Services::standard() {
  Services s;
  s.capture = [](std::function<void(CapturedContext)> done) { ContextCapture::capture(false, std::move(done)); };
  s.playOpenCue = [] { SoundPlayer::shared().play(SoundDesign::Sound::open); };
  s.settings = &AppSettings::shared();
  s.timers = &TimerCenter::shared();
  return s;
}

CommandPalette& CommandPalette::shared() {
  static CommandPalette* palette = new CommandPalette(Services::standard(), PaletteModel::Services::standard());
  return *palette;
}

CommandPalette::CommandPalette(Services services, PaletteModel::Services modelServices)
    : services_(std::move(services)), model_(std::make_unique<PaletteModel>(std::move(modelServices))) {}

CommandPalette::~CommandPalette() { delete panel_.data(); }

void CommandPalette::show() {
  services_.capture([this](CapturedContext context) {
    model_->setContext(std::move(context));
    model_->setQuery("");
    model_->setSelection(0);
    if (!panel_) {
      view_ = new PaletteView(*model_, *services_.timers);
      panel_ = new QuickPanel(view_, QSize(620, 420), QStringLiteral("velmoPalette"), *services_.settings);
    }
    panel_->present();
    view_->focusField();
    if (services_.playOpenCue) services_.playOpenCue();
  });
}

void CommandPalette::toggle() {
  if (isVisible()) {
    hide();
    return;
  }
  show();
}

bool CommandPalette::isVisible() const { return panel_ && panel_->isVisible(); }

void CommandPalette::hide() {
  if (panel_) panel_->orderOut();
}

}  // namespace velmo
