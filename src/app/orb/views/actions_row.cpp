#include "app/orb/views/actions_row.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/shared_views.h"
#include "app/foundation/permission_links.h"

namespace velmo {

// --- AccessibilityNotice ------------------------------------------------------------

namespace {

class ActionSymbol : public QWidget {
 public:
  ActionSymbol(const char* name, qreal size, QWidget* parent) : QWidget(parent), name_(name), size_(size) {
    const int side = int(SymbolIcon::boxSide(size));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, QRectF(rect()), name_, size_, Theme::secondary(this));
  }

 private:
  const char* name_;
  qreal size_;
};

}  // namespace

AccessibilityNotice::AccessibilityNotice(QWidget* parent)
    : QWidget(parent), allow_(new KeyButton(QStringLiteral("Allow…"), true, this)) {
  setObjectName(QStringLiteral("accessibilityNotice"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(8);
  row->addWidget(new ActionSymbol("eye.slash", 12, this), 0, Qt::AlignVCenter);
  auto* text = new ThemedLabel(QStringLiteral("Velmo can't see your window or selected text yet."), 12,
                               QFont::Normal, Theme::ink, 0.55, this);
  text->setWordWrap(true);
  row->addWidget(text, 1, Qt::AlignVCenter);
  row->addSpacing(8);
  allow_->setFocusPolicy(Qt::TabFocus);
  row->addWidget(allow_, 0, Qt::AlignVCenter);
  connect(allow_, &QAbstractButton::clicked, this, [this] {
    QPointer<AccessibilityNotice> self(this);
    Permissions::open(Permissions::Pane::accessibility, [self](bool, std::string) {
      if (self) emit self->trustAnswered();
    });
  });
}

void AccessibilityNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Paint::fillRounded(p, QRectF(rect()), 10, Theme::well.in(this));
  Paint::strokeInside(p, QRectF(rect()), 10, Theme::ink.in(this, 0.25), 1.5);
}

// --- ActionsRow -----------------------------------------------------------------------

ActionsRow::ActionsRow(OrbSession& session, AppSettings& settings, bool snapshot, QWidget* parent)
    : QWidget(parent), session_(session), settings_(settings), snapshot_(snapshot) {
  setObjectName(QStringLiteral("actionsRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  connect(&settings_, &AppSettings::actionsChanged, this, &ActionsRow::rebuild);
  rebuild();
}

QString ActionsRow::help(const SelectionAction& action, int position) {
  const QString what = action.output == SelectionAction::Output::replace ? QStringLiteral("Replaces the selection")
                                                                         : QStringLiteral("Shows the answer here");
  return what + QStringLiteral(" (Ctrl+%1)").arg(position);
}

void ActionsRow::rebuild() {
  auto* row = static_cast<QHBoxLayout*>(layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  keys_.clear();
  more_ = nullptr;
  const std::vector<SelectionAction>& actions = settings_.actions();
  QPointer<OrbSession> session(&session_);
  for (std::size_t i = 0; i < actions.size() && i < std::size_t(kKeys); ++i) {
    const SelectionAction& action = actions[i];
    auto* key = new KeyButton(QString::fromStdString(action.title), false, this);
    key->setSymbol(QString::fromStdString(action.symbol));
    key->setFocusPolicy(Qt::TabFocus);
    key->setToolTip(help(action, int(i) + 1));
    key->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + int(i))));
    connect(key, &QAbstractButton::clicked, this, [session, action] {
      if (session) session->run(action);
    });
    row->addWidget(key);
    keys_.push_back(key);
  }
  if (actions.size() > std::size_t(kKeys) && !snapshot_) {
    more_ = new KeyButton(QStringLiteral("More"), false, this);
    more_->setFocusPolicy(Qt::TabFocus);
    auto* menu = new QMenu(more_);
    for (std::size_t i = kKeys; i < actions.size(); ++i) {
      const SelectionAction action = actions[i];
      QAction* entry = menu->addAction(SymbolIcon::icon(action.symbol, 13, Theme::ink.in(this)),
                                       QString::fromStdString(action.title));
      connect(entry, &QAction::triggered, this, [session, action] {
        if (session) session->run(action);
      });
    }
    connect(more_, &QAbstractButton::clicked, this, [this, menu] {
      menu->popup(more_->mapToGlobal(QPoint(0, more_->height())));
    });
    row->addWidget(more_);
  }
  row->addStretch(1);
}

}  // namespace velmo
