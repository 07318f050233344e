#include "app/shell/status_item.h"

#include <QCursor>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <map>
#include <string>

#include "app/look/accessible_lists.h"
#include "app/look/appearance.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "platform/panel_window.h"

namespace velmo {

StatusItem::StatusItem(std::function<void(QMenu&)> fill, QObject* parent)
    : QObject(parent), fill_(std::move(fill)), menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>()) {
  menu_->setObjectName(QStringLiteral("velmoStatusMenu"));
  connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItem::rebuildMenu);
  tray_->setContextMenu(menu_.get());
  // A click opens the menu, as a right click does.
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible()) menu_->popup(QCursor::pos());
  });
  connect(&AppearanceCenter::shared(), &AppearanceCenter::desktopAppearanceChanged, this, [this] {
    readTrayColour();
    refreshIcon();
  });
  // Filled on a later turn of the event loop (and again each time it
  // opens): building every item first would hold the icon up.
  setNeedsRebuild();
}

std::unique_ptr<StatusItem> StatusItem::standard() {
  auto item = std::make_unique<StatusItem>(nullptr);
  item->setSymbol(QStringLiteral("asterisk"), QStringLiteral("Velmo"));
  return item;
}

StatusItem::~StatusItem() {
  // The icon lets go of the menu before the menu goes.
  tray_->setContextMenu(nullptr);
}

void StatusItem::setSymbol(const QString& symbol, const QString& description) {
  const bool first = symbol_.isEmpty();
  if (symbol == symbol_ && description == description_) return;
  symbol_ = symbol;
  description_ = description;
  refreshIcon();
  tray_->setToolTip(description_);
  if (first) {
    tray_->show();
    // Named for readers only once the tray has been asked for the icon: the
    // first accessibility call sets up the bridge to the readers' bus, which
    // takes a few milliseconds the icon need not wait for.
    menu_->setAccessibleName(QStringLiteral("Velmo"));
    // Readers find the open menu under the app, as they do other apps' menus.
    AccessibleMenus::install();
    // The colour the tray asks for takes a few round trips to the X server:
    // read on a later turn, so the icon shows first in the desktop's ink.
    QTimer::singleShot(0, this, [this] {
      readTrayColour();
      refreshIcon();
    });
  } else {
    setNeedsRebuild();
  }
}

void StatusItem::rebuildMenu() {
  menu_->clear();
  // Submenus are children of the menu, not its actions: they go too.
  for (QMenu* submenu : menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete submenu;
  if (fill_) fill_(*menu_);
}

void StatusItem::setNeedsRebuild() {
  // From the event loop: the change may come from one of the menu's own
  // items, which must not be deleted while it reports its click.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuildQueued_ = false;
    if (!menu_->isVisible()) rebuildMenu();
  });
}

void StatusItem::readTrayColour() {
  trayColour_.reset();
  if (const auto rgb = PanelWindow::trayForeground()) trayColour_ = QColor::fromRgba64((*rgb)[0], (*rgb)[1], (*rgb)[2]);
}

void StatusItem::refreshIcon() {
  if (symbol_.isEmpty()) return;
  tray_->setIcon(icon(symbol_, trayInk(trayColour_, AppearanceCenter::shared().desktopAppearance())));
}

QColor StatusItem::trayInk(std::optional<QColor> trayForeground, Appearance desktop) {
  if (trayForeground && trayForeground->isValid()) return *trayForeground;
  return Theme::ink.resolved(desktop);
}

namespace {

// The symbol drawn at the size asked for, when first asked: a tray shows
// the icon at one size, and drawing every size it may ask for held up the
// icon at start.
class SymbolIconEngine : public QIconEngine {
 public:
  SymbolIconEngine(std::string symbol, QColor ink, QColor paper)
      : symbol_(std::move(symbol)), ink_(std::move(ink)), paper_(std::move(paper)) {}

  QIconEngine* clone() const override { return new SymbolIconEngine(symbol_, ink_, paper_); }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (int side : StatusItem::kIconSides) sizes.append(QSize(side, side));
    return sizes;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::max(1, std::min(size.width(), size.height()));
    QPixmap& drawn = drawn_[side];
    if (drawn.isNull()) drawn = draw(side);
    return drawn;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }

 private:
  QPixmap draw(int side) const {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const qreal size = side / 1.25;  // the symbol's box fills most of the icon
    const QRectF box(0, 0, side, side);
    const qreal outline = std::max<qreal>(1.0, side / 22.0);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (dx != 0 || dy != 0)
          SymbolIcon::paint(p, box.translated(dx * outline, dy * outline), symbol_, size, paper_, QFont::Bold);
    SymbolIcon::paint(p, box, symbol_, size, ink_, QFont::Bold);
    p.end();
    return pixmap;
  }

  std::string symbol_;
  QColor ink_, paper_;
  std::map<int, QPixmap> drawn_;
};

}  // namespace

QIcon StatusItem::icon(const QString& symbol, Appearance appearance) {
  return icon(symbol, Theme::ink.resolved(appearance));
}

QIcon StatusItem::icon(const QString& symbol, const QColor& ink) {
  // The outline is the paper of the appearance whose ink is as light or as
  // dark as this one.
  const QColor paper = Theme::paper.resolved(ink.lightnessF() < 0.5 ? Appearance::light : Appearance::dark);
  return QIcon(new SymbolIconEngine(symbol.toStdString(), ink, paper));
}

}  // namespace velmo
